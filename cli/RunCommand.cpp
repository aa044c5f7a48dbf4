// RunCommand: the workers, the ordered output and the summary of `rater run`.
#include "RunCommand.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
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
#include "db/SqliteDatabase.h"

namespace rating::cli {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kDryRunSavepoint = "rater_dry_run";
const char* const kBatchSavepoint = "rater_batch";

// A batch of calls is committed after this many calls or this long, whichever comes first.
constexpr size_t kBatchCalls = 1000;
constexpr auto kBatchTime = std::chrono::milliseconds(200);

std::string raisedText(const Error& e) {
    return "Error " + std::to_string(e.number()) + ": " + e.description();
}

// Rates one call on the worker's Main; a raised Error becomes a failed result.
CallResult rateCall(Main& main, Database& db, const Call& call, size_t index, bool dryRun) {
    CallResult result;
    result.call = static_cast<int64_t>(index) + 1;
    result.line = call.line;
    result.currency = call.currency;
    int16_t freeDays = call.unused_free_days;
    std::vector<std::string> records;
    try {
        if (dryRun) db.Savepoint(kDryRunSavepoint);
        std::string error;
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
    } catch (...) {
        result.ok = false;
        result.raised = true;
        result.error = raisedText(caughtError());
    }
    result.unused_free_days = freeDays;
    result.records = journalRecords(records);
    return result;
}

// Calls waiting in a worker's queue at most; the reader waits for room.
constexpr size_t kQueueCapacity = 1024;

bool isPostgresUrl(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

// One worker: its queue of calls, in input order, and how it started. Guarded
// by Shared::mutex.
struct Worker {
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
    std::condition_variable changed;              // a worker started, a result came in, the reader finished
    std::condition_variable space;                // a worker took a call from its queue
    size_t initialized = 0;                       // workers that finished Initialize (well or not)
    bool go = false;                              // every worker may start rating
    bool stop = false;                            // the run is abandoned before rating
    std::unordered_map<size_t, CallResult> done;  // rated and not yet written, by call index
    bool readerFinished = false;
    size_t readCount = 0;     // calls the reader queued
    std::string readerError;  // why the second reading of the calls stopped early
};

// The calls of a run, read twice: once to check every row and plan the
// workers before anything is rated, once to rate them. A file is opened again
// for the second reading; standard input is kept in memory.
class CallsInput {
public:
    // False (with the reason) when the input cannot be read.
    bool open(const std::string& path, std::istream& in, std::string& why) {
        path_ = path;
        if (path_ == "-") {
            text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) {
                why = "read error";
                return false;
            }
            return true;
        }
        std::ifstream probe(path_, std::ios::binary);
        if (!probe) {
            why = std::strerror(errno);
            return false;
        }
        return true;
    }

    // A stream over the calls from their start; raises when a file cannot be opened again.
    std::unique_ptr<std::istream> stream() const {
        if (path_ == "-") return std::make_unique<std::istringstream>(text_);
        auto file = std::make_unique<std::ifstream>(path_, std::ios::binary);
        if (!*file) throw std::runtime_error(std::string("cannot read it again: ") + std::strerror(errno));
        return file;
    }

private:
    std::string path_;
    std::string text_;
};

// The first reading: checks every row and gives each call its worker (rules
// in RunCommand.h); the number of workers is workerCount. Raises CallsError.
std::vector<uint8_t> planWorkers(const CallsInput& input, int jobs, size_t& workerCount) {
    const auto stream = input.stream();
    CallReader reader(*stream);
    std::vector<uint8_t> workerOf;
    std::vector<size_t> load(static_cast<size_t>(jobs), 0);
    std::unordered_map<std::string, uint8_t> customerWorker;
    Call call;
    while (reader.next(call)) {
        const std::string key =
            call.customer_key.isNull() ? std::string("\x01NULL") : call.customer_key.toText();
        auto it = customerWorker.find(key);
        if (it == customerWorker.end()) {
            size_t best = 0;
            for (size_t w = 1; w < load.size(); ++w)
                if (load[w] < load[best]) best = w;
            it = customerWorker.emplace(key, static_cast<uint8_t>(best)).first;
        }
        ++load[it->second];
        workerOf.push_back(it->second);
    }
    // A customer seen first goes to an idle worker while there is one, so the
    // workers with calls are the first ones.
    workerCount = std::max<size_t>(1, std::min(load.size(), customerWorker.size()));
    return workerOf;
}

void workerMain(const RunOptions& options, Worker& worker, Shared& shared) {
    Main main;
    std::shared_ptr<Database> db;
    try {
        db = options.connect ? options.connect(options.db) : openDatabase(options.db);
        const std::string error = main.Initialize(db, options.settings, options.user);
        if (!error.empty()) worker.initError = "Initialize failed:\n" + error;
    } catch (...) {
        worker.initError = db ? "Initialize raised " + raisedText(caughtError())
                              : "cannot open the database: " + caughtError().description();
    }
    {
        std::unique_lock lock(shared.mutex);
        ++shared.initialized;
        shared.changed.notify_all();
        shared.changed.wait(lock, [&] { return shared.go || shared.stop; });
        if (shared.stop) {
            main.Terminate();
            return;
        }
    }
    // Batches: the calls' results are held until their batch is committed; when
    // the commit fails, the calls that succeeded in it fail with the reason. A
    // dry run's batch keeps nothing (each call rolled its own writes back): it
    // only spares each call a transaction of its own, and ends rolled back.
    const bool batched = worker.batched && !isPostgresUrl(options.db);
    // Where SQLite itself ends a transaction (a full disk, an I/O error), the
    // batch is over: the calls of a writing run's batch are then reported failed.
    auto* sqlite = dynamic_cast<SqliteDatabase*>(db.get());
    const auto batchLost = [&] { return sqlite && sqlite3_get_autocommit(sqlite->handle()) != 0; };
    std::vector<std::pair<size_t, CallResult>> held;
    bool batchOpen = false;
    Clock::time_point batchStart;
    const auto publish = [&](std::vector<std::pair<size_t, CallResult>>& results) {
        {
            std::lock_guard lock(shared.mutex);
            for (auto& [index, result] : results) shared.done.emplace(index, std::move(result));
        }
        results.clear();
        shared.changed.notify_all();
    };
    const auto failHeld = [&](const Error& e) {
        for (auto& [index, result] : held) {
            if (!result.ok) continue;
            result.ok = false;
            result.error = "Unable to commit the rating call.\r\n[" + std::to_string(e.number()) + ": " +
                           e.description() + "]";
            result.records.clear();
        }
    };
    // Undoes whatever of the batch is left.
    const auto rollBackBatch = [&] {
        try {
            db->RollbackToSavepoint(kBatchSavepoint);
        } catch (...) {
        }
    };
    // Fails the batch's calls and undoes it.
    const auto abandonBatch = [&](const Error& e) {
        failHeld(e);
        rollBackBatch();
    };
    const auto commitBatch = [&] {
        if (!batchOpen) return;
        batchOpen = false;
        if (options.dryRun) {
            rollBackBatch();
        } else {
            try {
                db->ReleaseSavepoint(kBatchSavepoint);
            } catch (...) {
                abandonBatch(caughtError());
            }
        }
        publish(held);
    };
    for (;;) {
        std::pair<size_t, Call> item;
        {
            std::unique_lock lock(shared.mutex);
            if (worker.queue.empty() && batchOpen) {
                // Nothing to rate now: commit rather than hold the results and the write lock.
                lock.unlock();
                commitBatch();
                lock.lock();
            }
            worker.ready.wait(lock, [&] { return !worker.queue.empty() || worker.closed; });
            if (worker.queue.empty()) break;
            item = std::move(worker.queue.front());
            worker.queue.pop_front();
        }
        shared.space.notify_all();
        if (batched && !batchOpen) {
            try {
                db->Savepoint(kBatchSavepoint);
                batchOpen = true;
                batchStart = Clock::now();
            } catch (...) {
                // The call then commits on its own, as without batches.
            }
        }
        CallResult result = rateCall(main, *db, item.second, item.first, options.dryRun);
        if (batchOpen) {
            held.emplace_back(item.first, std::move(result));
            if (batchLost()) {
                batchOpen = false;
                if (!options.dryRun)
                    abandonBatch(Error(SQLITE_ABORT, "the database rolled the batch of calls back"));
                publish(held);
            } else if (held.size() >= kBatchCalls || Clock::now() - batchStart >= kBatchTime) {
                commitBatch();
            }
        } else {
            std::vector<std::pair<size_t, CallResult>> one;
            one.emplace_back(item.first, std::move(result));
            publish(one);
        }
    }
    commitBatch();
    main.Terminate();
}

// The second reading: queues each call with its worker, in input order, then
// closes the queues. Rows that differ in number from the first reading (the
// file changed in between) stop it with readerError set.
void readerMain(const CallsInput& input, const std::vector<uint8_t>& workerOf, std::vector<Worker>& workers,
                Shared& shared) {
    std::string error;
    size_t count = 0;
    try {
        const auto stream = input.stream();
        CallReader reader(*stream);
        Call call;
        while (reader.next(call)) {
            if (count >= workerOf.size()) {
                error = "it has more rows than when it was checked";
                break;
            }
            Worker& worker = workers[workerOf[count]];
            std::unique_lock lock(shared.mutex);
            shared.space.wait(lock, [&] { return worker.queue.size() < kQueueCapacity; });
            worker.queue.emplace_back(count, std::move(call));
            ++count;
            worker.ready.notify_one();
        }
        if (error.empty() && count < workerOf.size()) error = "it has fewer rows than when it was checked";
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::lock_guard lock(shared.mutex);
    shared.readerFinished = true;
    shared.readCount = count;
    if (!error.empty()) shared.readerError = "the calls changed during the run: " + error;
    for (auto& w : workers) {
        w.closed = true;
        w.ready.notify_all();
    }
    shared.changed.notify_all();
}

// The output file: written under a temporary name beside it and renamed at
// the end, so that an abandoned run never leaves half a file under its name.
class OutputFile {
public:
    ~OutputFile() {
        if (!tempPath_.empty()) {
            stream_.close();
            std::remove(tempPath_.c_str());
        }
    }

    // Creates the temporary file; false (with the reason) when it cannot.
    bool open(const std::string& path, std::string& why) {
        std::string pattern = path + ".tmp-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            why = std::strerror(errno);
            return false;
        }
        // mkstemp makes the file private; give it the permissions a new file gets.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        close(fd);
        tempPath_ = pattern;
        path_ = path;
        stream_.open(tempPath_, std::ios::binary | std::ios::trunc);
        if (!stream_) {
            why = std::strerror(errno);
            return false;
        }
        return true;
    }

    std::ostream& stream() { return stream_; }

    // Flushes, closes and renames the file into place; false (with the reason) when it cannot.
    bool commit(std::string& why) {
        stream_.flush();
        const bool written = static_cast<bool>(stream_);
        stream_.close();
        if (!written || stream_.fail()) {
            why = "write error";
            return false;
        }
        if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
            why = std::strerror(errno);
            return false;
        }
        tempPath_.clear();
        return true;
    }

private:
    std::string path_;
    std::string tempPath_;
    std::ofstream stream_;
};

