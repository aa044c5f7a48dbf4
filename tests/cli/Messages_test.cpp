// Messages that say where, through the rater binary: a catalogue value that
// cannot be read names its table, row and column and is bad input (exit 2),
// not a database fault; a raised call names the rate item it was rating and
// the lint command; usage items whose statement found no usage are counted per
// unit type; a calls file with a header and no rows is warned about. On SQLite
// files and, where SQL is involved, on the PostgreSQL server of the test run.
#include <sys/wait.h>

#include <cstdlib>

#include "support/RaterFixture.h"

#ifdef RATING_WITH_POSTGRES
#include "support/PostgresTestDatabase.h"
#endif

namespace rating::cli {
namespace {

class MessagesTest : public RaterTest {
protected:
    // Runs the installed-style binary with the arguments (standard input from
    // input), its exit code and both outputs.
    Outcome binary(const std::vector<std::string>& args, const std::string& input = "") {
        return raterBinary(dir_, args, input);
    }
    // Each run with settings of its own (the same settings with a comment of
    // its own), so that no run is the repeat of another.
    Outcome run(const std::string& db, std::vector<std::string> extra = {}, const std::string& calls = "") {
        const fs::path settings = dir_ / ("rating" + std::to_string(++runs_) + ".ini");
        writeFile(settings, readFile(settings_) + "; run " + std::to_string(runs_) + "\n");
        std::vector<std::string> args{"run", "--db", db, "--settings", settings.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(calls.empty() ? calls_ : calls);
        return binary(args);
    }
    Outcome explain(const std::string& db) {
        return binary({"explain", "--db", db, "--settings", settings_, "--line", "2", calls_});
    }
    int runs_ = 0;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Unreadable {
    const char* name;
    const char* assignment;  // SET ... of tblRateItem row RateItemKey 3
    std::string library;     // the line of the library's error text
    std::string where;       // rater's own line, after "rater: "
};

// Each value is read once a run starts: the run and explain stop with exit 2
// and both lines, and never call it a database fault (a Type mismatch is
// numbered 13 like SQLite's "database or disk is full", an Overflow 6 like
// "table is locked").
void expectBadInput(const Outcome& o, const Unreadable& c) {
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_TRUE(contains(o.err, c.library)) << o.err;
    EXPECT_TRUE(contains(o.err, "\nrater: " + c.where + "\n")) << o.err;
    EXPECT_FALSE(contains(o.err, "the database failed")) << o.err;
    EXPECT_EQ(o.out, "");
}

TEST_F(MessagesTest, CatalogueValueThatCannotBeReadIsBadInputNamingTableRowAndColumn) {
    const Unreadable cases[] = {
        {"a date that is none", "StartDate = '2024-13-45'",
         "table tblRateItem, row RateItemKey 3, column StartDate: Type mismatch.",
         "table tblRateItem, row RateItemKey 3, column StartDate: \"2024-13-45\" is not a date [13: Type "
         "mismatch]"},
        {"a flag that is a letter", "ProrateFlag = 'Y'",
         "table tblRateItem, row RateItemKey 3, column ProrateFlag: Type mismatch.",
         "table tblRateItem, row RateItemKey 3, column ProrateFlag: \"Y\" is not a boolean [13: Type "
         "mismatch]"},
        {"a status beyond 16 bits", "Status = 99999",
         "table tblRateItem, row RateItemKey 3, column Status: Overflow.",
         "table tblRateItem, row RateItemKey 3, column Status: 99999 is not a whole number from -32768 to "
         "32767 "
         "[6: Overflow]"},
        {"an amount that is text", "CurrencyAmount = 'abc'",
         "table tblRateItem, row RateItemKey 3, column CurrencyAmount: Type mismatch.",
         "table tblRateItem, row RateItemKey 3, column CurrencyAmount: \"abc\" is not an amount [13: Type "
         "mismatch]"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "unreadable" + std::to_string(++n) + ".db";
        const std::string db = demoDatabase(name);
        sql(std::string("UPDATE tblRateItem SET ") + c.assignment + " WHERE RateItemKey = 3", name);
        expectBadInput(run(db), c);
        expectBadInput(explain(db), c);
    }
}

struct Raised {
    const char* name;
    const char* plant;               // the statement that makes rating raise
    std::vector<std::string> lines;  // the summary's lines for the raised calls
    int raisedCalls;
    std::string failure;  // the first raised call's lines on standard error (records format)
};

TEST_F(MessagesTest, RaisedCallNamesTheRateItemItWasRatingAndSuggestsLint) {
    const Raised cases[] = {
        {"a unit increment of 0",
         "UPDATE tblRateItem SET UnitIncrement = 0 WHERE RateItemKey = 7",
         {"  call 4 (line 5): Error 11: Division by zero, while rating rate item RateItemKey 7 \"Calls\" of "
          "rate "
          "\"PHONE\"",
          "  call 13 (line 14): Error 11: Division by zero, while rating rate item RateItemKey 7 \"Calls\" "
          "of "
          "rate \"PHONE\""},
         2,
         "rater: call 4 (line 5) raised an error: Error 11: Division by zero\n    while rating rate item "
         "RateItemKey 7 \"Calls\" of rate \"PHONE\""},
        {"a quantity increment of 0",
         "UPDATE tblRateItem SET QuantityIncrement = 0 WHERE UseQuantityFlag = 1",
         {"  call 1 (line 2): Error 11: Division by zero, while rating rate item RateItemKey 3 \"Extra "
          "addresses\" of rate \"FIBRE\""},
         1,
         "rater: call 1 (line 2) raised an error: Error 11: Division by zero\n    while rating rate item "
         "RateItemKey 3 \"Extra addresses\" of rate \"FIBRE\""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "raised" + std::to_string(++n) + ".db";
        const std::string db = demoDatabase(name);
        sql(c.plant, name);
        const Outcome o = run(db);
        const std::string lint = "check the catalogue with: rater lint --db " + db;
        EXPECT_EQ(o.code, 1) << o.err;
        // The error text keeps "Error N: description" as its first line; the
        // rate item and the lint command follow on a line of their own.
        EXPECT_TRUE(contains(o.out, "\"error\": \"Error 11: Division by zero\\nwhile rating rate item"))
            << o.out;
        const Outcome records = run(db, {"--format", "records"});
        EXPECT_TRUE(contains(records.err, c.failure + "; " + lint + "\n")) << records.err;
        std::string summary = "rater: warning: " + std::to_string(c.raisedCalls) +
                              (c.raisedCalls == 1 ? " call" : " calls") + " raised an error (" + lint + ")\n";
        for (const auto& line : c.lines) summary += line + "\n";
        EXPECT_TRUE(contains(o.err, summary)) << o.err;
    }
}

// A usage item whose unit type differs in letter case from the usage rows:
// the unit type is found (case-blind), the usage statement compares exactly.
void expectUsageCounted(const Outcome& demo, const Outcome& planted) {
    EXPECT_EQ(demo.code, 0) << demo.err;
    EXPECT_FALSE(contains(demo.err, "no usage")) << demo.err;
    EXPECT_EQ(planted.code, 0) << planted.err;
    EXPECT_TRUE(contains(planted.err, "\n  no usage gb     2\n")) << planted.err;
    EXPECT_TRUE(
        contains(planted.err,
                 "rater: warning: no usage item of unit type \"gb\" found usage (2 items): do its usage "
                 "rows name it in other letter case? (check with: rater lint)\n"))
        << planted.err;
}

TEST_F(MessagesTest, UsageItemsThatFoundNoUsageAreCountedPerUnitType) {
    const Outcome demo = run(demoDatabase("clean.db"));
    const std::string db = demoDatabase("gb.db");
    sql("UPDATE tblRateItem SET UnitType = 'gb' WHERE UnitType = 'GB'", "gb.db");
    expectUsageCounted(demo, run(db));
}

#ifdef RATING_WITH_POSTGRES

void execute(Database& db, const std::string& statement) {
    const int16_t q = db.BuildQuery(0, statement, {});
    db.Execute(q);
    db.CloseQuery(q, false);
}

TEST_F(MessagesTest, OnPostgresUnreadableValuesAreBadInputAndMissingUsageIsCounted) {
    if (rating::testing::postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    rating::testing::PostgresTestSchema schema(false);
    const std::string db = schema.url();
    const Outcome loaded = binary({"init", "--db", db, "--load", sourcePath("examples/demo/demo.sql")});
    ASSERT_EQ(loaded.code, 0) << loaded.err;
    auto connection = schema.open();

    const Outcome demo = run(db);
    execute(*connection, "UPDATE tblRateItem SET UnitType = 'gb' WHERE UnitType = 'GB'");
    expectUsageCounted(demo, run(db));

    execute(*connection, "UPDATE tblRateItem SET Status = 99999 WHERE RateItemKey = 3");
    const Unreadable status{
        "a status beyond 16 bits", "", "table tblRateItem, row RateItemKey 3, column Status: Overflow.",
        "table tblRateItem, row RateItemKey 3, column Status: 99999 is not a whole number "
        "from -32768 to 32767 [6: Overflow]"};
    expectBadInput(run(db), status);
    expectBadInput(explain(db), status);
}

#endif

TEST_F(MessagesTest, CallsFileWithAHeaderAndNoRowsWarns) {
    const std::string db = demoDatabase();
    const std::string header = readFile(calls_).substr(0, readFile(calls_).find('\n') + 1);
    const fs::path file = dir_ / "march.csv";
    writeFile(file, header);
    const Outcome fromFile = run(db, {}, file.string());
    EXPECT_EQ(fromFile.code, 0) << fromFile.err;
    EXPECT_TRUE(contains(fromFile.err, "  calls          0\n")) << fromFile.err;
    EXPECT_TRUE(contains(fromFile.err, "\nrater: warning: " + file.string() +
                                           " has no calls: a header row and no data rows\n"))
        << fromFile.err;
    const Outcome fromInput = binary({"run", "--db", db, "--settings", settings_, "-"}, header);
    EXPECT_EQ(fromInput.code, 0) << fromInput.err;
    EXPECT_TRUE(contains(fromInput.err,
                         "\nrater: warning: standard input has no calls: a header row and no "
                         "data rows\n"))
        << fromInput.err;
    // A file with rows says nothing of the kind.
    const Outcome demo = run(db);
    EXPECT_EQ(demo.code, 0) << demo.err;
    EXPECT_FALSE(contains(demo.err, "has no calls")) << demo.err;
}

}  // namespace
}  // namespace rating::cli
