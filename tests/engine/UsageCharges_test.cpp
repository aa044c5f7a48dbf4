// Usage charges end to end: minimum, maximum, increments, modifiers, tier
// override and the Usage rounding setting; charges by period and by day; the
// usage journal's grouping per unit type; flagging; re-rating with
// UseChargeStatus; and the usage description word for word.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/Amounts.h"
#include "support/RatingScenario.h"
#include "support/TestBackends.h"

namespace rating::testing {
namespace {

// Fills in only the item type, "4", the same value usageItem puts in RateItemType. The other
// fields keep the defaults of RateCall, so a test that needs another period sets the dates itself.
// Tests hand the same call object to rate() and to entryRecord and itemRecord, so the expected
// records follow whatever the call holds.
RateCall usageCall() {
    RateCall call;
    call.rateItemType = "4";
    return call;
}

// Expected entry text shared by the tests that compare entries. It is handed to entryRecord with
// the double-bracketed part as it stands.
const char* const kUsageEntry = "Usage 555-0100 [[RateItemDescription]]";

// The defaults describe an item with no limits: a minimum or maximum of 0 takes nothing off and
// caps nothing, and an increment of 1 charges by the whole unit. The row is returned by value, so
// a test can append further columns, such as a category or the tier flag, before it calls addItem.
Row usageItem(const char* description, const char* unitType, const char* rate, double minimum = 0,
              double maximum = 0, double increment = 1, bool byDay = false) {
    return {{"Description", Value(description)}, {"RateItemType", Value("4")},
            {"UnitType", Value(unitType)},       {"CurrencyAmount", Value(money(rate))},
            {"UnitMinimum", Value(minimum)},     {"UnitMaximum", Value(maximum)},
            {"UnitIncrement", Value(increment)}, {"CalcByDayFlag", Value(byDay)}};
}

// Counts over the whole table, with no filter on service, unit type or date. A result of 0
// therefore means that every usage row in the scenario was flagged, including rows recorded for
// another service.
int32_t uncharged(RatingScenario& s) { return countRows(s.db(), "tblUseSummary", "ChargeStatus IS NULL"); }

// Checks that the text and the amount use different quantities: the line shows the 12.5 hours
// used, while the charge counts 13 whole increments at 1.00. The by-day flag is what adds the
// date, written as month, day and two-digit year.
TEST(UsageCharges, TheUsageDescriptionReadsWordForWord) {
    withFreshState([] {
        RatingScenario s;
        s.addUnitType("CT", "Connect time", "hours");
        Row item = usageItem("Connect", "CT", "1.00", 0, 0, 1, true);
        // The item is given a start date well before the 1999 period this test rates. Tests that
        // keep the default period of the call leave the column out.
        item.emplace_back("StartDate", Value("1990-01-01"));
        s.addItem(item);
        s.addUsage("CT", Date::fromYmd(1999, 3, 14), 12.5);
        s.start();
        RateCall call = usageCall();
        call.serviceStart = Value(Date::fromYmd(1999, 3, 1));
        call.periodStart = Date::fromYmd(1999, 3, 1);
        call.periodEnd = Date::fromYmd(1999, 3, 31);
        // Copied from periodEnd, so it has to come after that field is set; earlier it would take
        // the default period's end.
        call.postDate = call.periodEnd;
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records,
                  (std::vector<std::string>{
                      entryRecord(call, "U", kUsageEntry, "0", "13", 1),
                      itemRecord(call, "4000", "Connect time (12.5 hours) x 1.00 on 03/14/99", "13")}));
    });
}

// The charged quantity is the usage, capped at a nonzero maximum, less the minimum; it is then
// counted in increments, a started one counting whole, and multiplied by the rate. With usage 100,
// minimum 20 and maximum 50 that gives 50 - 20 = 30, and 30 x 0.10 = 3.
TEST(UsageCharges, PricesTheUsageAboveTheMinimumInWholeIncrements) {
    struct Case {
        const char* name;
        double usage;
        double minimum, maximum, increment;
        const char* rate;
        const char* settings;
        const char* description;  // "" when no line is expected
        const char* amount;
    };
    // The rate is per increment, not per unit: 61 MB in increments of 30 is three started
    // increments, so 3 at a rate of 1. In the rounding cases the exact amounts are 1.231, 1.239
    // and 1.235, which become 1.24 with Usage=2, 1.23 with Usage=0 and 1.24 with no setting. The
    // description shows the rate as 0.12 in all three, so the amount must come from the unrounded
    // rate.
    const Case cases[] = {
        {"above the minimum", 100, 20, 0, 1, "0.10", "", "Data (80 MB) x 0.10", "8"},
        {"capped at the maximum", 100, 20, 50, 1, "0.10", "", "Data (30 MB) x 0.10", "3"},
        {"a maximum above the usage does not cap", 100, 20, 150, 1, "0.10", "", "Data (80 MB) x 0.10", "8"},
        {"usage equal to the minimum", 20, 20, 0, 1, "0.10", "", "", ""},
        {"no usage", 0, 0, 0, 1, "0.10", "", "", ""},
        {"a part increment counts whole", 12.5, 0, 0, 1, "1", "", "Data (12.5 MB) x 1.00", "13"},
        {"61 in increments of 30", 61, 0, 0, 30, "1", "", "Data (61 MB) x 1.00", "3"},
        {"rounded away from zero", 10, 0, 0, 1, "0.1231", "[Rounding]\nUsage=2", "Data (10 MB) x 0.12",
         "1.24"},
        {"rounded toward zero", 10, 0, 0, 1, "0.1239", "[Rounding]\nUsage=0", "Data (10 MB) x 0.12", "1.23"},
        {"rounded to nearest", 10, 0, 0, 1, "0.1235", "", "Data (10 MB) x 0.12", "1.24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            s.addUnitType("DATA", "Data", "MB");
            s.addItem(usageItem("Data", "DATA", c.rate, c.minimum, c.maximum, c.increment));
            // Zero usage is tested as no row at all, not as a row holding 0. That is why the last
            // check expects no uncharged row for it, but one where the usage equals the minimum.
            if (c.usage != 0) s.addUsage("DATA", Date::fromYmd(2024, 1, 10), c.usage);
            s.start(c.settings);
            const RateCall call = usageCall();
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            // Looks at the first character of the text, so "" selects the branch without a line.
            if (*c.description) {
                EXPECT_EQ(r.records,
                          (std::vector<std::string>{entryRecord(call, "U", kUsageEntry, "0", c.amount, 1),
                                                    itemRecord(call, "4000", c.description, c.amount)}));
            } else {
                // A call that charges nothing returns one empty record, not an empty list.
                EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            }
            // Only a unit type that produced a line is journaled and flagged.
            EXPECT_EQ(uncharged(s), *c.description || c.usage == 0 ? 0 : 1);
        });
    }
}

