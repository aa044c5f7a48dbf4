// End-to-end tests of `rater run` on the demo catalogue: the journal it
// prints, the database writes it makes, and that --jobs, --dry-run, --output
// and standard input change none of the journal.
#include <sqlite3.h>
#include <sys/wait.h>

#include <regex>

#include "RunCommand.h"
#include "db/SqliteDatabase.h"
#include "support/DatabaseDecorators.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

TEST_F(RaterTest, DemoPrintsTheJournalOfEveryKindOfCharge) {
    const std::string db = demoDatabase();
    const Outcome o = runDemo(db, {"--format", "records"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, expectedRecords());
    const std::string kinds = entryKinds(o.out);
    for (char kind : std::string("OPFU")) EXPECT_NE(kinds.find(kind), std::string::npos) << kind;
    const size_t summary = o.err.find("rater summary\n");
    EXPECT_EQ(o.err.rfind("rater: run calls-", 0), 0u) << o.err;  // the run's name, made from the file's
    EXPECT_EQ(o.err.substr(summary, o.err.find("  time taken") - summary),
              "rater summary\n"
              "  calls           13\n"
              "  failed calls    0\n"
              "  charged nothing 1\n"
              "  entries         12\n"
              "  items           17\n"
              "  total EUR       25.00\n"
              "  total USD       310.06\n");
    // Brook's free first period: no rate item applies to it, which the run says.
    EXPECT_EQ(
        o.err.substr(o.err.find("\nrater: warning: ") + 1),
        "rater: warning: 1 call that charged nothing: no rate item applied to it (--strict fails "
        "such calls)\n"
        "  call 6 (line 7): the 3 periodic charge items of rate \"FIBRE\" (prepaid) do not apply to the "
        "period 2024-03-18 to 2024-03-31 (period 1 of the service): item 2 periods 2 to 9999 every 1; "
        "item 3 quantity minimum 1 of \"IPADDR\"; item 4 quantity minimum 4 of \"IPADDR\"\n");
}

TEST_F(RaterTest, DemoPostsTheBalanceAndFlagsTheChargedUsage) {
    const std::string db = demoDatabase();
    ASSERT_EQ(runDemo(db).code, 0);
    EXPECT_EQ(sql("SELECT CustomerKey, BalanceType, PostDate, CurrencyAmount, UnitAmount FROM "
                  "tblUsageBalanceHistory"),
              "1001|MINUTES|2024-03-31|5|100.0\n");
    EXPECT_EQ(sql("SELECT CurrentBalance FROM tblUsageBalance WHERE CustomerKey = 1001"), "135.0\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblUseSummary WHERE ChargeStatus = '1'"), "9\n");
}

TEST_F(RaterTest, DemoJsonlHasOneLinePerCallWithTheFreeDaysHandedBack) {
    const std::string db = demoDatabase();
    const Outcome o = runDemo(db);
    EXPECT_EQ(o.code, 0) << o.err;
    std::istringstream lines(o.out);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line)) got.push_back(line);
    ASSERT_EQ(got.size(), 13u);
    // Call 2 posts the minute bundle: no records. Call 6 is Brook's free first
    // period. Each line ends with the call's input line, keys and kind.
    EXPECT_EQ(got[1], R"({"call": 2, "ok": true, "error": "", "raised": false, "unused_free_days": 0, )"
                      R"("records": [], "line": 3, "customer_key": 1001, "service_key": 2002, )"
                      R"("rate_item_type": "1"})");
    EXPECT_EQ(got[5], R"({"call": 6, "ok": true, "error": "", "raised": false, "unused_free_days": 17, )"
                      R"("records": [], "line": 7, "customer_key": 1002, "service_key": 2003, )"
                      R"("rate_item_type": "3"})");
    EXPECT_EQ(
        got[8],
        R"({"call": 9, "ok": true, "error": "", "raised": false, "unused_free_days": 0, "records": [)"
        R"("03/31/2024\t\t\t03/01/2024\t\t\t03/31/2024\t\t\t1003\t\t\t2005\t\t\tS\t\t\tP\t\t\tMobile line 555-0303 )"
        R"(03/01-03/31/2024\t\t\t0\t\t\t12\t\t\t1", "03/31/2024\t\t\t4200\t\t\tMobile line $12.00\t\t\t12"], )"
        R"("line": 10, "customer_key": 1003, "service_key": 2005, "rate_item_type": "3"})");
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].rfind("{\"call\": " + std::to_string(i + 1) + ", \"ok\": true, ", 0), 0u) << got[i];
}

