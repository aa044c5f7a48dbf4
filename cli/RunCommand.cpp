// RunCommand: the workers, the ordered output and the summary of `rater run`.
#include "RunCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Calls.h"
#include "rating/Database.h"
#include "rating/Error.h"
#include "rating/Main.h"

namespace rating::cli {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kDryRunSavepoint = "rater_dry_run";

// What the workers and the writing thread share.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    size_t initialized = 0;  // workers that finished Initialize (well or not)
    bool go = false;         // every worker may start rating
    bool stop = false;       // the run is abandoned before rating
    std::vector<std::optional<CallResult>> results;
};

struct Worker {
    std::vector<size_t> calls;  // indexes into the call list, in input order
    std::string initError;      // why the worker could not start; "" when it could
    std::thread thread;
};

std::string raisedText(const Error& e) { return "Error " + std::to_string(e.number()) + ": " + e.description(); }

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
                    throw Error(raised.number(), raised.description() + "; and the dry run could not roll back: " +
                                                     caughtError().description());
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

void workerMain(const RunOptions& options, const std::vector<Call>& calls, Worker& worker, Shared& shared) {
    Main main;
    std::shared_ptr<Database> db;
    try {
        db = openDatabase(options.db);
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
    for (size_t index : worker.calls) {
        CallResult result = rateCall(main, *db, calls[index], index, options.dryRun);
        std::lock_guard lock(shared.mutex);
        shared.results[index] = std::move(result);
        shared.changed.notify_all();
    }
    main.Terminate();
}

// Splits the calls over at most jobs workers (rules in RunCommand.h).
std::vector<Worker> planWorkers(const std::vector<Call>& calls, int jobs) {
    std::map<std::string, size_t> customerWorker;
    for (const auto& c : calls)
        customerWorker.emplace(c.customer_key.isNull() ? std::string("\x01NULL") : c.customer_key.toText(), 0);
    const size_t count = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(jobs), customerWorker.size()));
    std::vector<Worker> workers(count);
    std::map<std::string, size_t> assigned;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Value& key = calls[i].customer_key;
        const std::string k = key.isNull() ? std::string("\x01NULL") : key.toText();
        auto it = assigned.find(k);
        if (it == assigned.end()) {
            size_t best = 0;
            for (size_t w = 1; w < count; ++w)
                if (workers[w].calls.size() < workers[best].calls.size()) best = w;
            it = assigned.emplace(k, best).first;
        }
        workers[it->second].calls.push_back(i);
    }
    return workers;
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
    Progress(bool enabled, std::ostream& err, size_t total, Clock::time_point start)
        : enabled_(enabled && total > 0), err_(err), total_(total), start_(start) {}

    void update(size_t done) {
        if (!enabled_) return;
        const auto now = Clock::now();
        // Short runs finish before a bar would help.
        if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        constexpr size_t kWidth = 30;
        const size_t filled = done * kWidth / total_;
        err_ << "\r  rating [" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << done
             << "/" << total_ << " calls" << std::flush;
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
    Clock::time_point last_{};
    bool drawn_ = false;
};

}  // namespace

int runCalls(const RunOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
    const auto start = Clock::now();
    const std::string inputName = options.calls == "-" ? "standard input" : options.calls;

    // Every row is read and checked before any call is rated.
    std::vector<Call> calls;
    try {
        if (options.calls == "-") {
            calls = readCalls(in);
        } else {
            std::ifstream file(options.calls, std::ios::binary);
            if (!file) {
                err << "rater: cannot read " << inputName << ": " << std::strerror(errno) << '\n';
                return 2;
            }
            calls = readCalls(file);
        }
    } catch (const std::exception& e) {
        err << "rater: " << inputName << ": " << e.what() << '\n';
        return 2;
    }

    Shared shared;
    shared.results.resize(calls.size());
    std::vector<Worker> workers = planWorkers(calls, options.jobs);
    for (auto& w : workers) w.thread = std::thread(workerMain, std::cref(options), std::cref(calls), std::ref(w), std::ref(shared));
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

    RunSummary summary;
    summary.dryRun = options.dryRun;
    Progress progress(options.progress, err, calls.size(), start);
    for (size_t i = 0; i < calls.size(); ++i) {
        CallResult result;
        {
            std::unique_lock lock(shared.mutex);
            while (!shared.results[i]) {
                lock.unlock();
                progress.update(i);
                lock.lock();
                if (!shared.results[i]) shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            }
            result = std::move(*shared.results[i]);
            shared.results[i].reset();
        }
        if (!result.ok) progress.clear();
        writeCallResult(result, options.format, sink, err);
        summary.add(result);
        progress.update(i + 1);
    }
    for (auto& w : workers) w.thread.join();
    progress.clear();

    if (!options.output.empty()) {
        std::string why;
        if (!file.commit(why)) {
            err << "rater: cannot write " << options.output << ": " << why << '\n';
            return 2;
        }
    } else {
        out.flush();
    }
    err << summary.text(Clock::now() - start);
    return summary.failedCalls > 0 ? 1 : 0;
}

}  // namespace rating::cli
