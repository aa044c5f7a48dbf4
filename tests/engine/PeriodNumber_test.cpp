// The period number: billing intervals laid end to end from the service start,
// the messages when it cannot be determined, and the 16-bit limit of the walk.
#include <random>

#include <gtest/gtest.h>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "engine/modRate.h"
#include "format/modUtility.h"
#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

Date ymd(int y, int m, int d) { return Date::fromYmd(y, m, d); }

// Intervals include their last day: a period start equal to an interval's end still belongs to
// that interval, and the day after opens the next. For monthly units the day of month is that last
// day, so a service starting on 01/10 with day 15 has a short first interval, 01/10 to 01/15.
TEST(PeriodNumber, CountsTheIntervalThatReachesThePeriodStart) {
    struct Case {
        const char* name;
        int16_t length;
        const char* unit;
        Value dayOfMonth;
        Value serviceStart;
        Date periodStart;
        int16_t expected;
    };
    // Day 31 stands for the last day of shorter months, as in the cases ending on 02/28 and 04/30.
    // Weeks and days need no day of month and pass null. With 12 months from 12/31, that single
    // day already uses up the first month, which is why the interval ends on 11/30.
    const Value d15(int16_t{15}), d31(int16_t{31}), none = Value::null();
    const Case cases[] = {
        {"start 01/10, day 15: first interval to 01/15", 1, "M", d15, Value(ymd(2023, 1, 10)),
         ymd(2023, 1, 15), 1},
        {"start 01/10, day 15: 01/16 is period 2", 1, "M", d15, Value(ymd(2023, 1, 10)), ymd(2023, 1, 16), 2},
        {"start 01/10, day 15: 02/16 is period 3", 1, "M", d15, Value(ymd(2023, 1, 10)), ymd(2023, 2, 16), 3},
        {"start 01/20, day 15: first interval to 02/15", 1, "M", d15, Value(ymd(2023, 1, 20)),
         ymd(2023, 2, 15), 1},
        {"start 01/20, day 15: 02/16 is period 2", 1, "M", d15, Value(ymd(2023, 1, 20)), ymd(2023, 2, 16), 2},
        {"start 01/15, day 15: a single-day first interval", 1, "M", d15, Value(ymd(2023, 1, 15)),
         ymd(2023, 1, 16), 2},
        {"day 31 from 02/10: 02/28 ends period 1", 1, "M", d31, Value(ymd(2023, 2, 10)), ymd(2023, 2, 28), 1},
        {"day 31 from 02/10: 03/01 is period 2", 1, "M", d31, Value(ymd(2023, 2, 10)), ymd(2023, 3, 1), 2},
        {"day 31 from 02/10: 04/30 is period 3", 1, "M", d31, Value(ymd(2023, 2, 10)), ymd(2023, 4, 30), 3},
        {"12 months from 12/31 end on 11/30", 12, "M", d31, Value(ymd(2023, 12, 31)), ymd(2024, 11, 30), 1},
        {"12 months from 12/31: 12/01 is period 2", 12, "M", d31, Value(ymd(2023, 12, 31)), ymd(2024, 12, 1),
         2},
        {"two weeks: 01/14 ends period 1", 2, "W", none, Value(ymd(2023, 1, 1)), ymd(2023, 1, 14), 1},
        {"two weeks: 01/15 is period 2", 2, "W", none, Value(ymd(2023, 1, 1)), ymd(2023, 1, 15), 2},
        {"two weeks: 01/29 is period 3", 2, "W", none, Value(ymd(2023, 1, 1)), ymd(2023, 1, 29), 3},
        {"30 days: 01/31 is period 2", 30, "D", none, Value(ymd(2023, 1, 1)), ymd(2023, 1, 31), 2},
        {"30 days: 03/01 ends period 2", 30, "D", none, Value(ymd(2023, 1, 1)), ymd(2023, 3, 1), 2},
        {"30 days: 03/02 is period 3", 30, "D", none, Value(ymd(2023, 1, 1)), ymd(2023, 3, 2), 3},
        {"a period start before the service start", 1, "M", d15, Value(ymd(2023, 5, 1)), ymd(2023, 1, 1), 1},
        {"a start with a time of day counts as its day", 1, "M", d15,
         Value(Date::fromYmdHms(2023, 1, 10, 15, 30, 0)), ymd(2023, 1, 16), 2},
        {"a start given as text", 1, "M", d15, Value("2023-01-10"), ymd(2023, 2, 16), 3},
        {"a period start with a time of day after the interval's last day", 1, "D", none,
         Value(ymd(2023, 1, 1)), Date::fromYmdHms(2023, 1, 1, 12, 0, 0), 2},
        {"32,767 daily intervals", 1, "D", none, Value(ymd(2000, 1, 1)), ymd(2000, 1, 1).addDays(32766),
         32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error text is state that outlasts a call, so each case gets its own; a message left
        // by one case would otherwise fail the next.
        withFreshState([&] {
            EXPECT_EQ(intGetPeriodNumber(c.dayOfMonth, c.length, c.unit, c.serviceStart, c.periodStart),
                      c.expected);
            EXPECT_EQ(strErrorMessage(), "");
        });
    }
}

// Bad input gives 0, which no valid period has since counting starts at 1, together with a
// message. The bracket holds number 0 and no description because no underlying error was trapped.
TEST(PeriodNumber, ReportsWhyItCannotBeDetermined) {
    struct Case {
        const char* name;
        int16_t length;
        const char* unit;
        Value dayOfMonth;
        Value serviceStart;
        const char* error;
    };
    const Value start(ymd(2023, 1, 10));
    // The cases also fix the order of the checks and the handling of empty values: length -3 is
    // reported before the absent day of month, and a null day is "missing" while an empty Value
    // reads as 0 and is "invalid".
    const Case cases[] = {
        {"no service start", 1, "M", Value(int16_t{15}), Value::null(),
         "Service start date is missing.\r\n[0: ]"},
        {"lower-case unit", 1, "m", Value(int16_t{15}), start,
         "Could not determine period number because interval unit is invalid.\r\n[0: ]"},
        {"empty unit", 1, "", Value(int16_t{15}), start,
         "Could not determine period number because interval unit is missing.\r\n[0: ]"},
        {"length 0", 0, "D", Value::null(), start,
         "Could not determine period number because interval length is invalid.\r\n[0: ]"},
        {"length -3 before a missing day of month", -3, "M", Value::null(), start,
         "Could not determine period number because interval length is invalid.\r\n[0: ]"},
        {"no day of month", 1, "M", Value::null(), start,
         "Could not determine period number because interval day of month is missing.\r\n[0: ]"},
        {"an empty day of month is 0", 1, "M", Value(), start,
         "Could not determine period number because interval day of month is invalid.\r\n[0: ]"},
        {"day of month 32", 1, "M", Value(int16_t{32}), start,
         "Could not determine period number because interval day of month is invalid.\r\n[0: ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            EXPECT_EQ(intGetPeriodNumber(c.dayOfMonth, c.length, c.unit, c.serviceStart, ymd(2023, 3, 1)), 0);
            EXPECT_EQ(strErrorMessage(), c.error);
        });
    }
}

