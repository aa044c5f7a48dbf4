// The RatePeriod driver end to end: its validation messages in their exact
// form, the empty period, the not-initialized guard, and the order in which
// it validates.
#include <gtest/gtest.h>

#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

// Each case starts from a valid call and spoils one thing, except the second, which spoils two to
// show that the currency is checked before the service period. A failed call must also hand back
// one empty record and leave the free days alone.
TEST(Driver, ReportsEachValidationFailureInItsExactForm) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(RateCall&);
        const char* error;
    };
    const Case cases[] = {
        {"unknown currency", [](RateCall& c) { c.currency = "EUR"; },
         "Currency code 'EUR' not found.\r\n[0: ]"},
        {"unknown currency before unknown service period",
         [](RateCall& c) {
             c.currency = "EUR";
             c.servicePeriod = "WEEK";
         },
         "Currency code 'EUR' not found.\r\n[0: ]"},
        {"unknown service period", [](RateCall& c) { c.servicePeriod = "WEEK"; },
         "Service period 'WEEK' not found.\r\n[0: ]"},
        {"no service start date", [](RateCall& c) { c.serviceStart = Value::null(); },
         "Service start date is missing.\r\n[0: ]"},
        {"no period end day", [](RateCall& c) { c.periodEndDay = Value::null(); },
         "Could not determine period number because interval day of month is missing.\r\n[0: ]"},
        {"period end day 32", [](RateCall& c) { c.periodEndDay = Value(int16_t{32}); },
         "Could not determine period number because interval day of month is invalid.\r\n[0: ]"},
        {"lower-case interval unit", [](RateCall& c) { c.servicePeriod = "LOWER"; },
         "Could not determine period number because interval unit is invalid.\r\n[0: ]"},
        {"no interval unit", [](RateCall& c) { c.servicePeriod = "NONE"; },
         "Could not determine period number because interval unit is missing.\r\n[0: ]"},
        {"interval length 0", [](RateCall& c) { c.servicePeriod = "ZERO"; },
         "Could not determine period number because interval length is invalid.\r\n[0: ]"},
        {"unknown service type", [](RateCall& c) { c.serviceType = "TV"; },
         "Service type 'TV' not found.\r\n[0: ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            // These periods exist, so they pass the lookup and fail later, when the period number
            // is worked out. 'm' differs from a valid unit only in case, 'NONE' has an empty unit,
            // and 'ZERO' has a valid unit with a length of 0.
            s.execute(
                "INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval, ServiceIntervalUnit)"
                " VALUES ('LOWER', 1, 'm'), ('NONE', 1, ''), ('ZERO', 0, 'M')");
            // A map for every service type, so that an unknown type still has candidates.
            s.execute("UPDATE tblRateMap SET ServiceType = ''");
            // Gives the selection a candidate, without which an unknown service type is not
            // reported at all.
            s.addItem({{"Description", Value("Fee")},
                       {"RateItemType", Value("3")},
                       {"CurrencyAmount", Value(Money::fromInteger(1))}});
            s.start();
            RateCall call;
            // An arbitrary value that the failed call must return unchanged.
            call.unusedFreeDays = 4;
            c.change(call);
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
            EXPECT_EQ(r.unusedFreeDays, 4);
        });
    }
}

// The counterpart of the "unknown service type" case above: the map keeps its type here, so TV
// selects no candidates, and the call ends as an empty success before the missing type matters.
TEST(Driver, AnUnknownServiceTypeWithoutCandidatesIsNoFailure) {
    withFreshState([] {
        RatingScenario s;  // the only map is for NET
        s.addItem({{"Description", Value("Fee")},
                   {"RateItemType", Value("3")},
                   {"CurrencyAmount", Value(Money::fromInteger(1))}});
        s.start();
        RateCall call;
        call.serviceType = "TV";
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
    });
}

// The service type is a case-blind key beyond ASCII too: TÉLÉ is rated when asked for as télé.
TEST(Driver, AServiceTypeIsFoundWhateverTheCaseOfItsAccentedLetters) {
    withFreshState([] {
        RatingScenario s;
        // Emptying the type in the map lets it apply to any service type, so the test depends on
        // the lookup in tblServiceType alone.
        s.execute(
            "INSERT INTO tblServiceType (ServiceType, Description) VALUES ('TÉLÉ', 'Télévision');"
            "UPDATE tblRateMap SET ServiceType = ''");
        s.addItem({{"Description", Value("Fee")},
                   {"RateItemType", Value("3")},
                   {"CurrencyAmount", Value(Money::fromInteger(1))}});
        s.start();
        RateCall call;
        call.serviceType = "télé";
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        // Stops the test before records[0] is read if the call produced nothing.
        ASSERT_EQ(r.records.size(), 2u);
        // The description is stored only in the tblServiceType row, so finding it in the record
        // proves that the lower-case text found the upper-case key.
        EXPECT_NE(r.records[0].find("Télévision"), std::string::npos) << r.records[0];
    });
}

