// Tests of opening databases (an existing one only for a run, errors that
// name it, passwords masked), of loading a catalogue with `rater init
// --load`, and of the check that names the table, row and column a failed
// Initialize could not read.
#include "Open.h"

#include <thread>

#include <rating/Main.h>

#include "Calls.h"
#include "StartupCheck.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

std::string openError(const std::string& url) {
    try {
        openExistingDatabase(url);
    } catch (const OpenError& e) {
        return e.what();
    }
    return "(opened)";
}

TEST_F(RaterTest, ARunOpensAnExistingDatabaseOnly) {
    const std::string missing = dbPath("nosuch.db");
    EXPECT_EQ(openError("sqlite:" + missing),
              "database not found; create it with: rater init --db sqlite:" + missing);
    EXPECT_EQ(openError(missing), "database not found; create it with: rater init --db " + missing);
    EXPECT_FALSE(fs::exists(missing));

    writeFile(dir_ / "notes.txt", std::string(4096, 'x'));
    EXPECT_EQ(
        openError("sqlite:" + (dir_ / "notes.txt").string()),
        "cannot open the database sqlite:" + (dir_ / "notes.txt").string() + ": file is not a database");
    EXPECT_EQ(openError("sqlite:" + dir_.string()),
              "cannot open the database sqlite:" + dir_.string() + ": unable to open database file");

    const std::string demo = demoDatabase();
    EXPECT_EQ(openError(demo), "(opened)");
    EXPECT_EQ(openError(":memory:"), "(opened)");
    // The catalogue's service periods, for the calls' checks.
    const CallCatalogue catalogue = readCallCatalogue(*openExistingDatabase(demo));
    ASSERT_NE(catalogue.intervalUnit("monthly"), nullptr);
    EXPECT_EQ(*catalogue.intervalUnit("monthly"), "M");
    EXPECT_EQ(catalogue.intervalUnit("WEEKLY"), nullptr);
}

#ifdef RATING_WITH_POSTGRES
TEST(Open, PostgresErrorsNameTheUrlWithItsPasswordMasked) {
    EXPECT_EQ(shownUrl("postgresql://rater:s3cret@db.example/billing"),
              "postgresql://rater:***@db.example/billing");
    EXPECT_EQ(shownUrl("postgres://db/billing?user=rater&password=s3cret"),
              "postgres://db/billing?user=rater&password=***");
    EXPECT_EQ(shownUrl("sqlite:/var/lib/rating.db"), "sqlite:/var/lib/rating.db");
    // Nothing listens on port 1.
    const std::string url = "postgresql://rater:s3cret@127.0.0.1:1/billing?connect_timeout=5";
    std::string message;
    try {
        openExistingDatabase(url);
    } catch (const OpenError& e) {
        message = e.what();
    }
    EXPECT_EQ(message.rfind("cannot open the database: PostgreSQL error 08001: cannot connect to "
                            "postgresql://rater:***@127.0.0.1:1/billing?connect_timeout=5: ",
                            0),
              0u)
        << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
}
#endif

// --- init --load ------------------------------------------------------------

TEST_F(RaterTest, InitLoadsACatalogueScriptWithTheTables) {
    // The demo catalogue as a script of one's own gives what --demo gives.
    Outcome o = rater({"init", "--db", url("loaded.db"), "--load", sourcePath("examples/demo/demo.sql")});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "rater: created 15 tables and the run ledger, and loaded " +
                         sourcePath("examples/demo/demo.sql") + " (24 statements)\n");
    demoDatabase();
    EXPECT_EQ(dump("loaded.db"), dump());
}

