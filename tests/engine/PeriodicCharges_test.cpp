// Periodic charges end to end: proration over the period's days and left-over
// free days, the rounding setting, prepaid "P" against "F", full charges,
// modifiers and category minimums, and the free days handed back.
#include <gtest/gtest.h>

#include "support/Amounts.h"
#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

// Both end dates count, so 25 to 31 January makes 7 days. The cycle is 30 days, not January's 31,
// which gives a share of 7/30 = 23.33% to the tests that start from this call. Fields not set here
// keep their RateCall defaults.
RateCall lastWeekOfJanuary() {
    RateCall call;
    call.periodStart = Date::fromYmd(2024, 1, 25);
    call.periodEnd = Date::fromYmd(2024, 1, 31);
    call.totalDays = 30;
    return call;
}

// Three tests share this row, and their expected figures rest on the price of 10.00 and on
// ProrateFlag. Item type "3" is the periodic kind; one-time items use "2".
const Row kMonthlyFee = {{"Description", Value("Monthly fee")},
                         {"RateItemType", Value("3")},
                         {"CurrencyAmount", Value(Money::fromInteger(10))},
                         {"ProrateFlag", Value(true)}};

TEST(PeriodicCharges, ProratesSevenOfThirtyDaysByTheRoundingSetting) {
    struct Case {
        const char* name;
        const char* settings;
        int16_t freeDays;
        const char* amount;
        const char* proration;
    };
    // 10.00 x 7/30 = 2.3333, which nearest and toward zero both turn into 2.33, so only the
    // Prorating=2 case gives a different amount. The setting rounds the money and not the
    // percentage shown, which stays 23.33 throughout. Three free days leave 4 days to charge: 4/30
    // = 13.33%, or 1.33.
    const Case cases[] = {
        {"nearest", "", 0, "2.33", "23.33"},
        {"nearest explicit", "[Rounding]\nProrating=1", 0, "2.33", "23.33"},
        {"away from zero", "[Rounding]\nProrating=2", 0, "2.34", "23.33"},
        {"toward zero", "[Rounding]\nProrating=0", 0, "2.33", "23.33"},
        {"three free days", "", 3, "1.33", "13.33"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own scenario inside its own withFreshState call, so that items and
        // settings of one case do not count in the next.
        withFreshState([&] {
            RatingScenario s;
            s.addItem(kMonthlyFee);
            s.start(c.settings);
            RateCall call = lastWeekOfJanuary();
            call.unusedFreeDays = c.freeDays;
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            // An entry record comes first and its item records follow; the entry's last argument
            // is the number of those items. Comparing the whole vector also checks the order and
            // that nothing else was posted.
            const std::vector<std::string> expected = {
                entryRecord(call, "F", "Internet 01/25/2024-01/31/2024", "0", c.amount, 1),
                itemRecord(call, "4000", std::string("Monthly fee prorated ") + c.proration + "% of 10.00",
                           c.amount)};
            EXPECT_EQ(r.records, expected);
            // Free days handed in are used up by the 7 days of the period, so none remain for a
            // later one.
            EXPECT_EQ(r.unusedFreeDays, 0);
        });
    }
}

// A call bills just the items whose PrepaidFlag agrees with its prepaid field, and an item without
// the flag counts as not prepaid. Each comparison of the full vector therefore also proves that
// the other item stayed out.
TEST(PeriodicCharges, PrepaidItemsOpenEntriesOfKindPAndOthersOfKindF) {
    withFreshState([] {
        RatingScenario s;
        s.addItem({{"Description", Value("Prepaid fee")},
                   {"RateItemType", Value("3")},
                   {"PrepaidFlag", Value(true)},
                   {"CurrencyAmount", Value(Money::fromInteger(20))}});
        s.addItem({{"Description", Value("Billed fee")},
                   {"RateItemType", Value("3")},
                   {"CurrencyAmount", Value(Money::fromInteger(5))}});
        s.start();
        RateCall call;
        call.prepaid = true;
        RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, (std::vector<std::string>{
                                 entryRecord(call, "P", "Internet 01/01/2024-01/31/2024", "0", "20", 1),
                                 itemRecord(call, "4000", "Prepaid fee 100% of 20.00", "20")}));
        // The same scenario is rated again without a second start, so this field is the only thing
        // that differs between the two results.
        call.prepaid = false;
        r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, (std::vector<std::string>{
                                 entryRecord(call, "F", "Internet 01/01/2024-01/31/2024", "0", "5", 1),
                                 itemRecord(call, "4000", "Billed fee 100% of 5.00", "5")}));
    });
}

