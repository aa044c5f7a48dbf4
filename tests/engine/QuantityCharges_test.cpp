// One-time charges and quantity charges end to end: rounding of one-time
// amounts, zero charges, quantity tiers with increments and tier override,
// prorated quantity lines, the parameters each description receives, and the
// quantity answer read once per call however many items ask for it.
#include <gtest/gtest.h>

#include "support/Amounts.h"
#include "support/DatabaseDecorators.h"
#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

// Three tiers of one quantity code: (minimum, maximum, price, increment).
void addTiers(RatingScenario& s, const char* type, bool overrideFlag, int32_t thirdIncrement = 1) {
    struct Tier {
        int32_t minimum, maximum;
        const char* price;
        int32_t increment;
    };
    // The ranges meet end to end: a tier takes the units above its minimum up to its maximum, and
    // a maximum of 0 leaves the last tier open. A quantity of 25 therefore splits into 10, 10 and
    // 5, while 20 puts nothing in the third tier. Only the third tier takes its increment from the
    // caller; the others stay at 1.
    const Tier tiers[] = {{0, 10, "1.00", 1}, {10, 20, "0.80", 1}, {20, 0, "0.50", thirdIncrement}};
    int n = 0;
    for (const Tier& t : tiers) {
        // The number is raised before use, so the descriptions run from Tier 1 to Tier 3. A
        // one-time entry shows the first of them, whereas the quantity lines show the text of the
        // response, such as Users.
        s.addItem({{"Description", Value("Tier " + std::to_string(++n))},
                   {"RateItemType", Value(type)},
                   {"UseQuantityFlag", Value(true)},
                   {"QuantityInfoCode", Value("USERS")},
                   {"QuantityMinimum", Value(t.minimum)},
                   {"QuantityMaximum", Value(t.maximum)},
                   {"QuantityTierOverrideFlag", Value(overrideFlag)},
                   {"QuantityIncrement", Value(t.increment)},
                   {"CurrencyAmount", Value(money(t.price))}});
    }
}

TEST(OneTimeCharges, RoundsTheAmountByTheProratingSetting) {
    struct Case {
        const char* name;
        const char* settings;
        const char* amount;
    };
    // 2.345 lies exactly halfway between two cents. Rounding to nearest lifts it to 2.35, the same
    // result as mode 2, and mode 0 drops the half cent to give 2.34.
    const Case cases[] = {
        {"nearest by default", "", "2.35"},
        {"toward zero", "[Rounding]\nProrating=0", "2.34"},
        {"away from zero", "[Rounding]\nProrating=2", "2.35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            s.addItem({{"Description", Value("Set-up")},
                       {"RateItemType", Value("2")},
                       {"CurrencyAmount", Value(money("2.345"))}});
            // The settings text is handed over at start, after the item has been added, so each
            // case builds a scenario of its own instead of changing a running one.
            s.start(c.settings);
            RateCall call;
            call.rateItemType = "2";
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            // The last argument of entryRecord is the number of item records that follow the
            // entry, here one. The rounded amount must appear in both records, so that the entry
            // still equals the sum of its items.
            EXPECT_EQ(r.records, (std::vector<std::string>{
                                     entryRecord(call, "O", "One-time Set-up 555-0100", "0", c.amount, 1),
                                     itemRecord(call, "4000", "Set-up", c.amount)}));
            EXPECT_EQ(r.unusedFreeDays, 0);
        });
    }
}

// The two items reach zero by different routes: the first has a zero price, the second has a price
// of 3 but no usable quantity. One setting decides whether either of them is posted.
TEST(OneTimeCharges, ZeroAmountsAndEmptyQuantitiesArePostedOnlyWhenAllowed) {
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "not allowed");
        withFreshState([&] {
            RatingScenario s;
            s.addItem({{"Description", Value("Free set-up")},
                       {"RateItemType", Value("2")},
                       {"CurrencyAmount", Value(Money())}});
            s.addItem({{"Description", Value("Seats")},
                       {"RateItemType", Value("2")},
                       {"UseQuantityFlag", Value(true)},
                       {"QuantityInfoCode", Value("USERS")},
                       {"CurrencyAmount", Value(Money::fromInteger(3))}});
            s.addResponse("USERS", "none", "Users");  // no number: quantity 0, no line
            s.start(allow ? "[Rating]\nAllowZeroCharges=1" : "");
            RateCall call;
            call.rateItemType = "2";
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            if (allow) {
                // The two zero charges differ in shape. The zero price still gets an item record
                // of 0, so its entry counts 1 item; the empty quantity produces no line, so its
                // entry stands alone with a count of 0.
                EXPECT_EQ(r.records, (std::vector<std::string>{
                                         entryRecord(call, "O", "One-time Free set-up 555-0100", "0", "0", 1),
                                         itemRecord(call, "4000", "Free set-up", "0"),
                                         entryRecord(call, "O", "One-time Seats 555-0100", "0", "0", 0)}));
            } else {
                // With nothing to post, the result still holds exactly one record, not an empty
                // vector, and the call counts as successful.
                EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            }
        });
    }
}

