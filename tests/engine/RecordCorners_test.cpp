// Whole rating calls checked record by record for the corners the other suites
// leave out: key and date texts of the records, times of day on the call's
// dates, credits, periods longer than the cycle, kinds that a call passes over.
#include <gtest/gtest.h>

#include "support/Amounts.h"
#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

// An item of kind 3, the kind that a default RateCall asks for. The amount is text, so that
// money() gets exact digits and "-5.00" can stand for a credit.
Row periodic(const char* description, const char* amount, bool prorate = false, bool prepaid = false) {
    return {{"Description", Value(description)},
            {"RateItemType", Value("3")},
            {"CurrencyAmount", Value(money(amount))},
            {"ProrateFlag", Value(prorate)},
            {"PrepaidFlag", Value(prepaid)}};
}

TEST(RecordCorners, EntryRecordsWriteTheKeysAndDatesAsText) {
    struct Case {
        const char* name;
        // The keys are Values because a call may carry them as whole numbers of either size,
        // fractions, text or Null.
        Value customerKey;
        Value serviceKey;
        const char* customerText;
        const char* serviceText;
    };
    // A Null service key is written as the word NULL and the call succeeds. A Null customer key is
    // no row of this table, because it makes the call fail, as a later test shows.
    const Case cases[] = {
        {"whole keys", Value(int32_t{1001}), Value(int32_t{2002}), "1001", "2002"},
        {"a Null service key", Value(int32_t{1001}), Value::null(), "1001", "NULL"},
        {"an Empty service key", Value(int32_t{1001}), Value(), "1001", ""},
        {"text keys", Value("C-7"), Value("S 9"), "C-7", "S 9"},
        {"a negative key with a fraction", Value(-12.5), Value(int16_t{3}), "-12.5", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            s.addItem(periodic("Fee", "9.95"));
            s.start();
            RateCall call;
            call.customerKey = c.customerKey;
            call.serviceKey = c.serviceKey;
            // A time of day on the post date is not shown.
            call.postDate = Date(Date::fromYmd(2024, 1, 5).serial() + 14.5 / 24);
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            // The entry comes first and its items follow. The last three fields of the entry are
            // the credit, the charge and the number of item records, here 0, 9.95 and 1. The item
            // repeats the post date and gives account, description and amount.
            EXPECT_EQ(r.records,
                      (std::vector<std::string>{
                          record({"01/05/2024", "01/01/2024", "01/31/2024", c.customerText, c.serviceText,
                                  "S", "F", "Internet 01/01/2024-01/31/2024", "0", "9.95", "1"}),
                          record({"01/05/2024", "4000", "Fee 100% of 9.95", "9.95"})}));
        });
    }
}

TEST(RecordCorners, TimesOfDayOnTheCallsDatesCountWholeDays) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(periodic("Fee", "10.00", true));
        s.start();
        RateCall call;
        // Seven calendar days, whatever the times; a service start at noon
        // numbers the periods like one at midnight.
        call.serviceStart = Value(Date(Date::fromYmd(2024, 1, 1).serial() + 0.5));
        // The period starts at 18:00 and ends at 06:00. Counted with the times it would be 6.5
        // days, or 21.67%. By calendar days it is 7 of 30, so 23.33% of 10.00, which is 2.33.
        call.periodStart = Date(Date::fromYmd(2024, 1, 25).serial() + 0.75);
        call.periodEnd = Date(Date::fromYmd(2024, 1, 31).serial() + 0.25);
        call.totalDays = 30;
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        // An assertion that ends the test, because the next line reads the second record.
        ASSERT_EQ(r.records.size(), 2u);
        EXPECT_EQ(r.records[1], itemRecord(call, "4000", "Fee prorated 23.33% of 10.00", "2.33"));
    });
}

TEST(RecordCorners, ACreditIsPostedAndLeavesThePeriodFree) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(periodic("Goodwill", "-5.00", false, true));
        s.start();
        RateCall call;
        call.prepaid = true;
        call.periodStart = Date::fromYmd(2024, 1, 22);  // 10 days of a 30-day cycle
        call.totalDays = 30;
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        // The credit stands as a positive 5 in the entry's first amount field with 0 as the
        // charge, while the item record keeps the sign.
        EXPECT_EQ(r.records, (std::vector<std::string>{
                                 entryRecord(call, "P", "Internet 01/22/2024-01/31/2024", "5", "0", 1),
                                 itemRecord(call, "4000", "Goodwill 100% of -5.00", "-5")}));
        // The period uses 10 days of the 30-day cycle, and since nothing was charged the other 20
        // are handed back as unused free days.
        EXPECT_EQ(r.unusedFreeDays, 20);
    });
}

