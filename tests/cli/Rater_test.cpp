// Tests of the rater commands, driven in-process (raterMain) on real SQLite
// databases made by `rater init`: usage errors and exit codes, init, and runs
// of the demo catalogue (both output formats, --jobs, --dry-run, --output).
#include <sys/wait.h>

#include <algorithm>

#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

// The commands that `rater --help` lists, as the man pages and the bash
// completion read them: the first word of each line of its Subcommands section.
std::vector<std::string> listedCommands(const std::string& help) {
    // Gathers the names in the order the help shows them, which the tests compare with a fixed
    // list. The result is empty when no line of the section has the shape looked for, so a caller
    // that loops over it must check for that first.
    std::vector<std::string> commands;
    // The search text starts with a newline, so the heading has to stand at the start of a line;
    // adding 1 steps over that newline. Without the heading, npos + 1 wraps to 0 and the whole
    // help text is read instead of an exception being thrown.
    std::istringstream lines(help.substr(help.find("\nSubcommands:\n") + 1));
    std::string line;
    // Drops the heading itself, which the loop would otherwise take as its first line.
    std::getline(lines, line);
    // A blank line ends the section. Within it, a command line has exactly two leading blanks, and
    // the deeper indented rest of a wrapped description is passed over. For "  run   Text" the
    // next blank is at 5, so 5 - 2 = 3 characters are taken from position 2: "run".
    while (std::getline(lines, line) && !line.empty())
        if (line.rfind("  ", 0) == 0 && line[2] != ' ')
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    return commands;
}

// --- Usage errors, help and version -------------------------------------------

TEST_F(RaterTest, UsageErrorsExitWithCode2AndSayWhy) {
    // The settings file has to exist, though it may be empty: otherwise the missing file would be
    // reported in place of the fault that a case is about. The case for a missing file adds
    // ".none" to this path.
    writeFile(dir_ / "s.ini", "");
    const std::string s = (dir_ / "s.ini").string();
    // Each case has a single fault, so its message doesn't depend on the order in which rater
    // checks its options. The err texts end with their own newline here.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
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
        // Names the case in a failure message, since the cases share the same checks below.
        SCOPED_TRACE(c.name);
        const Outcome o = rater(c.args);
        EXPECT_EQ(o.code, 2);
        // The whole of standard error is compared, so a second message or a missing hint fails the
        // case as well.
        EXPECT_EQ(o.err, c.err + "Run with --help for more information.\n");
        EXPECT_EQ(o.out, "");
    }
}

// "rate" gets no suggestion, so the answer lists the commands instead. Compare "rnu" in the next
// test, which is answered with "run".
TEST_F(RaterTest, UnknownCommandIsAUsageError) {
    const Outcome o = rater({"rate", "--db", "x.db"});
    EXPECT_EQ(o.code, 2);
    // The names stand in the same order as in the help. A new command changes this text and also
    // the list in NoCommandPrintsTheUsageAndTheCommands.
    EXPECT_EQ(
        o.err,
        "rater: unknown command \"rate\" (commands: init, run, output, status, generate, lint, explain, "
        "check-settings)\nRun with --help for more information.\n");
    EXPECT_EQ(o.out, "");
}