TEST_F(RaterTest, FourWorkersPrintExactlyWhatOneWorkerPrints) {
    for (const char* format : {"jsonl", "records"}) {
        SCOPED_TRACE(format);
        const std::string one = demoDatabase(std::string("one-") + format + ".db");
        const std::string four = demoDatabase(std::string("four-") + format + ".db");
        const Outcome a = runDemo(one, {"--format", format, "--jobs", "1"});
        const Outcome b = runDemo(four, {"--format", format, "--jobs", "4"});
        EXPECT_EQ(a.code, 0) << a.err;
        EXPECT_EQ(b.code, 0) << b.err;
        EXPECT_FALSE(a.out.empty());
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(tablesDump(std::string("one-") + format + ".db"),
                  tablesDump(std::string("four-") + format + ".db"));
    }
}

TEST_F(RaterTest, ManyWorkersOnManyCallsKeepTheInputOrder) {
    // The demo's calls twenty times over: later copies find the usage already
    // flagged but (UseChargeStatus=0) rate the period's usage all the same.
    const std::string calls = readFile(calls_);
    const size_t headerEnd = calls.find('\n') + 1;
    std::string many = calls.substr(0, headerEnd);
    for (int i = 0; i < 20; ++i) many += calls.substr(headerEnd);
    writeFile(dir_ / "many.csv", many);
    const std::string one = demoDatabase("one.db"), eight = demoDatabase("eight.db");
    const std::string file = (dir_ / "many.csv").string();
    const Outcome a = rater({"run", "--db", one, "--settings", settings_, "--jobs", "1", file});
    const Outcome b = rater({"run", "--db", eight, "--settings", settings_, "--jobs", "8", file});
    EXPECT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(lineCount(a.out), 260);
    EXPECT_EQ(a.out, b.out);
}

// One worker commits its calls in batches: when a batch's commit fails, none
// of its calls is kept or written, the run stops (exit code 75) saying how to
// resume, and the resumed run rates every call.
TEST_F(RaterTest, AFailedBatchCommitKeepsNoneOfItsCallsAndTheRunResumes) {
    const std::string db = demoDatabase();
    const std::string before = tablesDump();
    RunOptions options;
    options.db = db;
    options.settings = settings_;
    options.calls = calls_;
    options.run = "march";
    options.format = OutputFormat::Records;
    options.formatName = "records";
    // The worker's connection (opened after the ledger's) refuses every commit.
    int connections = 0;
    options.connect = [&](const std::string& u) {
        auto opened = openDatabase(u);
        if (++connections > 1)
            sqlite3_commit_hook(
                dynamic_cast<SqliteDatabase&>(*opened).handle(), [](void*) { return 1; }, nullptr);
        return opened;
    };
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(runCalls(options, in, out, err), 75);
    EXPECT_TRUE(tablesDump() == before);
    EXPECT_EQ(out.str(), "");
    const std::string text = err.str();
    EXPECT_NE(text.find("rater: stopped after 0 of 13 calls: cannot commit calls 1 to "), std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            ": [531: constraint failed]; none of them was kept; resume with: rater run --run march --db " +
            db + " --settings " + settings_ + " --format records " + calls_ + "\n"),
        std::string::npos)
        << text;

    options.connect = {};
    std::ostringstream resumedOut, resumedErr;
    EXPECT_EQ(runCalls(options, in, resumedOut, resumedErr), 0) << resumedErr.str();
    EXPECT_EQ(resumedOut.str(), expectedRecords());
    EXPECT_EQ(resumedErr.str().rfind("rater: run march: 13 calls\n", 0), 0u) << resumedErr.str();
}