// The total is the same whatever order the rows are added in, and a tier
// usage that is a whole number of increments in decimal is never counted one
// increment up by binary noise: each case runs with its rows in the order
// given and reversed (rows of one day are summed in the order they were added).
TEST(UsageCharges, TotalsDoNotDependOnRowOrderOrBinaryNoise) {
    struct Case {
        const char* name;
        std::vector<double> rows;
        double minimum, maximum, increment;
        const char* rate;
        bool byDay;
        const char* description;
        const char* amount;
    };
    // One increment too many would show in the amount: 4 x 0.19 is 0.76, but the binary sum lies
    // just above 4 and would count as 5 increments, or 0.95.
    const std::vector<double> fortyTenths(40, 0.1);  // 4.000000000000002 when added in binary
    // The minimum and maximum are applied in decimal as well. Rows 20.1 and 4.2 make 24.3, less 20
    // is 4.3, which is shown as such and charged as 5 increments. Rows 0.1, 0.2 and 3.0 make 3.3,
    // capped at 2.3, less 0.3 is exactly 2.
    const Case cases[] = {
        {"rows whose binary sum depends on their order",
         {0.2, 2.0, 0.7, 0.1},
         0,
         0,
         1,
         "1",
         false,
         "Data (3 MB) x 1.00",
         "3"},
        {"forty tenths are 4", fortyTenths, 0, 0, 1, "0.19", false, "Data (4 MB) x 0.19", "0.76"},
        {"forty tenths by day", fortyTenths, 0, 0, 1, "0.19", true, "Data (4 MB) x 0.19 on 01/10/24", "0.76"},
        {"a tenth above the minimum is shown as it is",
         {20.1, 4.2},
         20,
         0,
         1,
         "1",
         false,
         "Data (4.3 MB) x 1.00",
         "5"},
        {"a whole number of increments of 0.07", {0.7}, 0, 0, 0.07, "1", false, "Data (0.7 MB) x 1.00", "10"},
        {"1.1 above a minimum of 0.1 is 1", {1.1}, 0.1, 0, 1, "1", false, "Data (1 MB) x 1.00", "1"},
        {"capped at a maximum of 2.3 above 0.3",
         {0.1, 0.2, 3.0},
         0.3,
         2.3,
         1,
         "1",
         false,
         "Data (2 MB) x 1.00",
         "2"},
    };
    for (const Case& c : cases) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", rows reversed" : ""));
            // The scenario is built inside both loops, so each order starts with only its own
            // rows; a shared scenario would add the second run's usage to the first.
            withFreshState([&] {
                RatingScenario s;
                s.addUnitType("DATA", "Data", "MB");
                s.addItem(usageItem("Data", "DATA", c.rate, c.minimum, c.maximum, c.increment, c.byDay));
                std::vector<double> rows = c.rows;
                if (reversed) std::reverse(rows.begin(), rows.end());
                for (const double q : rows) s.addUsage("DATA", Date::fromYmd(2024, 1, 10), q);
                s.start();
                const RateCall call = usageCall();
                const RateResult r = s.rate(call);
                EXPECT_EQ(r.error, "");
                EXPECT_EQ(r.records,
                          (std::vector<std::string>{entryRecord(call, "U", kUsageEntry, "0", c.amount, 1),
                                                    itemRecord(call, "4000", c.description, c.amount)}));
            });
        }
    }
}