TEST(PeriodNumber, AWalkBeyond32767IntervalsIsAnOverflow) {
    withFreshState([] {
        try {
            // One day more than the longest case of the table: 32,766 days on is period 32,767,
            // the largest 16-bit number, and 32,767 days on would be period 32,768. This is raised
            // as an Error and not reported as a message with 0.
            intGetPeriodNumber(Value::null(), 1, "D", Value(ymd(2000, 1, 1)), ymd(2000, 1, 1).addDays(32767));
            ADD_FAILURE() << "no overflow";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), errors::kOverflow);
            EXPECT_EQ(e.description(), "Overflow");
        }
    });
}

// The number is computed, not walked: it must be the walk's, interval by
// interval from the service start, for every unit, length and day of month,
// period starts with a time of day, and the walk's overflows (beyond 32,767
// intervals, or an end beyond the year 9999).
TEST(PeriodNumber, EqualsTheIntervalByIntervalWalk) {
    // On overflow number stays 0 on both sides, so the two fields can be compared without a
    // special case.
    struct Outcome {
        int16_t number = 0;
        bool overflow = false;
        bool operator==(const Outcome&) const = default;
    };
    // The plain loop that serves as the yardstick. It takes its interval ends from the engine's
    // readInterval and intervalEndDate, so this test checks the counting; the table of fixed dates
    // above is what checks the ends themselves.
    const auto walk = [](int32_t length, char unit, int day, Date start, Date periodStart) {
        Outcome o;
        try {
            BillingInterval interval;
            EXPECT_EQ(readInterval(Value(length), std::string(1, unit), Value(int16_t(day)), interval), "");
            Date end = intervalEndDate(start, interval);
            int16_t n = 1;
            while (end < periodStart) {
                // Tested before the increment, because an int16_t cannot hold 32,768.
                if (n == 32767) raiseOverflow();
                ++n;
                // The next interval starts on the day after the last end, which leaves neither gap
                // nor overlap.
                end = intervalEndDate(end.addDays(1), interval);
            }
            o.number = n;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), errors::kOverflow);
            o.overflow = true;
        }
        return o;
    };
    const auto computed = [](int32_t length, char unit, int day, Date start, Date periodStart) {
        Outcome o;
        try {
            o.number = intGetPeriodNumber(Value(int16_t(day)), static_cast<int16_t>(length),
                                          std::string(1, unit), Value(start), periodStart);
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), errors::kOverflow);
            o.overflow = true;
        }
        return o;
    };
    withFreshState([&] {
        // The fixed seed makes the cases repeatable, so a failure can be run again with the same
        // values.
        std::mt19937 random(20261222);
        const auto pick = [&](int from, int to) {
            return std::uniform_int_distribution<int>(from, to)(random);
        };
        // M is listed three times so that about 60% of the cases are monthly, where the lengths of
        // months make the sum harder than for days and weeks.
        const char units[] = {'M', 'M', 'M', 'D', 'W'};
        for (int i = 0; i < 20000; ++i) {
            const char unit = units[pick(0, 4)];
            const int32_t length = pick(0, 3) == 0 ? pick(1, 40) : pick(1, 3);
            // Half of the monthly cases take a day from 28 to 31, where short months cut the day
            // back.
            const int day = unit == 'M' ? (pick(0, 1) == 0 ? pick(28, 31) : pick(1, 31)) : 1;
            // One start in ten lies in the last years before 9999, so that interval ends beyond
            // that year really occur.
            const int startYear = pick(0, 9) == 0 ? pick(9990, 9999) : pick(1995, 2030);
            // Days up to 28 exist in every month, so each combination is a valid date.
            const Date start = Date::fromYmd(startYear, pick(1, 12), pick(1, 28));
            // Period starts up to a few hundred intervals on, some far beyond, a few with a time of day.
            const int64_t offset = pick(0, 5) == 0    ? pick(-40, 40)
                                   : pick(0, 20) == 0 ? pick(0, 4000000)
                                                      : pick(0, 3000);
            // The offset may be negative, which gives period starts before the service start, and
            // may reach 4,000,000 days, almost 11,000 years. The two limits below bring the result
            // back into the years 100 to 9999.
            Date periodStart = start.addDays(offset);
            if (periodStart > Date::fromYmd(9999, 12, 31)) periodStart = Date::fromYmd(9999, 12, 31);
            if (periodStart < Date::fromYmd(100, 1, 1)) periodStart = Date::fromYmd(100, 1, 1);
            // Half a day makes it noon. If that day is the last of an interval, whose end is at
            // midnight, the period start counts towards the next interval.
            if (pick(0, 9) == 0) periodStart = Date(periodStart.serial() + 0.5);
            SCOPED_TRACE(::testing::Message()
                         << "unit " << unit << " length " << length << " day " << day << " start "
                         << start.serial() << " period " << periodStart.serial());
            const Outcome expected = walk(length, unit, day, start, periodStart);
            const Outcome got = computed(length, unit, day, start, periodStart);
            EXPECT_EQ(got.number, expected.number);
            EXPECT_EQ(got.overflow, expected.overflow);
            // Stops at the first wrong case; one mistake in the formula could otherwise fill the
            // log with thousands of reports.
            if (HasFailure()) break;
        }
    });
}

