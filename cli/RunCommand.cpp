// RunCommand: the workers, the ledger rows, the ordered output and the summary of `rater run`.
#include "RunCommand.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include <rating/Database.h>
#include <rating/Error.h>
#include <rating/Main.h>

#include "Calls.h"
#include "Checksum.h"
#include "InitCommand.h"
#include "Ledger.h"
#include "LedgerCommands.h"
#include "NoCharge.h"
#include "Open.h"
#include "OutputTarget.h"
#include "Progress.h"
#include "RunClaim.h"
#include "RunDatabase.h"
#include "RunOwner.h"
#include "RunSignals.h"
#include "SettingsCheck.h"
#include "StartupCheck.h"

#ifndef RATER_VERSION
#define RATER_VERSION "0.0.0"
#endif

namespace rating::cli {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kDryRunSavepoint = "rater_dry_run";
const char* const kCallSavepoint = "rater_call";

// A batch of calls is committed after this many calls or this long, whichever comes first.
constexpr size_t kBatchCalls = 1000;
constexpr auto kBatchTime = std::chrono::milliseconds(200);
// A call that meets a serialization or deadlock failure is rated this many times at most.
constexpr int kConflictTries = 5;
// A call whose connection was lost is rated this many times at most.
constexpr int kLostTries = 20;
// Calls waiting in a worker's queue at most; the reader waits for room.
constexpr size_t kQueueCapacity = 1024;
// The plan's mark of a call this process does not rate.
constexpr uint16_t kNotRated = 0xffff;
// The output is flushed at most this often while the writer waits for results.
constexpr auto kFlushInterval = std::chrono::milliseconds(50);
// Stored results are read this many call numbers at a time.
constexpr int32_t kStoredWindow = 1000;

std::string raisedText(const Error& e) {
    return "Error " + std::to_string(e.number()) + ": " + e.description();
}

// Rates one call on the worker's Main; a raised Error becomes a failed
// result. The result is described (Output.h) and checked for a call that
// charged nothing, here on the thread that rated it (NoCharge.h); with
// --strict such a call fails.
CallResult rateCall(Main& main, Database& db, const Call& call, size_t index, const RunOptions& options) {
    const bool dryRun = options.dryRun;
    CallResult result;
    result.call = static_cast<int64_t>(index) + 1;
    describeCall(result, call);
    int16_t freeDays = call.unused_free_days;
    std::vector<std::string> records;
    try {
        if (dryRun) db.Savepoint(kDryRunSavepoint);
        std::string error;
        const NoChargeMark mark = noChargeMark();
        try {
            error = main.RatePeriod(call.customer_key, call.currency, call.service_key, call.service_id,
                                    call.service_type, call.service_period, call.package, call.promotion,
                                    call.service_start, call.service_end, call.post_date, call.period_end_day,
                                    call.period_start, call.period_end, call.total_days, call.rate_item_type,
                                    call.prepaid, call.new_service, freeDays, records);
        } catch (...) {
            if (dryRun) {
                const Error raised = caughtError();
                try {
                    db.RollbackToSavepoint(kDryRunSavepoint);
                } catch (...) {
                    throw Error(raised.number(),
                                raised.description() +
                                    "; and the dry run could not roll back: " + caughtError().description());
                }
                throw raised;
            }
            throw;
        }
        if (dryRun) db.RollbackToSavepoint(kDryRunSavepoint);
        result.ok = error.empty();
        result.error = error;
        result.unused_free_days = freeDays;
        result.records = journalRecords(records);
        checkCharged(result, call, mark);
        if (options.strict) failChargedNothing(result);
    } catch (...) {
        result.ok = false;
        result.raised = true;
        result.error = raisedText(caughtError());
        result.unused_free_days = freeDays;
        result.records = journalRecords(records);
    }
    return result;
}

// Why a run stopped before its end.
enum class StopReason { None, Interrupted, LockTimeout, Unreachable, Database };

// One worker: its queue of calls, in input order, and how it started. Guarded
// by Shared::mutex.
struct WorkerSlot {
    std::deque<std::pair<size_t, Call>> queue;  // (index of the call, the call)
    bool closed = false;                        // no more calls will come
    std::condition_variable ready;              // a call was queued, or the queue closed
    std::string initError;                      // why the worker could not start; "" when it could
    bool batched = false;                       // commits its calls in batches (see RunCommand.h)
    std::thread thread;
};

// What the reader, the workers and the writing thread share.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;              // a worker started or ended, a result came in, a stop
    std::condition_variable space;                // a worker took a call from its queue, or a stop
    size_t initialized = 0;                       // workers that finished Initialize (well or not)
    bool go = false;                              // every worker may start rating
    bool abandon = false;                         // the run is given up before rating
    std::unordered_map<size_t, CallResult> done;  // committed and not yet written, by call index
    size_t workersFinished = 0;
    bool readerFinished = false;
    std::string readerError;  // why the second reading of the calls stopped early

    // SQLite workers committing call by call take turns at the write lock
    // with it: SQLite lets a waiting connection poll, so a wait for a sibling
    // would count against the lock timeout like a wait for another process.
    std::mutex writeTurn;

    std::atomic<bool> stopping{false};  // take no more calls
    StopReason reason = StopReason::None;
    std::string reasonText;

    // The run in the ledger (set before the workers go).
    int32_t runId = 0;
    int32_t shard = 1;
    std::string owner;
    std::atomic<int64_t> heartbeatDue{0};  // steady-clock milliseconds
};