// The modifiers are separate items of type "5", while the call asks for type "4"; they are
// expected to act on the usage item that carries the same category. Two reductions of 10 percent
// multiply to 0.9 x 0.9 = 0.81. Added together they would give 0.80 and an amount of 6.4. The
// description rounds the rate of 0.081 to 0.08, but the amount does not use that rounded figure.
TEST(UsageCharges, ModifiersOfTheItemsCategoryCompoundOnTheRate) {
    withFreshState([] {
        RatingScenario s;
        s.addUnitType("DATA", "Data", "MB");
        Row item = usageItem("Data", "DATA", "0.10");
        item.emplace_back("RateCategory", Value("USE"));
        s.addItem(item);
        for (const char* name : {"First", "Second"})
            s.addItem({{"Description", Value(name)},
                       {"RateItemType", Value("5")},
                       {"RateCategory", Value("USE")},
                       {"CurrencyAmountModifier", Value(10.0)}});
        s.addUsage("DATA", Date::fromYmd(2024, 1, 10), 80);
        s.start();
        const RateCall call = usageCall();
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        // 0.10 x 0.81 = 0.081 per MB: 80 x 0.081 = 6.48.
        EXPECT_EQ(r.records,
                  (std::vector<std::string>{entryRecord(call, "U", kUsageEntry, "0", "6.48", 1),
                                            itemRecord(call, "4000", "Data (80 MB) x 0.08", "6.48")}));
    });
}

// Usage of 150 fills the first tier with 100 and leaves 50 for the second. The third starts at
// 500, so its rate of 0.01 must not be picked even though it is the lowest of all. Both reached
// tiers are priced at 0.05, giving 5 + 2.5 = 7.5; at their own rates they would give 10 + 2.5 =
// 12.5.
TEST(UsageCharges, TierOverridePricesEveryTierAtTheLowestReachedRate) {
    withFreshState([] {
        RatingScenario s;
        s.addUnitType("DATA", "Data", "MB");
        Row first = usageItem("First 100", "DATA", "0.10", 0, 100);
        Row rest = usageItem("Beyond 100", "DATA", "0.05", 100, 0);
        Row unreached = usageItem("Beyond 500", "DATA", "0.01", 500, 0);
        // Loops over pointers so that the flag lands on the three rows themselves, and does so
        // before they are added.
        for (Row* row : {&first, &rest, &unreached}) row->emplace_back("UnitTierOverrideFlag", Value(true));
        s.addItem(first);
        s.addItem(rest);
        s.addItem(unreached);
        s.addUsage("DATA", Date::fromYmd(2024, 1, 10), 150);
        s.start();
        const RateCall call = usageCall();
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        // Both lines of the unit type share one entry.
        EXPECT_EQ(r.records,
                  (std::vector<std::string>{entryRecord(call, "U", kUsageEntry, "0", "7.5", 2),
                                            itemRecord(call, "4000", "Data (100 MB) x 0.05", "5"),
                                            itemRecord(call, "4000", "Data (50 MB) x 0.05", "2.5")}));
    });
}