// One worker runs its dry-run calls in a batch, several call by call: alike.
TEST_F(RaterTest, DryRunLeavesEveryTableUnchangedAndPrintsTheSameJournal) {
    const std::string dry = demoDatabase("dry.db"), real = demoDatabase("real.db");
    for (const auto& [format, jobs] :
         {std::pair{"records", "1"}, {"jsonl", "1"}, {"records", "3"}, {"jsonl", "3"}}) {
        SCOPED_TRACE(std::string(format) + ", --jobs " + jobs);
        const std::string before = dump("dry.db");
        const Outcome d = runDemo(dry, {"--format", format, "--dry-run", "--jobs", jobs});
        EXPECT_EQ(d.code, 0) << d.err;
        EXPECT_EQ(dump("dry.db"), before);
        EXPECT_EQ(d.err.rfind("rater summary (dry run: every database write was rolled back)\n", 0), 0u)
            << d.err;

        const Outcome r = runDemo(real, {"--format", format, "--new-run"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(d.out, r.out);
    }
    // The real run did write: the dry run had something to roll back.
    EXPECT_NE(dump("real.db"), dump("dry.db"));
}

TEST_F(RaterTest, OutputFileHoldsTheOutputAndNothingGoesToStandardOutput) {
    const std::string db = demoDatabase();
    const std::string output = (dir_ / "journal.txt").string();
    const Outcome o = runDemo(db, {"--format", "records", "--output", output});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(readFile(output), expectedRecords());
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_))
        files += entry.path().filename().string().rfind("journal.txt", 0) == 0;
    EXPECT_EQ(files, 1);  // no temporary file left beside it
}

TEST_F(RaterTest, StandardInputRatesLikeAFile) {
    const std::string db = demoDatabase();
    const Outcome o =
        rater({"run", "--db", db, "--settings", settings_, "--format", "records", "-"}, readFile(calls_));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, expectedRecords());
}

TEST_F(RaterTest, FailedAndRaisingCallsExitWith1AndTheOthersStillRate) {
    const std::string db = demoDatabase();
    // A usage increment of 0 makes the data call divide by zero.
    sql("UPDATE tblRateItem SET UnitIncrement = 0 WHERE RateID = 'DATA'");
    const std::string calls = readFile(calls_);
    writeFile(
        dir_ / "calls.csv",
        calls +
            "1001,GBP,2001,ADA-FIBRE,BROADBAND,MONTHLY,,,2023-11-01,2024-03-31,31,2024-03-01,2024-03-31,31,"
            "3,true,false,0\n");
    const std::string file = (dir_ / "calls.csv").string();

    // A dry run (one worker: its calls in one batch) rates them alike and keeps nothing.
    const std::string before = dump();
    const Outcome dry = rater({"run", "--db", db, "--settings", settings_, "--dry-run", file});
    EXPECT_EQ(dump(), before);

    Outcome o = rater({"run", "--db", db, "--settings", settings_, file});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(dry.code, 1);
    EXPECT_EQ(dry.out, o.out);
    std::istringstream lines(o.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 14u);
    // The error's first line is "Error N: description"; the next names the item and the check.
    EXPECT_EQ(got[9], R"({"call": 10, "ok": false, "error": "Error 11: Division by zero\nwhile rating rate )"
                      R"(item RateItemKey 10 \"Data 5-20 GB\" of rate \"DATA\"; check the catalogue with: )"
                      R"(rater lint --db )" +
                          db +
                          R"(", "raised": true, "unused_free_days": 0, "records": [], "line": 11, )"
                          R"("customer_key": 1003, "service_key": 2006, "rate_item_type": "4"})");
    EXPECT_EQ(got[13], R"({"call": 14, "ok": false, "error": "Currency code 'GBP' not found.\r\n[0: ]", )"
                       R"("raised": false, "unused_free_days": 0, "records": [], "line": 15, )"
                       R"("customer_key": 1001, "service_key": 2001, "rate_item_type": "3"})");
    EXPECT_EQ(got[12].rfind(R"({"call": 13, "ok": true)", 0), 0u);
    EXPECT_NE(o.err.find("  failed calls    2\n"), std::string::npos) << o.err;
    // The raising call's writes were rolled back: the data usage is not flagged.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblUseSummary WHERE UnitType = 'GB' AND ChargeStatus IS NOT NULL"),
              "0\n");

    o = rater({"run", "--db", db, "--settings", settings_, "--format", "records", "--new-run", file});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("rater: call 10 (line 11) raised an error: Error 11: Division by zero\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("rater: call 14 (line 15) failed: Currency code 'GBP' not found.\n    [0: ]\n"),
              std::string::npos)
        << o.err;
}

