// Usage summaries: sums by period and by day with and without UseChargeStatus,
// the parent service's usage counted, the usage cache, flagging charged usage,
// keys that are no numbers never reaching the statement, and failed loads that
// leave their record unmarked.
#include "data/modDBUsage.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/PostgresDatabase.h"
#include "db/SqliteDatabase.h"
#include "support/DataFixture.h"

namespace rating {
namespace {

using testing::DataTest;
using testing::injected;
using testing::Method;
using testing::SettingsFile;

const Date kStart = Date::fromYmd(2024, 1, 1);
const Date kEnd = Date::fromYmd(2024, 1, 31);
// Service 10 has service 20 as its parent, while 11 has none, so the first covers the combined
// count and the second a service counted alone.
const Value kService(int32_t{10});
const Value kOther(int32_t{11});

// Every test starts from the same rows, which straddle the period, mix charged and uncharged usage
// and include another service. A test first calls start() to choose the setting, since the fixture
// itself attaches no settings file, then loads usage and reads the shared cache through record()
// and days().
class UsageTest : public DataTest {
protected:
    void SetUp() override {
        // The base set-up runs first because the inserts below need its database.
        DataTest::SetUp();
        service(10, Value(int32_t{20}));
        service(20, Value::null());
        service(11, Value::null());
        // Two rows share January 5, so a daily load has to merge them into one day of 15, not
        // report two days. The rows that follow each differ from these in one respect: date,
        // service, unit type or charge status. A wrong filter therefore shifts a total by a
        // recognizable amount.
        use(10, "MIN", Date::fromYmd(2024, 1, 5), 10, false);
        use(10, "MIN", Date::fromYmd(2024, 1, 5), 5, false);
        use(10, "MIN", Date::fromYmd(2024, 1, 20), 7, false);
        use(20, "MIN", Date::fromYmd(2024, 1, 10), 100, false);  // the parent's
        use(10, "MIN", Date::fromYmd(2023, 12, 20), 3, false);   // before the period, uncharged
        use(10, "MIN", Date::fromYmd(2023, 12, 21), 4, true);    // before the period, charged
        use(10, "MIN", Date::fromYmd(2024, 1, 15), 2, true);     // in the period, charged
        use(10, "SMS", Date::fromYmd(2024, 1, 5), 1, false);
        use(10, "MIN", Date::fromYmd(2024, 2, 1), 50, false);    // after the period
        use(11, "MIN", Date::fromYmd(2024, 1, 5), 1000, false);  // another service
    }
    void TearDown() override {
        // The cache is reached through free functions and is not part of the fixture, so it is
        // emptied here to keep one test's records from answering the next test's loads.
        clearUsageCache();
        DataTest::TearDown();
    }
    void service(int32_t key, Value parent) {
        insert("tblService", {{"ServiceKey", Value(key)},
                              {"CustomerKey", Value(int32_t{1})},
                              {"Status", Value("A")},
                              {"ParentServiceKey", parent}});
    }
    // Uncharged usage is stored as Null in ChargeStatus, not as "0"; charged usage holds "1".
    void use(int32_t key, const char* unit, Date day, double quantity, bool charged) {
        insert("tblUseSummary", {{"ServiceKey", Value(key)},
                                 {"UnitType", Value(unit)},
                                 {"UseDate", Value(day)},
                                 {"Quantity", Value(quantity)},
                                 {"ChargeStatus", charged ? Value("1") : Value::null()}});
    }
    // Starts with the UseChargeStatus setting; the cache starts empty.
    void start(bool useChargeStatus) {
        // Some tests call start() twice to switch the setting halfway; the new file then replaces
        // the previous one, while the rows already in the database stay.
        settings_ = std::make_unique<SettingsFile>(std::string("[Rating]\r\nUseChargeStatus=") +
                                                   (useChargeStatus ? "1" : "0") + "\r\n");
        attach(settings_->path());
        clearUsageCache();
    }
    // The unit type must have a record already: lngFindUsage gives 0 when there is none, and
    // positions count from 1. The reference points into the shared cache, so read it before the
    // next load or clear, which may change or drop the record.
    const typUsageSummary& record(const std::string& unit) { return UsageSummaries()[lngFindUsage(unit)]; }
    // The days of a record as (ISO date, usage), sorted by date.
    std::vector<std::pair<std::string, double>> days(const std::string& unit) {
        std::vector<std::pair<std::string, double>> out;
        for (const typUsageDay& d : record(unit).DailyUsage)
            out.emplace_back(d.datUseDate.toIso(), d.dblUsage);
        // The tests rely on no order within DailyUsage. ISO dates sort as text in calendar order,
        // so the result can be compared with a literal list.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Counts the reads of usage rows only; the parent lookup reads tblService and does not match
    // this text.
    int usageRuns() { return db().runCount("FROM tblUseSummary"); }

    // Held by the fixture, so the settings object outlives start() and lasts for the rest of the
    // test.
    std::unique_ptr<SettingsFile> settings_;
};

TEST_P(UsageTest, SumsThePeriodsUsageOfTheServiceAndItsParentWhateverItsChargeStatus) {
    start(false);
    struct Case {
        const char* name;
        Value service;
        const char* unit;
        double total;
    };
    // For minutes, service 10 gives 10 + 5 + 7 + 2 = 24 within January and its parent adds 100,
    // hence 124. The row of 2 is already charged but counts, because the setting is off. The rows
    // of December and February stay out.
    const Case cases[] = {
        {"minutes with the parent's, charged ones included", kService, "MIN", 124.0},
        {"messages", kService, "SMS", 1.0},
        {"a unit type without usage", kService, "DATA", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(blnLoadUsage(c.service, c.unit, kStart, kEnd, false));
        const typUsageSummary& r = record(c.unit);
        // The total and the days carry separate marks: a period load sets only its own, so a later
        // daily load knows it still has to query.
        EXPECT_TRUE(r.blnPeriodLoaded);
        EXPECT_FALSE(r.blnDailyLoaded);
        EXPECT_EQ(r.strUnitType, c.unit);
        EXPECT_DOUBLE_EQ(r.dblPeriodUsage, c.total);
    }
}

// With the setting on, the period start no longer limits the rows. The total is 10 + 5 + 7 + 100 +
// 3 = 125: the uncharged 3 of December 20 comes in, and the charged 4 of December 21 and 2 of
// January 15 drop out. The February row stays out because the period end still applies.
TEST_P(UsageTest, WithUseChargeStatusSumsEveryUnchargedRowUpToThePeriodEnd) {
    start(true);
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    EXPECT_DOUBLE_EQ(record("MIN").dblPeriodUsage, 125.0);
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, true));
    EXPECT_EQ(days("MIN"),
              (std::vector<std::pair<std::string, double>>{
                  {"2023-12-20", 3.0}, {"2024-01-05", 15.0}, {"2024-01-10", 100.0}, {"2024-01-20", 7.0}}));
}

TEST_P(UsageTest, SumsTheUsagePerDay) {
    start(false);
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, true));
    const typUsageSummary& r = record("MIN");
    EXPECT_TRUE(r.blnDailyLoaded);
    EXPECT_FALSE(r.blnPeriodLoaded);
    EXPECT_EQ(r.lngDayCount, 4);
    EXPECT_EQ(days("MIN"),
              (std::vector<std::pair<std::string, double>>{
                  {"2024-01-05", 15.0}, {"2024-01-10", 100.0}, {"2024-01-15", 2.0}, {"2024-01-20", 7.0}}));
    // A unit type without usage is a successful load with no days, not a failure.
    ASSERT_TRUE(blnLoadUsage(kService, "DATA", kStart, kEnd, true));
    EXPECT_EQ(record("DATA").lngDayCount, 0);
}