// A misspelt or unexpected word is named itself, with the nearest known name,
// never by a consequence of it ("A subcommand is required", "--settings is
// required", the calls file taken as an extra argument).
TEST_F(RaterTest, TheBinaryNamesTheUnknownWordWithTheNearestName) {
    // An existing settings file keeps the unknown word the thing to report, also in the cases that
    // give --settings correctly.
    writeFile(dir_ / "s.ini", "");
    const std::string s = (dir_ / "s.ini").string();
    // Some cases turn on how words are assigned. "-j" can stand for --jobs alone, but "-d" fits
    // both --db and --dry-run, so nothing is suggested. --strict takes no value, so "yes" becomes
    // the calls file and "c.csv" is the word too many.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;  // its first line
    } cases[] = {
        {"misspelt command",
         {"rnu", "--db", "x.db"},
         "rater: unknown command \"rnu\"; did you mean \"run\"?"},
        {"misspelt long command",
         {"check-setings", s},
         "rater: unknown command \"check-setings\"; did you mean "
         "\"check-settings\"?"},
        {"command in capitals",
         {"STATUS", "--db", "x.db"},
         "rater: unknown command \"STATUS\"; did you mean "
         "\"status\"?"},
        {"option before the command",
         {"--db", "x.db", "run"},
         "rater: unknown option \"--db\" (the options of a command follow its name)"},
        {"misspelt --version",
         {"--verison"},
         "rater: unknown option \"--verison\"; did you mean \"--version\"?"},
        {"run: option whose value reads as the calls file",
         {"run", "--job", "4", "--db", "x.db", "--settings", s, "c.csv"},
         "rater run: unknown option \"--job\"; did you mean \"--jobs\"?"},
        {"run: misspelt required option",
         {"run", "--setings", s, "--db", "x.db", "c.csv"},
         "rater run: unknown option \"--setings\"; did you mean \"--settings\"?"},
        {"run: option with its value after =",
         {"run", "--db", "x.db", "--settings", s, "--fromat=csv", "c.csv"},
         "rater run: unknown option \"--fromat\"; did you mean \"--format\"?"},
        {"run: nothing near", {"run", "--colour", "--db", "x.db"}, "rater run: unknown option \"--colour\""},
        {"run: a short option for a long one",
         {"run", "-j", "4"},
         "rater run: unknown option \"-j\"; did you mean \"--jobs\"?"},
        {"run: a short option for one of two", {"run", "-d", "x.db"}, "rater run: unknown option \"-d\""},
        {"init: misspelt option",
         {"init", "--dbb", "x.db"},
         "rater init: unknown option \"--dbb\"; did you "
         "mean \"--db\"?"},
        {"output: misspelt option",
         {"output", "--db", "x.db", "--rn", "R"},
         "rater output: unknown option \"--rn\"; did you mean \"--run\"?"},
        {"status: misspelt option",
         {"status", "--db", "x.db", "--runs"},
         "rater status: unknown option \"--runs\"; did you mean \"--run\"?"},
        {"generate: misspelt option",
         {"generate", "--db", "x.db", "--customer", "5"},
         "rater generate: unknown option \"--customer\"; did you mean \"--customers\"?"},
        {"lint: misspelt option",
         {"lint", "--db", "x.db", "--stict"},
         "rater lint: unknown option \"--stict\"; did you mean \"--strict\"?"},
        {"explain: field option with a dash",
         {"explain", "--db", "x.db", "--settings", s, "--customer-key", "1001"},
         "rater explain: unknown option \"--customer-key\"; did you mean \"--customer_key\"?"},
        {"check-settings: an option it does not have",
         {"check-settings", "--strict", s},
         "rater check-settings: unknown option \"--strict\""},
        {"run: a second calls file",
         {"run", "--db", "x.db", "--settings", s, "a.csv", "b.csv"},
         "rater run: unexpected argument \"b.csv\" (run takes one: CALLS.csv|-)"},
        {"run: a word after standard input",
         {"run", "--db", "x.db", "--settings", s, "-", "extra"},
         "rater run: unexpected argument \"extra\" (run takes one: CALLS.csv|-)"},
        {"run: a value given to a flag",
         {"run", "--db", "x.db", "--settings", s, "--strict", "yes", "c.csv"},
         "rater run: unexpected argument \"c.csv\" (run takes one: CALLS.csv|-)"},
        {"status: any argument",
         {"status", "--db", "x.db", "R"},
         "rater status: unexpected argument \"R\" "
         "(status takes options only)"},
        {"check-settings: a second file",
         {"check-settings", s, s},
         "rater check-settings: unexpected argument \"" + s + "\" (check-settings takes one: FILE)"},
        // With the words all known, what is missing is named.
        {"run: missing required option alone", {"run", "--settings", s, "c.csv"}, "rater: --db is required"},
        {"run: missing calls alone", {"run", "--db", "x.db", "--settings", s}, "rater: calls is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = raterBinary(dir_, c.args);
        EXPECT_EQ(o.code, 2);
        // The err texts of this table have no newline at the end, unlike those of
        // UsageErrorsExitWithCode2AndSayWhy, so it is added here before the hint.
        EXPECT_EQ(o.err, c.err + "\nRun with --help for more information.\n");
        EXPECT_EQ(o.out, "");
    }
}