void requestStop(Shared& shared, StopReason reason, const std::string& text) {
    {
        std::lock_guard lock(shared.mutex);
        if (shared.reason == StopReason::None) {
            shared.reason = reason;
            shared.reasonText = text;
        }
    }
    shared.stopping = true;
    shared.changed.notify_all();
    shared.space.notify_all();
}

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The calls of a run, read twice from the same open file (a file replaced
// meanwhile is not read); standard input is kept in memory.
class CallsInput {
public:
    // False (with the reason) when the input cannot be read; takes the checksum.
    bool open(const std::string& path, std::istream& in, std::string& why) {
        path_ = path;
        if (path_ == "-") {
            text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) {
                why = "read error";
                return false;
            }
            Sha256 sha;
            sha.add(text_);
            checksum_ = sha.text();
            return true;
        }
        file_.open(path_, std::ios::binary);
        if (!file_) {
            why = std::strerror(errno);
            return false;
        }
        if (!streamChecksum(file_, checksum_)) {
            why = "read error";
            return false;
        }
        return true;
    }

    const std::string& checksum() const { return checksum_; }

    // The calls from their start.
    std::istream& rewind() {
        if (path_ == "-") {
            memory_ = std::make_unique<std::istringstream>(text_);
            return *memory_;
        }
        file_.clear();
        file_.seekg(0);
        if (!file_) throw std::runtime_error("cannot read it again");
        return file_;
    }

private:
    std::string path_;
    std::string text_;
    std::string checksum_;
    std::ifstream file_;
    std::unique_ptr<std::istringstream> memory_;
};

// The first reading: every row checked, each call's customer and shard.
struct Plan {
    std::vector<uint32_t> customerOf;      // per call
    std::vector<int32_t> shardOfCustomer;  // per customer, 1-based
    std::vector<int32_t> shardCalls;       // per shard (index 0 is shard 1)
    size_t customersInShard = 0;           // customers of the shard this process rates

    size_t total() const { return customerOf.size(); }
    int32_t shardOf(size_t call) const { return shardOfCustomer[customerOf[call]]; }
};

// Raises CallsError.
Plan planCalls(CallsInput& input, const CallCatalogue* catalogue, int shards, int shard) {
    CallReader reader(input.rewind(), catalogue);
    Plan plan;
    plan.shardCalls.assign(static_cast<size_t>(shards), 0);
    std::unordered_map<std::string, uint32_t> customers;
    Call call;
    while (reader.next(call)) {
        const std::string key =
            call.customer_key.isNull() ? std::string() : customerKeyText(call.customer_key);
        auto it = customers.find(key);
        if (it == customers.end()) {
            it = customers.emplace(key, static_cast<uint32_t>(plan.shardOfCustomer.size())).first;
            const int32_t s = shardOf(key, shards);
            plan.shardOfCustomer.push_back(s);
            if (s == shard) ++plan.customersInShard;
        }
        plan.customerOf.push_back(it->second);
        ++plan.shardCalls[static_cast<size_t>(plan.shardOfCustomer[it->second] - 1)];
    }
    return plan;
}

// Gives each call this process rates its worker (rules in RunCommand.h);
// calls of other shards and calls already rated get kNotRated.
std::vector<uint16_t> assignWorkers(const Plan& plan, int32_t shard, const std::vector<bool>& stored,
                                    size_t workers) {
    std::vector<uint16_t> workerOf(plan.total(), kNotRated);
    std::vector<size_t> load(workers, 0);
    std::unordered_map<uint32_t, uint16_t> customerWorker;
    for (size_t i = 0; i < plan.total(); ++i) {
        if (plan.shardOf(i) != shard || stored[i]) continue;
        auto it = customerWorker.find(plan.customerOf[i]);
        if (it == customerWorker.end()) {
            size_t best = 0;
            for (size_t w = 1; w < load.size(); ++w)
                if (load[w] < load[best]) best = w;
            it = customerWorker.emplace(plan.customerOf[i], static_cast<uint16_t>(best)).first;
        }
        ++load[it->second];
        workerOf[i] = it->second;
    }
    return workerOf;
}

// One worker's thread: its connection, its Main, its calls.
class RateWorker {
public:
    RateWorker(const RunOptions& options, Shared& shared, WorkerSlot& slot)
        : options_(options), shared_(shared), slot_(slot) {}

    void run() {
        start();
        {
            std::unique_lock lock(shared_.mutex);
            ++shared_.initialized;
            shared_.changed.notify_all();
            shared_.changed.wait(lock, [&] { return shared_.go || shared_.abandon; });
            if (shared_.abandon) {
                main_.Terminate();
                return;
            }
        }
        batched_ = slot_.batched && conn_->canBatch();
        takesTurns_ = !batched_ && conn_->canBatch();
        rateQueue();
        commitBatch();
        flushPending();
        main_.Terminate();
        std::lock_guard lock(shared_.mutex);
        ++shared_.workersFinished;
        shared_.changed.notify_all();
    }

private:
    enum class Step { Go, Retry, Record, Stop };

    void start() {
        conn_ = std::make_unique<RunConnection>(options_.db, options_.connect, options_.lockTimeout,
                                                &shared_.stopping);
        bool opened = false;
        try {
            conn_->open();
            opened = true;
            const std::string error = main_.Initialize(conn_->shared(), options_.settings, options_.user);
            if (!error.empty()) {
                slot_.initError = "Initialize failed:\n" + error;
                // Where it failed: the table, row and column, from a check of rater's own.
                const std::string where = diagnoseStartup(conn_->db(), options_.db);
                if (!where.empty()) slot_.initError += "\nrater: " + where;
            }
        } catch (const OpenError& e) {
            slot_.initError = e.what();
        } catch (...) {
            slot_.initError = opened ? "Initialize raised " + raisedText(caughtError())
                                     : "cannot open the database: " + caughtError().description();
        }
    }

