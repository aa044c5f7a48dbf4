// The charge rules and selection tests one by one: period match and validity
// dates on single records, category minimums, modifiers (compounding and
// highest priority only), quantity lines with proration, tier amounts, and a
// failed quantity read. Rules that read the candidate list run after a real
// selection on a small catalogue.
#include <gtest/gtest.h>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "engine/modRate.h"
#include "engine/modRateUsage.h"
#include "support/Amounts.h"
#include "support/DatabaseDecorators.h"
#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

// Fills just the three fields that bound a rate period and leaves the rest of the record at its
// defaults, so the tests that use it see the period rule alone. The interval is stored as given,
// which lets a test pass 0.
typRateItem periodItem(int16_t start, int16_t end, int16_t interval) {
    typRateItem item;
    item.StartRatePeriod = Value(start);
    item.EndRatePeriod = Value(end);
    item.RatePeriodInterval = Value(interval);
    return item;
}

// A period matches when it lies between start and end, both included, and is a whole number of
// intervals after the start. For 2 to 10 every 3 that gives 2, 5 and 8; period 11 would be next in
// step but is past the end.
TEST(ChargeRules, RatePeriodMatchHonoursBoundsAndInterval) {
    struct Case {
        const char* name;
        int16_t start, end, interval;
        const char* periods;  // which of periods 1..11 match
    };
    const Case cases[] = {
        {"2 to 10 every 3", 2, 10, 3, "-x--x--x---"},
        {"from 1 every 2", 1, 9999, 2, "x-x-x-x-x-x"},
        {"exactly period 4", 4, 4, 1, "---x-------"},
        {"never before 9999", 9999, 9999, 1, "-----------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string matched;
        const typRateItem item = periodItem(c.start, c.end, c.interval);
        // Collects the eleven answers into one string, where position n stands for period n, so a
        // failing case prints the whole pattern and not a single wrong period.
        for (int16_t n = 1; n <= 11; ++n) matched += blnIsRatePeriodMatch(item, n) ? 'x' : '-';
        EXPECT_EQ(matched, c.periods);
    }
}

// The range is tested before the interval is divided by. With bounds 2 to 5, periods 1 and 6 give
// a plain false although the interval is 0, while period 3 gets as far as the division and raises
// the error.
TEST(ChargeRules, AnIntervalOf0IsADivisionByZeroOnlyInsideTheRange) {
    const typRateItem item = periodItem(2, 5, 0);
    EXPECT_FALSE(blnIsRatePeriodMatch(item, 1));
    EXPECT_FALSE(blnIsRatePeriodMatch(item, 6));
    try {
        blnIsRatePeriodMatch(item, 3);
        // Reached only when the call above returns normally; without it a missing error would let
        // the test pass.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), errors::kDivisionByZero);
        EXPECT_EQ(e.description(), "Division by zero");
    }
}

// A record counts when it starts no later than the period end and ends no earlier than the period
// start, so sharing a single day is enough. Times are not cut off: a start at noon on 31 January
// is half a day after the period end held at midnight, and the record falls outside.
TEST(ChargeRules, WithinDatesIncludesBothEndDays) {
    struct Case {
        const char* name;
        Date start, end;
        bool expected;
    };
    const Date p1 = Date::fromYmd(2024, 1, 1), p2 = Date::fromYmd(2024, 1, 31);
    const Case cases[] = {
        {"spanning", Date::fromYmd(2023, 1, 1), Date::fromYmd(2025, 1, 1), true},
        {"starts on the period end", p2, Date::fromYmd(2025, 1, 1), true},
        {"ends on the period start", Date::fromYmd(2023, 1, 1), p1, true},
        {"starts after", Date::fromYmd(2024, 2, 1), Date::fromYmd(2025, 1, 1), false},
        {"ended before", Date::fromYmd(2023, 1, 1), Date::fromYmd(2023, 12, 31), false},
        {"starts on the period end at noon", Date(p2.serial() + 0.5), Date::fromYmd(2025, 1, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        typRateItem item;
        item.StartDate = Value(c.start);
        item.EndDate = Value(c.end);
        EXPECT_EQ(blnIsWithinDates(item, p1, p2), c.expected);
    }
}

// The first record of a category decides. An amount of 12 in "A" rises to 15, not to the 50 of the
// second "A" record, and 20 stays 20 although it is below 50. An amount already above the minimum
// is never lowered.
TEST(ChargeRules, CategoryMinimumsOnlyRaiseAndTheFirstRecordCounts) {
    struct Case {
        const char* name;
        const char* category;
        int64_t amount;
        int64_t expected;
    };
    const Case cases[] = {
        {"raised", "A", 12, 15},
        {"left above", "A", 20, 20},
        {"other category", "B", 1, 1},
        {"case counts", "a", 1, 1},
        {"empty category matches only an empty record", "", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The minimums live in state shared by the whole program, so each case starts afresh;
        // otherwise the records added here would pile up from case to case.
        withFreshState([&] {
            CategoryMinimums().add({"A", Money::fromInteger(15)});
            CategoryMinimums().add({"A", Money::fromInteger(50)});
            CategoryMinimums().add({"", Money::fromInteger(3)});
            Money amount = Money::fromInteger(c.amount);
            ApplyCategoryMinimum(amount, c.category);
            EXPECT_EQ(amount, Money::fromInteger(c.expected));
        });
    }
}

// The default call (January 2024) in a currency without rates, and the call for February.
RateCall inEuro() {
    RateCall call;
    call.currency = "EUR";
    return call;
}
RateCall inFebruary() {
    // Changes the period dates alone; the other fields of the call keep their January defaults.
    RateCall call;
    call.periodStart = Date::fromYmd(2024, 2, 1);
    call.periodEnd = Date::fromYmd(2024, 2, 29);
    return call;
}

// A started scenario whose items of rate R1 were selected for January 2024.
void selectJanuary(RatingScenario& s) {
    s.start();
    // A fatal assertion leaves just this helper. The calling test records the failure but carries
    // on with its next line.
    ASSERT_TRUE(selectRateItems(RateCall{}));
}

// Builds a modifier record of type 5. The percentage is a reduction, so 10 multiplies an amount by
// 0.9. A status of 0 lets the selection mark the record; the tests pass 1 for a record that must
// stay unmarked.
Row modifier(const char* category, double percent, int32_t priority, int32_t status = 0) {
    return {{"Description", Value("modifier")}, {"RateItemType", Value("5")},
            {"RateCategory", Value(category)},  {"CurrencyAmountModifier", Value(percent)},
            {"RatePriority", Value(priority)},  {"Status", Value(status)}};
}

TEST(ChargeRules, ModifiersCompoundOrTakeTheHighestPriority) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(modifier("A", 10, 0));
        s.addItem(modifier("A", 20, 3));
        s.addItem(modifier("*", 30, 3));
        s.addItem(modifier("A", 40, 2));
        s.addItem(modifier("A", 90, 9, 1));  // not marked: never applies
        s.addItem(modifier("B", 50, 8));
        selectJanuary(s);
        double amount = 100.0;
        ApplyCurrencyAmountModifiersDbl(amount, "A", false);
        EXPECT_DOUBLE_EQ(amount, 100.0 * 0.9 * 0.8 * 0.7 * 0.6);
        amount = 100.0;
        // Priorities 0, 3, 3, 2: the first 3 wins.
        ApplyCurrencyAmountModifiersDbl(amount, "A", true);
        // The 20 percent record wins over the "*" record of equal priority because it was added
        // first. The unmarked record has priority 9 and would win if marks were ignored.
        EXPECT_DOUBLE_EQ(amount, 80.0);
        amount = 100.0;
        ApplyCurrencyAmountModifiersDbl(amount, "C", true);  // only "*" applies
        EXPECT_DOUBLE_EQ(amount, 70.0);
        Money money = Money::fromInteger(10);
        ApplyCurrencyAmountModifiers(money, "B", false);  // 10 x 0.5 x 0.7
        // Money is held in ten-thousandths, so 3.5 is the raw value 35000.
        EXPECT_EQ(money, Money::fromRaw(35000));

        // A later call's candidates are its own: none in another currency,
        // the same ones again for the same service.
        ASSERT_TRUE(selectRateItems(inEuro()));
        amount = 100.0;
        ApplyCurrencyAmountModifiersDbl(amount, "A", false);
        EXPECT_DOUBLE_EQ(amount, 100.0);
        ASSERT_TRUE(selectRateItems(RateCall{}));
        // The amount is still 100 here, since the call in the other currency left it unchanged, so
        // it needs no reset.
        ApplyCurrencyAmountModifiersDbl(amount, "A", false);
        EXPECT_DOUBLE_EQ(amount, 100.0 * 0.9 * 0.8 * 0.7 * 0.6);
    });
}

// Builds a quantity price of type 2. The tests pass a maximum of 0 for a tier without an upper
// end.
Row tier(const char* code, int32_t minimum, int32_t maximum, const char* price, bool overrideFlag = false) {
    const Money m = money(price);
    return {{"Description", Value("tier")},
            {"RateItemType", Value("2")},
            {"UseQuantityFlag", Value(true)},
            {"QuantityInfoCode", Value(code)},
            {"QuantityMinimum", Value(minimum)},
            {"QuantityMaximum", Value(maximum)},
            {"QuantityTierOverrideFlag", Value(overrideFlag)},
            {"CurrencyAmount", Value(m)}};
}

// The line keeps both sums: the full charge of 1 x 2.35 and its half, 1.175, rounded to 1.18 and
// held as raw 11800.
TEST(ChargeRules, QuantityLinesShowTheFullChargeAndPostTheProratedOne) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(tier("ONE", 0, 0, "2.35"));
        s.addResponse("ONE", "1", "One seat");
        selectJanuary(s);
        CalculateQuantityCharges(Value(int32_t{2002}), "2", "", "ONE", Value(int16_t{2}), 0.5);
        // Fatal, because the next line takes the first element; these collections are indexed from
        // 1.
        ASSERT_EQ(QuantityCharges().count(), 1);
        const typQuantityCharge& line = QuantityCharges()[1];
        EXPECT_EQ(line.Description, "One seat");
        EXPECT_EQ(line.Quantity, 1);
        EXPECT_EQ(line.Increment, 1);
        EXPECT_EQ(line.PricePerIncrement, Money::fromRaw(23500));
        EXPECT_EQ(line.FullCharge, Money::fromRaw(23500));
        EXPECT_EQ(line.ProratedCharge, Money::fromRaw(11800));  // 1.175, halves away from zero
        // The tier's mark is cleared: the rating pass does not meet it again.
        EXPECT_FALSE(isRateItemSelected(CandidateRateItems()[1]));
    });
}