// Two routes lead to 100%: Monthly fee has ProrateFlag but covers 31 of 31 days, while Support has
// no flag at all. Each item opens its own entry, in the order the items were added, instead of
// sharing one total of 13.00.
TEST(PeriodicCharges, AFullCycleAndAnItemWithoutProrationAreChargedInFull) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(kMonthlyFee);  // prorated, but the period is a full cycle
        s.addItem({{"Description", Value("Support")},
                   {"RateItemType", Value("3")},
                   {"CurrencyAmount", Value(Money::fromInteger(3))}});
        s.start();
        RateCall call;  // 31 days of a 31-day cycle
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, (std::vector<std::string>{
                                 entryRecord(call, "F", "Internet 01/01/2024-01/31/2024", "0", "10", 1),
                                 itemRecord(call, "4000", "Monthly fee 100% of 10.00", "10"),
                                 entryRecord(call, "F", "Internet 01/01/2024-01/31/2024", "0", "3", 1),
                                 itemRecord(call, "4000", "Support 100% of 3.00", "3")}));

        // Without ProrateFlag a short period still pays the whole amount.
        RateCall week = lastWeekOfJanuary();
        // Monthly fee is prorated in this call and fills records 0 and 1, which puts Support's
        // entry and item at 2 and 3. Those positions depend on the order of the addItem calls
        // above.
        const RateResult w = s.rate(week);
        EXPECT_EQ(w.records[2], entryRecord(week, "F", "Internet 01/25/2024-01/31/2024", "0", "3", 1));
        EXPECT_EQ(w.records[3], itemRecord(week, "4000", "Support 100% of 3.00", "3"));
    });
}

// The negative share is kept, not cut off at zero: -3/30 = -10%, and 10.00 x -10% = -1.00. The
// entry shows this credit as a positive 1 in its fourth argument and 0 in the fifth, where charges
// go, while the item record keeps the minus sign.
TEST(PeriodicCharges, MoreFreeDaysThanDaysGiveACredit) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(kMonthlyFee);
        s.start();
        RateCall call = lastWeekOfJanuary();
        call.unusedFreeDays = 10;  // 7 - 10 = -3 chargeable days
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, (std::vector<std::string>{
                                 entryRecord(call, "F", "Internet 01/25/2024-01/31/2024", "1", "0", 1),
                                 itemRecord(call, "4000", "Monthly fee prorated -10% of 10.00", "-1")}));
    });
}