TEST_F(RaterTest, InitLoadThatFailsChangesNothingAndNamesTheLine) {
    writeFile(dir_ / "catalogue.sql",
              "-- two currencies, then a typo\n"
              "INSERT INTO tblCurrency (CurrencyCode) VALUES ('USD');\n"
              "INSERT INTO tblCurrency (CurrencyCode) VALUES ('EUR');\n\n"
              "  INSERT INTO tblCurency (CurrencyCode)\n"
              "    VALUES ('GBP');\n");
    const std::string script = (dir_ / "catalogue.sql").string();
    Outcome o = rater({"init", "--db", url("new.db"), "--load", script});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err,
              "rater: init failed, nothing was changed: no such table: tblCurency\n"
              "  in: INSERT INTO tblCurency (CurrencyCode)     VALUES ('GBP')\n"
              "  at: " +
                  script + ", line 5\n");
    EXPECT_FALSE(fs::exists(dbPath("new.db")));  // nor the file init made

    o = rater({"init", "--db", url("other.db"), "--load", script + ".none"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: cannot read " + script + ".none: No such file or directory\n");
    EXPECT_FALSE(fs::exists(dbPath("other.db")));

    writeFile(dir_ / "empty.sql", "-- nothing yet\n");
    o = rater({"init", "--db", url("other.db"), "--load", (dir_ / "empty.sql").string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err,
              "rater: " + (dir_ / "empty.sql").string() + " holds no SQL statement; nothing was changed\n");
}

// --- the check after a failed Initialize -------------------------------------

struct StartupCase {
    const char* name;
    std::string setup;  // SQL run on the demo database
    std::string error;  // the component's error text; "" when it does not fail
    std::string fault;  // what the check names
};

// Initialize on a thread of its own (the component keeps loaded tables per thread).
std::string initializeError(const std::string& url, const std::string& settings) {
    std::string error;
    std::thread([&] {
        Main main;
        error = main.Initialize(openDatabase(url), settings, "test");
        main.Terminate();
    }).join();
    return error;
}

TEST_F(RaterTest, AFailedInitializeIsTracedToItsTableRowAndColumn) {
    const StartupCase cases[] = {
        {"a date that is none", "UPDATE tblRateItem SET StartDate = '2024-13-45' WHERE RateItemKey = 9",
         "Unable to load rate items.\r\n[13: Type mismatch]\r\n\r\ntable tblRateItem, row RateItemKey 9, "
         "column "
         "StartDate: Type mismatch.",
         "table tblRateItem, row RateItemKey 9, column StartDate: \"2024-13-45\" is not a date [13: Type "
         "mismatch]"},
        {"text in a number", "UPDATE tblRateItem SET Status = 'active' WHERE RateItemKey = 3",
         "Unable to load rate items.\r\n[13: Type mismatch]\r\n\r\ntable tblRateItem, row RateItemKey 3, "
         "column "
         "Status: Type mismatch.",
         "table tblRateItem, row RateItemKey 3, column Status: \"active\" is not a whole number from -32768 "
         "to "
         "32767 [13: Type mismatch]"},
        {"a currency twice", "INSERT INTO tblCurrency (CurrencyCode) VALUES ('usd')",
         "Unable to load currencies.\r\n[457: This key is already associated with an element of this "
         "collection]",
         "table tblCurrency, row CurrencyCode \"usd\": the code is there twice (letter case ignored)"},
        {"a missing table", "DROP TABLE tblUnitType",
         "Unable to load unit types.\r\n[1: no such table: tblUnitType]",
         "table tblUnitType cannot be read: no such table: tblUnitType (1) (create the tables with: rater "
         "init --db " +
             url() + ")"},
        {"a missing column", "ALTER TABLE tblServiceType DROP COLUMN Description",
         "Unable to load service types.\r\n[25: No column 'Description' in the result set.]",
         "table tblServiceType: no column Description"},
        {"a Null where text is read",
         "DROP TABLE tblUnitType; CREATE TABLE tblUnitType (UnitType TEXT, Description TEXT, UnitName TEXT); "
         "INSERT INTO tblUnitType VALUES ('MIN', NULL, 'min')",
         "Unable to load unit types.\r\n[94: Invalid use of Null]\r\n\r\ntable tblUnitType, row UnitType "
         "\"MIN\", "
         "column Description: Invalid use of Null.",
         "table tblUnitType, row UnitType \"MIN\", column Description: NULL, but it is read as text [94: "
         "Invalid "
         "use of Null]"},
        // The statements on it are prepared when first run: the start-up passes, the check names it.
        {"a prepared statement's table", "DROP TABLE tblUseSummary", "",
         "table tblUseSummary cannot be read: no such table: tblUseSummary (1) (create the tables with: "
         "rater init "
         "--db " +
             url() + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dbPath());
        fs::remove(dbPath() + "-wal");
        fs::remove(dbPath() + "-shm");
        const std::string db = demoDatabase();
        sql(c.setup);
        EXPECT_EQ(initializeError(db, settings_), c.error);
        EXPECT_EQ(diagnoseStartup(*openDatabase(db), db), c.fault);
    }
    // A sound database gives no fault, and an empty file names the first table.
    EXPECT_EQ(diagnoseStartup(*openDatabase(demoDatabase("sound.db")), url("sound.db")), "");
    EXPECT_EQ(
        diagnoseStartup(*openDatabase(url("empty.db"), OpenMode::Create), url("empty.db")),
        "table tblAccount cannot be read: no such table: tblAccount (1) (create the tables with: rater init "
        "--db " +
            url("empty.db") + ")");
}

}  // namespace
}  // namespace rating::cli