// Calling rater with no words is still a usage error: the text is that of --help, but it goes to
// standard error with code 2, leaving standard output empty for a script that reads it.
TEST_F(RaterTest, NoCommandPrintsTheUsageAndTheCommands) {
    const Outcome help = raterBinary(dir_, {"--help"});
    ASSERT_EQ(help.code, 0);
    const Outcome o = raterBinary(dir_, {});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    // Comparing with the real --help output keeps this test valid when the help is reworded.
    EXPECT_EQ(o.err, help.out);
    // This is the parser's own message for the case, which must not show through beside the help.
    EXPECT_EQ(o.err.find("A subcommand is required"), std::string::npos);
    // Checks names and order together, so adding, dropping or moving a command means changing this
    // list.
    EXPECT_EQ(listedCommands(o.err), (std::vector<std::string>{"init", "run", "output", "status", "generate",
                                                               "lint", "explain", "check-settings"}));
}

// --help wins over the faults of the rest of the command line, as CLI11 has it.
TEST_F(RaterTest, HelpIsShownWhateverElseTheCommandLineHolds) {
    // The line holds two faults, an unknown option and a second calls file, and either one without
    // --help ends with code 2.
    const Outcome o = raterBinary(dir_, {"run", "--job", "4", "--help", "a.csv", "b.csv"});
    EXPECT_EQ(o.code, 0) << o.err;
    // The faults must leave no trace in the text: it equals the help asked for on a faultless
    // line.
    EXPECT_EQ(o.out, raterBinary(dir_, {"run", "--help"}).out);
    EXPECT_EQ(o.err, "");
}

// Every command that `rater --help` lists, and rater itself, list their exit codes.
TEST_F(RaterTest, EveryCommandsHelpListsItsExitCodes) {
    const Outcome help = raterBinary(dir_, {"--help"});
    ASSERT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("\nExit codes: 0 "), std::string::npos) << help.out;
    // Taking the commands from the help means that a new one is checked here without any change to
    // the test.
    const std::vector<std::string> commands = listedCommands(help.out);
    // With an empty list the loop would check nothing and the test would pass.
    ASSERT_FALSE(commands.empty()) << help.out;
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        const Outcome o = raterBinary(dir_, {command, "--help"});
        EXPECT_EQ(o.code, 0) << o.err;
        // The blank after the name makes the match end at a whole word, so a longer command that
        // starts the same does not count.
        EXPECT_NE(o.out.find("Usage: rater " + command + " "), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("\nExit codes: 0 "), std::string::npos) << o.out;
        // The help is wrapped, and a line break may fall inside the phrase looked for. Turning
        // newlines into blanks lets it match across the break; the blank before the 2 keeps a
        // longer number ending in 2 from matching.
        std::string oneLine = o.out;
        std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
        EXPECT_NE(oneLine.find(" 2 usage error"), std::string::npos) << o.out;
    }
}

TEST_F(RaterTest, HelpAndVersionExitWith0) {
    Outcome o = rater({"--help"});
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("Usage: rater [OPTIONS] SUBCOMMAND"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("init"), std::string::npos);
    EXPECT_NE(o.out.find("run"), std::string::npos);

    o = rater({"run", "--help"});
    EXPECT_EQ(o.code, 0);
    // These words may stand anywhere in the text, so layout and descriptions can change freely.
    // The list also holds the name of the argument and parts of the explanatory text, not just
    // options.
    for (const char* option : {"--db", "--settings", "--user", "--jobs", "--format", "--output", "--dry-run",
                               "CALLS.csv|-", "unused_free_days", "Exit codes"})
        EXPECT_NE(o.out.find(option), std::string::npos) << option;

    o = rater({"init", "--help"});
    EXPECT_EQ(o.code, 0);
    for (const char* option : {"--db", "--demo", "--force"})
        EXPECT_NE(o.out.find(option), std::string::npos) << option;

    o = rater({"--version"});
    EXPECT_EQ(o.code, 0);
    // rfind with position 0 tests the start of the text. The version after it is left open, so a
    // new release does not break the test.
    EXPECT_EQ(o.out.rfind("rater ", 0), 0u) << o.out;
}