TEST_P(UsageTest, FillsOneRecordWithTheTotalAndTheDaysAndThenAnswersFromMemory) {
    start(false);
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, true));
    // The total and the days come from separate statements, so two runs are expected, yet both
    // results land in the same record.
    EXPECT_EQ(usageRuns(), 2);
    EXPECT_EQ(UsageSummaries().count(), 1);
    EXPECT_DOUBLE_EQ(record("MIN").dblPeriodUsage, 124.0);
    EXPECT_EQ(record("MIN").lngDayCount, 4);
    // Unit types are matched without regard to case: "min" and "Min" find the "MIN" record, so
    // neither a query nor a second record follows.
    ASSERT_TRUE(blnLoadUsage(kService, "min", kStart, kEnd, false));
    ASSERT_TRUE(blnLoadUsage(kService, "Min", kStart, kEnd, true));
    EXPECT_EQ(usageRuns(), 2);
    EXPECT_EQ(UsageSummaries().count(), 1);
}

TEST_P(UsageTest, KeepsUnitTypesSideBySideAndEmptiesTheCacheForAnotherServiceOrPeriod) {
    start(false);
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    ASSERT_TRUE(blnLoadUsage(kService, "SMS", kStart, kEnd, false));
    EXPECT_EQ(UsageSummaries().count(), 2);
    // The cache holds one service and period at a time. Loading service 11 drops both records of
    // service 10, so its "SMS" can no longer be found.
    ASSERT_TRUE(blnLoadUsage(kOther, "MIN", kStart, kEnd, false));
    EXPECT_EQ(UsageSummaries().count(), 1);
    EXPECT_DOUBLE_EQ(record("MIN").dblPeriodUsage, 1000.0);
    EXPECT_EQ(lngFindUsage("SMS"), 0);
    // Changing only the period end also empties the cache. The row of 1000 is dated January 5, one
    // day past the new end, so a total of 0 proves that the old record was not reused.
    ASSERT_TRUE(blnLoadUsage(kOther, "MIN", kStart, Date::fromYmd(2024, 1, 4), false));
    EXPECT_DOUBLE_EQ(record("MIN").dblPeriodUsage, 0.0);
    // Four loads, four runs: none of them could be answered from memory.
    EXPECT_EQ(usageRuns(), 4);
}

