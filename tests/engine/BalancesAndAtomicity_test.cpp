// Balance postings end to end, and the atomic rating call: a call that fails
// leaves no balance posting and no charged-usage flag behind; one that
// succeeds keeps exactly its own writes; calls that only read open no savepoint.
#include <gtest/gtest.h>

#include "support/Amounts.h"
#include "support/DatabaseDecorators.h"
#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

// Only rateItemType departs from the RateCall defaults. "1" is also the type that posting() gives
// its items, so this is the call that reaches them.
RateCall balanceCall() {
    RateCall call;
    call.rateItemType = "1";
    return call;
}

// The balance type alone picks the row, which is enough because addBalances() inserts one row per
// type. The text goes into the statement between quotes, so pass a plain code.
double balance(RatingScenario& s, const char* type) {
    return queryValue(
               s.db(),
               std::string("SELECT CurrentBalance FROM tblUsageBalance WHERE BalanceType = '") + type + "'",
               "CurrentBalance", dbtype::kDouble)
        .toDouble();
}

// The expected balances in the tests are counted from these amounts, 100 for MIN and 10 for SMS.
// DATA gets no row, which the history-only case relies on.
void addBalances(RatingScenario& s) {
    s.execute(
        "INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1001, 'MIN', 100);"
        "INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1001, 'SMS', 10);");
}

// units is what moves a balance; amount is decimal text that money() converts, and it shows up
// only in the history row.
Row posting(const char* description, const char* type, double units, const char* amount = "0",
            bool prepaid = false) {
    return {{"Description", Value(description)},
            {"RateItemType", Value("1")},
            {"BalanceType", Value(type)},
            {"UnitAmount", Value(units)},
            {"CurrencyAmount", Value(money(amount))},
            {"PrepaidFlag", Value(prepaid)}};
}

TEST(BalancePostings, PostUnitAmountsAndRecordTheirHistory) {
    withFreshState([] {
        RatingScenario s;
        addBalances(s);
        s.addItem(posting("Bundle minutes", "MIN", 60, "4.99"));
        s.addItem(posting("Used messages", "SMS", -15));
        s.addItem(posting("Nothing", "SMS", 0));                // a unit amount of 0 posts nothing
        s.addItem(posting("Prepaid", "SMS", 1000, "0", true));  // another prepaid kind
        s.addItem(posting("No balance row", "DATA", 5));        // no row: history only
        s.start();
        const RateCall call = balanceCall();
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, std::vector<std::string>(1, ""));  // postings never reach the journal
        // 100 + 60. The currency amount of 4.99 does not enter the balance.
        EXPECT_EQ(balance(s, "MIN"), 160.0);
        // 10 - 15: a balance may go below zero. The prepaid 1000 would show here if it were
        // posted.
        EXPECT_EQ(balance(s, "SMS"), -5.0);
        EXPECT_EQ(countRows(s.db(), "tblUsageBalance"), 2);
        // Five items, less the one with 0 units and the prepaid one, leave MIN, SMS with -15, and
        // DATA.
        EXPECT_EQ(countRows(s.db(), "tblUsageBalanceHistory"), 3);
        EXPECT_EQ(countRows(s.db(), "tblUsageBalanceHistory",
                            "BalanceType = 'MIN' AND PostDate = '2024-01-31' AND CurrencyAmount = 4.99 AND "
                            "UnitAmount = 60"),
                  1);
        EXPECT_EQ(countRows(s.db(), "tblUsageBalanceHistory", "BalanceType = 'SMS' AND UnitAmount = -15"), 1);
        EXPECT_EQ(countRows(s.db(), "tblUsageBalanceHistory", "BalanceType = 'DATA' AND UnitAmount = 5"), 1);
    });
}