// Draws the progress bar on a terminal, at most ten times a second.
class Progress {
public:
    Progress(bool enabled, std::ostream& err, size_t total, Clock::time_point start,
             std::chrono::milliseconds delay)
        : enabled_(enabled && total > 0), err_(err), total_(total), start_(start), delay_(delay) {}

    void update(size_t done) {
        if (!enabled_) return;
        const auto now = Clock::now();
        // Short runs finish before a bar would help.
        if (now - start_ < delay_ || (drawn_ && now - last_ < std::chrono::milliseconds(100))) return;
        last_ = now;
        constexpr size_t kWidth = 30;
        const size_t filled = done * kWidth / total_;
        err_ << "\r  rating [" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
             << done << "/" << total_ << " calls" << std::flush;
        drawn_ = true;
    }

    void clear() {
        if (drawn_) err_ << "\r" << std::string(60, ' ') << "\r" << std::flush;
        drawn_ = false;
    }

private:
    bool enabled_;
    std::ostream& err_;
    size_t total_;
    Clock::time_point start_;
    std::chrono::milliseconds delay_;
    Clock::time_point last_{};
    bool drawn_ = false;
};

}  // namespace

int runCalls(const RunOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
    const auto start = Clock::now();
    const std::string inputName = options.calls == "-" ? "standard input" : options.calls;

    // Every row is read and checked before any call is rated.
    CallsInput input;
    std::vector<uint8_t> workerOf;
    size_t workerCount = 1;
    {
        std::string why;
        if (!input.open(options.calls, in, why)) {
            err << "rater: cannot read " << inputName << ": " << why << '\n';
            return 2;
        }
    }
    try {
        workerOf = planWorkers(input, options.jobs, workerCount);
    } catch (const std::exception& e) {
        err << "rater: " << inputName << ": " << e.what() << '\n';
        return 2;
    }
    const size_t total = workerOf.size();

    Shared shared;
    std::vector<Worker> workers(workerCount);
    // One worker alone commits in batches; several take turns at the write lock call by call.
    workers[0].batched = workerCount == 1;
    for (auto& w : workers)
        w.thread = std::thread(workerMain, std::cref(options), std::ref(w), std::ref(shared));
    auto stopWorkers = [&] {
        {
            std::lock_guard lock(shared.mutex);
            shared.stop = true;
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
            stopWorkers();
            std::string text;
            for (char c : w.initError)
                if (c != '\r') text.push_back(c);
            err << "rater: " << text << '\n';
            return 2;
        }
    }

    OutputFile file;
    if (!options.output.empty()) {
        std::string why;
        if (!file.open(options.output, why)) {
            stopWorkers();
            err << "rater: cannot write " << options.output << ": " << why << '\n';
            return 2;
        }
    }
    std::ostream& sink = options.output.empty() ? out : file.stream();

    {
        std::lock_guard lock(shared.mutex);
        shared.go = true;
    }
    shared.changed.notify_all();
    std::thread reader(readerMain, std::cref(input), std::cref(workerOf), std::ref(workers),
                       std::ref(shared));

    // Results are written in input order as soon as they are in.
    RunSummary summary;
    summary.dryRun = options.dryRun;
    Progress progress(options.progress, err, total, start, options.progressDelay);
    for (size_t i = 0;; ++i) {
        std::optional<CallResult> result;
        {
            std::unique_lock lock(shared.mutex);
            for (;;) {
                if (auto it = shared.done.find(i); it != shared.done.end()) {
                    result = std::move(it->second);
                    shared.done.erase(it);
                    break;
                }
                if (shared.readerFinished && i >= shared.readCount) break;
                lock.unlock();
                progress.update(i);
                lock.lock();
                if (shared.done.count(i) || (shared.readerFinished && i >= shared.readCount)) continue;
                shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            }
        }
        if (!result) break;
        if (!result->ok) progress.clear();
        writeCallResult(*result, options.format, sink, err);
        summary.add(*result);
        progress.update(i + 1);
    }
    reader.join();
    for (auto& w : workers) w.thread.join();
    progress.clear();

    if (!shared.readerError.empty()) {
        err << "rater: " << inputName << ": " << shared.readerError << '\n';
        return 2;
    }
    if (!options.output.empty()) {
        std::string why;
        if (!file.commit(why)) {
            err << "rater: cannot write " << options.output << ": " << why << '\n';
            return 2;
        }
    } else {
        out.flush();
        if (!out) {
            err << "rater: cannot write the output: write error\n";
            return 2;
        }
    }
    err << summary.text(Clock::now() - start);
    return summary.failedCalls > 0 ? 1 : 0;
}

}  // namespace rating::cli
