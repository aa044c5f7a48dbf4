// Tests of the rater commands, driven in-process (raterMain) on real SQLite
// databases made by `rater init`: usage errors and exit codes, init, and runs
// of the demo catalogue (both output formats, --jobs, --dry-run, --output).
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

// --- Usage errors, help and version -------------------------------------------

TEST_F(RaterTest, UsageErrorsExitWithCode2AndSayWhy) {
    // The settings path is checked for existence while the arguments are parsed, so a real file is
    // needed to get past that check to the error each case is about. It can be empty because
    // parsing fails before it is read.
    writeFile(dir_ / "s.ini", "");
    const std::string s = (dir_ / "s.ini").string();
    // Here err is only the first line of the message; the hint about --help is added in the loop.
    // x.db and x.csv need not exist, since each case ends before they are opened.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"no command", {}, "rater: A subcommand is required\n"},
        {"run without --db", {"run", "--settings", s, "x.csv"}, "rater: --db is required\n"},
        {"run without --settings", {"run", "--db", "x.db", "x.csv"}, "rater: --settings is required\n"},
        {"run without calls", {"run", "--db", "x.db", "--settings", s}, "rater: calls is required\n"},
        {"settings file missing",
         {"run", "--db", "x.db", "--settings", s + ".none", "x.csv"},
         "rater: --settings: File does not exist: " + s + ".none\n"},
        {"unknown format",
         {"run", "--db", "x.db", "--settings", s, "--format", "xml", "x.csv"},
         "rater: --format: xml not in {jsonl,records,table,csv}\n"},
        {"unknown summary",
         {"run", "--db", "x.db", "--settings", s, "--summary-by", "customer,currency", "x.csv"},
         "rater: --summary-by: currency not in {customer,account,service-type}\n"},
        {"unknown progress",
         {"run", "--db", "x.db", "--settings", s, "--progress", "dots", "x.csv"},
         "rater: --progress: dots not in {auto,bar,lines,none}\n"},
        {"no workers",
         {"run", "--db", "x.db", "--settings", s, "--jobs", "0", "x.csv"},
         "rater: --jobs: Value 0 not in range 1 to 256\n"},
        {"init without --db", {"init"}, "rater: --db is required\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = rater(c.args);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, c.err + "Run with --help for more information.\n");
        EXPECT_EQ(o.out, "");
    }
}