// --- init ------------------------------------------------------------------------

TEST_F(RaterTest, InitCreatesEveryTableOfTheSchema) {
    const Outcome o = rater({"init", "--db", url("new.db")});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "rater: created 15 tables and the run ledger\n");
    // The order is fixed by the query, so the list below does not depend on the order in which
    // init creates the tables. Its 15 names are the 15 of the message above; the ledger tables are
    // not in that count.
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
    // Without --demo the tables are created but hold no catalogue rows.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblRateItem", "new.db"), "0\n");
}

TEST_F(RaterTest, InitRefusesADatabaseThatHasTheTablesUnlessForced) {
    ASSERT_EQ(rater({"init", "--db", url()}).code, 0);
    // A marker row that the demo catalogue doesn't have: it shows later whether the tables were
    // left alone or recreated.
    sql("INSERT INTO tblCurrency (CurrencyCode) VALUES ('XTS')");

    Outcome o = rater({"init", "--db", url(), "--demo"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(
        o.err,
        "rater: the database already has 15 tables of the schema (tblAccount, ...); nothing was changed. "
        "Use --force to drop and recreate them.\n");
    // The marker alone is left, so the refusal came before the tables were touched and before any
    // demo currency was loaded.
    EXPECT_EQ(sql("SELECT CurrencyCode FROM tblCurrency"), "XTS\n");

    o = rater({"init", "--db", url(), "--demo", "--force"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out,
              "rater: created 15 tables (dropped and recreated) and the run ledger, and loaded the demo "
              "catalogue (24 "
              "statements)\n");
    // The marker is gone and the demo's currencies are there: --force replaces the content and
    // does not merge into it.
    EXPECT_EQ(sql("SELECT CurrencyCode FROM tblCurrency ORDER BY CurrencyCode"), "EUR\nUSD\n");
}

// The sqlite3 shell makes the database here, with a tblRate of one column that init would not
// create, so the table is recognised by its name. The message also has to change to the singular:
// "1 table", no dots after the name, and "it".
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
    // The dump holds the definitions as well as the rows, so a table left behind or lost shows up
    // as a difference even if it is empty.
    const std::string before = dump();
    const Outcome o = rater({"init", "--db", url(), "--force"});
    EXPECT_EQ(o.code, 2);
    // Only the start is compared, because the rest is the reason given for the failure.
    EXPECT_EQ(o.err.rfind("rater: init failed, nothing was changed: ", 0), 0u) << o.err;
    // What was dropped or created before the view stopped the work must have been undone, which
    // needs the whole of init to succeed or fail as one.
    EXPECT_EQ(dump(), before);
}

// SQLite creates a missing database file but not the folders above it, so this path fails to open
// even though init normally makes a new file.
TEST_F(RaterTest, InitReportsADatabaseThatCannotBeOpened) {
    const std::string url = "sqlite:" + (dir_ / "no/such/folder/x.db").string();
    const Outcome o = rater({"init", "--db", url});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: cannot open the database " + url + ": unable to open database file\n");
}

// The counts are those of the demo catalogue that rater loads, so a change to that catalogue has
// to be followed here.
TEST_F(RaterTest, InitDemoFillsTheCatalogue) {
    demoDatabase();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblRateItem"), "13\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblService"), "8\n");
    EXPECT_EQ(sql("SELECT DisplayFormat FROM tblCurrency WHERE CurrencyCode = 'USD'"),
              "$#,##0.00;($#,##0.00)\n");
}

// --- run: input that stops the run --------------------------------------------

TEST_F(RaterTest, BadCallsStopTheRunBeforeAnyCallIsRated) {
    // The database is filled first, so the run would have all it needs to rate the good rows if it
    // began too early.
    const std::string db = demoDatabase();
    // The first row would post a balance; the third does not read.
    const std::string header = readFile(calls_).substr(0, readFile(calls_).find('\n') + 1);
    // The bad row below is this one with "perhaps" in place of "true", so the prepaid column is
    // its single fault.
    const std::string balanceRow =
        "1001,USD,2002,555-0101,VOICE,MONTHLY,,,2023-11-01,2024-03-31,31,2024-03-01,2024-03-31,31,1,true,"
        "false,0\n";
    writeFile(dir_ / "bad.csv",
              header + balanceRow + balanceRow +
                  "1001,USD,2002,555-0101,VOICE,MONTHLY,,,2023-11-01,2024-03-31,31,2024-03-01,"
                  "2024-03-31,31,1,perhaps,false,0\n");
    const std::string before = dump();
    const std::string bad = (dir_ / "bad.csv").string();
    const Outcome o = rater({"run", "--db", db, "--settings", settings_, bad});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "rater: " + bad +
                         ": line 4, column prepaid: \"perhaps\" is not a boolean (1, 0, true, false, "
                         "yes or no)\n");
    // The dump takes in the run ledger too, so a stopped run must leave neither a balance nor a
    // record of itself.
    EXPECT_EQ(dump(), before);
}

TEST_F(RaterTest, RunReportsInputThatCannotBeRead) {
    const std::string db = demoDatabase();
    const std::string missing = (dir_ / "missing.csv").string();
    Outcome o = rater({"run", "--db", db, "--settings", settings_, missing});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: cannot read " + missing + ": No such file or directory\n");

    // "-" reads the text passed as the second argument, and messages then say "standard input"
    // where a path would stand. The header alone is enough to fail: customer_key is column 1,
    // currency 2 and nonsense 3.
    o = rater({"run", "--db", db, "--settings", settings_, "-"}, "customer_key,currency,nonsense\n");
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: standard input: line 1, column 3: unknown column \"nonsense\"\n");
}

