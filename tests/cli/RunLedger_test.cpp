// `rater run` with its run ledger, driven in-process on the demo: resume and
// idempotency, refusals of a run continued with other input, output written
// again from the ledger in every format, shards, one run at a time, and an
// output that can destroy nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "Checksum.h"
#include "RunCommand.h"
#include "RunOwner.h"
#include "support/DatabaseDecorators.h"
#include "support/RaterFixture.h"

#ifdef RATING_WITH_POSTGRES
#include "support/PostgresTestDatabase.h"
#endif

namespace rating::cli {
namespace {

// Hashes the whole file as one block of bytes, so a changed comment in a settings file gives
// another checksum. The text is in the form the run's refusals print and the ledger's rater_run
// rows hold, so it can be compared with a message or inserted into a row as it stands.
std::string checksumOf(const std::string& path) {
    Sha256 sha;
    sha.add(readFile(path));
    return sha.text();
}

// Lets the ledger rows of calls 1 to `allowed` through and fails those of
// every later call (however often, and in whichever batch, a row is tried).
class FailingLedgerRows : public rating::testing::CountingDatabase {
public:
    FailingLedgerRows(std::shared_ptr<Database> inner, int allowed)
        : CountingDatabase(std::move(inner)), allowed_(allowed) {}

    // The call number is learned from the value bound to the parameter named Call and kept until
    // the next such binding. It must be set by the time the row's Execute reaches before(), which
    // has nothing but the statement's text to go by.
    void SetParameter(int16_t query, const std::string& name, const Value& value) override {
        if (name == "Call") call_ = value.toInt32();
        CountingDatabase::SetParameter(query, name, value);
    }

protected:
    // Throws in place of the insert when the number bound last is above the limit: with 5 allowed,
    // call 5 passes (5 > 5 is false) and call 6 throws. The statement is recognised by its
    // wording, so if the ledger's insert were spelled otherwise no fault would fire and the run
    // would not stop.
    void before(rating::testing::Method m, const std::string& text, const std::string&) override {
        if (m == rating::testing::Method::Execute &&
            text.find("INSERT INTO rater_call") != std::string::npos && call_ > allowed_)
            throw Error(rating::testing::kInjectedErrorNumber, rating::testing::kInjectedErrorText);
    }

private:
    int allowed_;
    // Stays 0 until a call number is bound, which is above no limit of 0 or more, so statements
    // run before the first row are let through.
    int32_t call_ = 0;
};

// The tests compare dumps of a database's tables taken before and after a command, so a refusal
// that wrote anything there shows. The ledger's own rows are counted separately with count(),
// because a dump is also expected to be equal between databases whose runs have different names.
class RunLedgerTest : public RaterTest {
protected:
    // The calls as a file of the test's own folder.
    std::string copyCalls(const std::string& name, const std::string& extraRows = "") {
        writeFile(dir_ / name, readFile(calls_) + extraRows);
        return (dir_ / name).string();
    }
    // The result keeps the line end the query's output has, which is why the expected values read
    // "13\n" and not "13".
    std::string count(const std::string& table, const std::string& db = "demo.db") {
        return sql("SELECT COUNT(*) FROM " + table, db);
    }
};

// A finished run continued with --run rates nothing and writes its complete
// output again, as `rater output` does, in the format and to the output
// given, and exits as the run ended.
TEST_F(RunLedgerTest, AFinishedRunContinuedPrintsItsCompleteOutputAndEndsAsItDid) {
    const std::string db = demoDatabase();
    const Outcome first = runDemo(db, {"--run", "march", "--format", "records"});
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, expectedRecords());
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix. The rest of the summary is left out of the comparison.
    EXPECT_EQ(first.err.rfind("rater: run march: 13 calls\n", 0), 0u) << first.err;
    const std::string tables = tablesDump();

    const Outcome again = runDemo(db, {"--run", "march", "--format", "records"});
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out, expectedRecords());
    // The command suggested repeats the format that was asked for, so that pasting it gives the
    // same output. The summary's heading comes straight after this line, with nothing between
    // them.
    const std::string finished =
        "rater: run march is finished: nothing to rate (13 calls, 0 failed); its output: rater "
        "output --run march --db " +
        db + " --format records\nrater summary\n";
    EXPECT_EQ(again.err.rfind(finished, 0), 0u) << again.err;
    EXPECT_TRUE(tablesDump() == tables);
    EXPECT_EQ(count("rater_call"), "13\n");

