// Batch: a worker's batch of calls and the settlement of its commit.
#include "Batch.h"

#include <algorithm>
#include <climits>

namespace rating::cli {

void Batch::rated(size_t index, Call call, CallResult result) {
    rated_.push_back({index, std::move(call), std::move(result)});
}

void Batch::wait(LedgerCall row) { waiting_.push_back(std::move(row)); }

void Batch::waitingInserted() {
    for (auto& row : waiting_) inserted_.push_back(std::move(row));
    // The moves leave hollow rows behind in waiting_; without the clear they would still be
    // counted by calls() and be published a second time.
    waiting_.clear();
}

std::vector<LedgerCall> Batch::takeWaiting() {
    std::vector<LedgerCall> rows = std::move(waiting_);
    waiting_.clear();
    return rows;
}

void Batch::inserted(LedgerCall row) { inserted_.push_back(std::move(row)); }

std::string Batch::range() const {
    size_t first = SIZE_MAX, last = 0;
    for (const auto& r : rated_) first = std::min(first, r.index), last = std::max(last, r.index);
    for (const auto* rows : {&inserted_, &waiting_})
        for (const auto& r : *rows) {
            // Ledger rows carry 1-based call numbers while rated calls carry 0-based indexes, so
            // call 5 becomes index 4 here and is printed as 5 again below.
            const auto i = static_cast<size_t>(r.result.call - 1);
            first = std::min(first, i), last = std::max(last, i);
        }
    return "calls " + std::to_string(first + 1) + " to " + std::to_string(last + 1);
}

// Needs a non-empty batch: with all three lists empty, the final back() is undefined behaviour.
int32_t Batch::lastCall() const {
    if (!rated_.empty()) return static_cast<int32_t>(rated_.back().index + 1);
    if (!inserted_.empty()) return static_cast<int32_t>(inserted_.back().result.call);
    return static_cast<int32_t>(waiting_.back().result.call);
}

Settlement Batch::commit(BatchLink& link, std::deque<Item>& replay, std::optional<Error>& error) {
    const Settlement settled = settle(link, error);
    switch (settled) {
        case Settlement::Committed:
            // The calls stay in the batch until takeCommitted() collects them; this flag is what
            // lets it hand them out.
            committed_ = true;
            break;
        case Settlement::RolledBack:
            rollBack(replay);
            break;
        case Settlement::Failed:
        case Settlement::Unknown:
            drop();
            break;
    }
    return settled;
}

Settlement Batch::settle(BatchLink& link, std::optional<Error>& error) {
    error.reset();
    try {
        link.commit();
        return Settlement::Committed;
    } catch (...) {
        // The error stays set even if the row is later found, so Committed can come back together
        // with an error.
        error = caughtError();
        if (!link.lost(*error)) return Settlement::Failed;
    }
    // Unknown until read: the batch's last row is stored exactly when the
    // commit took. Each loss while reading it is one more loss in a row.
    const int32_t last = lastCall();
    // Another loss while reading goes round again, so the loop relies on reconnect() eventually
    // returning false.
    for (;;) {
        if (!link.reconnect()) return Settlement::Unknown;
        try {
            return link.stored(last) ? Settlement::Committed : Settlement::RolledBack;
        } catch (...) {
            error = caughtError();
            if (!link.lost(*error)) return Settlement::Unknown;
        }
    }
}

std::vector<Batch::Result> Batch::takeCommitted() {
    std::vector<Result> results;
    if (!committed_) return results;
    // Results come out grouped by list, not sorted by index; the index in each pair tells the
    // caller where it belongs.
    for (auto& r : rated_) results.emplace_back(r.index, std::move(r.result));
    for (auto* rows : {&inserted_, &waiting_})
        for (auto& row : *rows)
            results.emplace_back(static_cast<size_t>(row.result.call - 1), std::move(row.result));
    // Also resets committed_, so a second call returns nothing.
    drop();
    return results;
}

void Batch::rollBack(std::deque<Item>& replay) {
    // Walking backwards while pushing to the front keeps the order: rated calls 3, 4 ahead of a
    // queued 9 give 3, 4, 9. Their old results are discarded.
    for (auto it = rated_.rbegin(); it != rated_.rend(); ++it)
        replay.emplace_front(it->index, std::move(it->call));
    rated_.clear();
    for (auto& row : inserted_) waiting_.push_back(std::move(row));
    inserted_.clear();
}

void Batch::drop() {
    committed_ = false;
    rated_.clear();
    inserted_.clear();
    waiting_.clear();
}

}  // namespace rating::cli