TEST(QuantityCharges, SplitsTheQuantityOverItsTiers) {
    struct Case {
        const char* name;
        bool overrideFlag;
        const char* quantity;
        int32_t thirdIncrement;
        std::vector<std::string> lines;  // description and amount, alternating
        const char* total;
    };
    // Amounts follow price times increments, summed over the tiers. Plain 25 gives 10 x 1.00 + 10
    // x 0.80 + 5 x 0.50 = 20.5, and with the override 25 x 0.50 = 12.5. With an increment of 2,
    // the 5 units in the third tier become 6, charged as 3 increments of 0.50 = 1.5, so the price
    // is per increment and not per unit. A response of 24.5 becomes 24, leaving 4 units for the
    // third tier; rounding halves up would have left 5.
    const Case cases[] = {
        {"three tiers",
         false,
         "25",
         1,
         {"Users 10 @ 1.00/1", "10", "Users 10 @ 0.80/1", "8", "Users 5 @ 0.50/1", "2.5"},
         "20.5"},
        {"tier override prices every tier at the lowest reached",
         true,
         "25",
         1,
         {"Users 10 @ 0.50/1", "5", "Users 10 @ 0.50/1", "5", "Users 5 @ 0.50/1", "2.5"},
         "12.5"},
        {"a quantity equal to a minimum gives that tier no line",
         false,
         "20",
         1,
         {"Users 10 @ 1.00/1", "10", "Users 10 @ 0.80/1", "8"},
         "18"},
        {"the quantity is rounded up to whole increments",
         false,
         "25",
         2,
         {"Users 10 @ 1.00/1", "10", "Users 10 @ 0.80/1", "8", "Users 6 @ 0.50/2", "1.5"},
         "19.5"},
        {"a fractional response rounds halves to even",
         false,
         "24.5",
         1,
         {"Users 10 @ 1.00/1", "10", "Users 10 @ 0.80/1", "8", "Users 4 @ 0.50/1", "2"},
         "20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            addTiers(s, "2", c.overrideFlag, c.thirdIncrement);
            s.addResponse("USERS", c.quantity, "Users");
            s.start();
            RateCall call;
            call.rateItemType = "2";
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            // One entry for all tiers: the first tier's item rates them and the others are unmarked.
            std::vector<std::string> expected = {entryRecord(call, "O", "One-time Tier 1 555-0100", "0",
                                                             c.total, static_cast<int>(c.lines.size() / 2))};
            // The list alternates description and amount, so the loop steps by two and the entry
            // above counts half its size. An odd number of strings would make the last access run
            // past the end.
            for (size_t i = 0; i < c.lines.size(); i += 2)
                expected.push_back(itemRecord(call, "4000", c.lines[i], c.lines[i + 1]));
            EXPECT_EQ(r.records, expected);
        });
    }
}