// rfind with position 0 tests for a prefix. The list of commands is pinned only at its start, so
// adding a command does not break this test.
TEST_F(RaterTest, UnknownCommandIsAUsageError) {
    const Outcome o = rater({"rate", "--db", "x.db"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err.rfind("rater: unknown command \"rate\" (commands: init, ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("run"), std::string::npos) << o.err;
}

// Help that was asked for goes to standard output with code 0, while a usage error goes to
// standard error with code 2.
TEST_F(RaterTest, HelpAndVersionExitWith0) {
    Outcome o = rater({"--help"});
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("Usage: rater [OPTIONS] SUBCOMMAND"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("init"), std::string::npos);
    EXPECT_NE(o.out.find("run"), std::string::npos);

    o = rater({"run", "--help"});
    EXPECT_EQ(o.code, 0);
    // Not all of these are options: the last three are pieces of the help text, for the calls
    // argument, an output field and the section on exit codes.
    for (const char* option : {"--db", "--settings", "--user", "--jobs", "--format", "--output", "--dry-run",
                               "CALLS.csv|-", "unused_free_days", "Exit codes"})
        EXPECT_NE(o.out.find(option), std::string::npos) << option;

    o = rater({"init", "--help"});
    EXPECT_EQ(o.code, 0);
    for (const char* option : {"--db", "--demo", "--force"})
        EXPECT_NE(o.out.find(option), std::string::npos) << option;

    // Only the word before the version number is compared, so a new version needs no change here.
    o = rater({"--version"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out.rfind("rater ", 0), 0u) << o.out;
}

// --- init ------------------------------------------------------------------------

TEST_F(RaterTest, InitCreatesEveryTableOfTheSchema) {
    // Run without --demo, so the tables must exist but stay empty, as the count of rate items at
    // the end shows.
    const Outcome o = rater({"init", "--db", url("new.db")});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "rater: created 15 tables and the run ledger\n");
    // The names are sorted in the query, which makes the result independent of the order in which
    // init creates the tables. A table added to the schema changes both this list and the count of
    // 15 above.
    const std::string tables = sql(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'tbl%' ORDER BY name", "new.db");
    EXPECT_EQ(
        tables,
        "tblAccount\ntblCurrency\ntblPromotionServiceTypeMap\ntblRate\ntblRateItem\ntblRateMap\ntblService\n"
        "tblServiceInfo\ntblServiceInfoResponse\ntblServicePeriod\ntblServiceType\ntblUnitType\n"
        "tblUsageBalance\ntblUsageBalanceHistory\ntblUseSummary\n");
    // Beside them, rater's own run ledger.
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'rater%' ORDER BY name",
                  "new.db"),
              "rater_call\nrater_ledger\nrater_run\nrater_shard\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblRateItem", "new.db"), "0\n");
}

TEST_F(RaterTest, InitRefusesADatabaseThatHasTheTablesUnlessForced) {
    ASSERT_EQ(rater({"init", "--db", url()}).code, 0);
    // A row the demo catalogue does not contain serves as a marker: it tells a database left alone
    // from one that was recreated.
    sql("INSERT INTO tblCurrency (CurrencyCode) VALUES ('XTS')");

    // --demo is given as well, to show that the refusal comes before any loading. Had the demo
    // been loaded, EUR and USD would stand beside XTS.
    Outcome o = rater({"init", "--db", url(), "--demo"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(
        o.err,
        "rater: the database already has 15 tables of the schema (tblAccount, ...); nothing was changed. "
        "Use --force to drop and recreate them.\n");
    EXPECT_EQ(sql("SELECT CurrencyCode FROM tblCurrency"), "XTS\n");

    // With --force the marker row is gone and only the demo's currencies are left, so the old
    // tables were dropped and not merely added to. The number of statements in the message follows
    // the demo catalogue and changes with it.
    o = rater({"init", "--db", url(), "--demo", "--force"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out,
              "rater: created 15 tables (dropped and recreated) and the run ledger, and loaded the demo "
              "catalogue (24 "
              "statements)\n");
    EXPECT_EQ(sql("SELECT CurrencyCode FROM tblCurrency ORDER BY CurrencyCode"), "EUR\nUSD\n");
}

// The sqlite3 shell creates the database file here. The table has none of the schema's columns, so
// it is the name alone that makes init refuse. With a single table the message uses the singular,
// "1 table" and "it", and has no "..." after the name.
TEST_F(RaterTest, InitCountsASingleExistingTable) {
    sql("CREATE TABLE tblRate (x INTEGER)");
    const Outcome o = rater({"init", "--db", url()});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err,
              "rater: the database already has 1 table of the schema (tblRate); nothing was changed. "
              "Use --force to drop and recreate it.\n");
}

TEST_F(RaterTest, InitThatFailsChangesNothing) {
    // A table of the schema's name that is not one of ours blocks the forced
    // drop-and-create part way: a view cannot be dropped as a table.
    sql("CREATE TABLE other (x INTEGER); CREATE VIEW tblUseSummary AS SELECT 1 AS x");
    // The dump holds the schema as well as the rows, so a table left behind by the failed attempt
    // would show in the comparison, as would the loss of the unrelated table.
    const std::string before = dump();
    const Outcome o = rater({"init", "--db", url(), "--force"});
    EXPECT_EQ(o.code, 2);
    // Only the start of the message is fixed; what follows is the reason for the failure.
    EXPECT_EQ(o.err.rfind("rater: init failed, nothing was changed: ", 0), 0u) << o.err;
    EXPECT_EQ(dump(), before);
}

TEST_F(RaterTest, InitReportsADatabaseThatCannotBeOpened) {
    // SQLite creates a missing database file but not missing folders, so this path fails to open
    // whatever rights the user has. The local name hides the fixture's url().
    const std::string url = "sqlite:" + (dir_ / "no/such/folder/x.db").string();
    const Outcome o = rater({"init", "--db", url});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: cannot open the database " + url + ": unable to open database file\n");
}

TEST_F(RaterTest, InitDemoFillsTheCatalogue) {
    demoDatabase();
    // These counts belong to the demo catalogue and have to be changed along with it.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblRateItem"), "13\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblService"), "8\n");
    // The value has a semicolon inside it. Comparing it whole shows that loading did not cut it
    // there, as a careless split into SQL statements would.
    EXPECT_EQ(sql("SELECT DisplayFormat FROM tblCurrency WHERE CurrencyCode = 'USD'"),
              "$#,##0.00;($#,##0.00)\n");
}

// --- run: input that stops the run --------------------------------------------

TEST_F(RaterTest, BadCallsStopTheRunBeforeAnyCallIsRated) {
    const std::string db = demoDatabase();
    // The first row would post a balance; the third does not read.
    const std::string header = readFile(calls_).substr(0, readFile(calls_).find('\n') + 1);
    // Its rate_item_type is 1, a balance posting, so rating this row would write to the database.
    // The last row of the file differs from it only in the prepaid column, "perhaps" instead of
    // true.
    const std::string balanceRow =
        "1001,USD,2002,555-0101,VOICE,MONTHLY,,,2023-11-01,2024-03-31,31,2024-03-01,2024-03-31,31,1,true,"
        "false,0\n";
    writeFile(dir_ / "bad.csv",
              header + balanceRow + balanceRow +
                  "1001,USD,2002,555-0101,VOICE,MONTHLY,,,2023-11-01,2024-03-31,31,2024-03-01,"
                  "2024-03-31,31,1,perhaps,false,0\n");
    // Taken after init and before the run, and covering each table including the run ledger. If
    // calls were rated as they are read, the two good rows would already have changed it by the
    // time the bad one is met.
    const std::string before = dump();
    const std::string bad = (dir_ / "bad.csv").string();
    const Outcome o = rater({"run", "--db", db, "--settings", settings_, bad});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "rater: " + bad +
                         ": line 4, column prepaid: \"perhaps\" is not a boolean (1, 0, true, false, "
                         "yes or no)\n");
    EXPECT_EQ(dump(), before);
}

TEST_F(RaterTest, RunReportsInputThatCannotBeRead) {
    const std::string db = demoDatabase();
    // The file is never created, and the reason in the message is the system's own text for that
    // error.
    const std::string missing = (dir_ / "missing.csv").string();
    Outcome o = rater({"run", "--db", db, "--settings", settings_, missing});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: cannot read " + missing + ": No such file or directory\n");

    // A dash reads the calls from standard input, and the message then says "standard input" where
    // a path would stand. Columns count from 1, so the unknown name is column 3. The header alone
    // is enough to stop the run.
    o = rater({"run", "--db", db, "--settings", settings_, "-"}, "customer_key,currency,nonsense\n");
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: standard input: line 1, column 3: unknown column \"nonsense\"\n");
}

TEST_F(RaterTest, FailedInitializeExitsWith2AndShowsItsErrorText) {
    // A database without the tables (an empty file): the first loader fails,
    // and rater's own check names the table.
    writeFile(dbPath("empty.db"), "");
    // SQLite takes an empty file as a valid database without tables, so opening it succeeds and
    // the failure comes only when the first table is read.
    const Outcome o = rater({"run", "--db", url("empty.db"), "--settings", settings_, calls_});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    // The text is checked in two parts because what stands between the square brackets is not
    // fixed: first the start up to the opening bracket, then what follows the closing one.
    EXPECT_EQ(o.err.rfind("rater: Initialize failed:\nUnable to load accounts.\n[", 0), 0u) << o.err;
    // Adding 2 skips the bracket and the line feed, so the comparison begins at "rater:" and runs
    // to the end of the message. The suggested command repeats the database URL the user gave.
    EXPECT_EQ(
        o.err.substr(o.err.find("]\nrater: ") + 2),
        "rater: table tblAccount cannot be read: no such table: tblAccount (1) (create the tables with: "
        "rater init --db " +
            url("empty.db") + ")\n");
}

// Each test has its own temporary folder, so no tables exist under this database name and the run
// stops with code 2 before there is anything to write.
TEST_F(RaterTest, NothingIsWrittenToTheOutputFileWhenTheRunCannotStart) {
    const std::string output = (dir_ / "journal.txt").string();
    const Outcome o =
        rater({"run", "--db", url("empty.db"), "--settings", settings_, "--output", output, calls_});
    EXPECT_EQ(o.code, 2);
    EXPECT_FALSE(fs::exists(output));
    // Looking for the name inside the other file names also finds a temporary file named after the
    // output, which the check for the exact path would miss.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find("journal.txt"), std::string::npos) << entry.path();
}

// The calls file is cut just after its first line feed, leaving only the header. That is valid
// input with zero calls, not an error: the code is 0 and the summary is still printed.
TEST_F(RaterTest, EmptyCallsFileRatesNothingAndSucceeds) {
    const std::string db = demoDatabase();
    const Outcome o = rater({"run", "--db", db, "--settings", settings_, "-"},
                            readFile(calls_).substr(0, readFile(calls_).find('\n') + 1));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("  calls          0\n"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace rating::cli
