// Start-up through Main: loader order and stop at the first failure, tables kept
// across Initialize and Terminate, settings re-read, the not-initialized guard.
// Each scenario starts with fresh component state.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "data/modDBCurrency.h"
#include "support/FreshState.h"
#include "support/TestDatabase.h"

namespace rating {
namespace {

using testing::createSqliteTestDatabase;
using testing::SettingsFile;
using testing::withFreshState;

// Takes Main through start-up, failure, restart and reset on small SQLite databases and checks
// what remains in the component state. That state is shared by the Main objects of a thread, so
// the scenarios run inside withFreshState. This helper shows whether rating is possible: its
// period starts on 1 February and ends on 31 January, so an initialized component returns "" and
// one empty record, while an uninitialized one returns its refusal. The free days have to come
// back as the 4 that went in.
std::string rateEmptyPeriod(Main& main, std::vector<std::string>& records) {
    int16_t freeDays = 4;
    const Date start = Date::fromYmd(2024, 2, 1), end = Date::fromYmd(2024, 1, 31);
    const std::string result = main.RatePeriod(Value(int32_t{1}), "USD", Value(int32_t{2}), "", "T", "M", "",
                                               "", Value(start), Value::null(), end, Value::null(), start,
                                               end, 30, "3", false, false, freeDays, records);
    EXPECT_EQ(freeDays, 4);
    return result;
}

TEST(Initialize, TheFirstFailingLoaderEndsStartUpWithItsMessage) {
    withFreshState([] {
        auto db = createSqliteTestDatabase();
        // The currency row is there so that a count of 0 further down means the loader did not
        // run, not that it found an empty table.
        db->executeScript(
            "DROP TABLE tblAccount;"
            "INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces) VALUES ('USD', 2);");
        Main main;
        EXPECT_EQ(main.Initialize(db, "", "tester"),
                  "Unable to load accounts.\r\n[1: no such table: tblAccount]");
        // The currency loader, next in line, did not run.
        EXPECT_EQ(Currencies().count(), 0);
        // Positions count from 1, so 0 means not found.
        EXPECT_EQ(lngFindCurrency("USD"), 0);
        std::vector<std::string> records;
        EXPECT_EQ(rateEmptyPeriod(main, records), "Rating component is not initialized.");

        // Mended, a second Initialize runs every loader.
        db->executeScript(
            "CREATE TABLE tblAccount (AccountCode TEXT NOT NULL DEFAULT '', Description TEXT NOT NULL "
            "DEFAULT '',"
            " AccountType TEXT NOT NULL DEFAULT '', Status TEXT NOT NULL DEFAULT 'A');");
        // The same Main and database are used again: a failed start leaves nothing behind that
        // blocks the next one.
        EXPECT_EQ(main.Initialize(db, "", "tester"), "");
        // The table holds 'USD'; the lookup ignores case.
        EXPECT_EQ(lngFindCurrency("usd"), 1);
        EXPECT_EQ(rateEmptyPeriod(main, records), "");
        EXPECT_EQ(records, std::vector<std::string>(1, ""));
    });
}

TEST(Initialize, LaterCallsKeepLoadedTablesAndReReadTheSettings) {
    withFreshState([] {
        const auto dir = std::filesystem::temp_directory_path();
        // The process id keeps test processes that run at the same time from overwriting each
        // other's files.
        const auto first = dir / ("rating-init-a-" + std::to_string(::getpid()) + ".ini");
        const auto second = dir / ("rating-init-b-" + std::to_string(::getpid()) + ".ini");
        // The unnamed stream closes at the end of the statement, so the text is on disk before
        // Initialize reads it.
        std::ofstream(first) << "[Rounding]\nProrating=0\n";
        std::ofstream(second) << "[Rounding]\nProrating=2\n";

        auto db = createSqliteTestDatabase();
        db->executeScript("INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces) VALUES ('USD', 2);");
        Main main;
        ASSERT_EQ(main.Initialize(db, first.string(), "tester"), "");
        EXPECT_EQ(ratingSettings().Prorating, 0);
        EXPECT_EQ(Currencies().count(), 1);

        // Added after the first load, so a second reading of the table would raise the count to 2.
        db->executeScript("INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces) VALUES ('EUR', 2);");
        ASSERT_EQ(main.Initialize(db, second.string(), "tester"), "");
        EXPECT_EQ(ratingSettings().Prorating, 2);
        EXPECT_EQ(Currencies().count(), 1) << "tables stay loaded";

        // Terminate drops the database object only; a new Initialize takes the new one.
        main.Terminate();
        // Three old entries show that even a refused call replaces the caller's list with the
        // single empty record.
        std::vector<std::string> records(3, "stale");
        EXPECT_EQ(rateEmptyPeriod(main, records), "Rating component is not initialized.");
        EXPECT_EQ(records, std::vector<std::string>(1, ""));
        auto other = createSqliteTestDatabase();
        ASSERT_EQ(main.Initialize(other, "", "tester"), "");
        // The new database has no currency row, so the 1 is still the USD loaded from the first
        // one.
        EXPECT_EQ(Currencies().count(), 1);
        EXPECT_EQ(&objDB(), other.get());
        // With no settings file the value is the default 1, and the 2 of the earlier file does not
        // linger.
        EXPECT_EQ(ratingSettings().Prorating, 1);

        // Another Main on the same thread shares the state.
        Main second_main;
        EXPECT_EQ(rateEmptyPeriod(second_main, records), "");
        std::filesystem::remove(first);
        std::filesystem::remove(second);
    });
}

// What a thread that has just started sees: no database object, no loaded
// table, the settings' defaults, an empty error text.
TEST(Initialize, AResetOfTheThreadStateReleasesTheDatabaseAndForgetsTheTables) {
    withFreshState([] {
        // Prorating is 0 here because the default is 1; the check after the reset could not tell
        // the two apart otherwise.
        const SettingsFile settings("[Rounding]\nProrating=0\n");
        auto db = createSqliteTestDatabase();
        db->executeScript("INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces) VALUES ('USD', 2);");
        Main main;
        ASSERT_EQ(main.Initialize(db, settings.path(), "tester"), "");
        AddMessage("A message");
        // The component shares ownership of the database. A count above 1 shows that it holds a
        // reference, and the return to 1 after the reset shows that it let go.
        ASSERT_GT(db.use_count(), 1);

        resetThreadState();
        EXPECT_EQ(db.use_count(), 1);
        EXPECT_FALSE(isInitialized());
        EXPECT_EQ(Currencies().count(), 0);
        EXPECT_EQ(ratingSettings().Prorating, 1);
        EXPECT_EQ(strErrorMessage(), "");
        EXPECT_EQ(strSystemINIFile(), "");
        std::vector<std::string> records;
        EXPECT_EQ(rateEmptyPeriod(main, records), "Rating component is not initialized.");
        // Started again, it loads every table anew.
        ASSERT_EQ(main.Initialize(db, "", "tester"), "");
        EXPECT_EQ(lngFindCurrency("USD"), 1);
    });
}

TEST(Initialize, RatingBeforeAnyInitializeIsRefused) {
    withFreshState([] {
        Main main;
        std::vector<std::string> records;
        // Refusal is a returned text and not an exception, and the record list is still set.
        EXPECT_EQ(rateEmptyPeriod(main, records), "Rating component is not initialized.");
        EXPECT_EQ(records, std::vector<std::string>(1, ""));
    });
}

}  // namespace
}  // namespace rating