TEST_P(UsageTest, LooksTheParentUpOnceForConsecutiveCallsOfOneService) {
    start(false);
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    ASSERT_TRUE(blnLoadUsage(kService, "SMS", kStart, kEnd, false));
    EXPECT_EQ(db().builtCount("ParentServiceKey FROM tblService"), 1);
    EXPECT_EQ(db().runCount("ParentServiceKey FROM tblService"), 1);
    // This call still uses the parent remembered from the loads above. Only the next two, for
    // services 11 and 99, look one up, which brings the runs from 1 to 3.
    EXPECT_EQ(strGetUsageWhereClause(kService), "ServiceKey IN (10, 20)");
    EXPECT_EQ(strGetUsageWhereClause(kOther), "ServiceKey = 11");
    EXPECT_EQ(strGetUsageWhereClause(Value(int32_t{99})), "ServiceKey = 99");  // not found: no parent
    EXPECT_EQ(db().runCount("ParentServiceKey FROM tblService"), 3);
    // Every lookup closed its result set.
    EXPECT_TRUE(db().openResultsets().empty());
}

TEST_P(UsageTest, FlagsTheCountedRowsOfTheServiceAndItsParentAsCharged) {
    start(false);
    // The flagging runs inside a rating call, and ending it with true keeps the changes.
    beginRatingCall();
    ASSERT_TRUE(blnFlagChargedUsage(kService, "MIN", kEnd));
    ASSERT_TRUE(endRatingCall(true));
    // Uncharged rows of 10 and 20 dated up to the period end, whatever the period start.
    EXPECT_EQ(testing::countRows(raw(), "tblUseSummary", "ChargeStatus = '1'"), 7);
    // Left uncharged are the SMS row, the February row and the row of service 11, which differ in
    // unit type, date and service in turn.
    EXPECT_EQ(testing::countRows(raw(), "tblUseSummary", "ChargeStatus IS NULL"), 3);
    EXPECT_EQ(testing::countRows(raw(), "tblUseSummary",
                                 "ChargeStatus IS NULL AND ServiceKey = 10 AND UnitType = 'MIN'"),
              1);
    // With UseChargeStatus the flagged usage is no longer counted.
    start(true);
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    EXPECT_DOUBLE_EQ(record("MIN").dblPeriodUsage, 0.0);
}