// The binary itself: standard output holds the journal alone, standard error
// the summary, and the exit code reaches the shell.
TEST_F(RaterTest, BinaryKeepsTheJournalOnStandardOutputAndTheSummaryOnStandardError) {
    const std::string db = demoDatabase();
    const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
    const std::string command = shellWord(RATER_PATH) + " run --db " + shellWord(db) + " --settings " +
                                shellWord(settings_) + " --format records " + shellWord(calls_) + " >" +
                                shellWord(out.string()) + " 2>" + shellWord(err.string());
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(out), expectedRecords());
    EXPECT_EQ(readFile(err).rfind("rater: run calls-", 0), 0u) << readFile(err);
    EXPECT_NE(readFile(err).find("\nrater summary\n"), std::string::npos) << readFile(err);

    const int usage = std::system((shellWord(RATER_PATH) + " run >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(usage));
    EXPECT_EQ(WEXITSTATUS(usage), 2);
}

// The results are in the ledger: output that cannot be written loses nothing,
// and the message gives the command that writes it again.
TEST_F(RaterTest, OutputThatCannotBeWrittenExitsWith3AndTheLedgerHasItAll) {
    const std::string db = demoDatabase();
    const std::vector<std::string> args{"rater",   "run",   "--db",  db,    "--settings",
                                        settings_, "--run", "march", calls_};
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::istringstream in;
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);  // as a full disk would leave it
    EXPECT_EQ(raterMain(static_cast<int>(argv.size()), argv.data(), in, out, err, false), 3);
    const std::string text = err.str();
    const std::string message =
        "rater: cannot write the output: write error; every result is kept in the run's "
        "ledger: rater output --run march --db " +
        db + "\n";
    ASSERT_GE(text.size(), message.size());
    EXPECT_EQ(text.substr(text.size() - message.size()), message) << text;
    const Outcome o = rater({"output", "--run", "march", "--db", db, "--format", "records"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, expectedRecords());

    const std::string missingFolder = (dir_ / "no/such/folder/journal.txt").string();
    const Outcome missing = runDemo(db, {"--output", missingFolder});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "rater: cannot write " + missingFolder + ": No such file or directory\n");
}

// --progress auto: a bar on a terminal (taken off before the summary), lines otherwise.
TEST_F(RaterTest, ProgressBarIsDrawnOnlyOnATerminal) {
    const std::string db = demoDatabase();
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "no terminal");
        RunOptions options;
        options.db = db;
        options.settings = settings_;
        options.calls = calls_;
        options.format = OutputFormat::Records;
        options.dryRun = true;
        options.terminal = terminal;
        options.progressDelay = std::chrono::milliseconds(0);
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(runCalls(options, in, out, err), 0) << err.str();
        EXPECT_EQ(out.str(), expectedRecords());
        const std::string text = err.str();
        const size_t summary = text.find("rater summary");
        ASSERT_NE(summary, std::string::npos) << text;
        if (terminal) {
            // The bar, redrawn in place, then blanks over it, then the summary.
            EXPECT_TRUE(std::regex_match(text.substr(0, summary),
                                         std::regex("(\r  rating \\[[#.]{30}\\] [^\r\n]*)+\r +\r")))
                << text;
            EXPECT_NE(text.find(" of 13 calls ("), std::string::npos) << text;
        } else {
            // Lines come every 10 seconds: none in a short run.
            EXPECT_EQ(summary, 0u) << text;
        }
    }
}

}  // namespace
}  // namespace rating::cli
