// A billing run that is killed, interrupted, locked out, short of disk or
// cut off from its server, on a generated base (200 customers, 2,239 calls):
// resumed until it is finished, it must end exactly as an uninterrupted run
// of the same calls: the same output, byte for byte, every balance, balance
// history row and usage flag the same, and no call rated twice.
//
// The rater binary is run as a child process and killed with real signals;
// PostgreSQL runs on the server of tests/support/with-postgres.sh (RATING_PG_URL),
// and the restart runs on a private server of tests/support/pg-server.sh.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <thread>

#include <rating/DatabaseWrapper.h>

#include "LedgerCommands.h"
#include "RunCommand.h"
#include "db/SqliteDatabase.h"
#include "support/BillingRows.h"
#include "support/RaterFixture.h"

#ifdef RATING_WITH_POSTGRES
#include "support/PostgresTestDatabase.h"
#endif

extern char** environ;

namespace rating::cli {
namespace {

using Clock = std::chrono::steady_clock;
using rating::testing::billingRows;

// A run in this process whose worker connections (every one after the first,
// the ledger's) are wrapped by `wrap`; `connections` counts every connection
// opened.
using WrapWorker = std::function<std::shared_ptr<Database>(std::shared_ptr<Database>)>;
RunOptions runWrappingWorkers(
    const std::string& db, const std::string& settings, const std::string& calls, const std::string& run,
    WrapWorker wrap, std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0)) {
    RunOptions options;
    options.db = db;
    options.settings = settings;
    options.calls = calls;
    options.run = run;
    options.connect = [connections,
                       wrap = std::move(wrap)](const std::string& u) -> std::shared_ptr<Database> {
        std::shared_ptr<Database> opened = openDatabase(u);
        return ++*connections == 1 ? opened : wrap(std::move(opened));
    };
    return options;
}

// rater as a child process, its output and errors in files.
pid_t spawnRater(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    std::vector<std::string> all{RATER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, RATER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit code, or 128 + the signal that ended the process.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the process has ended, leaving it to be reaped by waitFor (waitpid
// refuses WNOWAIT with EINVAL, so only waitid can look without reaping).
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The seed of a test that kills at random moments: RATER_TEST_SEED when set
// (to replay a failure), a random one otherwise; printed either way.
unsigned testSeed() {
    const char* given = std::getenv("RATER_TEST_SEED");
    const unsigned seed =
        given && *given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
    std::cout << "seed " << seed << " (RATER_TEST_SEED=" << seed << " replays it)\n";
    return seed;
}

// Makes a fresh database for a round of a test and returns its URL.
using Fresh = std::function<std::string()>;
// Rounds of a kill or interrupt test at most: a round whose run finished
// before the signal reached it proves nothing and starts again on a fresh
// database.
constexpr int kRounds = 5;

// Waits (at most a minute) until the file holds the text or the process ended.
bool waitForText(const fs::path& file, const std::string& text, pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (readFile(file).find(text) != std::string::npos) return true;
        if (hasEnded(pid)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class RunCrash : public RaterTest {
protected:
    void SetUp() override {
        RaterTest::SetUp();
        calls_ = (dir_ / "calls.csv").string();
        const Outcome g = rater({"generate", "--db", url("template.db"), "--customers", "200", "--rates",
                                 "100", "--calls", calls_});
        ASSERT_EQ(g.code, 0) << g.err;
        fs::copy_file(dbPath("template.db"), dbPath("reference.db"));
        const auto start = Clock::now();
        const Outcome r = rater({"run", "--db", url("reference.db"), "--settings", settings_, calls_});
        ASSERT_EQ(r.code, 0) << r.err;
        runTime_ = Clock::now() - start;
        referenceOut_ = r.out;
        referenceRows_ = billingRows(url("reference.db"));
    }

    std::string freshCopy(const std::string& name) {
        fs::copy_file(dbPath("template.db"), dbPath(name), fs::copy_options::overwrite_existing);
        return url(name);
    }

    std::vector<std::string> runArgs(const std::string& db, int jobs,
                                     const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"run",   "--db",  db,       "--settings",        settings_,
                                      "--run", "march", "--jobs", std::to_string(jobs)};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(calls_);
        return args;
    }

    // Kills the run with SIGKILL at random moments (during start-up or while
    // it rates), resumes it each time, and lets the last one finish. A kill
    // lands when the process ends by it; a round in which none landed (every
    // run finished first: several workers rate faster than the one of the
    // reference run) starts again on a fresh database, its kills within half
    // the time.
    void killAndResume(const Fresh& fresh, int jobs, unsigned seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", --jobs " + std::to_string(jobs));
        std::mt19937 random(seed);
        auto within = std::chrono::duration_cast<std::chrono::microseconds>(runTime_);
        for (int round = 1; round <= kRounds; ++round, within /= 2) {
            const std::string db = fresh();
            const int landed = killRound(db, jobs, random, within);
            if (HasFatalFailure()) return;
            if (landed == 0) continue;
            // The run that finished wrote the whole output (unless it found nothing left to rate).
            const fs::path output = dir_ / "out.jsonl", err = dir_ / "stderr.txt";
            if (readFile(err).find("nothing to rate") == std::string::npos) {
                EXPECT_TRUE(readFile(output) == referenceOut_);
            }
            const Outcome o = rater({"output", "--db", db, "--run", "march"});
            EXPECT_EQ(o.code, 0) << o.err;
            EXPECT_TRUE(o.out == referenceOut_);
            EXPECT_EQ(billingRows(db), referenceRows_);
            for (const auto& entry : fs::directory_iterator(dir_))
                EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
            return;
        }
        FAIL() << "no kill landed in " << kRounds << " rounds: every run finished first";
    }

    // One round: up to six kills, each within `within` of the start (or of the
    // run's first line), then a run that finishes. Returns the kills that landed.
    int killRound(const std::string& db, int jobs, std::mt19937& random, std::chrono::microseconds within) {
        const fs::path output = dir_ / "out.jsonl", out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        fs::remove(output);
        constexpr int kKills = 6;
        int kills = 0, landed = 0, code = -1;
        for (int attempt = 0; attempt < 40 && code != 0; ++attempt) {
            const pid_t pid = spawnRater(runArgs(db, jobs, {"--output", output.string()}), out, err);
            EXPECT_GT(pid, 0);
            if (pid <= 0) return landed;
            bool killed = false;
            if (kills < kKills) {
                // A quarter of the kills land in start-up, the rest while it rates.
                if (random() % 4 != 0 && !waitForText(err, "rater: run march", pid)) {
                    code = waitFor(pid);
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(random() % (within.count() + 1)));
                kill(pid, SIGKILL);
                killed = true;
                ++kills;
            }
            code = waitFor(pid);
            landed += killed && code == 128 + SIGKILL;
            EXPECT_TRUE(code == 0 || code == 128 + SIGKILL) << code << ": " << readFile(err);
            if (code != 0 && code != 128 + SIGKILL) return landed;
        }
        EXPECT_EQ(code, 0) << readFile(err);
        return landed;
    }

    // Interrupts the run with SIGINT once it rates, then resumes it; a round
    // whose run finished before the signal reached it starts again on a fresh database.
    void sigintAndResume(const Fresh& fresh, int jobs) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs));
        for (int round = 1; round <= kRounds; ++round) {
            bool interrupted = false;
            sigintRound(fresh(), jobs, interrupted);
            if (interrupted || HasFatalFailure()) return;
        }
        FAIL() << "SIGINT interrupted no run in " << kRounds << " rounds: every run finished first";
    }

    void sigintRound(const std::string& db, int jobs, bool& interrupted) {
        const fs::path output = dir_ / "out.jsonl", out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        fs::remove(output);
        const auto args = runArgs(db, jobs, {"--output", output.string()});
        pid_t pid = spawnRater(args, out, err);
        ASSERT_TRUE(waitForText(err, "rater: run march: 2239 calls\n", pid)) << readFile(err);
        kill(pid, SIGINT);
        int code = waitFor(pid);
        if (code == 0) return;  // it finished first
        interrupted = true;
        ASSERT_EQ(code, 130) << readFile(err);
        const std::string text = readFile(err);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            text, m,
            std::regex(
                "\nrater: interrupted after ([0-9]+) of 2239 calls; resume with: rater run --run march --db "
                "(.*)\n$")))
            << text;
        EXPECT_EQ(m[2].str(), shellArgument(db) + " --settings " + settings_ + (jobs > 1 ? " --jobs 4" : "") +
                                  " --output " + output.string() + " " + calls_);
        // Nothing half-written: no output file, no temporary, every call counted has its ledger row.
        EXPECT_FALSE(fs::exists(output));
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
        auto connection = openDatabase(db);
        EXPECT_EQ(rating::testing::queryRows(*connection, "SELECT COUNT(*) AS n FROM rater_call", {"n"}),
                  m[1].str() + "|\n");