    void rateQueue() {
        for (;;) {
            std::pair<size_t, Call> item;
            {
                std::unique_lock lock(shared_.mutex);
                if (slot_.queue.empty() && (batchOpen_ || !pending_.empty())) {
                    // Nothing to rate now: commit rather than hold the results and the write lock.
                    lock.unlock();
                    commitBatch();
                    flushPending();
                    lock.lock();
                }
                slot_.ready.wait(lock, [&] { return !slot_.queue.empty() || slot_.closed; });
                if (slot_.queue.empty()) return;
                item = std::move(slot_.queue.front());
                slot_.queue.pop_front();
            }
            shared_.space.notify_all();
            if (runSignalReceived()) requestStop(shared_, StopReason::Interrupted, "");
            if (shared_.stopping) continue;  // the call is left for a later run
            if (!options_.dryRun && !batched_) {
                rateAlone(item.first, item.second);
                continue;
            }
            std::optional<CallResult> result =
                options_.dryRun ? rateDry(item.first, item.second) : rateInBatch(item.first, item.second);
            if (!result) continue;
            if (batchOpen_) {
                held_.emplace_back(item.first, std::move(*result));
                if (!conn_->inTransaction()) {
                    // SQLite ended the transaction itself (a full disk, an I/O error).
                    loseBatch("the database rolled the batch of calls back");
                } else if (held_.size() >= kBatchCalls || Clock::now() - batchStart_ >= kBatchTime) {
                    commitBatch();
                }
            } else {
                std::vector<std::pair<size_t, CallResult>> one;
                one.emplace_back(item.first, std::move(*result));
                publish(one);
            }
        }
    }

    void publish(std::vector<std::pair<size_t, CallResult>>& results) {
        {
            std::lock_guard lock(shared_.mutex);
            for (auto& [index, result] : results) shared_.done.emplace(index, std::move(result));
        }
        results.clear();
        shared_.changed.notify_all();
    }

    std::string heldRange() const {
        return "calls " + std::to_string(held_.front().first + 1) + " to " +
               std::to_string(held_.back().first + 1);
    }

    // The open batch is gone: none of its calls is kept, the run stops.
    void loseBatch(const std::string& why) {
        batchOpen_ = false;
        conn_->rollback();
        conn_->takeFault();
        if (options_.dryRun) {
            publish(held_);
            return;
        }
        if (!held_.empty())
            requestStop(shared_, StopReason::Database,
                        "cannot commit " + heldRange() + ": " + why + "; none of them was kept");
        held_.clear();
    }

    void commitBatch() {
        if (!batchOpen_) return;
        // A dry run's batch keeps nothing; a batch SQLite ended itself is lost.
        if (options_.dryRun) return loseBatch("");
        if (!conn_->inTransaction()) return loseBatch("the database rolled the batch of calls back");
        try {
            conn_->commit();
            batchOpen_ = false;
            publish(held_);
        } catch (...) {
            loseBatch(causeText(caughtError()));
        }
    }

