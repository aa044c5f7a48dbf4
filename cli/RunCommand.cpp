// RunCommand: the reader, the workers, the ledger rows, the ordered output and the summary of `rater run`.
#include "RunCommand.h"

#include <poll.h>
#include <unistd.h>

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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <rating/Database.h>
#include <rating/Error.h>
#include <rating/Main.h>

#include "Batch.h"
#include "Calls.h"
#include "Checksum.h"
#include "InitCommand.h"
#include "Ledger.h"
#include "LedgerCommands.h"
#include "NoCharge.h"
#include "Open.h"
#include "OutputTarget.h"
#include "Progress.h"
#include "RepeatedCalls.h"
#include "RunClaim.h"
#include "RunDatabase.h"
#include "RunOwner.h"
#include "RunSignals.h"
#include "SettingsCheck.h"
#include "StartupCheck.h"

namespace rating::cli {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kDryRunSavepoint = "rater_dry_run";
const char* const kCallSavepoint = "rater_call";

// A batch of calls is committed after this many calls or this long, whichever comes first.
constexpr size_t kBatchCalls = 1000;
constexpr auto kBatchTime = std::chrono::milliseconds(200);
// A worker that only reads hands its rows to the writer this many at a time
// (or as soon as it has no call waiting).
constexpr size_t kReaderRows = 64;
// A call that meets a serialization or deadlock failure is rated this many times at most.
constexpr int kConflictTries = 5;
// A worker whose connection is lost this many times without a commit in between stops the run.
constexpr int kLostTries = 20;
// Calls waiting in a worker's queue at most; the reader waits for room.
constexpr size_t kQueueCapacity = 1024;
// What the reader tells the writing thread about a call besides its worker.
constexpr uint16_t kOtherShard = 0xffff;  // another process rates it
constexpr uint16_t kStored = 0xfffe;      // rated before: its outcome is in the ledger
// Stored results are read this many call numbers at a time.
constexpr int32_t kStoredWindow = 1000;
// The error a worker that only reads raises when a call begins to write.
constexpr int32_t kReadOnlyWorker = -2147220991;

std::string raisedText(const Error& e) {
    return "Error " + std::to_string(e.number()) + ": " + e.description();
}

// What follows a raised call's "Error N: description", on a line of its
// own: the rate item it was rating, and the check that finds such rows.
std::string raisedAdvice(const std::string& item, const std::string& url) {
    return "\n" + (item.empty() ? std::string() : item + "; ") +
           "check the catalogue with: rater lint --db " + shownUrl(url);
}

// Rates one call on the worker's Main; a raised Error becomes a failed
// result. The result is described (Output.h) and checked for a call that
// charged nothing, here on the thread that rated it (NoCharge.h); with
// --strict such a call fails. drySavepoint: the call runs inside a savepoint
// of rater's own that is rolled back after it (a dry run's writing worker).
CallResult rateCall(Main& main, Database& db, const Call& call, size_t index, const RunOptions& options,
                    bool drySavepoint) {
    CallResult result;
    result.call = static_cast<int64_t>(index) + 1;
    describeCall(result, call);
    int16_t freeDays = call.unused_free_days;
    std::vector<std::string> records;
    const NoChargeMark mark = noChargeMark();
    try {
        if (drySavepoint) db.Savepoint(kDryRunSavepoint);
        std::string error;
        try {
            error = main.RatePeriod(call.customer_key, call.currency, call.service_key, call.service_id,
                                    call.service_type, call.service_period, call.package, call.promotion,
                                    call.service_start, call.service_end, call.post_date, call.period_end_day,
                                    call.period_start, call.period_end, call.total_days, call.rate_item_type,
                                    call.prepaid, call.new_service, freeDays, records);
        } catch (...) {
            if (drySavepoint) {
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
        if (drySavepoint) db.RollbackToSavepoint(kDryRunSavepoint);
        result.ok = error.empty();
        result.error = error;
        result.unused_free_days = freeDays;
        result.records = journalRecords(records);
        checkCharged(result, call, mark);
        checkUsageFound(result, call, mark);
        if (options.strict) failChargedNothing(result);
    } catch (...) {
        result.ok = false;
        result.raised = true;
        result.error = raisedText(caughtError()) + raisedAdvice(raisedItem(mark), options.db);
        result.unused_free_days = freeDays;
        result.records = journalRecords(records);
    }
    return result;
}

// Calls of these kinds write (balance postings, charged-usage flags); the
// others only read. On SQLite with several workers the first go to the
// writer, the others to the workers that only read.
bool kindWrites(const std::string& rateItemType) { return rateItemType == "1" || rateItemType == "4"; }

// Why a run stopped before its end.
enum class StopReason { None, Interrupted, LockTimeout, Unreachable, Database };

// One worker: its queue of calls, in input order, and how it started. Guarded
// by Shared::mutex.
struct WorkerSlot {
    std::deque<std::pair<size_t, Call>> queue;  // (index of the call, the call)
    bool closed = false;                        // no more calls will come
    std::condition_variable ready;              // a call or rows came, or the queue closed
    std::string initError;                      // why the worker could not start; "" when it could
    bool initStopped = false;                   // because the database failed (a stop, not bad input)
    std::vector<LedgerCall> rows;               // the writer's: rows handed over by the readers
    bool waiting = false;                       // the worker waits on ready
    std::thread thread;
};

// The roles of the workers (see RunCommand.h).
enum class Role {
    Batched,  // rates its calls and commits them in batches of its own
    Writer,   // SQLite, several workers: the same, and commits the readers' rows
    Reader    // SQLite, several workers: rates calls that only read, hands their rows to the writer
};

// What the reader, the workers and the writing thread share.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;  // a worker started or ended, a result or a call came in, a stop
    std::condition_variable space;    // a worker took a call from its queue, or a stop
    size_t initialized = 0;           // workers that finished Initialize (well or not)
    bool go = false;                  // every worker may start rating
    bool abandon = false;             // the run is given up before rating
    std::unordered_map<size_t, CallResult> done;  // committed and not yet written, by call index
    size_t workersFinished = 0;
    size_t readersRunning = 0;  // readers (Role::Reader) not yet finished
    // Calls queued and not yet rated, and rated calls whose rows a reader has
    // not yet handed to the writer: the writer commits at once when none is left.
    size_t inFlight = 0;

    // The reader's account of the input: what becomes of each call (its
    // worker, kOtherShard or kStored), in input order, until the writing
    // thread takes it.
    std::deque<uint16_t> arrived;
    bool readerFinished = false;
    bool inputEnded = false;         // every row was read
    std::string readerError;         // why the reading stopped early
    std::vector<int32_t> shardRows;  // rows read of each shard
    // Who waits, so that a notification is sent only to one who does.
    bool readerWaits = false;          // for room in a worker's queue (space)
    bool writerWaitsForInput = false;  // for the reader's next call (changed)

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

// Standard input read from its file descriptor, each wait for more bytes
// ended by a stop of the run (a signal, or the run stopping), which then
// reads as the end of the input: a co-process's host may send no more calls
// and still stop the run. (std::cin would wait in read() for good: its
// reads resume after a signal.)
class StopAwareInput : public std::streambuf {
public:
    StopAwareInput(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        for (;;) {
            if (stopping_ || runSignalReceived()) return traits_type::eof();
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR) return traits_type::eof();
            if (ready <= 0) continue;
            const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return traits_type::eof();
            setg(buffer_, buffer_, buffer_ + n);
            return traits_type::to_int_type(*gptr());
        }
    }

private:
    int fd_;
    const std::atomic<bool>& stopping_;
    char buffer_[65536];
};

// A calls file, read twice from the same open file (a file replaced
// meanwhile is not read): checked whole first, then handed to the workers.
class CallsFile {
public:
    // False (with the reason) when the file cannot be read; takes the checksum.
    bool open(const std::string& path, std::string& why) {
        file_.open(path, std::ios::binary);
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
        file_.clear();
        file_.seekg(0);
        if (!file_) throw std::runtime_error("cannot read it again");
        return file_;
    }

private:
    std::string checksum_;
    std::ifstream file_;
};

// The first reading of a calls file: every row checked, the calls of each shard.
struct Plan {
    size_t total = 0;
    std::vector<int32_t> shardCalls;  // per shard (index 0 is shard 1)
    size_t customersInShard = 0;      // customers of the shard this process rates
};

// Raises CallsError. The calls of the shard are noted in repeats.
Plan planCalls(CallReader& reader, int shards, int shard, RepeatedCalls& repeats) {
    Plan plan;
    plan.shardCalls.assign(static_cast<size_t>(shards), 0);
    std::unordered_set<uint64_t> customers;
    Call call;
    while (reader.next(call)) {
        const std::string key = customerKeyText(call.customer_key);
        const int32_t s = shardOf(key, shards);
        ++plan.shardCalls[static_cast<size_t>(s - 1)];
        if (s == shard) {
            customers.insert(fnv1a64(key));
            repeats.note(call);
        }
        ++plan.total;
    }
    plan.customersInShard = customers.size();
    repeats.settle();
    return plan;
}

// Gives each call this process rates its worker as the calls come (rules in
// RunCommand.h): the split depends only on the input and on the calls
// already rated.
class Assigner {
public:
    Assigner(size_t workers, bool byKind) : load_(workers, 0), byKind_(byKind && workers > 1) {}

    uint16_t workerOf(const Call& call) {
        if (byKind_ && kindWrites(call.rate_item_type)) return 0;
        // Customers by the hash of their key: two that share one share a worker, which changes nothing.
        const uint64_t customer = fnv1a64(customerKeyText(call.customer_key));
        auto it = customerWorker_.find(customer);
        if (it == customerWorker_.end()) {
            size_t best = byKind_ ? 1 : 0;
            for (size_t w = best + 1; w < load_.size(); ++w)
                if (load_[w] < load_[best]) best = w;
            it = customerWorker_.emplace(customer, static_cast<uint16_t>(best)).first;
        }
        ++load_[it->second];
        return it->second;
    }

private:
    std::vector<size_t> load_;
    bool byKind_;
    std::unordered_map<uint64_t, uint16_t> customerWorker_;
};

// The calls of the shard that have their ledger row, in call order (with
// their input digests for a run read from standard input).
struct StoredCalls {
    const std::vector<int32_t>* numbers = nullptr;
    const std::vector<std::string>* digests = nullptr;

    // The position of call number n among them; -1 when it has no row.
    int64_t find(int32_t n) const {
        if (!numbers) return -1;
        const auto it = std::lower_bound(numbers->begin(), numbers->end(), n);
        return it != numbers->end() && *it == n ? it - numbers->begin() : -1;
    }
};

// The reading that hands the calls to the workers, in input order, as they
// come: each call's shard and disposition told to the writing thread, the
// calls this process rates queued with their workers. For a calls file its
// rows must be those of the first reading; a call of a run from standard
// input that has its row must be the call that was rated (its digest).
struct ReaderInput {
    CallReader* reader = nullptr;
    const Plan* plan = nullptr;  // null for standard input
    StoredCalls stored;
    int32_t runCalls = -1;  // of a run from standard input whose input ended before; -1 when not known
    std::string runName;
    int shard = 1, shards = 1;
    // Of standard input: the calls of the shard noted as they come; with
    // --strict a repeat stops the run there.
    RepeatedCalls* repeats = nullptr;
    bool strict = false;
};

void readerMain(const ReaderInput& input, Assigner& assigner, std::vector<WorkerSlot>& workers,
                Shared& shared) {
    std::string error;
    bool ended = false;
    try {
        Call call;
        size_t count = 0;
        for (;;) {
            if (shared.stopping) break;
            if (!input.reader->next(call)) {
                // A stop also ends standard input's wait: then its end is not known.
                // The input sees a signal before the writing thread turns it into a stop.
                ended = !(shared.stopping || runSignalReceived()) || input.plan;
                break;
            }
            // A row read while the run stops may be cut short: it is left for a later run.
            if (shared.stopping) break;
            if (input.plan && count >= input.plan->total) {
                error = "the calls changed during the run: it has more rows than when it was checked";
                break;
            }
            if (input.runCalls >= 0 && count >= static_cast<size_t>(input.runCalls)) {
                error = "standard input has more calls than run " + input.runName + " had (" +
                        std::to_string(input.runCalls) + ")";
                break;
            }
            const int s = shardOf(customerKeyText(call.customer_key), input.shards);
            const int32_t number = static_cast<int32_t>(count + 1);
            uint16_t disposition = kOtherShard;
            if (s == input.shard) {
                if (input.repeats) {
                    const int64_t earlier = input.repeats->add(call);
                    if (earlier > 0 && input.strict) {
                        error =
                            repeatText(call.line, earlier) +
                            " (the same customer, service, kind and period); --strict refuses repeated calls";
                        break;
                    }
                }
                const int64_t at = input.stored.find(number);
                if (at >= 0) {
                    if (input.stored.digests &&
                        (*input.stored.digests)[static_cast<size_t>(at)] != call.inputDigest) {
                        error = "line " + std::to_string(call.line) + ": call " + std::to_string(number) +
                                " is not the call that run " + input.runName + " rated as call " +
                                std::to_string(number) + " (give the run the same calls again)";
                        break;
                    }
                    disposition = kStored;
                } else {
                    disposition = assigner.workerOf(call);
                }
            }
            std::unique_lock lock(shared.mutex);
            if (disposition < kStored) {
                WorkerSlot& worker = workers[disposition];
                if (worker.queue.size() >= kQueueCapacity) {
                    shared.readerWaits = true;
                    shared.space.wait(
                        lock, [&] { return worker.queue.size() < kQueueCapacity || shared.stopping; });
                    shared.readerWaits = false;
                }
                if (shared.stopping) break;
                worker.queue.emplace_back(count, std::move(call));
                ++shared.inFlight;
                if (worker.waiting) worker.ready.notify_one();
            }
            ++shared.shardRows[static_cast<size_t>(s - 1)];
            shared.arrived.push_back(disposition);
            if (shared.writerWaitsForInput) shared.changed.notify_all();
            ++count;
        }
        // Every row of the file was read, even when the run stopped after the last one.
        if (error.empty() && input.plan && count == input.plan->total) ended = true;
        if (ended && input.plan && count < input.plan->total) {
            error = "the calls changed during the run: it has fewer rows than when it was checked";
            ended = false;
        } else if (ended && input.runCalls >= 0 && count < static_cast<size_t>(input.runCalls)) {
            error = "standard input ended after " + std::to_string(count) + " calls; run " + input.runName +
                    " had " + std::to_string(input.runCalls);
            ended = false;
        }
        if (!error.empty()) ended = false;
    } catch (const std::exception& e) {
        error = e.what();
        ended = false;
    }
    std::lock_guard lock(shared.mutex);
    shared.readerFinished = true;
    shared.inputEnded = ended;
    if (!error.empty()) shared.readerError = error;
    for (auto& w : workers) {
        w.closed = true;
        w.ready.notify_all();
    }
    shared.changed.notify_all();
}

// One worker's thread: its connection, its Main, its calls.
class RateWorker {
public:
    RateWorker(const RunOptions& options, Shared& shared, std::vector<WorkerSlot>& slots, size_t index,
               Role role)
        : options_(options), shared_(shared), slots_(slots), slot_(slots[index]), role_(role) {}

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
        if (role_ == Role::Reader)
            readQueue();
        else
            rateQueue();
        main_.Terminate();
        std::lock_guard lock(shared_.mutex);
        ++shared_.workersFinished;
        if (role_ == Role::Reader) {
            --shared_.readersRunning;
            slots_[0].ready.notify_all();
        }
        shared_.changed.notify_all();
    }

private:
    enum class Step { Go, Retry, Record, Stop, Lost };

    void start() {
        conn_ = std::make_unique<RunConnection>(options_.db, options_.connect, options_.lockTimeout,
                                                &shared_.stopping);
        bool opened = false;
        try {
            conn_->open();
            opened = true;
            const std::string error = main_.Initialize(conn_->shared(), options_.settings, options_.user);
            const Fault fault = error.empty() ? Fault::None : conn_->takeFault();
            // A lost connection, as anywhere in the run: a new one reads the
            // catalogue again, tried until the lock timeout.
            std::string why;
            if (fault == Fault::Lost && conn_->postgres() &&
                conn_->reconnect(why, [&](std::shared_ptr<Database> db) {
                    main_.Terminate();
                    return main_.Initialize(std::move(db), options_.settings, options_.user);
                }))
                return;
            if (!error.empty()) {
                slot_.initError = "Initialize failed:\n" + error;
                if (fault != Fault::None) {
                    // The database failed under it (a lost connection, a lock, the disk), not its data.
                    slot_.initStopped = true;
                    slot_.initError += "\nrater: the database failed while the catalogue was read: " +
                                       conn_->faultError().description() +
                                       (why.empty() ? "" : " (and on a new connection: " + why + ")") +
                                       "; nothing was rated (run it again once the database is back)";
                } else {
                    // Where it failed: the table, row and column, from a check of rater's own.
                    const std::string where = diagnoseStartup(conn_->db(), options_.db);
                    if (!where.empty()) slot_.initError += "\nrater: " + where;
                }
            }
        } catch (const OpenError& e) {
            slot_.initError = e.what();
        } catch (...) {
            slot_.initError = opened ? "Initialize raised " + raisedText(caughtError())
                                     : "cannot open the database: " + caughtError().description();
        }
    }

    // ---- Batched workers (Role::Batched, Role::Writer) ----------------------

    bool uncommitted() const { return !batch_.empty() || (options_.dryRun && open_); }
    size_t uncommittedCalls() const { return batch_.calls() + dryCalls_; }
    void noteUncommitted() {
        if (uncommittedCalls() == 1) since_ = Clock::now();
    }
    bool batchDue() const {
        return uncommitted() && (uncommittedCalls() >= kBatchCalls || Clock::now() - since_ >= kBatchTime);
    }
    // Nothing more will reach this worker soon: commit rather than hold the
    // results (and on SQLite the write lock).
    bool idle() const {
        return replay_.empty() && slot_.queue.empty() && (role_ != Role::Writer || shared_.inFlight == 0);
    }

    void rateQueue() {
        for (;;) {
            std::pair<size_t, Call> item;
            {
                std::unique_lock lock(shared_.mutex);
                takeRows();
                if (replay_.empty() && slot_.queue.empty()) {
                    if (uncommitted() && (idle() || batchDue())) {
                        lock.unlock();
                        commitBatch();
                        continue;
                    }
                    const auto ended = [&] {
                        return slot_.closed && (role_ != Role::Writer || shared_.readersRunning == 0) &&
                               slot_.rows.empty();
                    };
                    if (ended()) break;
                    const auto more = [&] {
                        return !slot_.queue.empty() || !slot_.rows.empty() || ended() ||
                               (uncommitted() && idle());
                    };
                    slot_.waiting = true;
                    if (uncommitted())
                        slot_.ready.wait_until(lock, since_ + kBatchTime, more);
                    else
                        slot_.ready.wait(lock, more);
                    slot_.waiting = false;
                    continue;
                }
                if (!replay_.empty()) {
                    item = std::move(replay_.front());
                    replay_.pop_front();
                } else {
                    item = std::move(slot_.queue.front());
                    slot_.queue.pop_front();
                    --shared_.inFlight;
                    if (shared_.readerWaits) shared_.space.notify_all();
                }
            }
            if (runSignalReceived()) requestStop(shared_, StopReason::Interrupted, "");
            if (shared_.stopping) {
                replay_.clear();  // the calls are left for a later run
                continue;
            }
            rateOne(std::move(item));
            if (batchDue()) commitBatch();
        }
        // The last batch; calls that a lost connection took are rated again first.
        for (;;) {
            commitBatch();
            if (replay_.empty() || shared_.stopping) break;
            while (!replay_.empty() && !shared_.stopping) {
                auto item = std::move(replay_.front());
                replay_.pop_front();
                rateOne(std::move(item));
            }
        }
    }

    void rateOne(std::pair<size_t, Call> item) {
        if (options_.dryRun)
            rateDry(item.first, item.second);
        else
            rateInBatch(item.first, std::move(item.second));
    }

    // The readers' rows, for the next commit (the caller holds the mutex).
    void takeRows() {
        if (slot_.rows.empty()) return;
        for (auto& row : slot_.rows) {
            batch_.wait(std::move(row));
            noteUncommitted();
        }
        slot_.rows.clear();
    }

    void publish(std::vector<std::pair<size_t, CallResult>>& results) {
        {
            std::lock_guard lock(shared_.mutex);
            for (auto& [index, result] : results) shared_.done.emplace(index, std::move(result));
        }
        results.clear();
        shared_.changed.notify_all();
    }

    void publishOne(size_t index, CallResult result) {
        std::vector<std::pair<size_t, CallResult>> one;
        one.emplace_back(index, std::move(result));
        publish(one);
    }

    // The open batch is gone: none of its calls is kept, the run stops.
    void loseBatch(const std::string& why) {
        open_ = false;
        conn_->rollback();
        conn_->takeFault();
        if (uncommitted() && !options_.dryRun)
            requestStop(shared_, StopReason::Database,
                        "cannot commit " + batch_.range() + ": " + why + "; none of them was kept");
        batch_.drop();
        dryCalls_ = 0;
        publish(dryResults_);
    }

    // A lost connection took the open batch (PostgreSQL): its calls, and the
    // call under way, go back to be rated again (first, in their order) on a
    // new connection; the rows waiting wait on. False when the run stops: then
    // nothing of it is tried again on this connection (one taken for lost may
    // still answer), and its calls are left for a later run.
    bool loseConnection(std::optional<std::pair<size_t, Call>> current) {
        open_ = false;
        if (current) replay_.push_front(std::move(*current));
        batch_.rollBack(replay_);
        dryCalls_ = 0;
        if (reconnectAfterLoss()) return true;
        replay_.clear();
        batch_.drop();
        return false;
    }

    bool reconnectAfterLoss() {
        if (++lostInARow_ > kLostTries) {
            requestStop(shared_, StopReason::Database,
                        "the connection to the database was lost " + std::to_string(lostInARow_) +
                            " times without a commit in between: " + conn_->faultError().description());
            return false;
        }
        return reconnect();
    }

    // Opens the batch's transaction; false when the run stops (or the call is to be tried again).
    Step beginBatch(int attempt) {
        for (;; ++attempt) {
            try {
                conn_->begin();
                conn_->takeFault();
                open_ = true;
                return Step::Go;
            } catch (...) {
                const Error e = caughtError();
                const Fault f = faultFor(e);
                if (f == Fault::Lost && conn_->postgres()) {
                    if (!reconnectAfterLoss()) return Step::Stop;
                    continue;
                }
                return afterFault(f, e, attempt, "cannot begin a transaction", false);
            }
        }
    }

    // Commits the open batch (opening one for rows waiting without it): the
    // rows of the calls that only read are inserted, the heartbeat renewed,
    // then the batch committed and its results published. A dry run's batch
    // is rolled back.
    void commitBatch() {
        if (options_.dryRun) {
            if (open_) conn_->rollback();
            open_ = false;
            dryCalls_ = 0;
            publish(dryResults_);
            return;
        }
        if (!uncommitted()) {
            // Every call of the batch was undone: it holds nothing, and its
            // transaction (on SQLite the write lock) ends here, not when the
            // run closes the connection.
            if (open_) conn_->rollback();
            open_ = false;
            return;
        }
        for (int attempt = 1;; ++attempt) {
            if (!open_ && beginBatch(attempt) != Step::Go) return loseBatch("the batch could not begin");
            if (!conn_->inTransaction()) return loseBatch("the database rolled the batch of calls back");
            if (!insertPending()) return;
            try {
                if (role_ != Role::Batched || !conn_->postgres()) heartbeatIfDue();
            } catch (...) {
                return loseBatch(causeText(caughtError()));
            }
            const std::string range = batch_.range();
            Link link(*this);
            std::optional<Error> error;
            const Settlement settled = batch_.commit(link, replay_, error);
            if (settled == Settlement::Failed) {
                requestStop(shared_, StopReason::Database,
                            "cannot commit " + range + ": " + causeText(*error) + "; none of them was kept");
                return loseBatch("");
            }
            open_ = false;
            if (settled == Settlement::Unknown) {
                // Without a new connection the stop is asked already; with one, its read failed.
                requestStop(shared_, StopReason::Database,
                            "the connection to the database was lost while " + range +
                                " were committed, and whether they were cannot be read" +
                                (error ? ": " + causeText(*error) : std::string()) +
                                "; none of them was written");
            } else if (settled == Settlement::Committed) {
                lostInARow_ = 0;
                auto results = batch_.takeCommitted();
                publish(results);
            }
            return;
        }
    }

    // The worker's connection as a batch's commit sees it.
    class Link final : public BatchLink {
    public:
        explicit Link(RateWorker& worker) : worker_(worker) {}
        void commit() override { worker_.conn_->commit(); }
        bool lost(const Error& e) override {
            return worker_.faultFor(e) == Fault::Lost && worker_.conn_->postgres();
        }
        bool reconnect() override { return worker_.reconnectAfterLoss(); }
        bool stored(int32_t call) override {
            return worker_.conn_->ledger().readCall(worker_.shared_.runId, call).has_value();
        }

    private:
        RateWorker& worker_;
    };

    // Inserts rows in a savepoint of rater's inside the open batch; when one
    // fails, rolls the savepoint back and returns the error (failed: the
    // number of the call whose row failed). broken: even the rollback failed
    // (the batch is then lost and the run stops).
    std::optional<Error> insertRows(const std::vector<LedgerCall>& rows, bool& broken, int64_t& failed) {
        try {
            conn_->db().Savepoint(kCallSavepoint);
            for (const auto& row : rows) {
                failed = row.result.call;
                conn_->ledger().insertCall(shared_.runId, row);
            }
            conn_->db().ReleaseSavepoint(kCallSavepoint);
            return std::nullopt;
        } catch (...) {
            const Error e = caughtError();
            if (faultFor(e) == Fault::Lost && conn_->postgres()) {
                broken = true;
                loseConnection(std::nullopt);
                return e;
            }
            try {
                conn_->db().RollbackToSavepoint(kCallSavepoint);
            } catch (...) {
                broken = true;
                loseBatch(causeText(caughtError()));
                return e;
            }
            conn_->takeFault();
            return e;
        }
    }

    // Inserts the rows waiting inside the open batch. False when the batch
    // cannot be committed: the run stops, or the connection was lost (the
    // batch's calls are then rated again and the rows wait on).
    bool insertPending() {
        if (batch_.waiting().empty()) return true;
        bool broken = false;
        int64_t failed = 0;
        if (const auto e = insertRows(batch_.waiting(), broken, failed)) {
            if (broken) return false;
            // One by one: a row stored by another process gives its outcome,
            // and the rows before one that cannot be recorded are kept.
            return insertOneByOne();
        }
        batch_.waitingInserted();
        return true;
    }

    // Another process rated some of the waiting calls: each row inserted on
    // its own into the open batch, a row found stored giving the stored outcome.
    bool insertOneByOne() {
        std::vector<LedgerCall> rows = batch_.takeWaiting();
        for (auto& row : rows) {
            const int32_t number = static_cast<int32_t>(row.result.call);
            std::vector<LedgerCall> one{row};
            bool broken = false;
            int64_t failed = 0;
            const auto e = insertRows(one, broken, failed);
            if (!e) {
                batch_.inserted(std::move(row));
                continue;
            }
            if (broken) return false;
            if (!isDuplicateKey(*e, conn_->postgres())) {
                // The run stops at the call whose row failed, as when the rows
                // go in with a call: it and the rows after it are not recorded
                // (their calls wrote nothing; a resume rates them again), the
                // rest of the batch is committed.
                requestStop(shared_, StopReason::Database,
                            recordText(number) + " in the run's ledger: " + causeText(*e));
                return true;
            }
            auto stored = storedOutcome(number, "call " + std::to_string(number));
            if (!stored) return false;
            publishOne(static_cast<size_t>(number - 1), std::move(*stored));
        }
        return true;
    }

    // What a fault means for the call: try it again (after a new connection,
    // or a conflict), record it failed (conflicts tried enough), or stop the run.
    Step afterFault(Fault fault, const Error& e, int attempt, const std::string& doing, bool canRecord) {
        switch (fault) {
            case Fault::Lost:
                if (open_ || attempt >= kLostTries) break;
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
        if (!ok && !shared_.stopping)
            requestStop(shared_, StopReason::Unreachable,
                        conn_->faultError().description() + (why.empty() ? "" : " (" + why + ")"));
        return ok;
    }

    // The fault behind an error rater's own statement raised.
    Fault faultFor(const Error& e) {
        const Fault noted = conn_->takeFault();
        return noted != Fault::None ? noted : faultOf(e, conn_->postgres());
    }

    // Rolls the call back to rater's savepoint. When even that fails, the
    // call's writes may still be in the open transaction: it is dropped whole
    // (the batch with it) and never committed, and the run stops. Lost: the
    // connection went (PostgreSQL), and the transaction with it.
    enum class Undo { Done, Lost, Stopped };
    Undo undoCall(size_t index) {
        try {
            conn_->db().RollbackToSavepoint(kCallSavepoint);
            conn_->takeFault();
            return Undo::Done;
        } catch (...) {
            const Error e = caughtError();
            if (faultFor(e) == Fault::Lost && conn_->postgres()) return Undo::Lost;
            requestStop(shared_, StopReason::Database,
                        "cannot undo call " + std::to_string(index + 1) + ": " + causeText(e));
            loseBatch("call " + std::to_string(index + 1) + " could not be undone");
            if (conn_->postgres()) {
                // Without the connection the server rolls the transaction back.
                main_.Terminate();
                conn_->close();
            }
            return Undo::Stopped;
        }
    }

    // A call whose failure came while no savepoint of rater's was open: the
    // connection is asked for the time, so that a failure of the database
    // itself (which fails that too) is not taken for the call's own. False
    // when the run stops.
    bool probe(size_t index) {
        try {
            conn_->ledger().now();
            return true;
        } catch (...) {
            const Error e = caughtError();
            conn_->takeFault();
            requestStop(
                shared_, StopReason::Database,
                "the database failed while rating call " + std::to_string(index + 1) + ": " + causeText(e));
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

    // Opens rater's savepoint for a call inside the open batch.
    Step openCall(int attempt) {
        try {
            conn_->db().Savepoint(kCallSavepoint);
            return Step::Go;
        } catch (...) {
            const Error e = caughtError();
            const Fault f = faultFor(e);
            if (f == Fault::Lost && conn_->postgres()) return Step::Lost;  // the batch went with it
            return afterFault(f, e, attempt, "cannot begin a transaction", false);
        }
    }

    // A call of a run that writes, on a batched worker. Inside an open batch
    // it runs in rater's savepoint and its row is inserted there; otherwise it
    // starts outside any transaction, and the batch opens just before its
    // first write (the component's savepoint), so that a call that only reads
    // takes no write lock: its row waits for the next commit (in the batch). Every
    // commit holds all the rows waiting, so the calls committed are always
    // the first ones of each customer.
    void rateInBatch(size_t index, Call call) {
        const std::string name = "call " + std::to_string(index + 1);
        const int32_t number = static_cast<int32_t>(index + 1);
        // The batch went with a lost connection: rated again, this call with it.
        const auto lost = [&] { loseConnection(std::make_pair(index, std::move(call))); };
        for (int attempt = 1;; ++attempt) {
            bool inCall = false;
            const bool wasOpen = open_;
            if (open_) {
                const Step step = openCall(attempt);
                if (step == Step::Retry) continue;
                if (step == Step::Lost) return lost();
                if (step != Step::Go) return;
                inCall = true;
            } else {
                conn_->onFirstWrite([&] {
                    conn_->begin();
                    open_ = true;
                    conn_->db().Savepoint(kCallSavepoint);
                    inCall = true;
                });
            }
            CallResult result = rateCall(main_, conn_->db(), call, index, options_, false);
            conn_->onFirstWrite(nullptr);
            const Fault fault = conn_->takeFault();
            if (fault == Fault::Lost && conn_->postgres() && open_) return lost();
            if (inCall && (fault != Fault::None || !result.ok)) {
                const Undo undo = undoCall(index);
                if (undo == Undo::Lost) return lost();
                if (undo == Undo::Stopped) return;
                inCall = false;
            }
            if (fault != Fault::None) {
                // The call failed because of the database: its outcome is not the call's own.
                const Step step = afterFault(fault, conn_->faultError(), attempt,
                                             "the database failed while rating " + name, !result.ok);
                if (step == Step::Retry) continue;
                if (step == Step::Stop) return;
            } else if (!result.ok && !wasOpen && !open_ && !probe(index)) {
                return;
            }
            LedgerCall row = ledgerRow(result, call);
            if (!inCall) {
                // Nothing of it is in the database: its row waits for the next commit.
                batch_.wait(std::move(row));
                noteUncommitted();
                return;
            }
            // Its row, and the rows waiting, are committed with its writes.
            const bool withPending = !batch_.waiting().empty();
            int64_t recording = number;  // the call whose row goes in
            try {
                for (const auto& waiting : batch_.waiting()) {
                    recording = waiting.result.call;
                    conn_->ledger().insertCall(shared_.runId, waiting);
                }
                recording = number;
                conn_->ledger().insertCall(shared_.runId, row);
                conn_->db().ReleaseSavepoint(kCallSavepoint);
            } catch (...) {
                const Error e = caughtError();
                const Fault f = faultFor(e);
                if (f == Fault::Lost && conn_->postgres()) return lost();
                const Undo undo = undoCall(index);
                if (undo == Undo::Lost) return lost();
                if (undo == Undo::Stopped) return;
                if (isDuplicateKey(e, conn_->postgres())) {
                    // Another process rated some of these calls: the rows waiting go in one by one,
                    // then the call is rated again.
                    if (withPending) {
                        if (!insertOneByOne() || shared_.stopping) return;
                        continue;
                    }
                    if (auto stored = storedOutcome(number, name)) publishOne(index, std::move(*stored));
                    return;
                }
                const Step step =
                    afterFault(f, e, attempt, recordText(recording) + " in the run's ledger", false);
                if (step == Step::Retry) continue;
                return;
            }
            batch_.waitingInserted();
            batch_.rated(index, std::move(call), std::move(result));
            noteUncommitted();
            // SQLite may end the transaction itself (a full disk, an I/O error).
            if (!conn_->inTransaction()) loseBatch("the database rolled the batch of calls back");
            return;
        }
    }

    static std::string recordText(int64_t call) { return "cannot record call " + std::to_string(call); }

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

    // A call of a dry run on a batched worker: rated inside the batch (a
    // transaction kept for the calls that follow, rolled back at its end),
    // its writes rolled back, its result published at once.
    void rateDry(size_t index, const Call& call) {
        for (int attempt = 1;; ++attempt) {
            if (!open_) {
                try {
                    conn_->begin();
                    open_ = true;
                    since_ = Clock::now();
                } catch (...) {
                    // The call then runs on its own, as without batches.
                    conn_->takeFault();
                }
            }
            CallResult result = rateCall(main_, conn_->db(), call, index, options_, true);
            const Fault fault = conn_->takeFault();
            if (fault == Fault::Locked || fault == Fault::Lost) {
                if (open_) {
                    conn_->rollback();
                    open_ = false;
                    dryCalls_ = 0;
                    publish(dryResults_);
                }
                const Step step = afterFault(fault, conn_->faultError(), attempt, "", false);
                if (step == Step::Retry) continue;
                return;
            }
            if (!open_) return publishOne(index, std::move(result));
            ++dryCalls_;
            dryResults_.emplace_back(index, std::move(result));
            return;
        }
    }

    // ---- Readers (Role::Reader) ---------------------------------------------

    void readQueue() {
        for (;;) {
            std::pair<size_t, Call> item;
            {
                std::unique_lock lock(shared_.mutex);
                if (slot_.queue.empty() && rowCalls_ > 0) {
                    lock.unlock();
                    handOver();
                    lock.lock();
                }
                slot_.waiting = true;
                slot_.ready.wait(lock, [&] { return !slot_.queue.empty() || slot_.closed; });
                slot_.waiting = false;
                if (slot_.queue.empty()) break;
                item = std::move(slot_.queue.front());
                slot_.queue.pop_front();
                if (shared_.readerWaits) shared_.space.notify_all();
            }
            if (runSignalReceived()) requestStop(shared_, StopReason::Interrupted, "");
            ++rowCalls_;
            if (shared_.stopping) continue;  // the call is left for a later run
            rateReadOnly(item.first, item.second);
            if (rows_.size() >= kReaderRows) handOver();
        }
        handOver();
    }

    // Hands the rows to the writer, which commits them with its next batch
    // (a dry run's results are published: there is nothing to commit).
    void handOver() {
        conn_->endRead();
        if (options_.dryRun) {
            std::vector<std::pair<size_t, CallResult>> results;
            for (auto& row : rows_)
                results.emplace_back(static_cast<size_t>(row.result.call - 1), std::move(row.result));
            rows_.clear();
            publish(results);
        }
        std::lock_guard lock(shared_.mutex);
        shared_.inFlight -= rowCalls_;
        rowCalls_ = 0;
        for (auto& row : rows_) slots_[0].rows.push_back(std::move(row));
        rows_.clear();
        slots_[0].ready.notify_all();
    }

    // A call that only reads, rated inside a read transaction of the worker's
    // (SQLite: one snapshot for the calls until the rows are handed over). A
    // call that begins to write anyway stops the run before it writes
    // anything: a worker that only reads cannot commit it.
    void rateReadOnly(size_t index, const Call& call) {
        for (int attempt = 1;; ++attempt) {
            bool wrote = false;
            conn_->beginRead();
            conn_->onFirstWrite([&] {
                wrote = true;
                throw Error(kReadOnlyWorker, "a worker that only reads cannot write");
            });
            CallResult result = rateCall(main_, conn_->db(), call, index, options_, false);
            conn_->onFirstWrite(nullptr);
            const Fault fault = conn_->takeFault();
            if (wrote) {
                requestStop(shared_, StopReason::Database,
                            "call " + std::to_string(index + 1) + " (rate_item_type " + call.rate_item_type +
                                ") began to write, which the calls of its kind never do; rate the run with "
                                "--jobs 1");
                return;
            }
            if (fault != Fault::None) {
                conn_->endRead();
                const Step step = afterFault(
                    fault, conn_->faultError(), attempt,
                    "the database failed while rating call " + std::to_string(index + 1), !result.ok);
                if (step == Step::Retry) continue;
                if (step == Step::Stop) return;
            } else if (!result.ok && !probe(index)) {
                return;
            }
            rows_.push_back(ledgerRow(result, call));
            return;
        }
    }

    const RunOptions& options_;
    Shared& shared_;
    std::vector<WorkerSlot>& slots_;
    WorkerSlot& slot_;
    Role role_;
    Main main_;
    std::unique_ptr<RunConnection> conn_;

    bool open_ = false;    // a batch transaction is open
    Batch batch_;          // its calls, and the rows waiting for the next commit
    size_t dryCalls_ = 0;  // a dry run's calls in the open batch
    std::vector<std::pair<size_t, CallResult>> dryResults_;  // their results, published at its end
    Clock::time_point since_;                                // when the first of them came
    std::deque<std::pair<size_t, Call>> replay_;             // calls to rate again (a lost batch)
    int lostInARow_ = 0;                                     // lost connections since the last commit
    std::vector<LedgerCall> rows_;                           // a reader's rows, not yet handed over
    size_t rowCalls_ = 0;                                    // a reader's calls taken and not handed over
};

// The complete output of a finished run (of its shard), written again from
// its ledger rows as `rater output` writes it, then the summary; the exit
// code is the run's: 0, or 1 when calls failed (3 when the output cannot be
// written, 75 when the ledger cannot be read).
int writeFinishedOutput(RunConnection& control, const RunRecord& run, const RunOptions& options,
                        std::ostream& sink, OutputTarget& target, std::ostream& err,
                        Clock::time_point start) {
    RunSummary summary;
    summary.totalsBy = options.summaryBy;
    std::string why;
    if (!writeStoredOutput(control.ledger(), run, options.shards > 1 ? options.shard : 0, options.format,
                           sink, err, summary, why)) {
        control.takeFault();
        target.abandon();
        err << "rater: " << why << "; nothing was written\n";
        return 75;
    }
    sink.flush();
    if (!sink) why = options.output.empty() ? "write error" : target.writeError();
    if (why.empty() && !options.output.empty() && !target.commit(why) && why.empty()) why = "write error";
    if (!why.empty()) {
        target.abandon();
        err << "rater: cannot write " << (options.output.empty() ? "the output" : options.output) << ": "
            << why << "; every result is kept in the run's ledger: "
            << outputCommand(options.db, run.name, options.formatName, options.output) << '\n';
        return 3;
    }
    err << summary.text(Clock::now() - start);
    return summary.failedCalls > 0 ? 1 : 0;
}

}  // namespace

int runCalls(const RunOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
    const auto start = Clock::now();
    RunSignals signals;
    const bool stream = options.calls == "-";
    const std::string inputName = stream ? "standard input" : options.calls;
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

    // A calls file is read and checked whole before any call is rated;
    // standard input has its header read now, and each call as it comes.
    CallsFile file;
    std::unique_ptr<CallReader> reader;
    RepeatedCalls repeats;
    Plan plan;
    // The run's shared state: its stop ends a wait for standard input.
    Shared shared;
    std::unique_ptr<StopAwareInput> fdInput;
    std::unique_ptr<std::istream> fdStream;
    try {
        if (stream) {
            std::istream* source = &in;
            if (options.inputFd >= 0) {
                fdInput = std::make_unique<StopAwareInput>(options.inputFd, shared.stopping);
                fdStream = std::make_unique<std::istream>(fdInput.get());
                source = fdStream.get();
            }
            reader = std::make_unique<CallReader>(*source, periods);
        } else {
            std::string why;
            if (!file.open(options.calls, why)) {
                err << "rater: cannot read " << inputName << ": " << why << '\n';
                return 2;
            }
            {
                CallReader first(file.rewind(), periods);
                plan = planCalls(first, options.shards, options.shard, repeats);
            }
            reader = std::make_unique<CallReader>(file.rewind(), periods);
        }
    } catch (const std::exception& e) {
        err << "rater: " << inputName << ": " << e.what() << '\n';
        return 2;
    }
    // A file's repeated calls are known before any call is rated: --strict
    // refuses the file then, so that no call of it is charged.
    if (repeats.count() > 0) {
        if (options.strict) {
            err << "rater: " << inputName << ": " << repeats.text()
                << "; --strict refuses repeated calls; nothing was rated\n";
            return 2;
        }
        err << "rater: warning: " << inputName << ": " << repeats.text() << " (each is rated again)\n";
    }
    std::string settingsChecksum;
    if (keep) {
        std::ifstream settings(options.settings, std::ios::binary);
        if (!settings || !streamChecksum(settings, settingsChecksum)) {
            err << "rater: cannot read " << options.settings << ": " << std::strerror(errno) << '\n';
            return 2;
        }
    }

    OutputTarget target;
    if (!options.output.empty()) {
        std::vector<ProtectedFile> protect = databaseFiles(control.databaseFile());
        if (!stream) protect.push_back({options.calls, "the calls file"});
        protect.push_back({options.settings, "the settings file"});
        if (!openOutputTarget(target, options.output, protect, "nothing was rated", err)) return 2;
    }
    std::ostream& sink = options.output.empty() ? out : target.stream();

    // The workers: on SQLite with several, one writer and the readers; else alike.
    shared.shard = options.shard;
    shared.shardRows.assign(static_cast<size_t>(options.shards), 0);
    const bool sqlite = !isPostgresUrl(options.db);
    const size_t customers = stream ? SIZE_MAX : plan.customersInShard;
    const size_t jobs = static_cast<size_t>(std::max(1, options.jobs));
    const bool split = sqlite && jobs > 1;
    const size_t workerCount = split ? 1 + std::max<size_t>(1, std::min(jobs - 1, customers))
                                     : std::max<size_t>(1, std::min(jobs, customers));
    std::vector<WorkerSlot> workers(workerCount);
    std::vector<std::unique_ptr<RateWorker>> rateWorkers;
    for (size_t w = 0; w < workerCount; ++w) {
        const Role role = !split ? Role::Batched : w == 0 ? Role::Writer : Role::Reader;
        if (role == Role::Reader) ++shared.readersRunning;
        rateWorkers.push_back(std::make_unique<RateWorker>(options, shared, workers, w, role));
    }
    for (size_t w = 0; w < workerCount; ++w)
        workers[w].thread = std::thread(&RateWorker::run, rateWorkers[w].get());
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
            return w.initStopped ? 75 : 2;
        }
    }
    if (runSignalReceived()) {
        abandonWorkers();
        err << "rater: interrupted before any call was rated\n";
        return 130;
    }

    // The run in the ledger: the calls already rated are not rated again.
    Claim claim;
    // The calls of this process's shard; unknown (-1) for standard input until its input ends.
    int64_t shardCalls = stream ? -1 : plan.shardCalls[static_cast<size_t>(options.shard - 1)];
    if (keep) {
        RunInput input{
            stream ? kStreamChecksum : file.checksum(), settingsChecksum,
            stream ? std::vector<int32_t>(static_cast<size_t>(options.shards), -1) : plan.shardCalls};
        if (auto refusal = claimRun(control, options, input, claim)) {
            abandonWorkers();
            err << "rater: " << refusal->message << '\n';
            return refusal->code;
        }
        shared.runId = claim.run.id;
        shared.owner = claim.owner;
        shared.heartbeatDue = steadyMilliseconds() + kHeartbeatSeconds * 1000;
        if (stream && claim.run.calls >= 0) {
            for (const auto& s : control.ledger().shards(claim.run.id))
                if (s.shard == options.shard) shardCalls = s.calls;
        }
    }
    const std::string what = options.shards > 1
                                 ? "shard " + std::to_string(options.shard) + "/" +
                                       std::to_string(options.shards) + " of run " + claim.run.name
                                 : "run " + claim.run.name;

    if (keep && shardCalls >= 0 && static_cast<int64_t>(claim.done.size()) >= shardCalls &&
        !claim.done.empty()) {
        // Every call has its row: nothing to rate; the output is the stored one.
        abandonWorkers();
        std::string why;
        recordEnd(control, claim, options.shard, true, why);
        releaseOwner(claim.owner);
        int32_t failed = 0;
        try {
            for (const auto& s : control.ledger().shards(claim.run.id))
                if (s.shard == options.shard) failed = s.failed;
        } catch (...) {
            control.takeFault();
        }
        err << "rater: " << what << " is finished: nothing to rate (" << shardCalls << " calls, " << failed
            << " failed); its output: " << outputCommand(options.db, claim.run.name, options.formatName, "")
            << '\n';
        return writeFinishedOutput(control, claim.run, options, sink, target, err, start);
    }

    if (keep) {
        const std::string shardText = options.shards > 1 ? ", shard " + std::to_string(options.shard) + "/" +
                                                               std::to_string(options.shards)
                                                         : "";
        const std::string calls = shardCalls >= 0 ? std::to_string(shardCalls) + " calls"
                                                  : "the calls of standard input as they come";
        if (claim.done.empty())
            err << "rater: run " << claim.run.name << shardText << ": " << calls << "\n";
        else if (shardCalls >= 0)
            err << "rater: run " << claim.run.name << shardText << " resumed: " << claim.done.size() << " of "
                << calls << " rated before\n";
        else
            err << "rater: run " << claim.run.name << shardText << " resumed: " << claim.done.size()
                << " calls rated before; " << calls << "\n";
        err.flush();
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.go = true;
    }
    shared.changed.notify_all();
    ReaderInput readerInput;
    readerInput.reader = reader.get();
    readerInput.plan = stream ? nullptr : &plan;
    readerInput.stored.numbers = &claim.done;
    readerInput.stored.digests = stream ? &claim.digests : nullptr;
    readerInput.runCalls = stream && keep ? claim.run.calls : -1;
    readerInput.runName = claim.run.name;
    readerInput.shard = options.shard;
    readerInput.shards = options.shards;
    readerInput.repeats = stream ? &repeats : nullptr;
    readerInput.strict = options.strict;
    Assigner assigner(workerCount, split);
    std::thread readerThread(readerMain, std::cref(readerInput), std::ref(assigner), std::ref(workers),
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
    progressOptions.total = shardCalls;
    progressOptions.barDelay = options.progressDelay;
    progressOptions.lineInterval = options.progressInterval;
    progressOptions.finalLine = false;
    Progress progress(err, progressOptions);
    OutputWriter writer(options.format, sink, err);
    std::map<size_t, CallResult> storedResults;
    std::string outputError;
    size_t written = 0;
    bool unflushed = false;
    const auto write = [&](const CallResult& result) {
        if (!result.ok) progress.clear();
        if (outputError.empty()) {
            writer.write(result);
            if (!sink) outputError = options.output.empty() ? "write error" : target.writeError();
            if (outputError.empty() && !sink) outputError = "write error";
        }
        unflushed = true;
        summary.add(result);
        ++written;
        progress.update(static_cast<int64_t>(written));
    };
    // While the writing thread waits: what is written reaches the output (a
    // host reading it as a co-process gets each result as it is committed),
    // the progress moves, a signal stops the run, and on PostgreSQL the
    // heartbeat is renewed here (the workers' batches would hold its row).
    const auto whileWaiting = [&] {
        if (unflushed) {
            sink.flush();
            unflushed = false;
        }
        progress.update(static_cast<int64_t>(written));
        if (runSignalReceived() && !shared.stopping) requestStop(shared, StopReason::Interrupted, "");
        if (keep && !sqlite && steadyMilliseconds() >= shared.heartbeatDue) {
            shared.heartbeatDue = steadyMilliseconds() + kHeartbeatSeconds * 1000;
            try {
                control.ledger().heartbeat(claim.run.id, options.shard, claim.owner);
            } catch (...) {
                control.takeFault();  // the next one is tried in 5 seconds
            }
        }
    };
    for (size_t i = 0;; ++i) {
        uint16_t disposition = kOtherShard;
        {
            std::unique_lock lock(shared.mutex);
            while (shared.arrived.empty() && !shared.readerFinished) {
                lock.unlock();
                whileWaiting();
                lock.lock();
                if (!shared.arrived.empty() || shared.readerFinished) break;
                shared.writerWaitsForInput = true;
                shared.changed.wait_for(lock, std::chrono::milliseconds(100));
                shared.writerWaitsForInput = false;
            }
            if (shared.arrived.empty()) break;  // the input ended, or its reading stopped
            disposition = shared.arrived.front();
            shared.arrived.pop_front();
        }
        if (disposition == kOtherShard) continue;
        if (disposition == kStored) {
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
                whileWaiting();
                lock.lock();
                if (shared.done.count(i) || shared.workersFinished == workers.size()) continue;
                shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            }
        }
        if (result) write(*result);
    }
    readerThread.join();
    for (auto& w : workers) w.thread.join();
    progress.finish(static_cast<int64_t>(written));
    // The table is written at the end; csv has its header even without rows.
    if (outputError.empty()) writer.finish();
    sink.flush();
    if (outputError.empty() && !sink)
        outputError = options.output.empty() ? "write error" : target.writeError();

    // The calls of the shard are known once the input has ended.
    if (shared.inputEnded && stream) shardCalls = shared.shardRows[static_cast<size_t>(options.shard - 1)];
    // A stop that came after the last call leaves nothing to resume.
    bool finished = shared.inputEnded && shared.readerError.empty() && shardCalls >= 0 &&
                    static_cast<int64_t>(written) >= shardCalls;
    if (keep) {
        // The lock timeout bounds the run's whole wait for a locked SQLite
        // database: once a worker waited it out, recording the stop does not
        // wait for that lock again (a shard whose process ended while marked
        // running is resumed at once, as after a crash).
        if (shared.reason == StopReason::LockTimeout) control.setLockTimeout(std::chrono::milliseconds(0));
        std::string why;
        const std::vector<int32_t>* counts = stream && shared.inputEnded ? &shared.shardRows : nullptr;
        int32_t unrecorded = 0;
        if (!recordEnd(control, claim, options.shard, finished, why, counts, &unrecorded) && finished)
            err << "rater: the end of the run could not be recorded in the ledger: " << why
                << " (the calls' rows are kept)\n";
        if (finished && unrecorded > 0) {
            // Results were written for calls whose commit the database did not
            // keep: the run is not finished, and resuming it rates them again.
            finished = false;
            if (shared.reason == StopReason::None) {
                shared.reason = StopReason::Database;
                shared.reasonText = std::to_string(unrecorded) +
                                    " of the calls written have no row in the run's ledger (the database did "
                                    "not keep their commit)";
            }
        }
        releaseOwner(claim.owner);
    }

    const std::string resume = keep ? "; resume with: " + resumeCommand(options, claim.run.name) : "";
    const std::string progressText =
        "after " + std::to_string(written) +
        (shardCalls >= 0 ? " of " + std::to_string(shardCalls) + " calls" : " calls");
    if (!shared.readerError.empty()) {
        target.abandon();
        err << summary.text(Clock::now() - start);
        err << "rater: " << inputName << ": " << shared.readerError << "; stopped " << progressText
            << (keep && written > 0 ? resume : "") << '\n';
        return 2;
    }
    err << summary.text(Clock::now() - start);
    if (stream && repeats.count() > 0)
        err << "rater: warning: " << inputName << ": " << repeats.text() << " (each was rated again)\n";
    if (shared.inputEnded && shared.readerError.empty()) {
        const auto& rows = stream ? shared.shardRows : plan.shardCalls;
        if (std::all_of(rows.begin(), rows.end(), [](int32_t n) { return n == 0; }))
            err << "rater: warning: " << inputName << " has no calls: a header row and no data rows\n";
    }
    if (!finished) {
        target.abandon();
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
        if (!target.commit(why)) outputError = why;
    }
    if (!outputError.empty()) {
        const std::string where = options.output.empty() ? "the output" : options.output;
        err << "rater: cannot write " << where << ": " << outputError;
        if (keep)
            err << "; every result is kept in the run's ledger: "
                << outputCommand(options.db, claim.run.name, options.formatName, options.output);
        err << '\n';
        return keep ? 3 : 2;
    }
    return summary.failedCalls > 0 ? 1 : 0;
}

}  // namespace rating::cli