TEST_P(UsageTest, FlaggingOpensTheCallsSavepointSoAFailedCallUndoesIt) {
    start(false);
    beginRatingCall();
    ASSERT_TRUE(blnFlagChargedUsage(kService, "MIN", kEnd));
    // Beginning the call is not enough to undo anything: the savepoint has to exist before the
    // first row is changed.
    EXPECT_EQ(db().count(Method::Savepoint), 1);
    EXPECT_FALSE(endRatingCall(false));
    // Only the two rows the fixture inserted as charged remain flagged.
    EXPECT_EQ(testing::countRows(raw(), "tblUseSummary", "ChargeStatus = '1'"), 2);
}

// Each operation must refuse the key before it runs a statement. Null is reported differently from
// a value of the wrong kind, and 10.5 is refused, not rounded to a neighbouring key.
TEST_P(UsageTest, AKeyThatIsNoNumberFailsWithTheOperationsMessageAndNeverReachesTheStatement) {
    start(false);
    struct Case {
        const char* name;
        Value key;
        std::string bracket;
    };
    const Case cases[] = {
        {"text", Value("10) OR (1 = 1"), "[13: Type mismatch]"},
        {"a fraction", Value(10.5), "[13: Type mismatch]"},
        {"Null", Value::null(), "[94: Invalid use of Null]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearErrorMessage();
        clearUsageCache();
        // The counters restart for each case, so the zero runs checked below cover just this key's
        // three operations.
        db().resetCounts();
        EXPECT_FALSE(blnLoadUsage(c.key, "MIN", kStart, kEnd, false));
        EXPECT_EQ(strErrorMessage(), "Unable to load usage by period.\r\n" + c.bracket);
        clearErrorMessage();
        EXPECT_FALSE(blnLoadUsage(c.key, "MIN", kStart, kEnd, true));
        EXPECT_EQ(strErrorMessage(), "Unable to load usage by day.\r\n" + c.bracket);
        clearErrorMessage();
        EXPECT_FALSE(blnFlagChargedUsage(c.key, "MIN", kEnd));
        EXPECT_EQ(strErrorMessage(), "Unable to flag charged usage.\r\n" + c.bracket);
        EXPECT_EQ(db().runCount("tblUseSummary"), 0);
        // The key is refused before a record is added, unlike a load that fails while reading,
        // which leaves an unmarked record behind.
        EXPECT_EQ(lngFindUsage("MIN"), 0);
    }
    EXPECT_EQ(testing::countRows(raw(), "tblUseSummary", "ChargeStatus = '1'"), 2);
}

// Surrounding blanks do not reach the condition: " 11 " becomes 11, and text keys load the same
// usage as numeric ones.
TEST_P(UsageTest, AKeyGivenAsTextThatReadsAsANumberIsWrittenAsDigits) {
    start(false);
    EXPECT_EQ(strGetUsageWhereClause(Value(" 11 ")), "ServiceKey = 11");
    ASSERT_TRUE(blnLoadUsage(Value("11"), "MIN", kStart, kEnd, false));
    EXPECT_DOUBLE_EQ(record("MIN").dblPeriodUsage, 1000.0);
}

TEST_P(UsageTest, AFailedDailyLoadLeavesItsRecordUnmarkedSoTheNextLoadQueriesAgain) {
    start(false);
    // The second advance fails, so the load breaks off partway through its result.
    db().failNthCall(Method::MoveNext, 2);
    EXPECT_FALSE(blnLoadUsage(kService, "MIN", kStart, kEnd, true));
    EXPECT_EQ(strErrorMessage(), injected("Unable to load usage by day."));
    EXPECT_TRUE(db().openResultsets().empty());
    // The record exists despite the failure, so its presence says nothing about its contents; only
    // the mark does.
    ASSERT_GE(lngFindUsage("MIN"), 1);
    EXPECT_FALSE(record("MIN").blnDailyLoaded);
    db().clearFailures();
    db().resetCounts();
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, true));
    EXPECT_EQ(usageRuns(), 1);
    // Exactly four days after the retry: whatever the broken load had collected is not counted a
    // second time.
    EXPECT_EQ(record("MIN").lngDayCount, 4);
}