    // Another format, to a file; the real binary, its exit code and streams.
    const std::string output = (dir_ / "again.jsonl").string();
    const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
    // The command goes through a shell, so every path is quoted with shellWord. The value returned
    // is a wait status and not an exit code: it has to be taken apart with WIFEXITED and
    // WEXITSTATUS.
    const int status =
        std::system((shellWord(RATER_PATH) + " run --run march --db " + shellWord(db) + " --settings " +
                     shellWord(settings_) + " --output " + shellWord(output) + " " + shellWord(calls_) +
                     " >" + shellWord(out.string()) + " 2>" + shellWord(err.string()))
                        .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(err);
    EXPECT_EQ(readFile(out), "");
    const Outcome stored = rater({"output", "--db", db, "--run", "march"});
    ASSERT_EQ(stored.code, 0) << stored.err;
    EXPECT_EQ(lineCount(stored.out), 13);
    EXPECT_TRUE(readFile(output) == stored.out);
    EXPECT_EQ(readFile(err).rfind("rater: run march is finished: nothing to rate (13 calls, 0 failed)", 0),
              0u)
        << readFile(err);
    EXPECT_TRUE(tablesDump() == tables);

    // A run whose calls failed ends with 1 again; a finished shard prints its own calls.
    const std::string failing = copyCalls(
        "failing.csv",
        "1001,GBP,2001,ADA-FIBRE,BROADBAND,MONTHLY,,,2023-11-01,2024-04-30,30,2024-04-01,2024-04-30,30,3,"
        "true,false,0\n");
    // Both cases use this one database, one after the other: the ledger holds the runs failing and
    // shards side by side, and each is continued by its own name.
    const std::string other = demoDatabase("failing.db");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"a run with a failed call",
         {"run", "--db", other, "--settings", settings_, "--run", "failing", "--format", "csv", failing},
         1},
        {"a finished shard",
         {"run", "--db", other, "--settings", settings_, "--run", "shards", "--shard", "2/3", "--new-run",
          calls_},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = rater(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        const std::string dumped = tablesDump("failing.db");
        // The very same arguments are given again, --new-run included in the second case. Since
        // --run names a run the ledger already has, that run is continued and neither refused nor
        // started anew.
        const Outcome rerun = rater(c.args);
        EXPECT_EQ(rerun.code, c.code) << rerun.err;
        EXPECT_NE(rerun.err.find(" is finished: nothing to rate"), std::string::npos) << rerun.err;
        // Guards the comparison below: two empty outputs would be equal too and prove nothing.
        EXPECT_GT(lineCount(run.out), 1);
        EXPECT_EQ(rerun.out, run.out);
        EXPECT_TRUE(tablesDump("failing.db") == dumped);
    }
}

// The same calls and settings as a run the ledger holds, finished or not,
// are refused naming that run and the commands that continue it or print its
// output; --new-run rates them again as a new run. A dry run, standard input
// and other settings are no repeat.
TEST_F(RunLedgerTest, ARunRepeatingAnotherIsRefusedUnlessANewRunIsAsked) {
    // A run not finished: one shard of three rated.
    const std::string part = demoDatabase("part.db");
    // Rating one shard of three leaves the run unfinished, which gives the refusal its other
    // wording: "not finished" in place of a finishing time.
    ASSERT_EQ(runDemo(part, {"--run", "part", "--shard", "1/3"}).code, 0);
    Outcome o = runDemo(part);
    EXPECT_EQ(o.code, 2);
    // The first 19 characters are a time such as "2024-04-01 12:00:00"; the cut drops the line
    // end. The refused command had no --shard, yet the one suggested has: it is put together from
    // what the ledger knows of the run.
    EXPECT_EQ(o.err, "rater: these calls and settings are those of run part (started " +
                         sql("SELECT started FROM rater_run", "part.db").substr(0, 19) +
                         " UTC, not finished): continue it with: rater run --run part --db " + part +
                         " --settings " + settings_ + " --shard 1/3 " + calls_ +
                         "; print its output with: rater output --run part --db " + part +
                         "; or give --new-run to rate them again as a new run; nothing was rated\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM rater_run", "part.db"), "1\n");