// Each line is prorated and rounded separately: 7/30 of 10.00, 8.00 and 2.50 gives 2.33, 1.87 and
// 0.58, and these add up to the entry's 4.78. The description keeps the full charge beside the
// percentage so that the reduced amount can be traced.
TEST(QuantityCharges, PeriodicQuantityLinesAreProratedAndShowTheirFullCharge) {
    withFreshState([] {
        RatingScenario s;
        addTiers(s, "3", false);
        // There is no WHERE clause, so the flag is set on all three tiers at once. It is needed
        // because addTiers leaves the flag out, and it runs before the scenario starts.
        s.execute("UPDATE tblRateItem SET ProrateFlag = 1");
        s.addResponse("USERS", "25", "Users");
        s.start();
        RateCall call;
        call.periodStart = Date::fromYmd(2024, 1, 25);
        // The divisor comes from the call, not from the calendar month: January 25 to 31 is 7
        // days, and 7/30 is 23.33%, where 7/31 would be 22.58%.
        call.totalDays = 30;  // 7 of 30 days
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, (std::vector<std::string>{
                                 entryRecord(call, "F", "Internet 01/25/2024-01/31/2024", "0", "4.78", 3),
                                 itemRecord(call, "4000", "Users 10 x 1.00 23.33% of 10.00", "2.33"),
                                 itemRecord(call, "4000", "Users 10 x 0.80 23.33% of 8.00", "1.87"),
                                 itemRecord(call, "4000", "Users 5 x 0.50 23.33% of 2.50", "0.58")}));

        // A full cycle uses the template without proration.
        RateCall full;
        // The period is now the whole of January, 31 of 31 days, so the charge stays at 20.5
        // although the items still carry the prorate flag. The item text changes with it: it shows
        // the increment and drops the percentage.
        full.totalDays = 31;
        const RateResult f = s.rate(full);
        EXPECT_EQ(f.records, (std::vector<std::string>{
                                 entryRecord(full, "F", "Internet 01/01/2024-01/31/2024", "0", "20.5", 3),
                                 itemRecord(full, "4000", "Users 10 x 1.00/1 = 10.00", "10"),
                                 itemRecord(full, "4000", "Users 10 x 0.80/1 = 8.00", "8"),
                                 itemRecord(full, "4000", "Users 5 x 0.50/1 = 2.50", "2.5")}));
    });
}

TEST(QuantityCharges, ModifiersOfTheItemsCategoryPriceEachIncrement) {
    withFreshState([] {
        RatingScenario s;
        s.addItem({{"Description", Value("Seats")},
                   {"RateItemType", Value("2")},
                   {"RateCategory", Value("SEATS")},
                   {"UseQuantityFlag", Value(true)},
                   {"QuantityInfoCode", Value("USERS")},
                   {"CurrencyAmount", Value(Money::fromInteger(2))}});
        // This item is tied to the seats by its category and gets no record of its own. A modifier
        // of 25 takes a quarter off the price of one increment, 2.00 to 1.50, and only then is the
        // quantity applied: 3 x 1.50 = 4.5. The line therefore shows the reduced price.
        s.addItem({{"Description", Value("Discount")},
                   {"RateItemType", Value("5")},
                   {"RateCategory", Value("SEATS")},
                   {"CurrencyAmountModifier", Value(25.0)}});
        s.addResponse("USERS", "3", "Users");
        s.start();
        RateCall call;
        call.rateItemType = "2";
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records,
                  (std::vector<std::string>{entryRecord(call, "O", "One-time Seats 555-0100", "0", "4.5", 1),
                                            itemRecord(call, "4000", "Users 3 @ 1.50/1", "4.5")}));
    });
}

TEST(QuantityCharges, ATemplateGetsOnlyTheParametersOfItsSet) {
    withFreshState([] {
        RatingScenario s;
        s.addItem({{"Description", Value("Seats")},
                   {"RateItemType", Value("2")},
                   {"UseQuantityFlag", Value(true)},
                   {"QuantityInfoCode", Value("USERS")},
                   {"CurrencyAmount", Value(Money::fromInteger(2))}});
        s.addResponse("USERS", "3", "Users");
        // The first two literals join into one template, which ends at the newline. R4 pads the
        // quantity on the left to four characters, so 3 comes out behind three spaces. The other
        // two names are not supplied to this template, and they stay in the text with their
        // brackets instead of turning blank or failing the call.
        s.start(
            "[Rating]\nOneTimeWithQuantityJournalItemDescription=[[Quantity:R4]] [[ChargeAmount]] "
            "[[ProrationAmount]]\nOneTimeJournalDescription=");
        RateCall call;
        call.rateItemType = "2";
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records,
                  (std::vector<std::string>{
                      entryRecord(call, "O", "", "0", "6", 1),
                      itemRecord(call, "4000", "   3 [[ChargeAmount]] [[ProrationAmount]]", "6")}));
    });
}