TEST_P(UsageTest, AFailedPeriodLoadLeavesItsRecordUnmarked) {
    start(false);
    // The failure strikes while a quantity is being read, after the query itself has succeeded.
    db().failOnStatement(Method::GetField, "SELECT Quantity FROM tblUseSummary", "Quantity");
    EXPECT_FALSE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    EXPECT_EQ(strErrorMessage(), injected("Unable to load usage by period."));
    EXPECT_FALSE(record("MIN").blnPeriodLoaded);
    db().clearFailures();
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    EXPECT_DOUBLE_EQ(record("MIN").dblPeriodUsage, 124.0);
}

// This failure does not stop the load. It returns true with 10 + 5 + 7 + 2 = 24, without the
// parent's 100, so a caller learns of the missing parent only from the error message.
TEST_P(UsageTest, AFailedParentLookupLeavesItsMessageAndCountsTheServiceAlone) {
    start(false);
    db().failOnStatement(Method::Query, "ParentServiceKey FROM tblService");
    EXPECT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    EXPECT_EQ(strErrorMessage(), injected("Unable to get parent service key."));
    EXPECT_DOUBLE_EQ(record("MIN").dblPeriodUsage, 24.0);
    db().clearFailures();
}

TEST_P(UsageTest, EachOperationReportsItsMessage) {
    start(false);
    db().failOnStatement(Method::Execute, "UPDATE tblUseSummary");
    beginRatingCall();
    EXPECT_FALSE(blnFlagChargedUsage(kService, "MIN", kEnd));
    // The call is ended even though its flagging failed, and the message survives that.
    endRatingCall(false);
    EXPECT_EQ(strErrorMessage(), injected("Unable to flag charged usage."));
    db().clearFailures();
    clearErrorMessage();
    db().failOnStatement(Method::BuildQuery, "tblUseSummary");
    EXPECT_FALSE(blnInitializeUsage(true));
    EXPECT_EQ(strErrorMessage(), injected("Unable to initialize usage routines."));
    db().clearFailures();
    // A failed initialization does not stick: once the cause is gone, a forced one succeeds.
    ASSERT_TRUE(blnInitializeUsage(true));
}

TEST_P(UsageTest, InitializingAgainWithoutForceKeepsTheStatements) {
    start(false);
    EXPECT_TRUE(blnInitializeUsage(false));
    // The statements already exist after start(), so without force the database is not touched at
    // all.
    EXPECT_EQ(db().totalCalls(), 0);
    EXPECT_TRUE(blnInitializeUsage(true));
    // Adding or removing a statement that names tblUseSummary changes this number.
    EXPECT_EQ(db().builtCount("tblUseSummary"), 5);
}

TEST_P(UsageTest, ClearUsageCacheEmptiesTheCache) {
    start(false);
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    clearUsageCache();
    EXPECT_EQ(UsageSummaries().count(), 0);
    EXPECT_EQ(lngUsageCount(), 0);
    EXPECT_EQ(lngFindUsage("MIN"), 0);
    ASSERT_TRUE(blnLoadUsage(kService, "MIN", kStart, kEnd, false));
    // The second load had to query again, so the clearing also removed what would have answered
    // it.
    EXPECT_EQ(usageRuns(), 2);
}