// Unit type is the outer grouping and whole period before by day the inner one: the whole-period
// MINX line still comes after the by-day MIN entry. The two MIN items each charge the same 18
// minutes, once at 0.01 and once at 0.10, and get separate entries. The last argument of
// entryRecord is the number of lines under the entry.
TEST(UsageCharges, TheJournalGroupsLinesPerUnitTypeWholePeriodFirstThenByDay) {
    withFreshState([] {
        RatingScenario s;
        s.addUnitType("MIN", "Minutes", "min");
        s.addUnitType("MINX", "Extra minutes", "min");
        s.addItem(usageItem("By day", "MIN", "0.10", 0, 0, 1, true));
        s.addItem(usageItem("Extra", "MINX", "1"));
        // Added last on purpose for the check: its entry is expected first, so the output order
        // cannot come from the order of the items.
        s.addItem(usageItem("Whole period", "MIN", "0.01"));
        // Recorded out of order, two rows on one day.
        s.addUsage("MIN", Date::fromYmd(2024, 1, 20), 5);
        s.addUsage("MIN", Date::fromYmd(2024, 1, 3), 10);
        s.addUsage("MIN", Date::fromYmd(2024, 1, 12), 2);
        s.addUsage("MIN", Date::fromYmd(2024, 1, 12), 1);
        s.addUsage("MINX", Date::fromYmd(2024, 1, 12), 4);
        s.start();
        const RateCall call = usageCall();
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        // By-day lines run in date order, although the 20 January row was recorded first, and the
        // two rows of 12 January merge into one line of 3 minutes. Their amounts 1, 0.3 and 0.5
        // add up to the entry total of 1.8.
        EXPECT_EQ(r.records, (std::vector<std::string>{
                                 entryRecord(call, "U", kUsageEntry, "0", "0.18", 1),
                                 itemRecord(call, "4000", "Minutes (18 min) x 0.01", "0.18"),
                                 entryRecord(call, "U", kUsageEntry, "0", "1.8", 3),
                                 itemRecord(call, "4000", "Minutes (10 min) x 0.10 on 01/03/24", "1"),
                                 itemRecord(call, "4000", "Minutes (3 min) x 0.10 on 01/12/24", "0.3"),
                                 itemRecord(call, "4000", "Minutes (5 min) x 0.10 on 01/20/24", "0.5"),
                                 entryRecord(call, "U", kUsageEntry, "0", "4", 1),
                                 itemRecord(call, "4000", "Extra minutes (4 min) x 1.00", "4")}));
        EXPECT_EQ(uncharged(s), 0);
    });
}

// Separates a zero amount from a zero quantity. Free data has 50 MB to charge at a rate of 0, so
// it yields a line when zero charges are allowed. The by-day SMS item has no usage on any day and
// yields no line under either setting.
TEST(UsageCharges, ZeroLinesGetNoEntryUnlessAllowedButTheUsageIsFlagged) {
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "not allowed");
        withFreshState([&] {
            RatingScenario s;
            s.addUnitType("DATA", "Data", "MB");
            s.addItem(usageItem("Free data", "DATA", "0"));
            s.addItem(usageItem("By day, no usage", "SMS", "1", 0, 0, 1, true));
            s.addUnitType("SMS", "Messages", "msg");
            s.addUsage("DATA", Date::fromYmd(2024, 1, 10), 50);
            s.start(allow ? "[Rating]\nAllowZeroCharges=1" : "");
            const RateCall call = usageCall();
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            if (allow) {
                EXPECT_EQ(r.records,
                          (std::vector<std::string>{entryRecord(call, "U", kUsageEntry, "0", "0", 1),
                                                    itemRecord(call, "4000", "Data (50 MB) x 0.00", "0")}));
            } else {
                EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            }
            // Holds under both settings: usage priced at 0 counts as dealt with even when no
            // record is written. Usage that does not exceed the minimum is different and stays
            // unflagged.
            EXPECT_EQ(uncharged(s), 0);
        });
    }
}

