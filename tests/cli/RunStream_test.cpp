// `rater run -` as a co-process: the rater binary as a child process with
// pipes to its standard input and output, driven as a host would drive it
// (a call written, its result read back before the next is written), on the
// demo catalogue. Each read waits at most a minute for rater's next line, so
// that a rater that waited for the end of its input fails the test instead of
// hanging it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "support/BillingRows.h"
#include "support/RaterFixture.h"

extern char** environ;

namespace rating::cli {
namespace {

// rater with its standard input and output on pipes, its errors in a file.
class CoRater {
public:
    CoRater(const std::vector<std::string>& args, const fs::path& err) : err_(err) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> all{RATER_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, RATER_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~CoRater() {
        closeInput();
        if (output_ >= 0) close(output_);
        if (pid_ > 0 && code_ < 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    bool send(const std::string& text) {
        size_t at = 0;
        while (at < text.size()) {
            const ssize_t n = write(input_, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }

    void closeInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    // The next line of its output (with its newline); "" at its end, or when
    // nothing came for a minute.
    std::string readLine() {
        for (;;) {
            if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl + 1);
                pending_.erase(0, nl + 1);
                return line;
            }
            if (!fill()) {
                std::string rest;
                rest.swap(pending_);
                return rest;
            }
        }
    }

    // Everything it writes until its output ends.
    std::string rest() {
        while (fill()) {
        }
        std::string rest;
        rest.swap(pending_);
        return rest;
    }

    // The exit code, or 128 + the signal that ended it.
    int wait() {
        if (code_ >= 0) return code_;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }

    std::string errors() const { return readFile(err_); }

private:
    bool fill() {
        pollfd p{output_, POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, 60000)) < 0 && errno == EINTR) {
        }
        if (ready <= 0) {
            ADD_FAILURE() << "rater wrote nothing for a minute";
            return false;
        }
        char buffer[4096];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    fs::path err_;
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    int code_ = -1;
    std::string pending_;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line + "\n");
    return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to && i < lines.size(); ++i) text += lines[i];
    return text;
}

std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The text as a regular expression that matches only it.
std::string literal(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class RunStream : public RaterTest {
protected:
    void SetUp() override {
        RaterTest::SetUp();
        // A pipe that rater has closed must fail a write, not end the test program.
        previous_ = signal(SIGPIPE, SIG_IGN);
        lines_ = linesOf(readFile(calls_));
        ASSERT_EQ(lines_.size(), 14u);
        const std::string reference = demoDatabase("reference.db");
        const Outcome r = runDemo(reference);
        ASSERT_EQ(r.code, 0) << r.err;
        reference_ = linesOf(r.out);
        ASSERT_EQ(reference_.size(), 13u);
        referenceRows_ = rating::testing::billingRows(reference);
    }
    void TearDown() override {
        signal(SIGPIPE, previous_);
        RaterTest::TearDown();
    }

    std::vector<std::string> runArgs(const std::string& db, const std::string& run) const {
        return {"run", "--db", db, "--settings", settings_, "--run", run, "-"};
    }
    std::string resumeHint(const std::string& db, const std::string& run) const {
        return "resume with: rater run --run " + run + " --db " + db + " --settings " + settings_ + " -\n";
    }

    // The state of the run in `rater status`: its calls, done, failed and state.
    std::string status(const std::string& db, const std::string& run) {
        const Outcome o = rater({"status", "--db", db});
        EXPECT_EQ(o.code, 0) << o.err;
        for (const auto& line : linesOf(o.out)) {
            if (line.rfind(run + " ", 0) != 0) continue;
            std::istringstream words(line);
            std::string name, date, time, calls, done, failed, state;
            words >> name >> date >> time >> calls >> done >> failed >> state;
            return calls + " " + done + " " + failed + " " + state;
        }
        return "(no run " + run + ")";
    }

    // Runs rater with the text on its standard input.
    Outcome withInput(const std::vector<std::string>& args, const std::string& input) {
        CoRater child(args, dir_ / "err.txt");
        Outcome o;
        if (!child.started()) return o;
        child.send(input);
        child.closeInput();
        o.out = child.rest();
        o.code = child.wait();
        o.err = child.errors();
        return o;
    }

    std::vector<std::string> lines_;  // the demo's calls file, line by line (its header first)
    std::vector<std::string> reference_;
    std::string referenceRows_;
    void (*previous_)(int) = SIG_DFL;
};

// Each call's result is read back before the next call is written, and the
// whole run is that of the calls file: the same output, the same balances.
TEST_F(RunStream, EachResultComesBackBeforeTheNextCallIsWritten) {
    const std::string db = demoDatabase("stream.db");
    CoRater child(runArgs(db, "co"), dir_ / "err.txt");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.send(lines_[0]));
    for (size_t i = 1; i < lines_.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        ASSERT_TRUE(child.send(lines_[i]));
        ASSERT_EQ(child.readLine(), reference_[i - 1]) << child.errors();
        if (i == 5) {
            // Its number of calls is not known while its input goes on, and
            // its output is refused until it has finished.
            EXPECT_EQ(status(db, "co"), "? 5 0 running");
            const Outcome o = rater({"output", "--db", db, "--run", "co"});
            EXPECT_EQ(o.code, 2);
            EXPECT_EQ(o.out, "");
            EXPECT_TRUE(std::regex_match(
                o.err,
                std::regex("rater: run co is not finished: 5 calls rated, its input not ended, running: "
                           "process " +
                           std::to_string(child.pid()) + " on " + literal(hostName()) +
                           ", heartbeat [0-9]+ s ago; nothing was written\n")))
                << o.err;
        }
    }
    child.closeInput();
    EXPECT_EQ(child.rest(), "");
    EXPECT_EQ(child.wait(), 0) << child.errors();
    EXPECT_EQ(
        child.errors().rfind("rater: run co: the calls of standard input as they come\nrater summary\n", 0),
        0u)
        << child.errors();
    EXPECT_EQ(status(db, "co"), "13 13 0 finished");
    const Outcome o = rater({"output", "--db", db, "--run", "co"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, joined(reference_, 0, 13));
    EXPECT_EQ(rating::testing::billingRows(db), referenceRows_);
}

// A row that does not read stops the run at once, its input still open,
// after the results of the calls before it; the run can be resumed.
TEST_F(RunStream, ARowThatDoesNotReadStopsTheRunAfterTheCallsBeforeIt) {
    const std::string good = lines_[3];  // call 3: 1001's home phone line, periodic
    ASSERT_NE(good.find(",2024-03-01,2024-03-31,31,3,false,"), std::string::npos);
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string row = good;
        row.replace(row.find(from), from.size(), to);
        return row;
    };
    struct Case {
        const char* name;
        std::string row;
        std::string message;
    };
    const Case cases[] = {
        {"a kind of charge that is not one", replaced(",31,3,false,", ",31,periodic,false,"),
         "line 4, column rate_item_type: \"periodic\" is not a kind of charge (1 balance postings, 2 "
         "one-time "
         "charges, 3 periodic charges, 4 usage charges)"},
        {"a period that starts after its end", replaced("2024-03-01,2024-03-31", "2024-03-31,2024-03-01"),
         "line 4, column period_start: \"2024-03-31\" is after period_end \"2024-03-01\""},
        {"a field more than the header has", replaced(",false,0\n", ",false,0,1\n"),
         "line 4: more than 18 fields, the header has 18"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = "bad" + std::to_string(++n);
        const std::string db = demoDatabase(run + ".db");
        CoRater child(runArgs(db, run), dir_ / "err.txt");
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.send(lines_[0] + lines_[1]));
        ASSERT_EQ(child.readLine(), reference_[0]) << child.errors();
        ASSERT_TRUE(child.send(lines_[2]));
        ASSERT_EQ(child.readLine(), reference_[1]) << child.errors();
        ASSERT_TRUE(child.send(c.row));
        EXPECT_EQ(child.rest(), "");
        EXPECT_EQ(child.wait(), 2);
        EXPECT_TRUE(endsWith(child.errors(), "rater: standard input: " + c.message +
                                                 "; stopped after 2 calls; " + resumeHint(db, run)))
            << child.errors();
        EXPECT_EQ(status(db, run), "? 2 0 stopped");
    }
}

// SIGINT while rater waits for its next call ends the run with the resume
// hint; given a changed call, the run refuses it and rates nothing; given the
// same calls, it rates only those without their row and writes the whole run.
TEST_F(RunStream, InterruptedWhileWaitingTheRunResumesWithTheSameCallsOnly) {
    const std::string db = demoDatabase("stream.db");
    {
        CoRater child(runArgs(db, "co"), dir_ / "err.txt");
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.send(lines_[0]));
        for (size_t i = 1; i <= 5; ++i) {
            ASSERT_TRUE(child.send(lines_[i]));
            ASSERT_EQ(child.readLine(), reference_[i - 1]) << child.errors();
        }
        kill(child.pid(), SIGINT);
        EXPECT_EQ(child.rest(), "");
        EXPECT_EQ(child.wait(), 130);
        EXPECT_TRUE(endsWith(child.errors(), "\nrater: interrupted after 5 calls; " + resumeHint(db, "co")))
            << child.errors();
    }
    EXPECT_EQ(status(db, "co"), "? 5 0 stopped");

    std::vector<std::string> changed = lines_;
    changed[3].replace(changed[3].find("2023-11-01"), 10, "2023-11-02");
    Outcome o = withInput(runArgs(db, "co"), joined(changed, 0, changed.size()));
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, joined(reference_, 0, 2));
    EXPECT_TRUE(
        endsWith(o.err,
                 "rater: standard input: line 4: call 3 is not the call that run co rated as call 3 (give "
                 "the run the same calls again); stopped after 2 calls; " +
                     resumeHint(db, "co")))
        << o.err;
    EXPECT_EQ(status(db, "co"), "? 5 0 stopped");

    o = withInput(runArgs(db, "co"), joined(lines_, 0, lines_.size()));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, joined(reference_, 0, 13));
    EXPECT_EQ(
        o.err.rfind("rater: run co resumed: 5 calls rated before; the calls of standard input as they come\n",
                    0),
        0u)
        << o.err;
    EXPECT_EQ(status(db, "co"), "13 13 0 finished");
    // No call rated twice: the balances and usage of one uninterrupted run.
    EXPECT_EQ(rating::testing::billingRows(db), referenceRows_);
}

}  // namespace
}  // namespace rating::cli