// Selection, a category minimum and the quantity lines of two categories all
// ask the USERS answer: a call reads each answer once (a usage call once more
// inside the savepoint it opens before it reads usage), every call reads
// afresh, and a failed read fails its call and is read again by the next.
TEST(QuantityCharges, EachAnswerIsReadOncePerCall) {
    withFreshState([] {
        RatingScenario s;
        for (const char* category : {"A", "B"}) {
            for (const auto& [minimum, maximum] : {std::pair{0, 10}, std::pair{10, 0}}) {
                s.addItem({{"Description", Value(std::string("Seats ") + category)},
                           {"RateItemType", Value("3")},
                           {"RateCategory", Value(category)},
                           {"UseQuantityFlag", Value(true)},
                           {"QuantityInfoCode", Value("USERS")},
                           {"QuantityMinimum", Value(int32_t{minimum})},
                           {"QuantityMaximum", Value(int32_t{maximum})},
                           {"QuantityIncrement", Value(int32_t{1})},
                           {"CurrencyAmount", Value(money("1.00"))}});
            }
        }
        // The minimum takes its amount from USERS too, which adds another consumer of the same
        // answer. Its START and END codes bring the number of distinct answers to three, the
        // figure the expected read counts build on.
        s.addItem({{"Description", Value("Seat minimum")},
                   {"RateItemType", Value("6")},
                   {"MinRateCategory", Value("A")},
                   {"MinStartRatePeriodInfoCode", Value("START")},
                   {"MinEndRatePeriodInfoCode", Value("END")},
                   {"MinCurrencyAmountInfoCode", Value("USERS")}});
        s.addResponse("USERS", "12", "Users");
        s.addResponse("START", "1", "From");
        s.addResponse("END", "0", "To");
        // The scenario's database is wrapped before start, so the engine's statements pass through
        // the wrapper. The test keeps its own pointer to it in order to switch failures on and off
        // and to read the counts between calls.
        auto failing = std::make_shared<FailingDatabase>(s.database());
        s.start(failing);
        struct Step {
            const char* name;
            const char* kind;
            const char* users;  // USERS set before the call; nullptr: its reads fail
            int reads;          // of every answer
            const char* charged;
        };
        const char* const kTwelve = "Users 10 x 1.00/1 = 10.00,Users 10 x 1.00/1 = 10.00";
        const char* const kFour = "Users 4 x 1.00/1 = 4.00,Users 4 x 1.00/1 = 4.00";
        // The steps share one started scenario, so their order matters: the third changes the
        // answer to 4 and the fifth puts 12 back after the failure. Three reads are one each for
        // USERS, START and END. The failing call stops at its first read, which still counts as 1.
        // The usage call charges nothing because no item has type 4.
        const Step steps[] = {
            {"periodic call", "3", "12", 3, kTwelve},
            {"the next call reads again", "3", "12", 3, kTwelve},
            {"an answer changed between calls is seen", "3", "4", 3, kFour},
            {"a failed read fails the call", "3", nullptr, 1, ""},
            {"the next call reads it again", "3", "12", 3, kTwelve},
            {"a usage call, again inside its savepoint", "4", "12", 4, ""},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            // The failure set by an earlier step has to be cleared first, or it would also fail
            // the steps after it.
            failing->clearFailures();
            // The null check must come before the string is built, since appending a null
            // character pointer is undefined. In the failing step the stored answer is left as it
            // was.
            if (step.users)
                s.execute(std::string("UPDATE tblServiceInfoResponse SET Response = '") + step.users +
                          "' WHERE ServiceInfoCode = 'USERS'");
            else
                failing->failOnStatement(Method::Query, "tblServiceInfoResponse");
            // Counting restarts after the answer has been updated, because the UPDATE names the
            // same table and only the reads of the rating call are to be compared.
            failing->resetCounts();
            RateCall call;
            call.rateItemType = step.kind;
            const RateResult r = s.rate(call);
            // An error is expected exactly when the step has no answer to set, so one comparison
            // covers both outcomes, and the error text is printed if they differ.
            EXPECT_EQ(r.error.empty(), step.users != nullptr) << r.error;
            EXPECT_EQ(chargedItems(r), step.charged);
            EXPECT_EQ(failing->runCount("tblServiceInfoResponse"), step.reads);
        }
    });
}

}  // namespace
}  // namespace rating::testing