TEST(Driver, APeriodThatStartsAfterItEndsIsAnEmptySuccessWithoutValidation) {
    withFreshState([] {
        RatingScenario s;
        s.start();
        RateCall call;
        // A currency that the scenario does not set up: an empty error shows that the period dates
        // are compared before the currency is looked up.
        call.currency = "XXX";
        call.periodStart = Date::fromYmd(2024, 2, 1);
        call.periodEnd = Date::fromYmd(2024, 1, 31);
        call.unusedFreeDays = 9;
        const RateResult r = s.rate(call);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
        EXPECT_EQ(r.unusedFreeDays, 9);
    });
}

// The same call is made before start(), after it, and after Terminate(). Only the middle one may
// post, so the balance goes from 100 to 160 once and then stays there.
TEST(Driver, RatePeriodBeforeInitializeOrAfterTerminateTouchesNothing) {
    withFreshState([] {
        RatingScenario s;
        s.execute(
            "INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1001, 'MIN', "
            "100)");
        s.addItem({{"Description", Value("Minutes")},
                   {"RateItemType", Value("1")},
                   {"BalanceType", Value("MIN")},
                   {"UnitAmount", Value(60.0)}});
        RateCall call;
        call.rateItemType = "1";
        call.unusedFreeDays = 5;
        RateResult r = s.rate(call);
        // This message stands alone, without the bracketed number and text that follow the
        // validation messages.
        EXPECT_EQ(r.error, "Rating component is not initialized.");
        EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
        EXPECT_EQ(r.unusedFreeDays, 5);

        s.start();
        r = s.rate(call);
        EXPECT_EQ(r.error, "");
        // The query needs no condition because the table holds a single row. A posting by the
        // first call would have made this 220.
        EXPECT_EQ(queryValue(s.db(), "SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance",
                             dbtype::kDouble)
                      .toDouble(),
                  160.0);

        s.main().Terminate();
        r = s.rate(call);
        EXPECT_EQ(r.error, "Rating component is not initialized.");
        EXPECT_EQ(r.unusedFreeDays, 5);
        // The refused call after Terminate() must not have added another 60.
        EXPECT_EQ(queryValue(s.db(), "SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance",
                             dbtype::kDouble)
                      .toDouble(),
                  160.0);
        // One history row, from the middle call, confirms that neither refused call wrote
        // anything.
        EXPECT_EQ(countRows(s.db(), "tblUsageBalanceHistory"), 1);
    });
}

// Messages must not pile up between calls on the same component: the second error names only the
// service period, and the valid call at the end returns an empty text.
TEST(Driver, AFailedCallReturnsOnlyItsOwnMessages) {
    withFreshState([] {
        RatingScenario s;
        s.start();
        RateCall bad;
        bad.currency = "EUR";
        EXPECT_EQ(s.rate(bad).error, "Currency code 'EUR' not found.\r\n[0: ]");
        RateCall other;
        other.servicePeriod = "YEAR";
        EXPECT_EQ(s.rate(other).error, "Service period 'YEAR' not found.\r\n[0: ]");
        EXPECT_EQ(s.rate(RateCall{}).error, "");
    });
}

// A host may hand in texts that are its own records vector's elements (the
// records of the last call reused as arguments): they are reset by the call,
// yet the call rates, and reports, the texts as they were passed.
TEST(Driver, TextArgumentsThatAreRecordsOfTheCallAreRatedAsPassed) {
    withFreshState([] {
        RatingScenario s;
        s.addItem({{"Description", Value("Fee")},
                   {"RateItemType", Value("3")},
                   {"CurrencyAmount", Value(Money::fromInteger(7))}});
        s.start();
        const RateCall call;
        // The same call with separate arguments gives the result that the reused ones are compared
        // with.
        const RateResult expected = s.rate(call);
        ASSERT_EQ(expected.error, "");
        ASSERT_EQ(expected.records.size(), 2u);

        // Passes the elements of one vector as the text arguments and the vector itself as the
        // output. The call therefore has to secure the texts before it resets the records, or it
        // would rate emptied or destroyed strings.
        const auto rateFromRecords = [&](const std::string& currency) {
            // The order here must agree with the indexes in the call below: 0 is the currency, 1
            // to 5 run from the service ID to the promotion, and 6 is the rate item type.
            std::vector<std::string> records = {currency,           call.serviceID, call.serviceType,
                                                call.servicePeriod, call.package,   call.promotion,
                                                call.rateItemType};
            int16_t freeDays = 0;
            RateResult r;
            r.error = s.main().RatePeriod(call.customerKey, records[0], call.serviceKey, records[1],
                                          records[2], records[3], records[4], records[5], call.serviceStart,
                                          call.serviceEnd, call.postDate, call.periodEndDay, call.periodStart,
                                          call.periodEnd, call.totalDays, records[6], call.prepaid,
                                          call.newService, freeDays, records);
            // The records are copied out because the vector ends with the lambda.
            r.records = records;
            return r;
        };
        const RateResult same = rateFromRecords(call.currency);
        EXPECT_EQ(same.error, "");
        EXPECT_EQ(same.records, expected.records);
        // The error path needs the text even later: the message quotes the currency although the
        // element it came from has been replaced by the single empty record.
        const RateResult unknown = rateFromRecords("EUR");
        EXPECT_EQ(unknown.error, "Currency code 'EUR' not found.\r\n[0: ]");
        EXPECT_EQ(unknown.records, std::vector<std::string>(1, ""));
    });
}

}  // namespace
}  // namespace rating::testing
