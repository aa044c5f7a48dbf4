// Fault injection over a billing run: every database call a worker makes
// while rating (the component's statements, rater's savepoints, the ledger
// rows, the commits) fails once, or fails from there on (the database gone),
// and the run is then resumed without faults; with one worker (the calls in
// batches) and with two (call by call). Every time:
// - the run ends with a code of its own (1 a call failed, 75 stopped), never
//   a crash or a success with something missing;
// - what it wrote is exactly what the ledger holds for those calls;
// - a call whose ledger row could not be written leaves nothing behind: the
//   resumed run ends exactly as an uninterrupted one (same output, same
//   balances, history and usage flags);
// - a call the fault made fail is recorded failed with the fault's text and
//   left nothing of itself: the database equals that of a run without it.
#include <sqlite3.h>

#include <map>
#include <mutex>
#include <set>

#include <rating/Database.h>
#include <rating/Main.h>

#include "RunCommand.h"
#include "support/BillingRows.h"
#include "support/FaultInjectingDatabase.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

using rating::testing::FaultInjectingDatabase;
using Mode = FaultInjectingDatabase::Mode;

std::string billingRows(const std::string& path) { return rating::testing::billingRows("sqlite:" + path); }

// The "call" number of a JSON line.
int callOf(const std::string& line) { return std::atoi(line.c_str() + line.find(':') + 1); }

std::map<int, std::string> linesByCall(const std::string& out) {
    std::map<int, std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines[callOf(line)] = line;
    return lines;
}

// The states of the run's shards in the ledger, in order.
std::string shardStates(const std::string& path) {
    sqlite3* db = nullptr;
    std::string states;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT state FROM rater_shard ORDER BY shard", -1, &stmt, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                states += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + " ";
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return states;
}