TEST(RecordCorners, ACallRatesOnlyItsKindAndPrepaidFlag) {
    struct Case {
        const char* name;
        std::string rateItemType;
        bool prepaid;
        std::vector<std::string> items;  // item records' descriptions, in order
    };
    // The catalogue is the same for all rows, so only the call decides what is rated. "Setup" has
    // no prepaid flag and is therefore left out of the prepaid one-time call. Kinds 1 and 7 write
    // nothing, and neither is an error.
    const Case cases[] = {
        {"periodic, not prepaid", "3", false, {"Billed 100% of 2.00"}},
        {"periodic, prepaid", "3", true, {"Prepaid 100% of 3.00"}},
        {"one-time, not prepaid", "2", false, {"Setup"}},
        {"one-time, prepaid", "2", true, {}},
        {"balance postings write no journal", "1", false, {}},
        {"a kind no item has", "7", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            s.addItem(periodic("Billed", "2.00"));
            s.addItem(periodic("Prepaid", "3.00", false, true));
            s.addItem({{"Description", Value("Setup")},
                       {"RateItemType", Value("2")},
                       {"CurrencyAmount", Value(money("25"))}});
            s.start();
            RateCall call;
            call.rateItemType = c.rateItemType;
            call.prepaid = c.prepaid;
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            std::vector<std::string> descriptions;
            // Picks the item records out by their number of fields, since entries and items stand
            // in one list and carry no mark of their kind.
            for (size_t i = 0; i < r.records.size(); ++i) {
                const std::string& text = r.records[i];
                // Item records have four fields, entry records eleven.
                size_t separators = 0;
                // Moves on by the whole separator of three tabs, so that an empty field, which
                // leaves six tabs in a row, counts as two separators and not more.
                for (size_t p = text.find("\t\t\t"); p != std::string::npos; p = text.find("\t\t\t", p + 3))
                    ++separators;
                if (separators == 3) {
                    // The description is the third field: it starts after the second separator and
                    // ends at the last one. From the record of "Billed" this cuts out "Billed 100%
                    // of 2.00".
                    const size_t a = text.find("\t\t\t", text.find("\t\t\t") + 3) + 3;
                    descriptions.push_back(text.substr(a, text.rfind("\t\t\t") - a));
                }
            }
            EXPECT_EQ(descriptions, c.items);
            // A call that writes no journal still returns a list of one element, so a check for a
            // list of size 0 would be wrong.
            if (c.items.empty()) {
                EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            }
        });
    }
}

TEST(RecordCorners, ANullCustomerKeyCannotBeWrittenAndFailsTheCall) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(periodic("Fee", "9.95"));
        s.start();
        RateCall call;
        call.customerKey = Value::null();
        const RateResult r = s.rate(call);
        // The error comes from the end of the journal transaction, after the item has been rated,
        // and carries the runtime's number 94. The charge that was already worked out must not
        // show up in the records.
        EXPECT_EQ(r.error, "Unable to end journal transaction.\r\n[94: Invalid use of Null]");
        EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
    });
}

TEST(RecordCorners, AQuantityThatIsNoNumberChargesNoTierButCoversThemAll) {
    // The outcome depends on the setting for zero charges, so the same catalogue is rated with and
    // without it.
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "zero charges allowed" : "zero charges not allowed");
        withFreshState([&] {
            RatingScenario s;
            // The tiers start at 0 and 10. The answer "many" counts as quantity 0, so neither has
            // anything to charge. The one entry expected below has an item count of 0, and there
            // is no second entry for the tier from 10.
            for (const int32_t minimum : {0, 10}) {
                s.addItem({{"Description", Value("Tier from " + std::to_string(minimum))},
                           {"RateItemType", Value("2")},
                           {"UseQuantityFlag", Value(true)},
                           {"QuantityInfoCode", Value("USERS")},
                           {"QuantityMinimum", Value(minimum)},
                           {"CurrencyAmount", Value(money("1.00"))}});
            }
            s.addResponse("USERS", "many", "Users");
            s.start(allow ? "[Rating]\nAllowZeroCharges=1" : "");
            RateCall call;
            call.rateItemType = "2";
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            // The first tier's item rates the quantity (0: no line) and unmarks the other tier.
            if (allow) {
                EXPECT_EQ(r.records, (std::vector<std::string>{entryRecord(
                                         call, "O", "One-time Tier from 0 555-0100", "0", "0", 0)}));
            } else {
                EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            }
        });
    }
}