        pid = spawnRater(args, out, err);
        code = waitFor(pid);
        EXPECT_EQ(code, 0) << readFile(err);
        const std::string resumed =
            m[1].str() == "0" ? "rater: run march: 2239 calls\n"
                              : "rater: run march resumed: " + m[1].str() + " of 2239 calls rated before\n";
        EXPECT_EQ(readFile(err).rfind(resumed, 0), 0u) << readFile(err);
        EXPECT_TRUE(readFile(output) == referenceOut_);
        EXPECT_EQ(billingRows(db), referenceRows_);
    }

    // Two shards of one run rated by two processes at the same time.
    void shardsAtOnce(const std::string& db) {
        const pid_t one =
            spawnRater(runArgs(db, 2, {"--shard", "1/2"}), dir_ / "out1.txt", dir_ / "err1.txt");
        const pid_t two =
            spawnRater(runArgs(db, 2, {"--shard", "2/2"}), dir_ / "out2.txt", dir_ / "err2.txt");
        ASSERT_GT(one, 0);
        ASSERT_GT(two, 0);
        EXPECT_EQ(waitFor(one), 0) << readFile(dir_ / "err1.txt");
        EXPECT_EQ(waitFor(two), 0) << readFile(dir_ / "err2.txt");
        EXPECT_EQ(lineCount(readFile(dir_ / "out1.txt")) + lineCount(readFile(dir_ / "out2.txt")), 2239);
        const Outcome o = rater({"output", "--db", db, "--run", "march"});
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_TRUE(o.out == referenceOut_);
        EXPECT_EQ(billingRows(db), referenceRows_);
    }

    std::chrono::steady_clock::duration runTime_{};
    std::string referenceOut_;
    std::string referenceRows_;
};