class RunFaults : public RaterTest {
protected:
    void SetUp() override {
        RaterTest::SetUp();
        // Hundreds of runs, each committing a few times: in memory where the
        // machine has a memory file system, so that they do not wait for the disk.
        char pattern[] = "/dev/shm/rater_faults_XXXXXX";
        if (fs::is_directory("/dev/shm") && mkdtemp(pattern)) {
            fs::remove_all(dir_);
            dir_ = pattern;
        }
        // One call of every kind: periodic, a balance posting, usage by day,
        // one-time, and usage with a parent service's.
        std::istringstream demo(readFile(calls_));
        std::vector<std::string> rows;
        for (std::string line; std::getline(demo, line);) rows.push_back(line + "\n");
        for (size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 10u}) calls_text_ += rows[i];
        writeFile(dir_ / "calls.csv", calls_text_);
        calls_ = (dir_ / "calls.csv").string();
        demoDatabase("template.db");
        // The workers of every run join the catalogue this thread holds, so that
        // each makes the same calls to start: a worker that loads the process's
        // catalogue makes far more than one that joins it, and which worker
        // loads it would be a race. The calls of the start are not failed here.
        Main holder;
        ASSERT_EQ(holder.Initialize(openDatabase(url("template.db")), settings_, "test"), "");
        holder.Terminate();
    }

    struct Result {
        int code = -1;
        std::string out, err;
        int64_t workerCalls = 0;                 // of the busiest worker
        int64_t injected = 0;                    // failures injected, over every worker
        std::set<std::string> failedStatements;  // the statements the first failures concerned
    };

    // A run of the calls on a fresh copy of the template; every worker's
    // connection fails as armed (each counting its own calls).
    Result run(const std::string& name, Mode mode, int64_t k, bool fresh = true,
               const std::string& calls = "") {
        if (fresh) fs::copy_file(dbPath("template.db"), dbPath(name), fs::copy_options::overwrite_existing);
        RunOptions options;
        options.db = url(name);
        options.settings = settings_;
        options.calls = calls.empty() ? calls_ : calls;
        options.run = "march";
        options.jobs = jobs_;
        // Nothing else uses the database: no wait for its lock may last, and
        // one that does (a transaction a worker left open) fails the run's
        // end instead of passing after the default minute.
        options.lockTimeout = std::chrono::seconds(2);
        std::vector<std::shared_ptr<FaultInjectingDatabase>> workers;
        std::mutex opening;
        int connections = 0;
        options.connect = [&](const std::string& u) -> std::shared_ptr<Database> {
            std::lock_guard lock(opening);
            if (++connections == 1) return openDatabase(u);  // the ledger's connection
            workers.push_back(std::make_shared<FaultInjectingDatabase>(openDatabase(u)));
            workers.back()->arm(mode, k);
            return workers.back();
        };
        std::istringstream in;
        std::ostringstream out, err;
        Result r;
        r.code = runCalls(options, in, out, err);
        r.out = out.str();
        r.err = err.str();
        for (const auto& w : workers) {
            r.workerCalls = std::max(r.workerCalls, w->calls());
            r.injected += w->injected();
            if (w->injected() > 0) r.failedStatements.insert(w->firstText());
        }
        return r;
    }

    // The billing rows of a run of the calls without the `skipped` ones (1-based).
    const std::string& rowsWithout(const std::set<int>& skipped) {
        auto it = without_.find(skipped);
        if (it != without_.end()) return it->second;
        std::istringstream all(calls_text_);
        std::string text, line;
        for (int row = 0; std::getline(all, line); ++row)
            if (!skipped.count(row)) text += line + "\n";
        writeFile(dir_ / "without.csv", text);
        const Result r = run("without.db", Mode::Off, 0, true, (dir_ / "without.csv").string());
        EXPECT_LE(r.code, 1) << r.err;
        return without_[skipped] = billingRows(dbPath("without.db"));
    }

    // The loop of the header comment, with that many workers.
    void failEveryWorkerCall(int jobs) {
        jobs_ = jobs;
        SCOPED_TRACE("--jobs " + std::to_string(jobs));
        const Result reference = run("reference.db", Mode::Off, 0);
        ASSERT_EQ(reference.code, 0) << reference.err;
        const std::string referenceRows = billingRows(dbPath("reference.db"));
        const int64_t n = reference.workerCalls;
        // The worker's calls of Initialize (a run without calls makes only those):
        // a fault there stops the run before anything is rated.
        writeFile(dir_ / "none.csv", calls_text_.substr(0, calls_text_.find('\n') + 1));
        const int64_t startup = run("none.db", Mode::Off, 0, true, (dir_ / "none.csv").string()).workerCalls;
        ASSERT_GT(n, startup);

        int stopped = 0, failedCalls = 0;
        std::set<std::string> failedStatements;
        for (Mode mode : {Mode::OnlyK, Mode::FromK}) {
            const char* modeName = mode == Mode::OnlyK ? "only k" : "from k";
            for (int64_t k = startup + 1; k <= n + 1; ++k) {
                SCOPED_TRACE(std::string(modeName) + ", k = " + std::to_string(k));
                const Result faulty = run("faulty.db", mode, k);
                ASSERT_TRUE(faulty.code == 0 || faulty.code == 1 || faulty.code == 75) << faulty.err;
                // A fault armed beyond the calls a run made never fired. (How many
                // calls a run makes can vary: a batch also ends when no call is
                // waiting, so batches, and their savepoints, follow the timing.)
                if (faulty.workerCalls < k) {
                    EXPECT_EQ(faulty.code, 0) << faulty.err;
                } else {
                    EXPECT_GT(faulty.injected, 0) << "a worker made call " << k << " and no fault fired";
                }
                stopped += faulty.code == 75;
                failedStatements.insert(faulty.failedStatements.begin(), faulty.failedStatements.end());
                if (faulty.code == 75) {
                    EXPECT_NE(faulty.err.find("; resume with: rater run --run march "), std::string::npos)
                        << faulty.err;
                    EXPECT_EQ(faulty.err.find("stayed locked"), std::string::npos) << faulty.err;
                    // The stop was recorded: the run's end met no lock.
                    EXPECT_EQ(shardStates(dbPath("faulty.db")), "stopped ") << faulty.err;
                }

                const Result resumed = run("faulty.db", Mode::Off, 0, false);
                ASSERT_LE(resumed.code, 1) << resumed.err;
                const Outcome output = rater({"output", "--db", url("faulty.db"), "--run", "march"});
                ASSERT_EQ(output.code, 0) << output.err;
                const auto finalLines = linesByCall(output.out);
                ASSERT_EQ(finalLines.size(), 6u) << faulty.err << resumed.err;
                // What the faulty run wrote is what the ledger kept.
                for (const auto& [call, line] : linesByCall(faulty.out)) EXPECT_EQ(line, finalLines.at(call));

                std::set<int> failed;
                for (const auto& [call, line] : finalLines) {
                    if (line.find("\"ok\": false") == std::string::npos) continue;
                    failed.insert(call);
                    EXPECT_NE(line.find("Injected failure at call " + std::to_string(k)), std::string::npos)
                        << line;
                }
                failedCalls += static_cast<int>(failed.size());
                // Each worker meets one fault at most in "only k", and records no failure in "from k".
                EXPECT_LE(failed.size(), mode == Mode::OnlyK ? static_cast<size_t>(jobs) : 0u);
                if (failed.empty()) {
                    EXPECT_EQ(output.out, reference.out);
                    EXPECT_EQ(billingRows(dbPath("faulty.db")), referenceRows) << faulty.err;
                } else {
                    EXPECT_TRUE(billingRows(dbPath("faulty.db")) == rowsWithout(failed)) << output.out;
                }
            }
        }
        EXPECT_GT(stopped, 0);
        EXPECT_GT(failedCalls, 0);
        // The faults reached the batches' own statements too, not only the calls'.
        for (const char* statement : {"BEGIN IMMEDIATE", "COMMIT"})
            EXPECT_EQ(failedStatements.count(statement), 1u) << statement;
    }

    std::string calls_text_;
    std::map<std::set<int>, std::string> without_;
    int jobs_ = 1;
};

// One worker: the calls in batches.
TEST_F(RunFaults, EveryWorkerCallFailingOnceOrForGoodLosesNothingAndRatesNothingTwice) {
    failEveryWorkerCall(1);
}

// Two workers: call by call, the rows of calls that only read waiting for a commit.
TEST_F(RunFaults, CallByCallEveryWorkerCallFailingOnceOrForGoodLosesNothing) {
    without_.clear();
    failEveryWorkerCall(2);
}

}  // namespace
}  // namespace rating::cli
