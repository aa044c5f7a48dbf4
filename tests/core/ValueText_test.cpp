// Tests of the default conversion of values to text (Value::toText), which an
// empty pattern and a template placeholder without pattern use.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Money.h>
#include <rating/Value.h>

#include "core/Format.h"
#include "support/RandomDoubles.h"

namespace rating {
namespace {

// Checks the text a Value turns into when no pattern is given, type by type. Most tests hand a
// table of these rows to expectTexts, which sends each value through both toText and formatValue
// with an empty pattern and expects the same text from the two. Null is tested apart because there
// the two differ: toText raises and formatValue gives "". The last test needs no table of texts,
// since it compares a large set of doubles with what snprintf prints for them.
struct Case {
    const char* name;
    Value value;
    const char* expected;
};

void expectTexts(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.toText(), c.expected) << c.name;
        // An empty pattern is the same conversion.
        EXPECT_EQ(formatValue(c.value, ""), c.expected) << c.name << " (formatValue)";
    }
}

// Exponent form starts below 0.0001 and from 1E+15 up, and the choice is made after rounding to 15
// digits. So 999999999999999.9, still under 1e15, rounds up to 1E+15 and changes form. Negative
// zero loses its sign here, unlike in printf.
TEST(ValueText, NumbersShowUpTo15SignificantDigitsWithoutTrailingZeros) {
    expectTexts({
        {"zero", Value(0.0), "0"},
        {"negative zero", Value(-0.0), "0"},
        {"whole number", Value(100.0), "100"},
        {"half", Value(2.5), "2.5"},
        {"negative", Value(-12.25), "-12.25"},
        {"a third", Value(1.0 / 3), "0.333333333333333"},
        {"two thirds rounds the 15th digit", Value(2.0 / 3), "0.666666666666667"},
        {"binary noise is hidden", Value(0.1 + 0.2), "0.3"},
        {"15 digits stay plain", Value(123456789012345.0), "123456789012345"},
        {"no grouping", Value(1234567.5), "1234567.5"},
        {"smallest plain", Value(0.0001), "0.0001"},
        {"below 0.0001 in exponent form", Value(0.00001), "1E-05"},
        {"small with digits", Value(1.5e-10), "1.5E-10"},
        {"1E+15 in exponent form", Value(1e15), "1E+15"},
        {"rounds up into exponent form", Value(999999999999999.9), "1E+15"},
        {"large with digits", Value(1.23456789012345e20), "1.23456789012345E+20"},
        {"three-digit exponent", Value(-1e100), "-1E+100"},
    });
}

// Money is printed from its integer count of ten-thousandths, so raw 125000 gives 12.5 and the
// largest value shows 19 digits, more than the 15 a double gets.
TEST(ValueText, IntegersMoneyBooleansTextAndEmpty) {
    expectTexts({
        {"16-bit", Value(int16_t{-32768}), "-32768"},
        {"32-bit", Value(int32_t{2147483647}), "2147483647"},
        {"Money shortest exact", Value(Money::fromRaw(125000)), "12.5"},
        {"Money negative", Value(Money::fromRaw(-32500)), "-3.25"},
        {"Money whole", Value(Money::fromRaw(1000000)), "100"},
        {"Money smallest", Value(Money::fromRaw(1)), "0.0001"},
        {"Money zero", Value(Money{}), "0"},
        {"Money keeps all digits", Value(Money::fromRaw(std::numeric_limits<int64_t>::max())),
         "922337203685477.5807"},
        {"true", Value(true), "True"},
        {"false", Value(false), "False"},
        {"text unchanged", Value("  as is "), "  as is "},
        {"Empty", Value(), ""},
    });
}

TEST(ValueText, DatesInIsoFormWithTimeOnlyWhenThereIsOne) {
    expectTexts({
        {"midnight", Value(Date::fromYmd(1999, 3, 14)), "1999-03-14"},
        {"with time", Value(Date::fromYmdHms(1999, 3, 14, 14, 30, 0)), "1999-03-14 14:30:00"},
        {"one second past midnight", Value(Date::fromYmdHms(2024, 2, 29, 0, 0, 1)), "2024-02-29 00:00:01"},
        {"seconds round to the nearest", Value(Date(36233 + (14 * 3600 + 30 * 60 + 0.6) / 86400.0)),
         "1999-03-14 14:30:01"},
        {"a trace below a second is no time", Value(Date(36233 + 0.2 / 86400.0)), "1999-03-14"},
        {"day 0", Value(Date(0.0)), "1899-12-30"},
        {"last day", Value(Date::fromYmd(9999, 12, 31)), "9999-12-31"},
    });
}

TEST(ValueText, NullRaisesInvalidUseOfNull) {
    try {
        (void)Value::null().toText();
        // Reached only if toText returned normally. An Empty value, by contrast, converts to ""
        // without raising.
        FAIL() << "no Error raised";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), errors::kInvalidUseOfNull);
        EXPECT_EQ(e.description(), "Invalid use of Null");
    }
    // The formatter never raises: Null gives "".
    EXPECT_EQ(formatValue(Value::null(), ""), "");
}

}  // namespace
}  // namespace rating

// A double's default text is printf's "%.15G" of it, over every magnitude.
TEST(ValueText, DoublesReadAsPrintfShowsThemWith15Digits) {
    // The list crowds the two places where the form changes, 0.0001 and 1E+15, and adds the
    // extremes, down to denormals. It has no negative zero, for which printf writes "-0" and
    // toText "0".
    std::vector<double> values = {1.0,
                                  -0.5,
                                  0.1 + 0.2,
                                  1.0 / 3,
                                  1e15,
                                  1e16,
                                  123456789012345.6,
                                  1e-4,
                                  1e-5,
                                  0.000123456789,
                                  2.5e-300,
                                  1.7976931348623157e308,
                                  -4.35,
                                  100,
                                  1e21,
                                  std::numeric_limits<double>::denorm_min(),
                                  1e-310,
                                  -3.3e-320,
                                  123456789012345.0,
                                  1234567890123456.0,
                                  999999999999999.9,
                                  9.99999999999999e14,
                                  0.00001,
                                  0.0001,
                                  99999.99999999999,
                                  1e15 - 1,
                                  0.1};
    // Maps x to a value from -1000000 to 1000000 with at most three decimals.
    rating::testing::addRandomDoubles(values, 0x2545F4914F6CDD1Dull, 100000, [](uint64_t x) {
        return static_cast<double>(static_cast<int64_t>(x % 2000000001) - 1000000000) / 1000.0;
    });
    // Whole numbers of every length up to 17 digits, either side of 1E+15.
    rating::testing::addRandomDoubles(values, 0x9E3779B97F4A7C15ull, 20000, [](uint64_t x) {
        // limit is a power of two from 1 to 2^56, and the result lies from -limit to limit - 1; a
        // remainder of 3 gives -8 to 7. x >> 6 keeps 58 bits, enough to reach the whole of 2 *
        // limit, which is 2^57 at most.
        const int64_t limit = int64_t{1} << (x % 57);
        return static_cast<double>(static_cast<int64_t>((x >> 6) % static_cast<uint64_t>(2 * limit)) - limit);
    });
    for (const double v : values) {
        // The longest text has 22 characters, as in -1.23456789012345E-308, so it fits with room
        // to spare.
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.15G", v);
        ASSERT_EQ(rating::Value(v).toText(), expected) << v;
    }
}
