// Undefined arithmetic is an Error raised out of RatePeriod, never a crash, a
// hang or a silent infinity: intervals and increments of 0, proration over a
// cycle of 0 days or less, a period walk beyond the 16-bit range, Money
// overflow. The component stays usable afterwards.
#include <functional>

#include <gtest/gtest.h>

#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

// Drives a table of scenarios through one rating call each and expects the call to throw an Error
// with an exact number and description instead of returning a result. A case's build step edits
// the catalogue and the pending call before start() runs, so the bad data is already in place when
// the component starts. After the throw, a second call on the same started scenario has to come
// back with an ordinary returned error text.
TEST(ArithmeticErrors, RaiseOutOfRatePeriod) {
    struct Case {
        const char* name;
        std::function<void(RatingScenario&, RateCall&)> build;
        int32_t number;
        const char* description;
    };
    const Case cases[] = {
        {"RatePeriodInterval 0",
         [](RatingScenario& s, RateCall&) {
             s.addItem({{"Description", Value("Fee")},
                        {"RateItemType", Value("3")},
                        {"RatePeriodInterval", Value(int32_t{0})}});
         },
         errors::kDivisionByZero, "Division by zero"},
        {"QuantityIncrement 0",
         [](RatingScenario& s, RateCall& call) {
             // The response of 3 is the quantity that gets divided by the increment of 0.
             s.addItem({{"Description", Value("Seats")},
                        {"RateItemType", Value("2")},
                        {"UseQuantityFlag", Value(true)},
                        {"QuantityInfoCode", Value("USERS")},
                        {"QuantityIncrement", Value(int32_t{0})},
                        {"CurrencyAmount", Value(Money::fromInteger(1))}});
             s.addResponse("USERS", "3", "Users");
             call.rateItemType = "2";
         },
         errors::kDivisionByZero, "Division by zero"},
        {"UnitIncrement 0",
         [](RatingScenario& s, RateCall& call) {
             // UnitIncrement is a double, and in floating point 10 / 0.0 gives infinity without
             // trapping, so only an explicit check can produce this Error.
             s.addUnitType("DATA", "Data", "MB");
             s.addItem({{"Description", Value("Data")},
                        {"RateItemType", Value("4")},
                        {"UnitType", Value("DATA")},
                        {"UnitIncrement", Value(0.0)},
                        {"CurrencyAmount", Value(Money::fromInteger(1))}});
             s.addUsage("DATA", Date::fromYmd(2024, 1, 5), 10);
             call.rateItemType = "4";
         },
         errors::kDivisionByZero, "Division by zero"},
        {"no days in the cycle with proration",
         [](RatingScenario& s, RateCall& call) {
             s.addItem({{"Description", Value("Fee")},
                        {"RateItemType", Value("3")},
                        {"ProrateFlag", Value(true)},
                        {"CurrencyAmount", Value(Money::fromInteger(10))}});
             // The zero divisor comes from the call here; the catalogue row itself is valid.
             call.totalDays = 0;
         },
         errors::kDivisionByZero, "Division by zero"},
        {"a negative cycle with prorated quantities",
         [](RatingScenario& s, RateCall& call) {
             s.addItem({{"Description", Value("Seats")},
                        {"RateItemType", Value("3")},
                        {"ProrateFlag", Value(true)},
                        {"UseQuantityFlag", Value(true)},
                        {"QuantityInfoCode", Value("USERS")},
                        {"CurrencyAmount", Value(Money::fromInteger(1))}});
             s.addResponse("USERS", "3", "Users");
             // Dividing by -30 is defined arithmetic, yet a negative cycle must raise the same
             // Error as a cycle of 0 days.
             call.totalDays = -30;
         },
         errors::kDivisionByZero, "Division by zero"},
        {"a period walk beyond 32,767 intervals",
         [](RatingScenario& s, RateCall& call) {
             // Counting single days from 1900-01-01, interval 32,767 is reached in September 1989,
             // so a later rating period cannot be numbered in 16 bits.
             s.execute("UPDATE tblServicePeriod SET ServiceIntervalUnit = 'D'");
             call.serviceStart = Value(Date::fromYmd(1900, 1, 1));
         },
         errors::kOverflow, "Overflow"},
        {"Money overflow of a prorated amount",
         [](RatingScenario& s, RateCall& call) {
             // The amount lies within the Money range (about 922,337,203,685,477), so it loads;
             // even doubling it would leave the range, so the overflow arises while rating.
             s.execute(
                 "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate,"
                 " StartRatePeriod, ProrateFlag, AccountCode, CurrencyAmount)"
                 " VALUES ('R1', 1, 'Huge', '3', 0, '2000-01-01', 1, 1, '4000', 900000000000000)");
             call.totalDays = 30;
         },
         errors::kOverflow, "Overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            RateCall call;
            c.build(s, call);
            // Must follow build: rows added after start-up would not be among those the component
            // loaded.
            s.start();
            try {
                const RateResult r = s.rate(call);
                // Records a failure without leaving the lambda, so the follow-up call below is
                // still checked.
                ADD_FAILURE() << "no error raised; result \"" << r.error << "\"";
            } catch (const Error& e) {
                EXPECT_EQ(e.number(), c.number);
                EXPECT_EQ(e.description(), c.description);
            }
            // The component stays usable: the next call runs normally.
            RateCall plain;
            // This call fails by returned text, not by a throw, and its suffix must show number 0
            // and no description, with nothing left from the Error just caught.
            plain.currency = "EUR";
            EXPECT_EQ(s.rate(plain).error, "Currency code 'EUR' not found.\r\n[0: ]");
        });
    }
}

}  // namespace
}  // namespace rating::testing