TEST_F(RunCrash, SqliteRunKilledAtRandomMomentsEndsAsAnUninterruptedOne) {
    const unsigned seed = testSeed();
    killAndResume([&] { return freshCopy("one.db"); }, 1, seed);
    killAndResume([&] { return freshCopy("four.db"); }, 4, seed + 1);
}

TEST_F(RunCrash, SqliteShardsRatedAtTheSameTimeMakeTheWholeRun) { shardsAtOnce(freshCopy("shards.db")); }

TEST_F(RunCrash, SigintStopsCleanlyAndTheRunResumes) {
    for (int jobs : {1, 4})
        sigintAndResume([&] { return freshCopy("sigint-" + std::to_string(jobs) + ".db"); }, jobs);
}

// Takes the database's write lock from another connection, and keeps it,
// when the worker reads outside a transaction after it has committed one:
// between two of its batches, so that the lock is free to take at once.
class LockTakingDatabase : public DatabaseWrapper {
public:
    LockTakingDatabase(std::shared_ptr<Database> inner, std::string path, sqlite3*& holder)
        : DatabaseWrapper(std::move(inner)), path_(std::move(path)), holder_(holder) {}

    int16_t Query(int32_t option, int16_t query) override {
        sqlite3* own = dynamic_cast<SqliteDatabase&>(*innerReference()).handle();
        if (sqlite3_txn_state(own, "main") == SQLITE_TXN_WRITE) {
            wrote_ = true;
        } else if (wrote_ && sqlite3_get_autocommit(own) != 0 && !holder_) {
            sqlite3_open(path_.c_str(), &holder_);
            sqlite3_exec(holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        }
        return DatabaseWrapper::Query(option, query);
    }

private:
    std::string path_;
    bool wrote_ = false;
    sqlite3*& holder_;
};

TEST_F(RunCrash, AHeldWriteLockStopsTheRunAfterItsTimeoutAndTheRunResumes) {
    const std::string db = freshCopy("locked.db");
    sqlite3* holder = nullptr;
    RunOptions options =
        runWrappingWorkers(db, settings_, calls_, "march", [&](std::shared_ptr<Database> inner) {
            return std::make_shared<LockTakingDatabase>(std::move(inner), dbPath("locked.db"), holder);
        });
    options.lockTimeout = std::chrono::milliseconds(300);
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(runCalls(options, in, out, err), 75) << err.str();
    ASSERT_NE(holder, nullptr) << err.str();
    const std::string text = err.str();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        text, m,
        std::regex(
            "\nrater: the database stayed locked for more than 0.3 s \\(another process holds its write "
            "lock\\); stopped after ([0-9]+) of 2239 calls; resume with: rater run --run march --db "
            "(.*)\n$")))
        << text;
    EXPECT_EQ(m[2].str(), db + " --settings " + settings_ + " --lock-timeout 0.3 " + calls_);
    EXPECT_GT(std::stoi(m[1].str()), 0);
    EXPECT_LT(std::stoi(m[1].str()), 2239);
    EXPECT_EQ(lineCount(out.str()), std::stoi(m[1].str()));

    // Still held: the run cannot even be claimed, and says so.
    options.connect = {};
    std::ostringstream again, againErr;
    EXPECT_EQ(runCalls(options, in, again, againErr), 75);
    EXPECT_EQ(againErr.str(),
              "rater: the database stayed locked for more than 0.3 s (another process holds its "
              "write lock); nothing was rated\n");

    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    std::ostringstream resumed, resumedErr;
    EXPECT_EQ(runCalls(options, in, resumed, resumedErr), 0) << resumedErr.str();
    EXPECT_TRUE(resumed.str() == referenceOut_);
    EXPECT_EQ(billingRows(db), referenceRows_);
}