// Rates three times in one scenario on purpose, because the flags left by one call decide what the
// next one finds. The first call takes December and January together: 30 + 20 = 50 MB at 0.10 is
// 5.
TEST(UsageCharges, ReRatingWithUseChargeStatusChargesUsageOnlyOnce) {
    withFreshState([] {
        RatingScenario s;
        s.addUnitType("DATA", "Data", "MB");
        s.addItem(usageItem("Data", "DATA", "0.10"));
        s.addUsage("DATA", Date::fromYmd(2023, 12, 28), 30);  // left uncharged from December
        s.addUsage("DATA", Date::fromYmd(2024, 1, 10), 20);
        s.start("[Rating]\nUseChargeStatus=1");
        const RateCall call = usageCall();
        RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records,
                  (std::vector<std::string>{entryRecord(call, "U", kUsageEntry, "0", "5", 1),
                                            itemRecord(call, "4000", "Data (50 MB) x 0.10", "5")}));
        EXPECT_EQ(uncharged(s), 0);

        // The same service and period again: the usage was flagged, nothing is charged.
        r = s.rate(call);
        // An empty result is not an error: a call that finds only flagged usage succeeds with the
        // single empty record.
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, std::vector<std::string>(1, ""));

        // Usage recorded since is picked up, and only that.
        s.addUsage("DATA", Date::fromYmd(2024, 1, 30), 7);
        // Only the new 7 MB count, giving 0.7; charging the flagged rows again would give 57 MB.
        r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records,
                  (std::vector<std::string>{entryRecord(call, "U", kUsageEntry, "0", "0.7", 1),
                                            itemRecord(call, "4000", "Data (7 MB) x 0.10", "0.7")}));
    });
}

TEST(UsageCharges, ParentServiceUsageCountsForTheService) {
    withFreshState([] {
        RatingScenario s;
        // The parent row is inserted first, so the link set on service 2002 points to a service
        // that exists.
        s.execute(
            "INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status) VALUES (3003, 1001, "
            "'GRP', 'A');"
            "UPDATE tblService SET ParentServiceKey = 3003 WHERE ServiceKey = 2002;");
        s.addUnitType("DATA", "Data", "MB");
        s.addItem(usageItem("Data", "DATA", "1"));
        s.addUsage("DATA", Date::fromYmd(2024, 1, 10), 2);
        // The fourth argument books this row on the parent, 3003. Its 3 MB join the 2 MB above in
        // a single line of 5 MB, and the parent's row is flagged along with the other.
        s.addUsage("DATA", Date::fromYmd(2024, 1, 11), 3, 3003);
        s.start();
        const RateCall call = usageCall();
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, (std::vector<std::string>{entryRecord(call, "U", kUsageEntry, "0", "5", 1),
                                                       itemRecord(call, "4000", "Data (5 MB) x 1.00", "5")}));
        EXPECT_EQ(uncharged(s), 0);
    });
}

// The DATA item is valid and has usage of its own, so the test shows that one unknown unit type
// fails the whole call: the result holds no DATA line, only the error text and the single empty
// record.
TEST(UsageCharges, AUsageItemWhoseUnitTypeIsUnknownFailsTheCall) {
    withFreshState([] {
        RatingScenario s;
        s.addUnitType("DATA", "Data", "MB");
        s.addItem(usageItem("Data", "DATA", "1"));
        s.addItem(usageItem("Messages", "SMS", "1"));  // SMS is not in tblUnitType
        s.addUsage("DATA", Date::fromYmd(2024, 1, 10), 2);
        s.addUsage("SMS", Date::fromYmd(2024, 1, 10), 2);
        s.start();
        const RateResult r = s.rate(usageCall());
        EXPECT_EQ(r.error, "Unit type 'SMS' not found.\r\n[0: ]");
        EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
        // Nothing of the failed call stays: the first unit type's usage is not flagged.
        EXPECT_EQ(uncharged(s), 2);
    });
}