TEST_F(RaterTest, FailedInitializeExitsWith2AndShowsItsErrorText) {
    // A database without the tables (an empty file): the first loader fails,
    // and rater's own check names the table.
    writeFile(dbPath("empty.db"), "");
    const Outcome o = rater({"run", "--db", url("empty.db"), "--settings", settings_, calls_});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    // The comparison ends at the opening bracket, so what stands inside the brackets is left open.
    EXPECT_EQ(o.err.rfind("rater: Initialize failed:\nUnable to load accounts.\n[", 0), 0u) << o.err;
    // Adding 2 skips the bracket and the newline, so the text compared starts at "rater: ". If the
    // marker is absent, npos + 2 wraps to 1 and the comparison fails. The advice at the end
    // repeats the database URL as given, ready to be used.
    EXPECT_EQ(
        o.err.substr(o.err.find("]\nrater: ") + 2),
        "rater: table tblAccount cannot be read: no such table: tblAccount (1) (create the tables with: "
        "rater init --db " +
            url("empty.db") + ")\n");
}

// An output file that exists could be taken for the result of a run, so a failed start must leave
// none.
TEST_F(RaterTest, NothingIsWrittenToTheOutputFileWhenTheRunCannotStart) {
    const std::string output = (dir_ / "journal.txt").string();
    const Outcome o =
        rater({"run", "--db", url("empty.db"), "--settings", settings_, "--output", output, calls_});
    EXPECT_EQ(o.code, 2);
    EXPECT_FALSE(fs::exists(output));
    // Looks for the name anywhere in each file name, so a temporary file such as "journal.txt.tmp"
    // left beside the output would also fail the test.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find("journal.txt"), std::string::npos) << entry.path();
}

TEST_F(RaterTest, EmptyCallsFileRatesNothingAndSucceeds) {
    const std::string db = demoDatabase();
    // The input is the demo file cut after its first newline: a valid header with no rows. This is
    // no fault, unlike a header with an unknown column.
    const Outcome o = rater({"run", "--db", db, "--settings", settings_, "-"},
                            readFile(calls_).substr(0, readFile(calls_).find('\n') + 1));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "");
    // The summary is written even when there was nothing to rate, and to standard error, so
    // standard output stays empty. The blanks are part of the text compared, so a change to the
    // column widths shows here.
    EXPECT_NE(o.err.find("  calls          0\n"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace rating::cli