// As root, in a mount namespace of its own: a 64 KiB file system for the output.
TEST_F(RunCrash, AFullDiskForTheOutputLosesNothing) {
    if (geteuid() != 0 || std::system("unshare --mount true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and unshare --mount";
    const std::string db = freshCopy("full.db");
    const fs::path full = dir_ / "full";
    fs::create_directory(full);
    const std::string output = (full / "out.jsonl").string();
    const std::string script =
        "mount -t tmpfs -o size=64k tmpfs " + shellWord(full.string()) +
        " && printf 'the journal of another run\\n' > " + shellWord(output) + " && " + shellWord(RATER_PATH) +
        " run --db " + shellWord(db) + " --settings " + shellWord(settings_) + " --run march --output " +
        shellWord(output) + " " + shellWord(calls_) + " 2>" + shellWord((dir_ / "err.txt").string()) +
        "; echo $? >" + shellWord((dir_ / "code.txt").string()) + "; cat " + shellWord(output) + " >" +
        shellWord((dir_ / "after.txt").string()) + "; ls -A " + shellWord(full.string()) + " >" +
        shellWord((dir_ / "files.txt").string());
    ASSERT_EQ(std::system(("unshare --mount sh -c " + shellWord(script)).c_str()), 0);
    EXPECT_EQ(readFile(dir_ / "code.txt"), "3\n") << readFile(dir_ / "err.txt");
    const std::string text = readFile(dir_ / "err.txt");
    const std::string message =
        "rater: cannot write " + output +
        ": No space left on device; every result is kept in the run's ledger: rater output "
        "--run march --db " +
        db + " --output " + output + "\n";
    ASSERT_GE(text.size(), message.size());
    EXPECT_EQ(text.substr(text.size() - message.size()), message);
    EXPECT_EQ(readFile(dir_ / "after.txt"), "the journal of another run\n");
    EXPECT_EQ(readFile(dir_ / "files.txt"), "out.jsonl\n");
    const Outcome o = rater({"output", "--db", db, "--run", "march"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(o.out == referenceOut_);
    EXPECT_EQ(billingRows(db), referenceRows_);
}

#ifdef RATING_WITH_POSTGRES

// A generated base in a fresh schema of the test server, and the rows of an
// uninterrupted run over it.
class PostgresRunCrash : public RunCrash {
protected:
    void SetUp() override {
        if (rating::testing::postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
        RunCrash::SetUp();
        reference_ = std::make_unique<rating::testing::PostgresTestSchema>(false);
        ASSERT_EQ(generate(reference_->url()), 0);
        const Outcome r = rater({"run", "--db", reference_->url(), "--settings", settings_, calls_});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.out == referenceOut_);  // the same journal as on SQLite
        referenceRows_ = billingRows(reference_->url());
    }

    int generate(const std::string& db) {
        const Outcome g = rater({"generate", "--db", db, "--customers", "200", "--rates", "100"});
        EXPECT_EQ(g.code, 0) << g.err;
        return g.code;
    }

    // A maker of fresh generated schemas for the rounds of a test; each new one replaces the last.
    Fresh freshSchemas() {
        return [this] {
            round_ = std::make_unique<rating::testing::PostgresTestSchema>(false);
            EXPECT_EQ(generate(round_->url()), 0);
            return round_->url();
        };
    }

    std::unique_ptr<rating::testing::PostgresTestSchema> reference_;
    std::unique_ptr<rating::testing::PostgresTestSchema> round_;
};

TEST_F(PostgresRunCrash, RunKilledAtRandomMomentsEndsAsAnUninterruptedOne) {
    const unsigned seed = testSeed();
    for (int jobs : {1, 4}) killAndResume(freshSchemas(), jobs, seed + static_cast<unsigned>(jobs));
}

TEST_F(PostgresRunCrash, SigintStopsCleanlyAndTheRunResumes) { sigintAndResume(freshSchemas(), 4); }

// As on two machines: two processes, one server.
TEST_F(PostgresRunCrash, ShardsRatedAtTheSameTimeMakeTheWholeRun) {
    rating::testing::PostgresTestSchema schema(false);
    ASSERT_EQ(generate(schema.url()), 0);
    shardsAtOnce(schema.url());
}

// The backends of a run's connections (found by the application name its URL
// gives them) terminated from another connection each time another 150 calls
// are committed, as an administrator or a pooler would: every worker
// reconnects and rates its lost batch again, and the run ends as an
// uninterrupted one, no call failed or rated twice.
TEST_F(PostgresRunCrash, BackendsTerminatedMidRunAreReconnectedAndEveryCallIsRatedOnce) {
    for (int jobs : {1, 4}) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs));
        rating::testing::PostgresTestSchema schema(false);
        ASSERT_EQ(generate(schema.url()), 0);
        const std::string application = "rater_terminated_" + std::to_string(getpid());
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const pid_t pid =
            spawnRater(runArgs(schema.url() + "&application_name=" + application, jobs), out, err);
        ASSERT_GT(pid, 0);
        auto admin = openDatabase(schema.url());
        const std::string count = "SELECT COUNT(*) AS n FROM rater_call";
        const std::string terminate =
            "SELECT COUNT(pg_terminate_backend(pid)) AS n FROM pg_stat_activity WHERE application_name = '" +
            application + "'";
        int kills = 0, next = 150;
        while (kills < 5 && !hasEnded(pid)) {
            const std::string rows =
                rating::testing::queryRows(*admin, "SELECT to_regclass('rater_call') AS t", {"t"});
            if (rows != "NULL|\n" && std::stoi(rating::testing::queryRows(*admin, count, {"n"})) >= next) {
                if (rating::testing::queryRows(*admin, terminate, {"n"}) != "0|\n") ++kills;
                next += 150;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A stop by the database (exit code 75: a commit it did not keep) is
        // resumed, as an operator would; the run must then end as an
        // uninterrupted one.
        int code = waitFor(pid);
        std::string output = readFile(out), errors = readFile(err);
        for (int resumes = 0; code == 75 && resumes < 3; ++resumes) {
            const Outcome r = rater(runArgs(schema.url(), jobs));
            code = r.code;
            output = r.out;
            errors += r.err;
        }
        EXPECT_EQ(code, 0) << errors;
        EXPECT_GT(kills, 0);
        EXPECT_TRUE(output == referenceOut_);
        EXPECT_EQ(billingRows(schema.url()), referenceRows_)
            << "ledger rows: " << rating::testing::queryRows(*admin, count, {"n"}) << "kills: " << kills
            << "\nrater's standard error:\n"
            << errors;
    }
}

// A batch's commit that the database does not keep: its release left the
// transaction open, or it was rolled back instead. Either way the run must
// not end as finished: it stops (exit code 75) and the resumed run rates the
// calls again, ending as an uninterrupted one.
class UnkeptCommitDatabase : public DatabaseWrapper {
public:
    enum class Mode { LeftOpen, RolledBack };
    UnkeptCommitDatabase(std::shared_ptr<Database> inner, Mode mode)
        : DatabaseWrapper(std::move(inner)), mode_(mode) {}

    void ReleaseSavepoint(const std::string& name) override {
        if (name != "rater_batch" || ++commits_ != 3) return DatabaseWrapper::ReleaseSavepoint(name);
        if (mode_ == Mode::RolledBack) DatabaseWrapper::RollbackToSavepoint(name);
    }

private:
    Mode mode_;
    int commits_ = 0;
};

TEST_F(PostgresRunCrash, ACommitTheDatabaseDidNotKeepStopsTheRunAndTheRunResumes) {
    using Mode = UnkeptCommitDatabase::Mode;
    const struct {
        const char* name;
        Mode mode;
        const char* message;
    } cases[] = {
        {"left open", Mode::LeftOpen,
         "cannot commit calls [0-9]+ to [0-9]+: \\[-?[0-9]+: the batch's commit left its transaction "
         "open\\]; "
         "none of them was kept"},
        {"rolled back", Mode::RolledBack,
         "[0-9]+ of the calls written have no row in the run's ledger \\(the database did not keep their "
         "commit\\)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rating::testing::PostgresTestSchema schema(false);
        ASSERT_EQ(generate(schema.url()), 0);
        RunOptions options = runWrappingWorkers(
            schema.url(), settings_, calls_, "march", [&](std::shared_ptr<Database> inner) {
                return std::make_shared<UnkeptCommitDatabase>(std::move(inner), c.mode);
            });
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(runCalls(options, in, out, err), 75) << err.str();
        EXPECT_TRUE(
            std::regex_search(err.str(), std::regex(std::string("\nrater: stopped after [0-9]+ of 2239 "
                                                                "calls: ") +
                                                    c.message + "; resume with: rater run --run march ")))
            << err.str();

        options.connect = {};
        std::ostringstream resumed, resumedErr;
        EXPECT_EQ(runCalls(options, in, resumed, resumedErr), 0) << resumedErr.str();
        EXPECT_TRUE(resumed.str() == referenceOut_);
        EXPECT_EQ(billingRows(schema.url()), referenceRows_);
    }
}

// A connection lost again and again before anything is committed: after
// the 21st loss the run stops, saying so, and resumes once the connection
// holds. The same when the connection only reports itself lost and still
// answers (as libpq's own failures on a working connection are taken for a
// loss): nothing is tried on it again.
TEST_F(RaterTest, AConnectionLostOverAndOverWithoutACommitStopsTheRun) {
    if (rating::testing::postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    const Outcome reference = runDemo(demoDatabase());
    ASSERT_EQ(reference.code, 0) << reference.err;

    // A worker's connection (the first one is the ledger's) fails each write:
    // its backend terminates itself first, or the write only raises the error.
    class Losing : public DatabaseWrapper {
    public:
        Losing(std::shared_ptr<Database> inner, bool terminate)
            : DatabaseWrapper(std::move(inner)), terminate_(terminate) {}
        void Execute(int16_t query) override {
            if (!terminate_)
                throw Error(sqlstateNumber("08006"), "PostgreSQL error 08006: no connection to the server");
            try {
                rating::testing::queryRows(inner(), "SELECT pg_terminate_backend(pg_backend_pid()) AS t",
                                           {"t"});
            } catch (const Error&) {
            }
            DatabaseWrapper::Execute(query);
        }

    private:
        bool terminate_;
    };
    for (const bool terminate : {true, false}) {
        SCOPED_TRACE(terminate ? "the backend terminated" : "the connection still answers");
        rating::testing::PostgresTestSchema schema(false);
        const std::string db = schema.url();
        ASSERT_EQ(rater({"init", "--db", db, "--demo"}).code, 0);
        const auto connections = std::make_shared<std::atomic<int>>(0);
        RunOptions options = runWrappingWorkers(
            db, settings_, calls_, "lossy",
            [&](std::shared_ptr<Database> inner) {
                return std::make_shared<Losing>(std::move(inner), terminate);
            },
            connections);
        options.progress = ProgressMode::None;
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(runCalls(options, in, out, err), 75);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(connections->load(),
                  22);  // the ledger's, the worker's and one after each loss but the last
        const std::string message =
            "\nrater: stopped after 0 of 13 calls: the connection to the database was lost 21 times without "
            "a "
            "commit in between: PostgreSQL error 08006: no connection to the server; resume with: rater run "
            "--run lossy --db " +
            shellArgument(db) + " --settings " + settings_ + " --progress none " + calls_ + "\n";
        ASSERT_GE(err.str().size(), message.size()) << err.str();
        EXPECT_EQ(err.str().substr(err.str().size() - message.size()), message);

        const Outcome resumed = rater({"run", "--db", db, "--settings", settings_, "--run", "lossy", calls_});
        EXPECT_EQ(resumed.code, 0) << resumed.err;
        EXPECT_EQ(resumed.out, reference.out);
    }
}

// The connection lost while Initialize reads the catalogue: as anywhere in a
// run, a new connection reads it again; when none can until the lock timeout,
// the run stops (exit code 75) saying the database failed, not that its tables
// are missing, and rates nothing.
TEST_F(RaterTest, AConnectionLostDuringInitializeIsADatabaseStopNotMissingTables) {
    if (rating::testing::postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";

    // The worker's connection has its backend terminate itself at its first query.
    class Losing : public DatabaseWrapper {
    public:
        using DatabaseWrapper::DatabaseWrapper;
        int16_t Query(int32_t option, int16_t query) override {
            if (!lost_) {
                lost_ = true;
                try {
                    rating::testing::queryRows(inner(), "SELECT pg_terminate_backend(pg_backend_pid()) AS t",
                                               {"t"});
                } catch (const Error&) {
                }
            }
            return DatabaseWrapper::Query(option, query);
        }

    private:
        bool lost_ = false;
    };
    const std::string lost =
        "rater: Initialize failed:\nUnable to load accounts.\n[373254: PostgreSQL error 08006: no connection "
        "to the server]\nrater: the database failed while the catalogue was read: PostgreSQL error 08006: no "
        "connection to the server";
    struct Case {
        const char* name;
        int losingConnections;  // worker connections that lose themselves at their first query
        int code;
        std::string err;  // its start (the whole text when it ends with a newline)
    } cases[] = {
        {"lost once: a new connection reads the catalogue", 1, 0, "rater: run lost: 13 calls\n"},
        {"lost on every new connection", 1000, 75,
         lost + " (and on a new connection: Unable to load accounts.\n[373254: PostgreSQL error 08006: no "
                "connection to the server]); nothing was rated (run it again once the database is back)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rating::testing::PostgresTestSchema schema(false);
        const std::string db = schema.url();
        ASSERT_EQ(rater({"init", "--db", db, "--demo"}).code, 0);
        auto losing = std::make_shared<std::atomic<int>>(c.losingConnections);
        RunOptions options =
            runWrappingWorkers(db, settings_, calls_, "lost",
                               [losing](std::shared_ptr<Database> inner) -> std::shared_ptr<Database> {
                                   if (losing->fetch_sub(1) <= 0) return inner;
                                   return std::make_shared<Losing>(std::move(inner));
                               });
        options.progress = ProgressMode::None;
        options.lockTimeout = std::chrono::seconds(1);
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(runCalls(options, in, out, err), c.code) << err.str();
        if (c.err.back() == '\n' && c.code != 0) {
            EXPECT_EQ(err.str(), c.err);
        } else {
            EXPECT_EQ(err.str().rfind(c.err, 0), 0u) << err.str();
        }
        EXPECT_EQ(lineCount(out.str()), c.code == 0 ? 13 : 0);
        const Outcome again = rater({"run", "--db", db, "--settings", settings_, "--run", "lost", calls_});
        EXPECT_EQ(again.code, 0) << again.err;
        // Rated now, or finished before and its output printed from the ledger.
        EXPECT_EQ(lineCount(again.out), 13);
        EXPECT_EQ(again.err.find("rater: run lost is finished: nothing to rate"),
                  c.code == 0 ? 0 : std::string::npos)
            << again.err;
    }
}

TEST_F(PostgresRunCrash, ServerRestartedMidRunEveryCallIsRatedOnce) {
    char pattern[] = "/tmp/rater_pg_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string server = pattern;
    const std::string script = sourcePath("tests/support/pg-server.sh");
    const std::string db = shell(shellWord(script) + " start " + shellWord(server));
    struct Stop {
        std::string script, server;
        ~Stop() {
            shell(shellWord(script) + " stop " + shellWord(server));
            fs::remove_all(server);
        }
    } stop{script, server};
    ASSERT_EQ(db.rfind("postgresql://", 0), 0u) << db;
    const std::string url = db.substr(0, db.size() - 1);

    // A round whose run ended before the restart began proves nothing: it
    // starts again on a fresh schema of that server.
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "round_" + std::to_string(round);
        PostgresDatabase(url).executeScript("CREATE SCHEMA " + name);
        const std::string roundUrl = rating::testing::postgresUrlWithSchema(url, name);
        ASSERT_EQ(generate(roundUrl), 0);
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const pid_t pid = spawnRater(runArgs(roundUrl, 4), out, err);
        ASSERT_TRUE(waitForText(err, "rater: run march: 2239 calls\n", pid)) << readFile(err);
        // Once some calls are committed, the server goes down and comes back.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (lineCount(readFile(out)) < 200 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool running = !hasEnded(pid);
        EXPECT_EQ(shell(shellWord(script) + " restart " + shellWord(server) + " 2>&1"), "");
        const int code = waitFor(pid);
        ASSERT_EQ(code, 0) << readFile(err);
        EXPECT_TRUE(readFile(out) == referenceOut_);
        const Outcome o = rater({"output", "--db", roundUrl, "--run", "march"});
        EXPECT_TRUE(o.out == referenceOut_) << o.err;
        EXPECT_EQ(billingRows(roundUrl), referenceRows_);
        if (running) return;
    }
    FAIL() << "the server restarted under no run in " << kRounds << " rounds: every run finished first";
}

#endif

}  // namespace
}  // namespace rating::cli