    // What a fault means for the call: try it again (after a new connection,
    // or a conflict), record it failed (conflicts tried enough), or stop the run.
    Step afterFault(Fault fault, const Error& e, int attempt, const std::string& doing, bool canRecord) {
        switch (fault) {
            case Fault::Lost:
                if (batchOpen_ || attempt >= kLostTries) break;
                return reconnect() ? Step::Retry : Step::Stop;
            case Fault::Conflict:
                if (attempt < kConflictTries) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
                    return Step::Retry;
                }
                if (canRecord) return Step::Record;
                break;
            case Fault::Locked:
                if (runSignalReceived() || shared_.stopping) {
                    if (runSignalReceived()) requestStop(shared_, StopReason::Interrupted, "");
                    return Step::Stop;
                }
                requestStop(shared_, StopReason::LockTimeout, causeText(e));
                return Step::Stop;
            case Fault::Storage:
            case Fault::None:
                break;
        }
        requestStop(shared_, StopReason::Database, doing + ": " + causeText(e));
        return Step::Stop;
    }

    // A new connection in place of a lost one, Initialize run on it.
    bool reconnect() {
        std::string why;
        const bool ok = conn_->reconnect(why, [&](std::shared_ptr<Database> db) {
            main_.Terminate();
            return main_.Initialize(std::move(db), options_.settings, options_.user);
        });
        if (!ok)
            requestStop(shared_, StopReason::Unreachable,
                        conn_->faultError().description() + (why.empty() ? "" : " (" + why + ")"));
        return ok;
    }

    // The fault behind an error rater's own statement raised.
    Fault faultFor(const Error& e) {
        const Fault noted = conn_->takeFault();
        return noted != Fault::None ? noted : faultOf(e, conn_->postgres());
    }

    // Opens the batch (when batched) and the call's savepoint.
    Step openCall(int attempt) {
        try {
            if (batched_ && !batchOpen_) {
                conn_->begin();
                batchOpen_ = true;
                batchStart_ = Clock::now();
            }
            conn_->db().Savepoint(kCallSavepoint);
            return Step::Go;
        } catch (...) {
            const Error e = caughtError();
            return afterFault(faultFor(e), e, attempt, "cannot begin a transaction", false);
        }
    }

    // Rolls the call back to rater's savepoint. When even that fails, the
    // call's writes may still be in the open transaction: it is dropped whole
    // (the batch with it) and never committed, and the run stops.
    bool undoCall(size_t index) {
        try {
            conn_->db().RollbackToSavepoint(kCallSavepoint);
            conn_->takeFault();
            return true;
        } catch (...) {
            const Error e = caughtError();
            // A lost connection took its transaction with it (the server rolls
            // it back); the caller opens a new one.
            if (faultFor(e) == Fault::Lost && !batchOpen_) return true;
            if (batchOpen_) loseBatch("the batch was dropped");
            pending_.clear();
            conn_->rollback();
            if (conn_->postgres()) {
                // Without the connection the server rolls the transaction back.
                main_.Terminate();
                conn_->close();
            }
            requestStop(shared_, StopReason::Database,
                        "cannot undo call " + std::to_string(index + 1) + ": " + causeText(e));
            return false;
        }
    }

    LedgerCall ledgerRow(const CallResult& result, const Call& call) const {
        LedgerCall row;
        row.result = result;
        row.shard = shared_.shard;
        row.inputDigest = call.inputDigest;
        return row;
    }

    void heartbeatIfDue() {
        const int64_t now = steadyMilliseconds();
        int64_t due = shared_.heartbeatDue.load();
        if (now < due || !shared_.heartbeatDue.compare_exchange_strong(due, now + kHeartbeatSeconds * 1000))
            return;
        conn_->ledger().heartbeat(shared_.runId, shared_.shard, shared_.owner);
    }

    // A call of a run that writes, in a batch (one worker on SQLite): rater's
    // savepoint inside the batch's transaction, the call's row inserted in it.
    // Empty when the run stops without it.
    std::optional<CallResult> rateInBatch(size_t index, const Call& call) {
        const std::string name = "call " + std::to_string(index + 1);
        const int32_t number = static_cast<int32_t>(index + 1);
        for (int attempt = 1;; ++attempt) {
            Step step = openCall(attempt);
            if (step == Step::Retry) continue;
            if (step != Step::Go) return std::nullopt;
            CallResult result = rateCall(main_, conn_->db(), call, index, options_);
            const Fault fault = conn_->takeFault();
            if ((fault != Fault::None || !result.ok) && !undoCall(index)) return std::nullopt;
            if (fault != Fault::None) {
                // The call failed because of the database: its outcome is not the call's own.
                step = afterFault(fault, conn_->faultError(), attempt,
                                  "the database failed while rating " + name, !result.ok);
                if (step == Step::Retry) continue;
                if (step == Step::Stop) return std::nullopt;
            }
            if (!result.ok) {
                // The failure is recorded in a savepoint of its own, after the call was undone.
                step = openCall(attempt);
                if (step == Step::Retry) continue;
                if (step != Step::Go) return std::nullopt;
            }
            try {
                conn_->ledger().insertCall(shared_.runId, ledgerRow(result, call));
                heartbeatIfDue();
            } catch (...) {
                const Error e = caughtError();
                const Fault f = faultFor(e);
                if (!undoCall(index)) return std::nullopt;
                if (isDuplicateKey(e, conn_->postgres())) return storedOutcome(number, name);
                step = afterFault(f, e, attempt, "cannot record " + name + " in the run's ledger", false);
                if (step == Step::Retry) continue;
                return std::nullopt;
            }
            try {
                conn_->db().ReleaseSavepoint(kCallSavepoint);
            } catch (...) {
                const Error e = caughtError();
                const Fault f = faultFor(e);
                if (!undoCall(index)) return std::nullopt;
                step = afterFault(f, e, attempt, "cannot commit " + name, false);
                if (step == Step::Retry) continue;
                return std::nullopt;
            }
            return result;
        }
    }

    // The outcome another process stored for the call.
    std::optional<CallResult> storedOutcome(int32_t number, const std::string& name) {
        try {
            if (auto stored = conn_->ledger().readCall(shared_.runId, number)) return stored->result;
            requestStop(shared_, StopReason::Database, name + " has a ledger row that cannot be found");
        } catch (...) {
            const Error e = caughtError();
            afterFault(faultFor(e), e, kConflictTries, "cannot read " + name + "'s ledger row", false);
        }
        return std::nullopt;
    }

    // A call of a run that writes, when the calls are committed call by call
    // (several workers, PostgreSQL). rater's savepoint opens only when the
    // call is about to write (just before the component's own), so calls that
    // only read take no write lock; their rows wait in pending_ and go into
    // the worker's next transaction: the next writing call's, or a commit of
    // their own after kBatchCalls rows, kBatchTime, or when no call is
    // waiting. Every commit holds all of the worker's waiting rows, so the
    // calls committed are always the first ones of each customer, as in a
    // batch: after a crash, the calls rated again find the database as they
    // found it the first time.
    void rateAlone(size_t index, const Call& call) {
        const std::string name = "call " + std::to_string(index + 1);
        for (int attempt = 1;; ++attempt) {
            Turn turn(*this, false);
            bool open = false;
            conn_->onFirstWrite([&] {
                turn.take();
                conn_->db().Savepoint(kCallSavepoint);
                open = true;
            });
            CallResult result = rateCall(main_, conn_->db(), call, index, options_);
            conn_->onFirstWrite(nullptr);
            const Fault fault = conn_->takeFault();
            if (open && (fault != Fault::None || !result.ok)) {
                open = false;
                if (!undoCall(index)) return;
            }
            if (fault != Fault::None) {
                const Step step = afterFault(fault, conn_->faultError(), attempt,
                                             "the database failed while rating " + name, !result.ok);
                if (step == Step::Retry) continue;
                if (step == Step::Stop) return;
            }
            pending_.push_back(ledgerRow(result, call));
            if (!open) {
                // It changed nothing: its row waits for the next commit.
                if (pending_.size() == 1) pendingSince_ = Clock::now();
                if (pending_.size() >= kBatchCalls || Clock::now() - pendingSince_ >= kBatchTime) {
                    turn.release();
                    flushPending();
                }
                return;
            }
            // It wrote: its row, and the rows waiting, are committed with its writes.
            const Step step = commitPending(attempt, name, true);
            if (step == Step::Retry) {
                pending_.pop_back();  // its writes were undone: it is rated again
                continue;
            }
            // Stopped: its row must never be committed without its writes; the
            // rows waiting go too (their calls changed nothing).
            if (step == Step::Stop) pending_.clear();
            return;
        }
    }

    // Inserts the waiting rows inside the open savepoint of rater's own and
    // releases it (a commit). lastIsCall: the last row is that of a call whose
    // writes are in the transaction. Go: committed and published; Retry: the
    // transaction was undone and pending_ is as it was (the last row's call is
    // to be rated again, or the rows committed again); Stop: the run stops.
    Step commitPending(int attempt, const std::string& name, bool lastIsCall) {
        const int32_t number = static_cast<int32_t>(pending_.back().result.call);
        const size_t index = static_cast<size_t>(number - 1);
        try {
            for (const auto& row : pending_) conn_->ledger().insertCall(shared_.runId, row);
            heartbeatIfDue();
        } catch (...) {
            const Error e = caughtError();
            const Fault f = faultFor(e);
            if (!undoCall(index)) return Step::Stop;
            if (isDuplicateKey(e, conn_->postgres())) return commitOneByOne(lastIsCall);
            const Step step =
                afterFault(f, e, attempt, "cannot record " + name + " in the run's ledger", false);
            return step == Step::Retry ? Step::Retry : Step::Stop;
        }
        try {
            conn_->db().ReleaseSavepoint(kCallSavepoint);
        } catch (...) {
            const Error e = caughtError();
            const Fault f = faultFor(e);
            if (f == Fault::Lost) {
                // The commit's outcome is unknown: the last row settles it for all.
                if (!reconnect()) return Step::Stop;
                try {
                    if (conn_->ledger().readCall(shared_.runId, number)) {
                        publishPending();
                        return Step::Go;
                    }
                } catch (...) {
                    const Error r = caughtError();
                    afterFault(faultFor(r), r, kConflictTries, "cannot read " + name + "'s ledger row",
                               false);
                    return Step::Stop;
                }
                return Step::Retry;
            }
            if (!undoCall(index)) return Step::Stop;
            const Step step = afterFault(f, e, attempt, "cannot commit " + name, false);
            return step == Step::Retry ? Step::Retry : Step::Stop;
        }
        publishPending();
        return Step::Go;
    }

    // Another process rated some of the waiting calls: each row is committed
    // on its own, and a row found stored gives the stored outcome.
    Step commitOneByOne(bool lastIsCall) {
        std::vector<LedgerCall> rows = std::move(pending_);
        pending_.clear();
        if (rows.size() == 1) {
            const int32_t number = static_cast<int32_t>(rows[0].result.call);
            if (auto stored = storedOutcome(number, "call " + std::to_string(number))) {
                publishOne(static_cast<size_t>(number - 1), std::move(*stored));
                return Step::Go;
            }
            return Step::Stop;
        }
        LedgerCall last = std::move(rows.back());
        rows.pop_back();
        for (auto& row : rows) {
            pending_.push_back(std::move(row));
            flushPending();
            if (shared_.stopping) return Step::Stop;
        }
        pending_.push_back(std::move(last));
        if (!lastIsCall) {
            flushPending();
            return shared_.stopping ? Step::Stop : Step::Go;
        }
        // The call's writes were undone: it is rated again unless another process stored it.
        const int32_t number = static_cast<int32_t>(pending_.back().result.call);
        try {
            if (auto stored = conn_->ledger().readCall(shared_.runId, number)) {
                pending_.clear();
                publishOne(static_cast<size_t>(number - 1), std::move(stored->result));
                return Step::Go;
            }
        } catch (...) {
            const Error e = caughtError();
            afterFault(faultFor(e), e, kConflictTries,
                       "cannot read call " + std::to_string(number) + "'s ledger row", false);
            return Step::Stop;
        }
        return Step::Retry;
    }

    void publishOne(size_t index, CallResult result) {
        std::vector<std::pair<size_t, CallResult>> one;
        one.emplace_back(index, std::move(result));
        publish(one);
    }

    void publishPending() {
        std::vector<std::pair<size_t, CallResult>> results;
        for (auto& row : pending_)
            results.emplace_back(static_cast<size_t>(row.result.call - 1), std::move(row.result));
        pending_.clear();
        publish(results);
    }

    // Commits the rows waiting in a transaction of their own. When the run
    // stops first, they are dropped: their calls changed nothing and are
    // rated again by the next run.
    void flushPending() {
        if (pending_.empty() || options_.dryRun || batched_ || !conn_->isOpen()) return;
        const std::string name = "call " + std::to_string(pending_.back().result.call);
        for (int attempt = 1;; ++attempt) {
            Turn turn(*this, true);
            try {
                conn_->db().Savepoint(kCallSavepoint);
            } catch (...) {
                const Error e = caughtError();
                if (afterFault(faultFor(e), e, attempt, "cannot begin a transaction", false) == Step::Retry)
                    continue;
                pending_.clear();
                return;
            }
            const Step step = commitPending(attempt, name, false);
            if (step == Step::Retry) continue;
            if (step == Step::Stop) pending_.clear();
            return;
        }
    }

    // A call of a dry run: rated, its writes rolled back.
    std::optional<CallResult> rateDry(size_t index, const Call& call) {
        for (int attempt = 1;; ++attempt) {
            Turn turn(*this, true);
            if (batched_ && !batchOpen_) {
                try {
                    conn_->begin();
                    batchOpen_ = true;
                    batchStart_ = Clock::now();
                } catch (...) {
                    // The call then runs on its own, as without batches.
                    conn_->takeFault();
                }
            }
            CallResult result = rateCall(main_, conn_->db(), call, index, options_);
            const Fault fault = conn_->takeFault();
            if (fault == Fault::Locked || fault == Fault::Lost) {
                const Step step = afterFault(fault, conn_->faultError(), attempt, "", false);
                if (step == Step::Retry) continue;
                return std::nullopt;
            }
            return result;
        }
    }

    const RunOptions& options_;
    Shared& shared_;
    WorkerSlot& slot_;
    Main main_;
    std::unique_ptr<RunConnection> conn_;
    // A turn at the write lock (SQLite, several workers), taken at once or
    // when take() is called, and given back at the end of the scope. A worker
    // that has its turn already keeps it: the turn is taken once.
    class Turn {
    public:
        Turn(RateWorker& worker, bool now) : worker_(worker) {
            if (now) take();
        }
        ~Turn() { release(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        void take() {
            if (!worker_.takesTurns_ || worker_.haveTurn_) return;
            worker_.shared_.writeTurn.lock();
            worker_.haveTurn_ = true;
            taken_ = true;
        }
        void release() {
            if (!taken_) return;
            taken_ = false;
            worker_.haveTurn_ = false;
            worker_.shared_.writeTurn.unlock();
        }

    private:
        RateWorker& worker_;
        bool taken_ = false;
    };

    bool batched_ = false;
    bool takesTurns_ = false;
    bool haveTurn_ = false;
    bool batchOpen_ = false;
    Clock::time_point batchStart_;
    std::vector<std::pair<size_t, CallResult>> held_;  // the open batch's results
    std::vector<LedgerCall> pending_;                  // rows of calls that wrote nothing, to be committed
    Clock::time_point pendingSince_;
};

// The second reading: queues each call this process rates with its worker,
// in input order, then closes the queues. Rows that differ in number from the
// first reading (the file changed in between) stop it with readerError set; a
// stop of the run ends it early.
void readerMain(CallsInput& input, const CallCatalogue* catalogue, const std::vector<uint16_t>& workerOf,
                std::vector<WorkerSlot>& workers, Shared& shared) {
    std::string error;
    try {
        CallReader reader(input.rewind(), catalogue);
        Call call;
        size_t count = 0;
        while (reader.next(call)) {
            if (count >= workerOf.size()) {
                error = "it has more rows than when it was checked";
                break;
            }
            const uint16_t w = workerOf[count];
            if (w != kNotRated) {
                WorkerSlot& worker = workers[w];
                std::unique_lock lock(shared.mutex);
                shared.space.wait(lock,
                                  [&] { return worker.queue.size() < kQueueCapacity || shared.stopping; });
                if (shared.stopping) break;
                worker.queue.emplace_back(count, std::move(call));
                worker.ready.notify_one();
            }
            ++count;
        }
        if (error.empty() && count < workerOf.size() && !shared.stopping)
            error = "it has fewer rows than when it was checked";
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::lock_guard lock(shared.mutex);
    shared.readerFinished = true;
    if (!error.empty()) shared.readerError = "the calls changed during the run: " + error;
    for (auto& w : workers) {
        w.closed = true;
        w.ready.notify_all();
    }
    shared.changed.notify_all();
}

}  // namespace

int runCalls(const RunOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
    const auto start = Clock::now();
    RunSignals signals;
    const std::string inputName = options.calls == "-" ? "standard input" : options.calls;
    const bool keep = !options.dryRun;

    if (options.dryRun && !options.run.empty()) {
        err << "rater: --run cannot be used with --dry-run: a dry run keeps nothing to resume\n";
        return 2;
    }
    if (!options.run.empty() && !validRunName(options.run)) {
        err << "rater: --run: " << kRunNameRule << ": \"" << options.run << "\"\n";
        return 2;
    }

    // What the component will not read in the settings file, said once.
    for (const std::string& warning : settingsWarnings(options.settings)) err << warning << '\n';

    // The ledger's connection, which also names the database's files.
    RunConnection control(options.db, options.connect, options.lockTimeout);
    try {
        control.open();
    } catch (const OpenError& e) {
        err << "rater: " << e.what() << '\n';
        return 2;
    } catch (...) {
        err << "rater: cannot open the database: " << caughtError().description() << '\n';
        return 2;
    }
    // The catalogue's service periods for the calls' checks; a catalogue that
    // cannot be read is left to Initialize to report.
    std::optional<CallCatalogue> catalogue;
    try {
        catalogue = readCallCatalogue(control.db());
    } catch (...) {
        control.takeFault();
    }
    const CallCatalogue* periods = catalogue ? &*catalogue : nullptr;

    // Every row is read and checked before any call is rated.
    CallsInput input;
    {
        std::string why;
        if (!input.open(options.calls, in, why)) {
            err << "rater: cannot read " << inputName << ": " << why << '\n';
            return 2;
        }
    }
    Plan plan;
    try {
        plan = planCalls(input, periods, options.shards, options.shard);
    } catch (const std::exception& e) {
        err << "rater: " << inputName << ": " << e.what() << '\n';
        return 2;
    }
    const size_t total = plan.total();
    std::string settingsChecksum;
    if (keep) {
        std::ifstream settings(options.settings, std::ios::binary);
        if (!settings || !streamChecksum(settings, settingsChecksum)) {
            err << "rater: cannot read " << options.settings << ": " << std::strerror(errno) << '\n';
            return 2;
        }
    }

    OutputTarget file;
    if (!options.output.empty()) {
        std::vector<ProtectedFile> protect = databaseFiles(control.databaseFile());
        if (options.calls != "-") protect.push_back({options.calls, "the calls file"});
        protect.push_back({options.settings, "the settings file"});
        if (!openOutputTarget(file, options.output, protect, "nothing was rated", err)) return 2;
    }
    std::ostream& sink = options.output.empty() ? out : file.stream();

    Shared shared;
    shared.shard = options.shard;
    const size_t workerCount =
        std::max<size_t>(1, std::min(static_cast<size_t>(options.jobs), plan.customersInShard));
    std::vector<WorkerSlot> workers(workerCount);
    std::vector<std::unique_ptr<RateWorker>> rateWorkers;
    // One worker alone commits in batches; several take turns at the write lock call by call.
    workers[0].batched = workerCount == 1;
    for (auto& w : workers) {
        rateWorkers.push_back(std::make_unique<RateWorker>(options, shared, w));
        w.thread = std::thread(&RateWorker::run, rateWorkers.back().get());
    }
    auto abandonWorkers = [&] {
        {
            std::lock_guard lock(shared.mutex);
            shared.abandon = true;
        }
        shared.changed.notify_all();
        for (auto& w : workers) w.thread.join();
    };

    {
        std::unique_lock lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.initialized == workers.size(); });
    }
    for (const auto& w : workers) {
        if (!w.initError.empty()) {
            abandonWorkers();
            std::string text;
            for (char c : w.initError)
                if (c != '\r') text.push_back(c);
            err << "rater: " << text << '\n';
            return 2;
        }
    }
    if (runSignalReceived()) {
        abandonWorkers();
        err << "rater: interrupted before any call was rated\n";
        return 130;
    }

    // The run in the ledger: the calls already rated are not rated again.
    Claim claim;
    std::vector<bool> stored(total, false);
    size_t shardCalls = total;
    if (keep) {
        if (auto refusal =
                claimRun(control, options, {input.checksum(), settingsChecksum, plan.shardCalls}, claim)) {
            abandonWorkers();
            err << "rater: " << refusal->message << '\n';
            return refusal->code;
        }
        for (int32_t n : claim.done)
            if (n >= 1 && static_cast<size_t>(n) <= total) stored[static_cast<size_t>(n - 1)] = true;
        shardCalls = static_cast<size_t>(plan.shardCalls[static_cast<size_t>(options.shard - 1)]);
        shared.runId = claim.run.id;
        shared.owner = claim.owner;
        shared.heartbeatDue = steadyMilliseconds() + kHeartbeatSeconds * 1000;
    } else if (options.shards > 1) {
        shardCalls = static_cast<size_t>(plan.shardCalls[static_cast<size_t>(options.shard - 1)]);
    }
    const std::vector<uint16_t> workerOf = assignWorkers(plan, options.shard, stored, workerCount);
    const std::string what = options.shards > 1
                                 ? "shard " + std::to_string(options.shard) + "/" +
                                       std::to_string(options.shards) + " of run " + claim.run.name
                                 : "run " + claim.run.name;

    if (keep && claim.done.size() >= shardCalls && !claim.done.empty()) {
        // Every call has its row: nothing to rate, nothing written.
        abandonWorkers();
        std::string why;
        recordEnd(control, claim, options.shard, true, why);
        releaseOwner(claim.owner);
        file.abandon();
        int32_t failed = 0;
        try {
            for (const auto& s : control.ledger().shards(claim.run.id))
                if (s.shard == options.shard) failed = s.failed;
        } catch (...) {
        }
        err << "rater: " << what << " is finished: nothing to rate (" << shardCalls << " calls, " << failed
            << " failed); its output: " << outputCommand(options.db, claim.run.name, options.formatName, "")
            << '\n';
        return failed > 0 ? 1 : 0;
    }

    if (keep) {
        const std::string shardText = options.shards > 1 ? ", shard " + std::to_string(options.shard) + "/" +
                                                               std::to_string(options.shards)
                                                         : "";
        if (claim.done.empty())
            err << "rater: run " << claim.run.name << shardText << ": " << shardCalls << " calls\n";
        else
            err << "rater: run " << claim.run.name << shardText << " resumed: " << claim.done.size() << " of "
                << shardCalls << " calls rated before\n";
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.go = true;
    }
    shared.changed.notify_all();
    std::thread reader(readerMain, std::ref(input), periods, std::cref(workerOf), std::ref(workers),
                       std::ref(shared));

    // Results are written in input order as soon as they are committed; the
    // calls rated before come from the ledger.
    RunSummary summary;
    summary.dryRun = options.dryRun;
    summary.strict = options.strict;
    summary.totalsBy = options.summaryBy;
    Progress::Options progressOptions;
    progressOptions.mode = options.progress;
    progressOptions.terminal = options.terminal;
    progressOptions.task = "rating";
    progressOptions.unit = "calls";
    progressOptions.total = static_cast<int64_t>(shardCalls);
    progressOptions.barDelay = options.progressDelay;
    progressOptions.lineInterval = options.progressInterval;
    progressOptions.finalLine = false;
    Progress progress(err, progressOptions);
    OutputWriter writer(options.format, sink, err);
    std::map<size_t, CallResult> storedResults;
    std::string outputError;
    size_t written = 0;
    Clock::time_point lastFlush{};
    const auto write = [&](const CallResult& result) {
        if (!result.ok) progress.clear();
        if (outputError.empty()) {
            writer.write(result);
            if (!sink) outputError = options.output.empty() ? "write error" : file.writeError();
            if (outputError.empty() && !sink) outputError = "write error";
        }
        summary.add(result);
        ++written;
        progress.update(static_cast<int64_t>(written));
    };
    for (size_t i = 0; i < total; ++i) {
        if (runSignalReceived() && !shared.stopping) requestStop(shared, StopReason::Interrupted, "");
        if (plan.shardOf(i) != options.shard) continue;
        if (stored[i]) {
            auto it = storedResults.find(i);
            if (it == storedResults.end()) {
                std::string why;
                const auto from = static_cast<int32_t>(i + 1);
                if (!readStored(control, claim.run.id, from, from + kStoredWindow - 1, storedResults, why) &&
                    outputError.empty())
                    outputError = why;
                it = storedResults.find(i);
            }
            if (it != storedResults.end()) {
                write(it->second);
                storedResults.erase(it);
            } else {
                ++summary.calls;  // rated; its outcome is in the ledger, which could not be read
                ++written;
            }
            continue;
        }
        if (workerOf[i] == kNotRated) continue;
        std::optional<CallResult> result;
        {
            std::unique_lock lock(shared.mutex);
            for (;;) {
                if (auto it = shared.done.find(i); it != shared.done.end()) {
                    result = std::move(it->second);
                    shared.done.erase(it);
                    break;
                }
                if (shared.workersFinished == workers.size()) break;  // the call was not rated
                lock.unlock();
                // What is written reaches the output while the writer waits, a few times a second.
                if (Clock::now() - lastFlush >= kFlushInterval) {
                    sink.flush();
                    lastFlush = Clock::now();
                }
                progress.update(static_cast<int64_t>(written));
                if (runSignalReceived() && !shared.stopping) requestStop(shared, StopReason::Interrupted, "");
                lock.lock();
                if (shared.done.count(i) || shared.workersFinished == workers.size()) continue;
                shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            }
        }
        if (result) write(*result);
    }
    reader.join();
    for (auto& w : workers) w.thread.join();
    progress.finish(static_cast<int64_t>(written));
    // The table is written at the end; csv has its header even without rows.
    if (outputError.empty()) writer.finish();
    sink.flush();
    if (outputError.empty() && !sink)
        outputError = options.output.empty() ? "write error" : file.writeError();

    // A stop that came after the last call leaves nothing to resume.
    const bool finished = written >= shardCalls && shared.readerError.empty();
    if (keep) {
        std::string why;
        if (!recordEnd(control, claim, options.shard, finished, why) && finished)
            err << "rater: the end of the run could not be recorded in the ledger: " << why
                << " (the calls' rows are kept)\n";
        releaseOwner(claim.owner);
    }

    if (!shared.readerError.empty()) {
        file.abandon();
        err << "rater: " << inputName << ": " << shared.readerError << '\n';
        return 2;
    }
    err << summary.text(Clock::now() - start);
    const std::string resume = keep ? "; resume with: " + resumeCommand(options, claim.run.name) : "";
    const std::string progressText =
        "after " + std::to_string(written) + " of " + std::to_string(shardCalls) + " calls";
    if (!finished) {
        file.abandon();
        switch (shared.reason) {
            case StopReason::LockTimeout:
                err << "rater: the database stayed locked for more than " << seconds(options.lockTimeout)
                    << " (another process holds its write lock); stopped " << progressText << resume << '\n';
                return 75;
            case StopReason::Unreachable:
                err << "rater: lost the database and could not reconnect within "
                    << seconds(options.lockTimeout) << ": " << shared.reasonText << "; stopped "
                    << progressText << resume << '\n';
                return 75;
            case StopReason::Database:
                err << "rater: stopped " << progressText << ": " << shared.reasonText << resume << '\n';
                return 75;
            case StopReason::Interrupted:
            case StopReason::None:
                err << "rater: interrupted " << progressText << resume << '\n';
                return 130;
        }
    }
    if (outputError.empty() && !options.output.empty()) {
        std::string why;
        if (!file.commit(why)) outputError = why;
    }
    if (!outputError.empty()) {
        const std::string target = options.output.empty() ? "the output" : options.output;
        err << "rater: cannot write " << target << ": " << outputError;
        if (keep)
            err << "; every result is kept in the run's ledger: "
                << outputCommand(options.db, claim.run.name, options.formatName, options.output);
        err << '\n';
        return keep ? 3 : 2;
    }
    return summary.failedCalls > 0 ? 1 : 0;
}

}  // namespace rating::cli