// A tier is reached when the quantity is above its minimum, not equal to it. At 15 the tiers from
// 0 and from 10 are reached and the lower price, 0.80, is returned; at 10 only the first is,
// giving 1.00; at 0 none is. The 0.01 tier is cheaper than all but belongs to another code.
TEST(ChargeRules, TierAmountsAreTheLowestReachedPriceOr0) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(tier("Q", 0, 10, "1.00"));
        s.addItem(tier("Q", 10, 0, "0.80"));
        s.addItem(tier("Q", 20, 0, "0.10"));
        s.addItem(tier("OTHER", 0, 0, "0.01"));
        s.addResponse("Q", "50", "Seats");  // the selection's quantity: every tier stays marked
        selectJanuary(s);
        EXPECT_EQ(curFindQuantityTierAmount("2", "Q", 15), Money::fromRaw(8000));
        EXPECT_EQ(curFindQuantityTierAmount("2", "Q", 10), Money::fromRaw(10000));
        EXPECT_EQ(curFindQuantityTierAmount("2", "Q", 0), Money());   // no tier reached
        EXPECT_EQ(curFindQuantityTierAmount("3", "Q", 50), Money());  // another type
        // A later call's tiers are its own: none in another currency, the
        // same ones again for the same service.
        ASSERT_TRUE(selectRateItems(inEuro()));
        EXPECT_EQ(curFindQuantityTierAmount("2", "Q", 15), Money());
        ASSERT_TRUE(selectRateItems(RateCall{}));
        EXPECT_EQ(curFindQuantityTierAmount("2", "Q", 15), Money::fromRaw(8000));
    });
}