// A positive modifier lowers the price and a negative one raises it. The factors are multiplied,
// not added: adding 10% off and 5% on would turn 100.00 into 95.00 instead of 94.50. Modifier and
// minimum items change the charges but post no records of their own.
TEST(PeriodicCharges, ModifiersCompoundAndCategoryMinimumsRaiseTheAmount) {
    withFreshState([] {
        RatingScenario s;
        s.addItem({{"Description", Value("Line rental")},
                   {"RateItemType", Value("3")},
                   {"RateCategory", Value("LINE")},
                   {"CurrencyAmount", Value(Money::fromInteger(100))}});
        s.addItem({{"Description", Value("Loyalty")},
                   {"RateItemType", Value("5")},
                   {"RateCategory", Value("LINE")},
                   {"CurrencyAmountModifier", Value(10.0)}});
        // The "*" category matches both LINE and SMALL, so this surcharge reaches the small fee
        // too, whereas the TV modifier below touches neither.
        s.addItem({{"Description", Value("Surcharge")},
                   {"RateItemType", Value("5")},
                   {"RateCategory", Value("*")},
                   {"CurrencyAmountModifier", Value(-5.0)}});
        s.addItem({{"Description", Value("Other category")},
                   {"RateItemType", Value("5")},
                   {"RateCategory", Value("TV")},
                   {"CurrencyAmountModifier", Value(50.0)}});
        s.addItem({{"Description", Value("Small fee")},
                   {"RateItemType", Value("3")},
                   {"RateCategory", Value("SMALL")},
                   {"CurrencyAmount", Value(Money::fromInteger(12))}});
        // The minimum holds no figures itself. It names three info codes, and the responses stored
        // under them supply the first period, the last period and the amount. It is applied after
        // the modifiers and is not modified itself, or the small fee would come to 15.00 x 1.05 =
        // 15.75.
        s.addItem({{"Description", Value("Minimum")},
                   {"RateItemType", Value("6")},
                   {"MinRateCategory", Value("SMALL")},
                   {"MinStartRatePeriodInfoCode", Value("MINSTART")},
                   {"MinEndRatePeriodInfoCode", Value("MINEND")},
                   {"MinCurrencyAmountInfoCode", Value("MINAMT")}});
        s.addResponse("MINSTART", "1");
        // An end of 0 means the minimum has no last period.
        s.addResponse("MINEND", "0");
        s.addResponse("MINAMT", "15");
        s.start();
        RateCall call;
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        // 100.00 x 0.90 x 1.05 = 94.50; the small fee's 12.00 x 1.05 = 12.60 is raised to 15.00.
        EXPECT_EQ(r.records, (std::vector<std::string>{
                                 entryRecord(call, "F", "Internet 01/01/2024-01/31/2024", "0", "94.5", 1),
                                 itemRecord(call, "4000", "Line rental 100% of 94.50", "94.5"),
                                 entryRecord(call, "F", "Internet 01/01/2024-01/31/2024", "0", "15", 1),
                                 itemRecord(call, "4000", "Small fee 100% of 15.00", "15")}));
    });
}

TEST(PeriodicCharges, CategoryMinimumsFollowTheirPeriodResponses) {
    struct Case {
        const char* name;
        const char* start;
        const char* end;
        const char* amount;
        const char* posted;  // in period 3
    };
    // Both bounds are inclusive: in period 3 the minimum counts from a start of 3 and up to an end
    // of 3, but not with a start of 4 or an end of 2. A response that is no number switches the
    // minimum off without an error, and a minimum of 10 never lowers the 12.00 fee.
    const Case cases[] = {
        {"starts in period 3", "3", "0", "15", "15"},    {"starts in period 4", "4", "0", "15", "12"},
        {"ended in period 2", "1", "2", "15", "12"},     {"ends in period 3", "1", "3", "15", "15"},
        {"start is no number", "x", "0", "15", "12"},    {"end is no number", "1", "", "15", "12"},
        {"amount is no number", "1", "0", "much", "12"}, {"minimum below the amount", "1", "0", "10", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            s.addItem({{"Description", Value("Small fee")},
                       {"RateItemType", Value("3")},
                       {"RateCategory", Value("SMALL")},
                       {"CurrencyAmount", Value(Money::fromInteger(12))}});
            s.addItem({{"Description", Value("Minimum")},
                       {"RateItemType", Value("6")},
                       {"MinRateCategory", Value("SMALL")},
                       {"MinStartRatePeriodInfoCode", Value("MINSTART")},
                       {"MinEndRatePeriodInfoCode", Value("MINEND")},
                       {"MinCurrencyAmountInfoCode", Value("MINAMT")}});
            s.addResponse("MINSTART", c.start);
            s.addResponse("MINEND", c.end);
            s.addResponse("MINAMT", c.amount);
            s.start();
            RateCall call;  // March 2024 is period 3 of a service started in January
            call.periodStart = Date::fromYmd(2024, 3, 1);
            call.periodEnd = Date::fromYmd(2024, 3, 31);
            // The post date moves along with the period, so that all three dates of the call lie
            // in March.
            call.postDate = call.periodEnd;
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            // On a wrong count this returns from the lambda before records[1] is read, and the
            // loop still goes on to the next case.
            ASSERT_EQ(r.records.size(), 2u);
            // Descriptions show two decimals while the amount field drops trailing zeros, hence
            // the two spellings. The expression knows only 15 and 12; a case that posts another
            // amount needs it extended.
            EXPECT_EQ(r.records[1], itemRecord(call, "4000",
                                               std::string("Small fee 100% of ") +
                                                   (std::string(c.posted) == "15" ? "15.00" : "12.00"),
                                               c.posted));
        });
    }
}