    const std::string db = demoDatabase();
    const Outcome first = runDemo(db);
    ASSERT_EQ(first.code, 0) << first.err;
    const std::string name = sql("SELECT run_name FROM rater_run");
    ASSERT_FALSE(name.empty());
    // The query's output ends with a line end, which must go before the name is put into commands
    // and messages.
    const std::string run = name.substr(0, name.size() - 1);
    // Builds the text as the refusal words it, ending in the finishing time. In SQLite, joining
    // text with NULL gives NULL, so this works for a finished run; for the unfinished one above
    // the start is read alone.
    const std::string times = sql("SELECT started || ' UTC, finished ' || finished FROM rater_run");
    const std::string tables = tablesDump();
    const std::string copied = copyCalls("copied.csv");
    const std::string hint =
        "continue it with: rater run --run " + run + " --db " + db + " --settings " + settings_;
    const std::string tail = "; or give --new-run to rate them again as a new run; nothing was rated\n";
    // The suggested command takes the calls path and the format from the command just refused, but
    // not --user bob or --strict: the run was started without them, and continuing it with either
    // would be refused as a run started with other options.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string commands;  // what follows "continue it with: rater run --run NAME --db DB --settings S"
    } cases[] = {
        {"the same command",
         {calls_},
         " " + calls_ + "; print its output with: rater output --run " + run + " --db " + db},
        {"the same calls under another name",
         {copied},
         " " + copied + "; print its output with: rater output --run " + run + " --db " + db},
        {"another run name",
         {"--run", "again", calls_},
         " " + calls_ + "; print its output with: rater output --run " + run + " --db " + db},
        {"another user and --strict, another format",
         {"--user", "bob", "--strict", "--format", "records", calls_},
         " --format records " + calls_ + "; print its output with: rater output --run " + run + " --db " +
             db + " --format records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"run", "--db", db, "--settings", settings_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        o = rater(args);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "rater: these calls and settings are those of run " + run + " (started " +
                             times.substr(0, times.size() - 1) + " UTC): " + hint + c.commands + tail);
        EXPECT_TRUE(tablesDump() == tables);
        EXPECT_EQ(count("rater_call"), "13\n");
        EXPECT_EQ(count("rater_run"), "1\n");
    }

    // The command given continues the run: it prints the run's output.
    o = runDemo(db, {"--run", run});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, first.out);

    // No repeat: a dry run, standard input, other settings; and the repeat asked for.
    writeFile(dir_ / "other.ini", readFile(settings_) + "; another comment\n");
    // The added line is a mere comment and changes no setting. It still makes the file another
    // one, because settings are told apart by the checksum of their bytes.
    const std::string otherSettings = (dir_ / "other.ini").string();
    o = runDemo(db, {"--dry-run"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(tablesDump() == tables);
    // The "-" reads the calls from standard input, which the second argument supplies. The calls
    // are the same bytes as the file's, so it is the way they arrive that keeps this from counting
    // as a repeat.
    o = rater({"run", "--db", db, "--settings", settings_, "--run", "piped", "-"}, readFile(calls_));
    EXPECT_EQ(o.code, 0) << o.err;
    o = rater({"run", "--db", db, "--settings", otherSettings, "--run", "other", calls_});
    EXPECT_EQ(o.code, 0) << o.err;
    o = runDemo(db, {"--new-run"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, first.out);
    EXPECT_EQ(o.err.find("rater: run " + run + ":"), std::string::npos) << o.err;
    // Four runs are kept: the first, piped, other and the one made with --new-run. The dry run
    // left no row, and the continued run added none. Each of the four has 13 calls, hence 52 rows
    // below.
    EXPECT_EQ(count("rater_run"), "4\n");
    EXPECT_EQ(count("rater_call"), "52\n");
}

#ifdef RATING_WITH_POSTGRES
// On PostgreSQL too: the same command given twice is refused naming the
// first run, which it continues when named; --new-run rates the calls again.
TEST_F(RunLedgerTest, OnPostgresARepeatIsRefusedAndAFinishedRunPrintsItsOutput) {
    if (rating::testing::postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    rating::testing::PostgresTestSchema schema(false);
    const std::string db = schema.url();
    // The tables and demo data are made by the command itself, in the schema opened for this test,
    // since the fixture's demo databases are SQLite files.
    ASSERT_EQ(rater({"init", "--db", db, "--demo"}).code, 0);
    const Outcome first = runDemo(db, {"--format", "records", "--jobs", "2"});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, expectedRecords());
    const std::string head = "rater: run ";
    // Cuts the generated name out of the summary's first line. The search for the colon starts
    // behind the head, because "rater:" has one of its own. For "rater: run abc: 13 calls" the
    // head is 11 characters and the colon is at 14, so 3 characters are taken: "abc".
    const std::string run = first.err.substr(head.size(), first.err.find(':', head.size()) - head.size());

    Outcome o = runDemo(db, {"--format", "records", "--jobs", "2"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("rater: these calls and settings are those of run " + run + " (started ", 0), 0u)
        << o.err;
    EXPECT_NE(o.err.find("): continue it with: rater run --run " + run + " --db "), std::string::npos)
        << o.err;

    o = runDemo(db, {"--run", run, "--format", "records", "--jobs", "2"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, expectedRecords());
    EXPECT_EQ(o.err.rfind(head + run + " is finished: nothing to rate (13 calls, 0 failed)", 0), 0u) << o.err;

    o = runDemo(db, {"--new-run", "--format", "records"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err.find(head + run + ":"), std::string::npos) << o.err;
    const Outcome status = rater({"status", "--db", db});
    // Three lines are a heading and one line for each of the two runs: the refused repeat and the
    // continued run added none.
    EXPECT_EQ(lineCount(status.out), 3) << status.out;
}
#endif

// Calls repeated within one input (the same customer, service, kind and
// period; prepaid counts but for usage charges) are counted and the first few
// named on standard error; --strict refuses a file that has any before a call
// is rated, and stops standard input at the first.
TEST_F(RunLedgerTest, CallsRepeatedWithinOneInputAreWarnedAboutAndStrictRefusesThem) {
    const std::vector<std::string> rows = [&] {
        std::vector<std::string> all;
        std::istringstream lines(readFile(calls_));
        for (std::string line; std::getline(lines, line);) all.push_back(line + "\n");
        return all;  // all[0] is the header; all[n] is line n + 1
    }();
    // Changes the first occurrence in a copy of the row. If the text is not there, find gives npos
    // and replace throws std::out_of_range, so a change of the demo's rows stops the test and
    // cannot quietly turn a case into a plain repeat.
    const auto with = [](std::string row, const std::string& from, const std::string& to) {
        row.replace(row.find(from), from.size(), to);
        return row;
    };
    struct Case {
        const char* name;
        std::string extra;    // rows after the demo's 13
        std::string repeats;  // "" for none
    } cases[] = {
        {"a row given twice", rows[1],
         "1 call repeats an earlier call of the same customer, service, kind and "
         "period: line 15 repeats line 2"},
        {"usage charges in arrears and prepaid", with(rows[4], "4,false,", "4,true,"),
         "1 call repeats an earlier call of the same customer, service, kind and period: line 15 repeats "
         "line 5"},
        {"seven repeats, five named", rows[1] + rows[2] + rows[3] + rows[4] + rows[5] + rows[6] + rows[1],
         "7 calls repeat an earlier call of the same customer, service, kind and period: line 15 repeats "
         "line "
         "2, line 16 repeats line 3, line 17 repeats line 4, line 18 repeats line 5, line 19 repeats line 6, "
         "..."},
        {"prepaid and in arrears of one period", with(rows[1], "3,true,", "3,false,"), ""},
        {"another period",
         with(with(rows[1], "2024-03-01,2024-03-31", "2024-04-01,2024-04-30"), ",31,3,", ",30,3,"), ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(++n);
        const std::string db = demoDatabase(name + ".db");
        const std::string file = copyCalls(name + ".csv", c.extra);
        const std::string tables = tablesDump(name + ".db");
        // The strict run goes first, on a fresh database. Where the file has repeats it must leave
        // the tables alone; where it has none it really rates the calls, and that is why the run
        // after it needs --new-run.
        const Outcome strict = rater({"run", "--db", db, "--settings", settings_, "--strict", file});
        if (!c.repeats.empty()) {
            EXPECT_EQ(strict.code, 2);
            EXPECT_EQ(strict.out, "");
            EXPECT_EQ(strict.err, "rater: " + file + ": " + c.repeats +
                                      "; --strict refuses repeated calls; nothing was rated\n");
            EXPECT_TRUE(tablesDump(name + ".db") == tables);
        } else {
            EXPECT_EQ(strict.err.find("repeat"), std::string::npos) << strict.err;
        }
        const Outcome o = rater({"run", "--db", db, "--settings", settings_, "--new-run", file});
        // Repeats are warned about but still rated, one output line for each call: the case of
        // seven gives 13 + 7 = 20 lines.
        EXPECT_EQ(lineCount(o.out), 13 + lineCount(c.extra));
        // For a file this is the first thing on standard error and says "is rated again", as the
        // file is looked through before rating starts. Standard input is known only as it is read,
        // so there the warning comes last and says "was".
        const std::string warning = "rater: warning: " + file + ": " + c.repeats + " (each is rated again)\n";
        if (c.repeats.empty())
            EXPECT_EQ(o.err.find("repeat"), std::string::npos) << o.err;
        else
            EXPECT_EQ(o.err.rfind(warning, 0), 0u) << o.err;
    }

    // Standard input: the warning after the summary; --strict stops at the repeat.
    const std::string db = demoDatabase();
    const std::string input = readFile(calls_) + rows[1];
    Outcome o = rater({"run", "--db", db, "--settings", settings_, "--run", "piped", "-"}, input);
    EXPECT_EQ(o.code, 0) << o.err;
    const std::string warning =
        "rater: warning: standard input: 1 call repeats an earlier call of the same customer, service, kind "
        "and "
        "period: line 15 repeats line 2 (each was rated again)\n";
    // The sizes are unsigned: were the message shorter than the expected ending, the subtraction
    // below would wrap round and substr would throw. Checking first gives a plain test failure.
    ASSERT_GE(o.err.size(), warning.size());
    EXPECT_EQ(o.err.substr(o.err.size() - warning.size()), warning);
    o = rater({"run", "--db", db, "--settings", settings_, "--run", "strict", "--strict", "-"}, input);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(lineCount(o.out), 13);
    const std::string stop =
        "rater: standard input: line 15 repeats line 2 (the same customer, service, kind and period); "
        "--strict "
        "refuses repeated calls; stopped after 13 calls; resume with: rater run --run strict --db " +
        db + " --settings " + settings_ + " --strict -\n";
    ASSERT_GE(o.err.size(), stop.size());
    EXPECT_EQ(o.err.substr(o.err.size() - stop.size()), stop) << o.err;
}

// One finished run is continued in several ways, each differing from its start in one thing. The
// messages are compared whole, since naming what differs, with both checksums or both sets of
// options, is what is being tested.
TEST_F(RunLedgerTest, ARunContinuedWithOtherInputIsRefusedNamingWhatDiffers) {
    const std::string db = demoDatabase();
    ASSERT_EQ(runDemo(db, {"--run", "march"}).code, 0);
    const std::string tables = tablesDump();
    // One more row is enough to make these other calls: the file's checksum is compared, not
    // whether it still contains the calls rated before.
    const std::string otherCalls = copyCalls("other.csv",
                                             "1001,USD,2001,ADA-FIBRE,BROADBAND,MONTHLY,,,2023-11-01,2024-03-"
                                             "31,31,2024-03-01,2024-03-31,31,3,false,"
                                             "false,0\n");
    writeFile(dir_ / "other.ini", readFile(settings_) + "; one more comment\n");
    const std::string otherSettings = (dir_ / "other.ini").string();
    // The options a run was started with are kept as one text, so the strict case is told the
    // whole of it, "--user rater" against "--user rater --strict", and not just the option added.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"other calls",
         {"run", "--db", db, "--settings", settings_, "--run", "march", otherCalls},
         "rater: run march was started with other calls: " + calls_ + " had " + checksumOf(calls_) + ", " +
             otherCalls + " has " + checksumOf(otherCalls) + "; nothing was rated\n"},
        {"other settings",
         {"run", "--db", db, "--settings", otherSettings, "--run", "march", calls_},
         "rater: run march was started with another settings file: " + settings_ + " had " +
             checksumOf(settings_) + ", " + otherSettings + " has " + checksumOf(otherSettings) +
             "; nothing was rated\n"},
        {"another user",
         {"run", "--db", db, "--settings", settings_, "--run", "march", "--user", "bob", calls_},
         "rater: run march was started with --user rater, not --user bob; nothing was rated\n"},
        {"strict",
         {"run", "--db", db, "--settings", settings_, "--run", "march", "--strict", calls_},
         "rater: run march was started with --user rater, not --user rater --strict; nothing was rated\n"},
        {"shards",
         {"run", "--db", db, "--settings", settings_, "--run", "march", "--shard", "1/2", calls_},
         "rater: run march was started without --shard, so it has no shards; nothing was rated\n"},
        {"a name that is no name",
         {"run", "--db", db, "--settings", settings_, "--run", "march 2", calls_},
         "rater: --run: a run name is 1 to 64 letters, digits, '.', '_' or '-', not starting with '-': "
         "\"march "
         "2\"\n"},
        {"a dry run",
         {"run", "--db", db, "--settings", settings_, "--run", "march", "--dry-run", calls_},
         "rater: --run cannot be used with --dry-run: a dry run keeps nothing to resume\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = rater(c.args);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(tablesDump() == tables);
        EXPECT_EQ(count("rater_call"), "13\n");
    }
}

// The ledger rows of calls 6 on cannot be written: the run stops with the
// first five committed; resumed, it rates the other eight only and ends as an
// uninterrupted run does.
TEST_F(RunLedgerTest, AResumedRunRatesOnlyTheCallsLeftAndWritesTheWholeOutput) {
    const std::string reference = demoDatabase("reference.db");
    const Outcome whole = runDemo(reference);
    ASSERT_EQ(whole.code, 0);

    const std::string db = demoDatabase();
    // runCalls is called directly here because the fault is put in through options.connect, a
    // function that no command line argument could carry.
    RunOptions options;
    options.db = db;
    options.settings = settings_;
    options.calls = calls_;
    options.run = "march";
    int connections = 0;
    // Relies on the ledger's connection being opened first. That one stays plain; the later ones,
    // on which the workers record their calls, get the failing rows.
    options.connect = [&](const std::string& u) -> std::shared_ptr<Database> {
        if (++connections == 1) return openDatabase(u);  // the ledger's connection
        return std::make_shared<FailingLedgerRows>(openDatabase(u), 5);
    };
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(runCalls(options, in, out, err), 75);
    const std::string text = err.str();
    // The count of 5 and the number 6 both follow from the limit given above. The error's number
    // and text in brackets are those thrown by FailingLedgerRows, passed on unchanged.
    const std::string stop =
        "rater: stopped after 5 of 13 calls: cannot record call 6 in the run's ledger: "
        "[-2147467259: Injected failure]; resume with: rater run --run march --db " +
        db + " --settings " + settings_ + " " + calls_ + "\n";
    ASSERT_GE(text.size(), stop.size());
    EXPECT_EQ(text.substr(text.size() - stop.size()), stop) << text;
    std::string firstFive;
    std::istringstream lines(whole.out);
    // Takes the first five lines of the uninterrupted output. On the sixth pass a line has been
    // read, but five are already held, so the loop ends without adding it. The size is tested
    // first, so that a shorter output ends the loop as well.
    for (std::string line;
         firstFive.size() < whole.out.size() && std::getline(lines, line) && lineCount(firstFive) < 5;)
        firstFive += line + "\n";
    // The stopped run wrote the lines of the five recorded calls and nothing of call 6: output
    // must not run ahead of the ledger, or the resumed run would print a call twice or contradict
    // what was printed.
    EXPECT_EQ(out.str(), firstFive);
    EXPECT_EQ(count("rater_call"), "5\n");

    // An empty function takes the faults away. The other options stay as they were, so the second
    // run is the same command without the fault. The input stream can be passed again, as the
    // calls come from a file.
    options.connect = {};
    std::ostringstream resumedOut, resumedErr;
    EXPECT_EQ(runCalls(options, in, resumedOut, resumedErr), 0) << resumedErr.str();
    EXPECT_EQ(resumedErr.str().rfind("rater: run march resumed: 5 of 13 calls rated before\n", 0), 0u)
        << resumedErr.str();
    // The resumed run writes all 13 calls and not just the eight it rated; the first five come
    // back from the ledger.
    EXPECT_EQ(resumedOut.str(), whole.out);
    // No balance or usage may be counted twice or lost over the stop. The reference run has a
    // generated name and this one is march, so what is compared is the billing data and not the
    // run's own identity.
    EXPECT_TRUE(tablesDump() == tablesDump("reference.db"));
    EXPECT_EQ(count("rater_call"), "13\n");
}

// Failed and raising calls, calls that charged nothing, and text that is no
// UTF-8, come back from the ledger exactly as the run wrote them, in every
// format, the summary too.
TEST_F(RunLedgerTest, OutputFromTheLedgerIsByteForByteWhatTheRunWrote) {
    // The byte \xe9 would open a sequence of several bytes in UTF-8, but a comma follows it, so
    // the field is no valid UTF-8. It must reach the ledger and come back unaltered, or the
    // records output could not hold the same byte again.
    const std::string calls = copyCalls(
        "calls.csv",
        "1001,GBP,2001,ADA-FIBRE,BROADBAND,MONTHLY,,,2023-11-01,2024-03-31,31,2024-03-01,2024-03-31,31,3,"
        "true,"
        "false,0\n"
        "1001,USD,2001,CAF\xe9,BROADBAND,MONTHLY,,,2023-11-01,2024-03-31,31,2024-03-01,2024-03-31,31,3,true,"
        "false,0\n");
    std::map<std::string, std::string> written;
    for (const char* format : {"jsonl", "records", "table", "csv"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string(format) + ".db";
        const std::string db = demoDatabase(name);
        sql("UPDATE tblRateItem SET UnitIncrement = 0 WHERE RateID = 'DATA'", name);
        const Outcome run = rater({"run", "--db", db, "--settings", settings_, "--run", "march", "--format",
                                   format, "--summary-by", "service-type", calls});
        // The run ends with 1 because calls in it failed. Printing the same run below ends with 0:
        // rater output reports whether it could write the output, not how the run went.
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.out.find("CAF"), std::string::npos);
        const Outcome again = rater(
            {"output", "--db", db, "--run", "march", "--format", format, "--summary-by", "service-type"});
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(again.out, run.out);
        // The failures (records format: on standard error) and the summary but its time.
        const auto failures = [](const std::string& err) {
            std::string kept;
            std::istringstream lines(err);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("rater: run", 0) != 0 && line.find("time taken") == std::string::npos &&
                    line.find("an earlier call of the same customer") == std::string::npos)
                    kept += line + "\n";
            return kept;
        };
        EXPECT_EQ(failures(again.err), failures(run.err));
        EXPECT_NE(run.err.find("  charged nothing 1\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("rater totals by service type\n  BROADBAND  USD  "), std::string::npos)
            << run.err;
        written[format] = run.out;
    }
    // One ledger gives every format.
    const Outcome records =
        rater({"output", "--db", url("jsonl.db"), "--run", "march", "--format", "records"});
    EXPECT_EQ(records.out, written["records"]);
    EXPECT_NE(written["records"].find("CAF\xe9"), std::string::npos);
}

TEST_F(RunLedgerTest, ShardsRateTheirCustomersAndTheOutputWaitsForEveryShard) {
    const std::string whole = demoDatabase("whole.db");
    const Outcome all = runDemo(whole, {"--run", "whole"});
    ASSERT_EQ(all.code, 0);

    const std::string db = demoDatabase();
    int lines = 0;
    // Shard 3/3 holds customer 1001 (4 calls), 2/3 1003 and 1005, 1/3 1002 and 1004.
    for (const char* shard : {"1/3", "2/3"}) {
        const Outcome o = runDemo(db, {"--run", "march", "--shard", shard});
        EXPECT_EQ(o.code, 0) << o.err;
        lines += lineCount(o.out);
    }
    // Shard 1/3 has 4 calls and 2/3 has 5; the 4 of shard 3/3 are still missing from the 13.
    EXPECT_EQ(lines, 9);
    Outcome output = rater({"output", "--db", db, "--run", "march"});
    EXPECT_EQ(output.code, 2);
    EXPECT_EQ(output.err, "rater: run march is not finished: shard 3/3 (not started); nothing was written\n");
    const Outcome status = rater({"status", "--db", db, "--run", "march"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("  calls        13 in 3 shards\n"), std::string::npos) << status.out;
    // The first number is the shard's calls and the last those still to be rated: 4 and 0 for a
    // finished shard, 4 and 4 for one not started. The unstarted shard has its count already, so
    // the calls were divided when the first shard was run.
    EXPECT_TRUE(std::regex_search(status.out, std::regex("\n1/3 +4 +4 +0 +0  finished [-0-9: ]+ UTC\n")))
        << status.out;
    EXPECT_TRUE(std::regex_search(status.out, std::regex("\n3/3 +4 +0 +0 +4  not started\n"))) << status.out;

    const Outcome last = runDemo(db, {"--run", "march", "--shard", "3/3"});
    EXPECT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(last.err.rfind("rater: run march, shard 3/3: 4 calls\n", 0), 0u) << last.err;
    EXPECT_EQ(lineCount(last.out), 4);
    output = rater({"output", "--db", db, "--run", "march"});
    EXPECT_EQ(output.code, 0) << output.err;
    // The shards were rated at different times and hold different customers, yet the joined output
    // has the order of the input, as a run without shards writes it.
    EXPECT_EQ(output.out, all.out);
    EXPECT_TRUE(tablesDump() == tablesDump("whole.db"));
    EXPECT_TRUE(std::regex_search(rater({"status", "--db", db}).out,
                                  std::regex("\nmarch +[-0-9: ]+ +13 +13 +0  finished\n")));
}

TEST_F(RunLedgerTest, AnotherRunIsRefusedWhileOneIsActive) {
    const std::string db = demoDatabase();
    // A run of this very process, still under way.
    const std::string owner = claimOwner();
    // The row carries the real checksums and the default options, so that the run can be continued
    // further down without being refused for other input. Its heartbeat is long past and it still
    // counts as active: on the same machine the owner's claim decides, not the age of the
    // heartbeat.
    sql("INSERT INTO rater_run VALUES (100, 'other', '2024-04-01 12:00:00', NULL, 13, 1, '" + calls_ +
        "', '" + checksumOf(calls_) + "', '" + settings_ + "', '" + checksumOf(settings_) +
        "', '--user rater', '0'); INSERT INTO rater_shard VALUES (100, 1, 13, 'running', '" + owner +
        "', '2024-04-01 12:00:00', '2024-04-01 12:00:05', NULL)");
    const std::string tables = tablesDump();
    const std::string by = describeOwner(owner) + ", heartbeat 2024-04-01 12:00:05 UTC";

    // The calls and settings are also those of the run other, but the message is the one about an
    // active run: that is looked at before a repeat is.
    Outcome o = runDemo(db);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err,
              "rater: run other (started 2024-04-01 12:00:00 UTC) is active on this database (" + by +
                  "); wait for it to finish, or give --concurrent to rate beside it; nothing was rated\n");
    // --concurrent allows rating beside another run, not joining it: two processes on the same
    // shard would rate its calls twice.
    o = runDemo(db, {"--run", "other", "--concurrent"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: run other is being rated by " + by + "; nothing was rated\n");
    EXPECT_TRUE(tablesDump() == tables);

    o = runDemo(db, {"--run", "beside", "--concurrent", "--new-run"});
    EXPECT_EQ(o.code, 0) << o.err;

    // Its process went: the run may be continued at once.
    releaseOwner(owner);
    // The row still says running and names the same owner; the released claim alone makes it free.
    // The summary says "13 calls" and not "resumed", since no call of this run was ever recorded.
    o = runDemo(db, {"--run", "other"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err.rfind("rater: run other: 13 calls\n", 0), 0u) << o.err;

    // A run on another machine counts as active while its heartbeat is fresh.
    sql("INSERT INTO rater_run VALUES (200, 'remote', '2024-04-01 12:00:00', NULL, 13, 1, 'x', 'x', 'x', "
        "'x', "
        "'--user rater', '0'); INSERT INTO rater_shard VALUES (200, 1, 13, 'running', 'elsewhere 1 1 t', "
        "NULL, "
        "strftime('%Y-%m-%d %H:%M:%S', 'now'), NULL)");
    o = runDemo(db);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err.rfind("rater: run remote (started 2024-04-01 12:00:00 UTC) is active on this database "
                          "(process 1 on elsewhere, heartbeat ",
                          0),
              0u)
        << o.err;
    // An owner elsewhere cannot be checked from here, so its heartbeat is all there is to go by,
    // and at 31 seconds old it is stale. Both times are in UTC, as SQLite's 'now' is. The run
    // after this needs --new-run because earlier runs in this database had the same calls.
    sql("UPDATE rater_shard SET heartbeat = strftime('%Y-%m-%d %H:%M:%S', 'now', '-31 seconds') WHERE run_id "
        "= 200");
    o = runDemo(db, {"--new-run"});
    EXPECT_EQ(o.code, 0) << o.err;
}

TEST_F(RunLedgerTest, TheLedgerCommandsSayWhatIsWrongWithTheirArguments) {
    const std::string db = demoDatabase();
    const std::string missing = (dir_ / "missing.db").string();
    // Two kinds of error are told apart: arguments that cannot be understood end with the hint
    // about --help, while well-formed ones that find no run or no database do not.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"a shard beyond N",
         {"run", "--db", db, "--settings", settings_, "--shard", "3/2", calls_},
         "rater: --shard: expected K/N with 1 <= K <= N <= 4096\nRun with --help for more information.\n"},
        {"a shard without N",
         {"run", "--db", db, "--settings", settings_, "--shard", "1", calls_},
         "rater: --shard: expected K/N with 1 <= K <= N <= 4096\nRun with --help for more information.\n"},
        {"a lock timeout below 0",
         {"run", "--db", db, "--settings", settings_, "--lock-timeout", "-1", calls_},
         "rater: --lock-timeout: expected a number of seconds from 0 to 1000000\nRun with --help for more "
         "information.\n"},
        {"output without a run",
         {"output", "--db", db},
         "rater: --run is required\nRun with --help for more "
         "information.\n"},
        {"output of no such run",
         {"output", "--db", db, "--run", "march"},
         "rater: the run ledger has no run march\n"},
        {"status of no such run",
         {"status", "--db", db, "--run", "march"},
         "rater: the run ledger has no run march\n"},
        {"status of a database that is not there",
         {"status", "--db", "sqlite:" + missing},
         "rater: database not found; create it with: rater init --db sqlite:" + missing + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = rater(c.args);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
    // Opening an SQLite database can create it, so asking for the status of a mistyped name must
    // not leave an empty file behind that would later pass for a database.
    EXPECT_FALSE(fs::exists(missing));
    // A database without the ledger has no runs to show.
    sql("DROP TABLE rater_call; DROP TABLE rater_shard; DROP TABLE rater_run; DROP TABLE rater_ledger");
    const Outcome o = rater({"status", "--db", db});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: the database has no run ledger: no run was kept in it\n");
}

// --- --output ----------------------------------------------------------------

TEST_F(RunLedgerTest, OutputNamingTheRunsOwnFilesIsRefusedBeforeAnyCall) {
    const std::string db = demoDatabase();
    const std::string calls = copyCalls("calls.csv");
    // Neither link has the text of the path it leads to, so comparing names would miss both. A
    // hard link cannot even be resolved to another path; it takes the identity of the file itself
    // to find it out.
    fs::create_symlink(dbPath(), dir_ / "link.db");
    fs::create_hard_link(calls, dir_ / "hard.csv");
    const std::string file = dbPath();
    // The message repeats the output as it was given and then names the file it stands for by that
    // file's own path: the link to the database is reported with the database's path. The
    // write-ahead log is refused by its name, whether or not it exists yet.
    struct Case {
        const char* name;
        std::string output;
        std::string what;
    } cases[] = {
        {"the database", file, "the database (" + file + ")"},
        {"a link to the database", (dir_ / "link.db").string(), "the database (" + file + ")"},
        {"the write-ahead log to be", file + "-wal", "the database's write-ahead log (" + file + "-wal)"},
        {"the calls file", calls, "the calls file (" + calls + ")"},
        {"a hard link to the calls file", (dir_ / "hard.csv").string(), "the calls file (" + calls + ")"},
        {"the settings file", settings_, "the settings file (" + settings_ + ")"},
    };
    // The contents are read before the first attempt and compared after each one, so a file that
    // was opened and cut short before the refusal would show.
    const std::string before = readFile(file), callsBefore = readFile(calls),
                      settingsBefore = readFile(settings_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = rater({"run", "--db", db, "--settings", settings_, "--output", c.output, calls});
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, "rater: --output " + c.output + " is " + c.what + "; nothing was rated\n");
        EXPECT_TRUE(readFile(file) == before);
        EXPECT_EQ(readFile(calls), callsBefore);
        EXPECT_EQ(readFile(settings_), settingsBefore);
        // Concerns the write-ahead log case alone: the refused output must not have been written
        // under that name. In the other cases the last comparison is false and the check passes.
        EXPECT_FALSE(fs::exists(file + "-wal") && fs::file_size(file + "-wal") > 0 &&
                     c.output == file + "-wal");
    }
    EXPECT_EQ(count("rater_call"), "0\n");
    // The run is looked up before the output is dealt with, so an unknown run is what gets
    // reported even when the output names the database.
    const Outcome o = rater({"output", "--db", db, "--run", "x", "--output", file});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: the run ledger has no run x\n");
}

// As root, a device node made in the test's folder (never the real /dev).
TEST_F(RunLedgerTest, OutputToADeviceOrAPipeIsWrittenDirectlyAndNeverReplaced) {
    const std::string db = demoDatabase();
    const std::string null = (dir_ / "null").string();
    // Making a device node takes privileges, so the call fails for an ordinary user and that part
    // is passed over; the pipe below is tested either way.
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const Outcome o = runDemo(db, {"--output", null});
        EXPECT_EQ(o.code, 0) << o.err;
        struct stat st {};
        ASSERT_EQ(stat(null.c_str(), &st), 0);
        // An output put in place by renaming a finished file over it would leave a regular file
        // here. The node must still be a character device with the same device number.
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
    } else {
        std::cout << "not root: the device node case is skipped\n";
    }
    const std::string pipe = (dir_ / "pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string received;
    // Opening a pipe waits for the other end: without a reader in a thread of its own, started
    // first, the run in this thread would wait for good. The read loop ends when read gives 0,
    // once the run has closed its end.
    std::thread reader([&] {
        const int fd = ::open(pipe.c_str(), O_RDONLY);
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
        ::close(fd);
    });
    // --new-run is needed where the device case above was carried out, as it rated these same
    // calls in this database; where it was skipped the option does no harm.
    const Outcome o = runDemo(db, {"--format", "records", "--output", pipe, "--new-run"});
    // The thread appends to received, so it has to be finished before the text is looked at.
    reader.join();
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(received, expectedRecords());
    struct stat st {};
    ASSERT_EQ(stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(RunLedgerTest, AnOutputFileReplacedKeepsItsModeAndOwner) {
    const std::string db = demoDatabase();
    const std::string output = (dir_ / "journal.txt").string();
    writeFile(output, "the journal of another run\n");
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);
    // Giving a file to another user takes root, so the owner is set and checked for root alone,
    // while the mode is tested for everyone. The numbers are plain ids and need no account to
    // exist.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(output.c_str(), 4242, 4343), 0);
    }
    const Outcome o = runDemo(db, {"--format", "records", "--output", output});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(readFile(output), expectedRecords());
    struct stat st {};
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions with the set-id and sticky
    // bits. A newly created file would get its mode from the process's defaults, so 0640 has to be
    // carried over from the file replaced.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4242u);
        EXPECT_EQ(st.st_gid, 4343u);
    }
    // Whatever was written beside the output while the run went on must be gone at its end: no
    // name in the folder may contain ".tmp".
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace rating::cli