// Items that apply only in some periods, rated through Main month by month.
TEST(PeriodNumber, RateItemsApplyOnlyInTheirPeriods) {
    withFreshState([] {
        RatingScenario s;
        // Applies in periods 2, 5 and 8: the next in the series would be 11, which is past the end
        // period 10.
        s.addItem({{"Description", Value("From 2 to 10 every 3")},
                   {"RateItemType", Value("2")},
                   {"StartRatePeriod", Value(int32_t{2})},
                   {"EndRatePeriod", Value(int32_t{10})},
                   {"RatePeriodInterval", Value(int32_t{3})},
                   {"CurrencyAmount", Value(Money::fromInteger(1))}});
        s.addItem({{"Description", Value("Odd periods")},
                   {"RateItemType", Value("2")},
                   {"RatePeriodInterval", Value(int32_t{2})},
                   {"CurrencyAmount", Value(Money::fromInteger(1))}});
        // A null start period keeps the item from applying at all, so its letter N must not turn
        // up in the result.
        s.addItem({{"Description", Value("No start period")},
                   {"RateItemType", Value("2")},
                   {"StartRatePeriod", Value::null()},
                   {"CurrencyAmount", Value(Money::fromInteger(1))}});
        s.start();
        std::string applied;
        for (int month = 1; month <= 12; ++month) {
            RateCall call;
            call.rateItemType = "2";
            // Each call covers one calendar month, and the expected text relies on the month
            // number being the period number.
            call.periodStart = ymd(2024, month, 1);
            call.periodEnd = ymd(2024, month, Date::daysInMonth(2024, month));
            const RateResult r = s.rate(call);
            ASSERT_EQ(r.error, "");
            applied += std::to_string(month) + ":";
            // The first letter of each entry's item description.
            for (size_t i = 0; i < r.records.size(); i += 2) {
                // The text searched for is 9 characters long, so at + 9 is the first letter of the
                // description: F, O or N.
                const auto at = r.records[i].find("One-time ");
                if (at != std::string::npos) applied += r.records[i].substr(at + 9, 1);
            }
            applied += " ";
        }
        // Month 5 has both items because 5 is in the series 2, 5, 8 and is odd; month 11 has only
        // O, and months 4, 6, 10 and 12 have nothing.
        EXPECT_EQ(applied, "1:O 2:F 3:O 4: 5:FO 6: 7:O 8:F 9:O 10: 11:O 12: ");
    });
}

}  // namespace
}  // namespace rating::testing
