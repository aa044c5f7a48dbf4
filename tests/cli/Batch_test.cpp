// The settlement of a batch's commit, against a server of the test's own
// whose connection is lost at each step: the batch ends in exactly one state,
// and a call is published only once the database is known to hold it.
#include "Batch.h"

#include <set>

#include <gtest/gtest.h>

namespace rating::cli {
namespace {

constexpr int32_t kLostNumber = -1;  // the server's error for a lost connection
constexpr int32_t kDiskFull = 13;    // an error that is no loss

// One transaction at a time on a connection that the test loses on cue.
class FakeServer final : public BatchLink {
public:
    enum class CommitMeets { Nothing, LossBeforeItTakes, LossAfterItTakes, Failure };
    enum class ReadMeets { Nothing, Loss, Failure };

    CommitMeets commitMeets = CommitMeets::Nothing;
    std::vector<ReadMeets> reads;  // what each read of a ledger row meets, in turn; Nothing after them
    int reconnectsAllowed = 20;    // the loss limit: reconnect fails after this many

    std::set<int32_t> rows;     // the ledger rows the server holds
    std::vector<int32_t> open;  // the rows written in the open transaction
    int reconnects = 0;
    int readsMade = 0;

    void commit() override {
        if (!connected_) throw Error(kLostNumber, "connection lost");
        switch (commitMeets) {
            case CommitMeets::Nothing:
                rows.insert(open.begin(), open.end());
                break;
            case CommitMeets::LossBeforeItTakes:
                return lose();
            case CommitMeets::LossAfterItTakes:
                rows.insert(open.begin(), open.end());
                return lose();
            case CommitMeets::Failure:
                throw Error(kDiskFull, "database or disk is full");
        }
        open.clear();
    }
    bool lost(const Error& e) override { return e.number() == kLostNumber; }
    bool reconnect() override {
        if (reconnects == reconnectsAllowed) return false;
        ++reconnects;
        connected_ = true;
        return true;
    }
    bool holds(int32_t call) const { return rows.count(call) > 0; }
    bool stored(int32_t call) override {
        if (!connected_) throw Error(kLostNumber, "connection lost");
        const ReadMeets meets =
            readsMade < static_cast<int>(reads.size()) ? reads[readsMade] : ReadMeets::Nothing;
        ++readsMade;
        if (meets == ReadMeets::Loss) lose();
        if (meets == ReadMeets::Failure) throw Error(kDiskFull, "database or disk is full");
        return holds(call);
    }

private:
    void lose() {
        connected_ = false;
        open.clear();  // the server rolls back what was open
        throw Error(kLostNumber, "connection lost");
    }
    bool connected_ = true;
};

Call callOn(int64_t line) {
    Call call;
    call.line = line;
    return call;
}

LedgerCall rowOf(int32_t number) {
    LedgerCall row;
    row.result.call = number;
    row.result.ok = true;
    return row;
}

// A batch of calls 1 and 2 (rated in it) and 3 (a call that wrote nothing,
// its row inserted in it), the server's open transaction holding their rows.
void fill(Batch& batch, FakeServer& server) {
    for (int32_t number : {1, 2}) {
        CallResult result;
        result.call = number;
        result.ok = true;
        batch.rated(static_cast<size_t>(number - 1), callOn(number + 1), result);
    }
    batch.wait(rowOf(3));
    batch.waitingInserted();
    server.open = {1, 2, 3};
}

std::vector<size_t> indexes(const std::vector<Batch::Result>& results) {
    std::vector<size_t> out;
    for (const auto& r : results) out.push_back(r.first);
    return out;
}

using Commit = FakeServer::CommitMeets;
using Read = FakeServer::ReadMeets;

TEST(BatchSettlement, EveryLossSettlesIntoOneStateAndOnlyAKeptCommitIsPublished) {
    struct Case {
        const char* name;
        Commit commit;
        std::vector<Read> reads;
        int reconnectsAllowed;
        Settlement settled;
        bool storedAfter;  // the server holds the batch's rows
        int readsMade;     // reads of the ledger row the settlement made
    } cases[] = {
        {"the commit takes", Commit::Nothing, {}, 20, Settlement::Committed, true, 0},
        {"lost before the commit takes", Commit::LossBeforeItTakes, {}, 20, Settlement::RolledBack, false, 1},
        {"lost during the commit, after it took",
         Commit::LossAfterItTakes,
         {},
         20,
         Settlement::Committed,
         true,
         1},
        {"lost during the settling read (taken)",
         Commit::LossAfterItTakes,
         {Read::Loss},
         20,
         Settlement::Committed,
         true,
         2},
        {"lost during the settling read (not taken)",
         Commit::LossBeforeItTakes,
         {Read::Loss},
         20,
         Settlement::RolledBack,
         false,
         2},
        {"lost during that read again",
         Commit::LossAfterItTakes,
         {Read::Loss, Read::Loss},
         20,
         Settlement::Committed,
         true,
         3},
        {"no reconnection after the loss", Commit::LossAfterItTakes, {}, 0, Settlement::Unknown, true, 0},
        {"lost at every read up to the loss limit",
         Commit::LossAfterItTakes,
         {Read::Loss, Read::Loss, Read::Loss, Read::Loss},
         3,
         Settlement::Unknown,
         true,
         3},
        {"the settling read fails without a loss",
         Commit::LossAfterItTakes,
         {Read::Failure},
         20,
         Settlement::Unknown,
         true,
         1},
        {"the commit fails without a loss", Commit::Failure, {}, 20, Settlement::Failed, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.commitMeets = c.commit;
        server.reads = c.reads;
        server.reconnectsAllowed = c.reconnectsAllowed;
        Batch batch;
        fill(batch, server);
        std::deque<Batch::Item> replay;
        std::optional<Error> error;

        EXPECT_EQ(batch.commit(server, replay, error), c.settled);
        EXPECT_EQ(server.holds(3), c.storedAfter);
        EXPECT_EQ(server.readsMade, c.readsMade);
        EXPECT_EQ(error.has_value(), c.commit != Commit::Nothing);
        const auto published = batch.takeCommitted();
        switch (c.settled) {
            case Settlement::Committed:
                EXPECT_EQ(indexes(published), (std::vector<size_t>{0, 1, 2}));
                EXPECT_TRUE(replay.empty());
                break;
            case Settlement::RolledBack:
                // The rated calls are rated again first, in their order; the row inserted waits again.
                EXPECT_TRUE(published.empty());
                ASSERT_EQ(replay.size(), 2u);
                EXPECT_EQ(replay[0].second.line, 2);
                EXPECT_EQ(replay[1].second.line, 3);
                ASSERT_EQ(batch.waiting().size(), 1u);
                EXPECT_EQ(batch.waiting()[0].result.call, 3);
                break;
            case Settlement::Failed:
            case Settlement::Unknown:
                EXPECT_TRUE(published.empty());
                EXPECT_TRUE(replay.empty());
                EXPECT_TRUE(batch.empty());
                break;
        }
    }
}

// A worker goes on after a batch whose commit it could not settle only to
// stop; whatever it commits next publishes that commit's calls alone, never
// the unsettled ones (which the resume rates from what the ledger holds).
TEST(BatchSettlement, ALaterCommitNeverPublishesTheCallsOfAnUnsettledOne) {
    FakeServer server;
    server.commitMeets = Commit::LossBeforeItTakes;
    server.reads = {Read::Loss, Read::Failure};
    Batch batch;
    fill(batch, server);
    std::deque<Batch::Item> replay;
    std::optional<Error> error;
    ASSERT_EQ(batch.commit(server, replay, error), Settlement::Unknown);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "database or disk is full");

    server.commitMeets = Commit::Nothing;
    CallResult result;
    result.call = 7;
    batch.rated(6, callOn(8), result);
    server.open = {7};
    ASSERT_EQ(batch.commit(server, replay, error), Settlement::Committed);
    EXPECT_EQ(indexes(batch.takeCommitted()), (std::vector<size_t>{6}));
    EXPECT_EQ(server.rows, (std::set<int32_t>{7}));
}

TEST(BatchSettlement, TheRangeNamesTheLowestAndHighestCall) {
    Batch batch;
    FakeServer server;
    fill(batch, server);
    batch.wait(rowOf(9));
    EXPECT_EQ(batch.range(), "calls 1 to 9");
    EXPECT_EQ(batch.calls(), 4u);
}

}  // namespace
}  // namespace rating::cli