// The same candidates marked differently by a later selection (another
// period) give that selection's tiers.
TEST(ChargeRules, TiersAreThoseTheLatestSelectionMarked) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(tier("Q", 0, 0, "1.00"));
        // Starts on 1 February, so the January selection leaves it unmarked. In February both
        // tiers are marked and the lower price, 0.50, is returned. Going back to January must
        // bring back 1.00, which shows that no result of the earlier selection is kept.
        Row february = tier("Q", 0, 0, "0.50");
        february.push_back({"StartDate", Value("2024-02-01")});
        s.addItem(february);
        s.addResponse("Q", "50", "Seats");
        selectJanuary(s);
        EXPECT_EQ(curFindQuantityTierAmount("2", "Q", 15), Money::fromRaw(10000));
        ASSERT_TRUE(selectRateItems(inFebruary(), 2));
        EXPECT_EQ(curFindQuantityTierAmount("2", "Q", 15), Money::fromRaw(5000));
        selectJanuary(s);
        EXPECT_EQ(curFindQuantityTierAmount("2", "Q", 15), Money::fromRaw(10000));
    });
}

// Unit tiers follow the same strict rule as quantity tiers: 150 is above the minimums 0 and 100
// and gets the lower rate 0.05, while exactly 100 is above 0 alone and gets 0.10.
TEST(ChargeRules, UnitTierAmountsAreTheLowestReachedRateOr0) {
    withFreshState([] {
        RatingScenario s;
        for (const auto& [minimum, rate] :
             {std::pair{0.0, "0.10"}, std::pair{100.0, "0.05"}, std::pair{500.0, "0.01"}}) {
            const Money m = money(rate);
            s.addItem({{"Description", Value("usage")},
                       {"RateItemType", Value("4")},
                       {"UnitType", Value("DATA")},
                       {"UnitMinimum", Value(minimum)},
                       {"CurrencyAmount", Value(m)}});
        }
        selectJanuary(s);
        EXPECT_DOUBLE_EQ(dblFindUnitTierAmount("DATA", 150), 0.05);
        EXPECT_DOUBLE_EQ(dblFindUnitTierAmount("DATA", 100), 0.10);
        EXPECT_DOUBLE_EQ(dblFindUnitTierAmount("DATA", 0), 0.0);
        EXPECT_DOUBLE_EQ(dblFindUnitTierAmount("data", 150), 0.0);  // exact comparison
    });
}