// The totals are the exact decimal sums of the rows, by period and by day, in
// every order the rows were recorded in.
TEST_P(UsageTest, TotalsAreTheExactDecimalSumsOfTheRowsInEveryOrder) {
    service(30, Value::null());
    const Value key(int32_t{30});
    struct Use {
        int day;
        double quantity;
    };
    // In doubles 0.1 + 0.2 - 0.3 leaves a tiny remainder instead of 0, and it varies with the
    // order of adding. The large row checks that a total beyond 32 bits stays exact as well.
    const std::vector<Use> rows = {{5, 0.1}, {5, 0.2}, {5, -0.3}, {6, 21474836480.0}, {6, 1.0}};
    // std::next_permutation visits every order only when it starts from the sorted one; five rows
    // give 5! = 120 orders.
    std::vector<int> order = {0, 1, 2, 3, 4};
    int orders = 0;
    start(false);
    do {
        SCOPED_TRACE("order " + std::to_string(orders));
        testing::executeSql(raw(), "DELETE FROM tblUseSummary WHERE ServiceKey = 30");
        for (const int i : order) use(30, "B", Date::fromYmd(2024, 1, rows[i].day), rows[i].quantity, false);
        // Without this the second order would be answered from the records of the first, and the
        // new rows would never be read.
        clearUsageCache();
        ASSERT_TRUE(blnLoadUsage(key, "B", kStart, kEnd, false));
        ASSERT_TRUE(blnLoadUsage(key, "B", kStart, kEnd, true));
        const typUsageSummary& r = record("B");
        EXPECT_EQ(quantityText(r.decPeriodUsage), "21474836481");
        // Compared for exact equality, not with the tolerance of EXPECT_DOUBLE_EQ, because the sum
        // must not depend on the order.
        EXPECT_EQ(r.dblPeriodUsage, 21474836481.0);
        // A day whose rows cancel out to 0 is still a day, so January 5 counts beside January 6.
        ASSERT_EQ(r.lngDayCount, 2);
        EXPECT_EQ(days("B"), (std::vector<std::pair<std::string, double>>{{"2024-01-05", 0.0},
                                                                          {"2024-01-06", 21474836481.0}}));
        for (const typUsageDay& d : r.DailyUsage)
            if (d.datUseDate == Date::fromYmd(2024, 1, 5)) EXPECT_TRUE(d.decUsage.isZero());
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 120);
}

// The statements prepared by the database under the decorator.
uint64_t preparedCount(Database& raw) {
    // The count is read from the concrete database class, so each backend the suite runs on needs
    // a branch here.
    if (auto* sqlite = dynamic_cast<SqliteDatabase*>(&raw)) return sqlite->preparedStatementCount();
    if (auto* postgres = dynamic_cast<PostgresDatabase*>(&raw)) return postgres->preparedStatementCount();
    // ADD_FAILURE records the failure and carries on; FAIL would not compile here, since it
    // returns without a value.
    ADD_FAILURE() << "no prepare count for this backend";
    return 0;
}