TEST(PeriodicCharges, AFreePeriodHandsTheRestOfTheCycleBack) {
    struct Case {
        const char* name;
        bool withItems;
        const char* amount;  // of the one periodic item
        // This goes into the call, not the item, which is of type "3" whenever one is added.
        std::string rateItemType;
        int16_t expectedFreeDays;
    };
    // The days handed back are the cycle less the period, 30 - 10 = 20. The 7 free days brought in
    // are not added, or the result would be 27. One positive periodic charge or a one-time call
    // brings the result to 0, while a zero or negative amount still leaves the period free.
    const Case cases[] = {
        {"no candidate items, periodic call", false, "0", "3", 20},
        {"no candidate items, one-time call", false, "0", "2", 0},
        {"only zero periodic items", true, "0", "3", 20},
        {"a positive periodic item", true, "9.95", "3", 0},
        {"a credit is no charge", true, "-5", "3", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            if (c.withItems) {
                s.addItem({{"Description", Value("Fee")},
                           {"RateItemType", Value("3")},
                           {"CurrencyAmount", Value(money(c.amount))}});
            } else {
                // Clearing the map before start leaves the call without candidate items, which is
                // a different path from having items that cost nothing.
                s.execute("DELETE FROM tblRateMap");
            }
            s.start();
            RateCall call;
            call.periodStart = Date::fromYmd(2024, 1, 22);
            call.periodEnd = Date::fromYmd(2024, 1, 31);  // 10 days
            call.totalDays = 30;
            call.rateItemType = c.rateItemType;
            call.unusedFreeDays = 7;
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.unusedFreeDays, c.expectedFreeDays);
            // Only the cases without items have their records compared; the others are judged by
            // their free days alone.
            if (!c.withItems) {
                EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            }
        });
    }
}

// The promotion has two rows for the same service type, and the expected text comes from the MON
// row. The row that names a period thus wins over the general one, and its description takes the
// place of "Internet".
TEST(PeriodicCharges, APromotionNamesTheServiceTypeInDescriptions) {
    withFreshState([] {
        RatingScenario s;
        s.execute(
            "INSERT INTO tblPromotionServiceTypeMap (PromotionID, ServiceType, ServicePeriod, Description)"
            " VALUES ('SPRING', 'NET', '', 'Spring fibre'), ('SPRING', 'NET', 'MON', 'Spring fibre "
            "monthly')");
        s.addItem({{"Description", Value("Fee")},
                   {"RateItemType", Value("3")},
                   {"CurrencyAmount", Value(Money::fromInteger(1))}});
        s.start();
        RateCall call;
        call.promotion = "SPRING";
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        ASSERT_EQ(r.records.size(), 2u);
        EXPECT_EQ(r.records[0],
                  entryRecord(call, "F", "Spring fibre monthly 01/01/2024-01/31/2024", "0", "1", 1));
    });
}

// The same free item is rated under both settings. When allowed, it posts a normal pair of records
// with amount 0, and the entry still counts one item.
TEST(PeriodicCharges, ZeroChargesArePostedOnlyWhenAllowed) {
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "not allowed");
        withFreshState([&] {
            RatingScenario s;
            s.addItem({{"Description", Value("Free month")},
                       {"RateItemType", Value("3")},
                       {"CurrencyAmount", Value(Money())}});
            s.start(allow ? "[Rating]\nAllowZeroCharges=1" : "");
            RateCall call;
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            if (allow) {
                EXPECT_EQ(r.records,
                          (std::vector<std::string>{
                              entryRecord(call, "F", "Internet 01/01/2024-01/31/2024", "0", "0", 1),
                              itemRecord(call, "4000", "Free month 100% of 0.00", "0")}));
            } else {
                // The expected vector has one element, so a call that posts nothing still yields
                // one record string and not an empty vector.
                EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            }
        });
    }
}

}  // namespace
}  // namespace rating::testing