TEST(ChargeRules, AFailedQuantityReadLeavesNoLinesAndTheMarksAsTheyWere) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(tier("Q", 0, 0, "1.00"));
        s.addResponse("Q", "3", "Seats");
        auto failing = std::make_shared<FailingDatabase>(s.database());
        s.start(failing);
        ASSERT_TRUE(selectRateItems(RateCall{}));
        // A leftover line, put there to show that the calculation empties the list even when its
        // read fails.
        QuantityCharges().add(typQuantityCharge{});
        // Armed after the selection, so that the selection succeeds and marks the tier, and the
        // failure hits the calculation alone.
        failing->failOnStatement(Method::Query, "tblServiceInfoResponse");
        // Clears the shared error text so that the comparison below sees this one failure.
        clearErrorMessage();
        CalculateQuantityCharges(Value(int32_t{2002}), "2", "", "Q", Value(int16_t{2}), 1.0);
        EXPECT_EQ(QuantityCharges().count(), 0);
        // A successful calculation clears the tier's mark; a failed one must leave it set.
        EXPECT_TRUE(isRateItemSelected(CandidateRateItems()[1]));
        EXPECT_EQ(strErrorMessage(),
                  "Unable to load service info response.\r\n[-2147467259: Injected failure]");
    });
}

}  // namespace
}  // namespace rating::testing
