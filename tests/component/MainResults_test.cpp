// Main's string results: a rating call that succeeds returns "" although a
// message was appended during it, and the next call starts with a cleared
// error text. Each scenario starts with fresh component state.

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "data/modDBRate.h"
#include "support/FreshState.h"
#include "support/TestDatabase.h"

namespace rating {
namespace {

std::shared_ptr<SqliteDatabase> catalogue() {
    auto db = testing::createSqliteTestDatabase();
    db->executeScript(
        "INSERT INTO tblAccount (AccountCode) VALUES ('4000');"
        "INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces, DisplayFormat) VALUES ('USD', 2, '0.00');"
        "INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval, ServiceIntervalUnit) VALUES ('MON', "
        "1, 'M');"
        "INSERT INTO tblServiceType (ServiceType, Description) VALUES ('NET', 'Internet');"
        "INSERT INTO tblRate (RateID, CurrencyCode) VALUES ('R1', 'USD');"
        "INSERT INTO tblRateMap (ServiceType, RateID) VALUES ('NET', 'R1');"
        "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate,"
        " StartRatePeriod, AccountCode, CurrencyAmount) VALUES ('R1', 1, 'Fee', '3', 0, '2000-01-01', 1, "
        "'4000', 10);");
    return db;
}

std::string rateJanuary(Main& main, std::vector<std::string>& records) {
    int16_t freeDays = 0;
    const Date start = Date::fromYmd(2024, 1, 1), end = Date::fromYmd(2024, 1, 31);
    return main.RatePeriod(Value(int32_t{1}), "USD", Value(int32_t{2}), "555", "NET", "MON", "", "",
                           Value(start), Value::null(), end, Value(int16_t{31}), start, end, 31, "3", false,
                           false, freeDays, records);
}

TEST(MainResults, ASucceedingCallReturnsEmptyTextThoughAMessageWasAppended) {
    testing::withFreshState([] {
        auto db = catalogue();
        Main main;
        ASSERT_EQ(main.Initialize(db, "", "tester"), "");
        // A map to a rate that the rate table lost after the rates were read:
        // selection reports it with AddMessage and rates the other maps.
        db->executeScript(
            "INSERT INTO tblRate (RateID, CurrencyCode) VALUES ('GONE', 'USD');"
            "INSERT INTO tblRateMap (RateID) VALUES ('GONE');");
        ASSERT_TRUE(blnLoadRateMaps());
        std::vector<std::string> records;
        EXPECT_EQ(rateJanuary(main, records), "");
        EXPECT_EQ(strErrorMessage(), "Rate id 'GONE' not found.");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_TRUE(records[1].ends_with("\t\t\t10"));
        int16_t freeDays = 0;
        // The next call clears the text first: a failure shows only its own message.
        EXPECT_EQ(main.RatePeriod(Value(int32_t{1}), "EUR", Value(int32_t{2}), "", "NET", "MON", "", "",
                                  Value(Date::fromYmd(2024, 1, 1)), Value::null(), Date::fromYmd(2024, 1, 31),
                                  Value(int16_t{31}), Date::fromYmd(2024, 1, 1), Date::fromYmd(2024, 1, 31),
                                  31, "3", false, false, freeDays, records),
                  "Currency code 'EUR' not found.\r\n[0: ]");
        main.Terminate();
        EXPECT_EQ(strErrorMessage(), "");
    });
}

}  // namespace
}  // namespace rating