// Usage totals are the exact decimal sums of their rows on every backend: no
// digit of a byte count is lost to the total, the unit minimum, maximum or
// increment, and rows that cancel charge nothing, in every order of the rows.
class ExactUsage : public ::testing::TestWithParam<std::string> {};

TEST_P(ExactUsage, TotalsMinimumsAndTiersKeepEveryDigit) {
    struct Item {
        const char* description;
        const char* rate;
        double minimum, maximum, increment;
        bool tierOverride = false;
        bool byDay = false;
    };
    // The quantity may be negative, which is how the cases build rows that cancel out.
    struct Use {
        int day;  // of January 2024
        double quantity;
    };
    // When lines is empty, total is not read and the single empty record is expected. Otherwise
    // total is the amount of the one entry that covers all the lines.
    struct Case {
        const char* name;
        const char* unitName;
        std::vector<Item> items;
        std::vector<Use> rows;
        bool everyOrder;                                         // rated once for every order of the rows
        std::vector<std::pair<const char*, const char*>> lines;  // description, amount
        const char* total;
    };
    // Whole byte counts of this size fit a double exactly, so the inputs themselves are exact; 20
    // GiB is 21474836480.
    const double kGiB = 1073741824.0, kMiB = 1048576.0;
    // 77 rows of 0.1 on 10 January, which make 7.7. At an increment of 0.1 that is 77 increments
    // and 0.77; a total slightly too high would count 78.
    const std::vector<Use> fortyTenthsAndMore(77, Use{10, 0.1});
    // The extra byte must survive next to 20 GiB: in MiB it starts increment 20481, so the amount
    // is 204.81 and not 204.8. Rows 0.1, 0.2 and -0.3 are zero in decimal, but their binary sum
    // can be a tiny positive number, which would start an increment and charge 1. In the by-day
    // case the 11th cancels out and gets no line, while the 12th adds two halves to 1 B.
    const Case cases[] = {
        {"an 11-digit byte total above an 11-digit minimum, in bytes",
         "B",
         {{"Data", "0.01", 21474836000.0, 0, 1}},
         {{10, 20 * kGiB}, {10, 1}},
         false,
         {{"Data (481 B) x 0.01", "4.81"}},
         "4.81"},
        {"an 11-digit byte total in KiB",
         "B",
         {{"Data", "0.0001", 0, 0, 1024}},
         {{10, 20 * kGiB}, {10, 1}},
         false,
         {{"Data (21474836481 B) x 0.00", "2097.15"}},
         "2097.15"},
        {"an 11-digit byte total in MiB",
         "B",
         {{"Data", "0.01", 0, 0, kMiB}},
         {{10, 20 * kGiB}, {10, 1}},
         false,
         {{"Data (21474836481 B) x 0.01", "204.81"}},
         "204.81"},
        {"a byte above an 11-digit minimum",
         "B",
         {{"Data", "0.01", 12345678901.0, 0, 1}},
         {{10, 12345678902.0}},
         false,
         {{"Data (1 B) x 0.01", "0.01"}},
         "0.01"},
        {"tier override across a boundary at 10 GiB and the byte above it",
         "B",
         {{"First 10 GiB", "0.02", 0, 10 * kGiB, kMiB, true},
          {"Beyond 10 GiB", "0.01", 10 * kGiB, 0, kMiB, true}},
         {{10, 10 * kGiB}, {10, 1}},
         false,
         {{"Data (10737418240 B) x 0.01", "102.4"}, {"Data (1 B) x 0.01", "0.01"}},
         "102.41"},
        {"a fractional total of 11 significant digits",
         "GB",
         {{"Data", "0.01", 0, 0, 0.001}},
         {{10, 1234567.8901}},
         false,
         {{"Data (1234567.8901 GB) x 0.01", "12345678.91"}},
         "12345678.91"},
        {"a fractional total of 15 significant digits from two rows",
         "GB",
         {{"Data", "0.01", 0, 0, 1}},
         {{10, 123456.789}, {10, 0.000012345}},
         false,
         {{"Data (123456.789012345 GB) x 0.01", "1234.57"}},
         "1234.57"},
        {"rows that cancel charge nothing",
         "GB",
         {{"Data", "1", 0, 0, 1}},
         {{10, 0.1}, {10, 0.2}, {10, -0.3}},
         true,
         {},
         ""},
        {"rows that cancel beside a whole number",
         "GB",
         {{"Data", "1", 0, 0, 1}},
         {{10, 0.1}, {10, 0.2}, {10, -0.3}, {10, 2}},
         true,
         {{"Data (2 GB) x 1.00", "2"}},
         "2"},
        {"77 tenths are 77 increments of 0.1",
         "GB",
         {{"Data", "0.01", 0, 0, 0.1}},
         fortyTenthsAndMore,
         false,
         {{"Data (7.7 GB) x 0.01", "0.77"}},
         "0.77"},
        {"by-day totals, one of rows that cancel",
         "B",
         {{"Data", "0.01", 0, 0, kMiB, false, true}},
         {{10, 20 * kGiB}, {11, 0.1}, {12, 0.5}, {11, 0.2}, {10, 1}, {11, -0.3}, {12, 0.5}},
         false,
         {{"Data (21474836481 B) x 0.01 on 01/10/24", "204.81"}, {"Data (1 B) x 0.01 on 01/12/24", "0.01"}},
         "204.82"},
    };
    for (const Case& c : cases) {
        std::vector<Use> rows = c.rows;
        // Orders by day and then quantity. The sort and next_permutation must share this ordering,
        // or the permutations would not cover every order. Rows equal in both fields count as the
        // same, so swapping them is not a separate run.
        const auto before = [](const Use& a, const Use& b) {
            return a.day != b.day ? a.day < b.day : a.quantity < b.quantity;
        };
        // next_permutation stops after the last order, so it visits them all only from the sorted
        // one. Three distinct rows give 6 runs, four give 24.
        if (c.everyOrder) std::sort(rows.begin(), rows.end(), before);
        // The body runs once before the condition is tested, so a case without everyOrder is rated
        // exactly once, with its rows as listed.
        do {
            std::string order;
            // Spells out the quantities in their current order, so that a failure message tells
            // which permutation broke.
            for (const Use& u : rows) order += " " + formatNumber(u.quantity);
            SCOPED_TRACE(std::string(c.name) + ", rows" + order);
            withFreshState([&] {
                // The test parameter selects the backend here; the tests above use the default
                // constructor.
                RatingScenario s(GetParam());
                s.addUnitType("DATA", "Data", c.unitName);
                for (const Item& i : c.items) {
                    Row row =
                        usageItem(i.description, "DATA", i.rate, i.minimum, i.maximum, i.increment, i.byDay);
                    row.emplace_back("UnitTierOverrideFlag", Value(i.tierOverride));
                    s.addItem(row);
                }
                for (const Use& u : rows) s.addUsage("DATA", Date::fromYmd(2024, 1, u.day), u.quantity);
                s.start();
                const RateCall call = usageCall();
                const RateResult r = s.rate(call);
                EXPECT_EQ(r.error, "");
                // Starts as the result of a call that charges nothing and is replaced only when
                // the case lists lines. The entry comes first, then the lines in the order given.
                std::vector<std::string> expected(1, "");
                if (!c.lines.empty()) {
                    expected = {
                        entryRecord(call, "U", kUsageEntry, "0", c.total, static_cast<int>(c.lines.size()))};
                    for (const auto& [description, amount] : c.lines)
                        expected.push_back(itemRecord(call, "4000", description, amount));
                }
                EXPECT_EQ(r.records, expected);
            });
        } while (c.everyOrder && std::next_permutation(rows.begin(), rows.end(), before));
    }
}

// Runs the test once for each name from backendNames(). The totals have to agree on all of them,
// so the expected values in the cases must not depend on the backend.
INSTANTIATE_TEST_SUITE_P(Backends, ExactUsage, ::testing::ValuesIn(backendNames()), backendTestName);

}  // namespace
}  // namespace rating::testing