TEST(RecordCorners, TwoWholePeriodUsageItemsOfOneUnitTypeShareItsEntry) {
    withFreshState([] {
        RatingScenario s;
        s.addUnitType("DATA", "Data", "MB");
        // Builds one usage tier. A maximum of 0, as in "Beyond 100", sets no upper limit.
        const auto usage = [](const char* description, const char* rate, double minimum, double maximum) {
            return Row{{"Description", Value(description)}, {"RateItemType", Value("4")},
                       {"UnitType", Value("DATA")},         {"CurrencyAmount", Value(money(rate))},
                       {"UnitMinimum", Value(minimum)},     {"UnitMaximum", Value(maximum)},
                       {"UnitIncrement", Value(1.0)}};
        };
        s.addItem(usage("First 100", "0.10", 0, 100));
        s.addItem(usage("Beyond 100", "0.05", 100, 0));
        // The usage adds up to 150.5 MB. The first tier takes 100 x 0.10 = 10. The second has 50.5
        // left, raised to 51 increments: 51 x 0.05 = 2.55. The item text shows the 50.5 that was
        // used, not the 51 that were charged.
        s.addUsage("DATA", Date::fromYmd(2024, 1, 10), 150);
        s.addUsage("DATA", Date::fromYmd(2024, 1, 20), 0.5);
        s.start();
        RateCall call;
        call.rateItemType = "4";
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        // Both tiers go into one entry with the sum 12.55 and an item count of 2.
        EXPECT_EQ(r.records,
                  (std::vector<std::string>{
                      entryRecord(call, "U", "Usage 555-0100 [[RateItemDescription]]", "0", "12.55", 2),
                      itemRecord(call, "4000", "Data (100 MB) x 0.10", "10"),
                      itemRecord(call, "4000", "Data (50.5 MB) x 0.05", "2.55")}));
    });
}

TEST(RecordCorners, AQuantityChargeIsComputedInDoubleSoOnlyItsResultMustFitMoney) {
    // 500,000,000,000 x 10,000 leaves the Money range; divided by the increment
    // of 10,000 it is back inside it.
    withFreshState([] {
        RatingScenario s;
        // The price is for an increment of 10,000 and the quantity is 10,000, so exactly one
        // increment is charged and the result equals the price.
        s.addItem({{"Description", Value("Licence")},
                   {"RateItemType", Value("2")},
                   {"UseQuantityFlag", Value(true)},
                   {"QuantityInfoCode", Value("USERS")},
                   {"QuantityIncrement", Value(int32_t{10000})},
                   {"CurrencyAmount", Value(money("500000000000"))}});
        s.addResponse("USERS", "10000", "Users");
        s.start();
        RateCall call;
        call.rateItemType = "2";
        // Declared outside the macro, whose statement has a scope of its own, so that the result
        // can be checked afterwards. An overflow thrown out of the call would end the test here.
        RateResult r;
        ASSERT_NO_THROW(r = s.rate(call));
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records,
                  (std::vector<std::string>{
                      entryRecord(call, "O", "One-time Licence 555-0100", "0", "500000000000", 1),
                      itemRecord(call, "4000", "Users 10000 @ 500000000000.00/10000", "500000000000")}));
    });
}

TEST(RecordCorners, AnUnknownServiceTypeIsReportedOnlyAfterTheEarlierSteps) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*change)(RateCall&);
        const char* error;
    };
    // Every row has the unknown type TV, and all but the first add a second mistake. The second
    // mistake is the one reported, which shows that currency, service period and start date are
    // checked before the service type. Errors that the engine raises itself carry the number 0,
    // unlike the runtime's 94 above.
    const Case cases[] = {
        {"alone", [](RateCall&) {}, "Service type 'TV' not found.\r\n[0: ]"},
        {"with an unknown currency", [](RateCall& c) { c.currency = "EUR"; },
         "Currency code 'EUR' not found.\r\n[0: ]"},
        {"with an unknown service period", [](RateCall& c) { c.servicePeriod = "WEEK"; },
         "Service period 'WEEK' not found.\r\n[0: ]"},
        {"with no service start date", [](RateCall& c) { c.serviceStart = Value::null(); },
         "Service start date is missing.\r\n[0: ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            s.execute("UPDATE tblRateMap SET ServiceType = ''");  // candidates for every type
            s.addItem(periodic("Fee", "1.00"));
            s.start();
            RateCall call;
            call.serviceType = "TV";
            // A value other than 0, so that the last check can tell a number that was left alone
            // from one that was reset.
            call.unusedFreeDays = 4;
            c.change(call);
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            // A failed call hands the free days back as they came in, so the caller loses none.
            EXPECT_EQ(r.unusedFreeDays, 4);
        });
    }
}

}  // namespace
}  // namespace rating::testing