// Each posting takes two writes, the balance update and then its history row, so two postings make
// four Execute calls. Failing the last one checks that the first posting, already complete by
// then, is undone as well.
TEST(AtomicRatingCall, AFailingHistoryInsertLeavesTheBalanceUnchanged) {
    withFreshState([] {
        RatingScenario s;
        addBalances(s);
        s.addItem(posting("Bundle minutes", "MIN", 60, "4.99"));
        s.addItem(posting("Bundle messages", "SMS", 100));
        auto failing = std::make_shared<FailingDatabase>(s.database());
        // The failure is armed only after start(), so that the count of 4 refers to the writes of
        // the rating call.
        s.start(failing);
        // The second posting's history insert fails, after two balance updates and one history row.
        failing->failNthCall(Method::Execute, 4);
        const RateResult r = s.rate(balanceCall());
        EXPECT_EQ(r.error, "Unable to add usage balance history.\r\n[-2147467259: Injected failure]");
        EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
        // Both updates had already run when the insert failed (160 and 110), so the old amounts
        // are back only if the whole call was rolled back.
        EXPECT_EQ(balance(s, "MIN"), 100.0);
        EXPECT_EQ(balance(s, "SMS"), 10.0);
        EXPECT_EQ(countRows(s.db(), "tblUsageBalanceHistory"), 0);

        // The retry posts exactly once.
        failing->clearFailures();
        // The same item and balance rows are used again: 100 + 60 gives 160, where a leftover from
        // the failed call would give 220.
        EXPECT_EQ(s.rate(balanceCall()).error, "");
        EXPECT_EQ(balance(s, "MIN"), 160.0);
        EXPECT_EQ(balance(s, "SMS"), 110.0);
        EXPECT_EQ(countRows(s.db(), "tblUsageBalanceHistory"), 2);
    });
}

// The call fails in two ways, on a lookup and on a write. In both, the usage of DATA, the unit
// type handled first, must end up unflagged although nothing was wrong with it.
TEST(AtomicRatingCall, AFailureInTheSecondUnitTypeLeavesTheFirstUnflagged) {
    struct Case {
        const char* name;
        bool dropSecondUnitType;
        const char* error;
    };
    const Case cases[] = {
        {"second unit type missing from tblUnitType", true, "Unit type 'SMS' not found.\r\n[0: ]"},
        {"second unit type's flag fails", false,
         "Unable to flag charged usage.\r\n[-2147467259: Injected failure]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            s.addUnitType("DATA", "Data", "MB");
            if (!c.dropSecondUnitType) s.addUnitType("SMS", "Messages", "msg");
            // Each unit type gets one rate item and one usage row dated inside the default January
            // 2024 period, so a complete call has two rows to flag.
            for (const char* unitType : {"DATA", "SMS"}) {
                s.addItem({{"Description", Value(unitType)},
                           {"RateItemType", Value("4")},
                           {"UnitType", Value(unitType)},
                           {"CurrencyAmount", Value(Money::fromInteger(1))}});
                s.addUsage(unitType, Date::fromYmd(2024, 1, 10), 3);
            }
            auto failing = std::make_shared<FailingDatabase>(s.database());
            s.start(failing);
            // The only writes of a usage call are the flags: the first passes, the second fails.
            if (!c.dropSecondUnitType) failing->failNthCall(Method::Execute, 2);
            RateCall call;
            call.rateItemType = "4";
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            // This ties the error to its intended cause: the missing unit type must fail without
            // an injected failure, the other case through exactly one.
            EXPECT_EQ(failing->injectedFailures(), c.dropSecondUnitType ? 0 : 1);
            EXPECT_EQ(countRows(s.db(), "tblUseSummary", "ChargeStatus IS NULL"), 2);

            // Only the injected failure can be lifted. A retry with the unit type still missing
            // would fail on the same lookup.
            if (!c.dropSecondUnitType) {
                failing->clearFailures();
                EXPECT_EQ(s.rate(call).error, "");
                EXPECT_EQ(countRows(s.db(), "tblUseSummary", "ChargeStatus IS NULL"), 0);
            }
        });
    }
}

// Both items belong to the same scenario, so the rateItemType of the call decides whether a
// savepoint is needed.
TEST(AtomicRatingCall, CallsThatOnlyReadOpenNoSavepoint) {
    withFreshState([] {
        RatingScenario s;
        s.addItem({{"Description", Value("Fee")},
                   {"RateItemType", Value("3")},
                   {"CurrencyAmount", Value(Money::fromInteger(10))}});
        s.addItem(posting("Bundle minutes", "MIN", 60));
        auto counting = std::make_shared<CountingDatabase>(s.database());
        s.start(counting);
        // Drops whatever start() did on the database from the counts.
        counting->resetCounts();
        EXPECT_EQ(s.rate(RateCall{}).error, "");
        EXPECT_EQ(counting->count(Method::Savepoint), 0);

        EXPECT_EQ(s.rate(balanceCall()).error, "");
        // A successful writing call opens one savepoint and releases it, with no rollback. MIN has
        // no balance row here, yet the call still counts as one that writes.
        EXPECT_EQ(counting->count(Method::Savepoint), 1);
        EXPECT_EQ(counting->count(Method::ReleaseSavepoint), 1);
        EXPECT_EQ(counting->count(Method::RollbackToSavepoint), 0);
    });
}

}  // namespace
}  // namespace rating::testing
