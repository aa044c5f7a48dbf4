// Batch: the calls of one batch transaction of a worker, from their rating to
// the settlement of its commit.
//
// A batch holds three kinds of calls: calls rated inside it (their writes and
// ledger rows are in the open transaction), rows of calls that wrote nothing
// and were inserted in it, and rows still waiting to be inserted (with the
// next call that writes, or the commit). Its commit settles into exactly one
// state:
//   Committed   the database holds every call of it: they are published.
//   RolledBack  the connection went before the commit took (the ledger row of
//               its last call is missing on a new connection): the database
//               holds none of it, and its calls are rated again.
//   Failed      the commit failed without losing the connection (the caller
//               rolls the transaction back): nothing of it is kept and the
//               run stops.
//   Unknown     the connection went during the commit and, on new
//               connections, the ledger row that says whether it took could
//               not be read: nothing of it is published and the run stops,
//               resumable (the resume reads what the ledger holds).
// A call is published only from a Committed batch: after RolledBack its
// calls are in the replay queue, after Failed and Unknown the batch is empty,
// so that no later commit publishes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rating/Error.h>

#include "Calls.h"
#include "Ledger.h"
#include "Output.h"

namespace rating::cli {

// The worker's connection, as the commit of a batch sees it.
class BatchLink {
public:
    virtual ~BatchLink() = default;
    // Commits the open transaction; raises the database's error.
    virtual void commit() = 0;
    // Whether the error is the loss of the connection, after which a commit
    // may or may not have taken.
    virtual bool lost(const Error& e) = 0;
    // A new connection in place of the lost one; false when there is none
    // (the run then stops; the number of losses in a row is bounded here).
    virtual bool reconnect() = 0;
    // Whether the call's ledger row is stored; raises the database's error.
    virtual bool stored(int32_t call) = 0;
};

enum class Settlement { Committed, RolledBack, Failed, Unknown };

class Batch {
public:
    using Item = std::pair<size_t, Call>;  // a call's index and the call
    using Result = std::pair<size_t, CallResult>;

    // A call rated inside the open batch (its writes and its row in it).
    void rated(size_t index, Call call, CallResult result);
    // A row of a call that wrote nothing, waiting for the next commit.
    void wait(LedgerCall row);
    // The waiting rows, and those rows now inserted in the open batch.
    const std::vector<LedgerCall>& waiting() const { return waiting_; }
    void waitingInserted();
    std::vector<LedgerCall> takeWaiting();
    void inserted(LedgerCall row);

    bool empty() const { return rated_.empty() && inserted_.empty() && waiting_.empty(); }
    size_t calls() const { return rated_.size() + inserted_.size() + waiting_.size(); }
    // "calls F to L": the lowest and highest call number in it.
    std::string range() const;

    // Commits and settles the commit into one of the header comment's states
    // (RolledBack: see rollBack). error: what made it fail or left it unknown.
    Settlement commit(BatchLink& link, std::deque<Item>& replay, std::optional<Error>& error);

    // The results of a committed batch, which is then empty; none after any
    // other settlement.
    std::vector<Result> takeCommitted();
    // The open transaction went with a lost connection: the calls rated in it
    // go to the front of replay (in their order) to be rated again, the rows
    // inserted in it wait again.
    void rollBack(std::deque<Item>& replay);
    // Nothing of it is kept.
    void drop();

private:
    struct Rated {
        size_t index;
        Call call;
        CallResult result;
    };
    Settlement settle(BatchLink& link, std::optional<Error>& error);
    // The number of the call whose ledger row was inserted last.
    int32_t lastCall() const;

    bool committed_ = false;  // the last commit took, its results not yet taken
    std::vector<Rated> rated_;
    std::vector<LedgerCall> inserted_;
    std::vector<LedgerCall> waiting_;
};

}  // namespace rating::cli