// The service keys are bound, not written into the text: each usage statement
// is built once, prepared once by the database and run for every service,
// with or without a parent, whatever the key's type.
TEST_P(UsageTest, EachUsageStatementIsPreparedOnceAndRunForEveryService) {
    service(40, Value(int32_t{11}));
    use(40, "MIN", Date::fromYmd(2024, 1, 9), 0.5, false);
    service(50, Value(int32_t{50}));  // its own parent: its rows count once
    use(50, "MIN", Date::fromYmd(2024, 1, 8), 0.25, false);
    // Written as SQL because service() and use() take 32-bit keys, whose largest value is
    // 2147483647.
    testing::executeSql(
        raw(), "INSERT INTO tblService (ServiceKey, CustomerKey, Status) VALUES (3000000000, 1, 'A')");
    testing::executeSql(raw(),
                        "INSERT INTO tblUseSummary (ServiceKey, UnitType, UseDate, Quantity) VALUES "
                        "(3000000000, 'MIN', '2024-01-07', 8)");
    struct Case {
        const char* name;
        Value key;
        double period;     // UseChargeStatus off
        double uncharged;  // UseChargeStatus on
        size_t days;       // days of the period, UseChargeStatus off
        int flagged;       // rows the flag marks (the parent's included)
    };
    // Service 40 has 11 as its parent, so its total is 0.5 + 1000 = 1000.5 over January 8's
    // neighbour, the 9th, and the 5th. The flag loop below picks cases by index, so a new case
    // belongs at the end of the list.
    const Case cases[] = {
        {"a service with a parent", kService, 124.0, 125.0, 4, 5},
        {"a service alone", kOther, 1000.0, 1000.0, 1, 1},
        {"a parent alone", Value(int32_t{20}), 100.0, 100.0, 1, 1},
        {"another parent", Value(int32_t{40}), 1000.5, 1000.5, 2, 2},
        {"a key given as a double", Value(11.0), 1000.0, 1000.0, 1, 1},
        {"a key given as text", Value("20"), 100.0, 100.0, 1, 1},
        {"a key beyond 32 bits", Value(3000000000.0), 8.0, 8.0, 1, 1},
        {"its own parent", Value(int32_t{50}), 0.25, 0.25, 1, 1},
        {"a service without usage", Value(int32_t{99}), 0.0, 0.0, 0, 0},
    };
    for (const bool useChargeStatus : {false, true}) {
        SCOPED_TRACE(useChargeStatus ? "UseChargeStatus" : "period");
        start(useChargeStatus);
        for (int round = 0; round < 2; ++round) {
            // The count keeps growing over the whole test, so each round is judged by its
            // difference.
            const uint64_t roundStart = preparedCount(raw());
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
                // Cleared for each case so that both loads really run their statement.
                clearUsageCache();
                ASSERT_TRUE(blnLoadUsage(c.key, "MIN", kStart, kEnd, false)) << strErrorMessage();
                ASSERT_TRUE(blnLoadUsage(c.key, "MIN", kStart, kEnd, true)) << strErrorMessage();
                EXPECT_DOUBLE_EQ(record("MIN").dblPeriodUsage, useChargeStatus ? c.uncharged : c.period);
                // The expected days are given for the setting off only.
                if (!useChargeStatus) {
                    EXPECT_EQ(days("MIN").size(), c.days);
                }
            }
            // The first round prepares the total and the daily statement of
            // the setting (and the parent lookup, once for the database);
            // the second prepares nothing.
            EXPECT_EQ(preparedCount(raw()) - roundStart, round > 0 ? 0u : useChargeStatus ? 2u : 3u);
        }
        EXPECT_EQ(db().builtCount("tblUseSummary"), 0);
        // Two rounds of two loads for each of the nine cases make 36 runs, counted afresh after
        // each start().
        EXPECT_EQ(db().runCount("FROM tblUseSummary"), 2 * 2 * static_cast<int>(std::size(cases)));
    }
    // Flagging: the first flag prepares the statement (with the call's
    // savepoint); every other service runs it as it is.
    beginRatingCall();
    // Only services whose rows do not overlap, so that the flagged counts can be added up. Service
    // 20 is left out because flagging 10 already marks its row, and 40 because it shares the row
    // of 11.
    const Case* const distinct[] = {&cases[0], &cases[1], &cases[6], &cases[7], &cases[8]};
    ASSERT_TRUE(blnFlagChargedUsage(distinct[0]->key, "MIN", kEnd)) << strErrorMessage();
    const uint64_t afterFirst = preparedCount(raw());
    int flagged = distinct[0]->flagged;
    for (size_t i = 1; i < std::size(distinct); ++i) {
        SCOPED_TRACE(distinct[i]->name);
        ASSERT_TRUE(blnFlagChargedUsage(distinct[i]->key, "MIN", kEnd)) << strErrorMessage();
        flagged += distinct[i]->flagged;
    }
    EXPECT_EQ(preparedCount(raw()) - afterFirst, 0u);
    ASSERT_TRUE(endRatingCall(true));
    // The flags mark 5 + 1 + 1 + 1 + 0 = 8 rows; the fixture's two charged rows bring the total to
    // 10.
    EXPECT_EQ(testing::countRows(raw(), "tblUseSummary", "ChargeStatus = '1' AND UnitType = 'MIN'"),
              2 + flagged);
}

// Runs each test above once for every backend name the test support reports.
INSTANTIATE_TEST_SUITE_P(Backends, UsageTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
