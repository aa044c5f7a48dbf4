// Money rounding by the three methods, dblRound, intCompareValues, intSafeInteger
// and billing interval end dates.
#include "format/modUtility.h"

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include <rating/Error.h>

#include "support/Amounts.h"

namespace rating {
namespace {

using testing::money;

// One amount with the results expected of the three roundings to the same number of decimals.
// Amounts are kept as text and not as doubles, so that 2.345 is a true half when it is rounded.
struct RoundCase {
    const char* name;
    const char* amount;
    int16_t decimals;
    const char* nearest;
    const char* up;
    const char* down;
};

TEST(MoneyRounding, RoundsByEachMethod) {
    const RoundCase cases[] = {
        {"positive half", "2.345", 2, "2.35", "2.35", "2.34"},
        {"negative half", "-2.345", 2, "-2.35", "-2.35", "-2.34"},
        {"below half", "2.3449", 2, "2.34", "2.35", "2.34"},
        {"up from small fraction", "2.341", 2, "2.34", "2.35", "2.34"},
        {"negative small fraction", "-2.341", 2, "-2.34", "-2.35", "-2.34"},
        {"no fraction", "2.34", 2, "2.34", "2.34", "2.34"},
        {"down keeps digits", "2.349", 2, "2.35", "2.35", "2.34"},
        {"negative down", "-2.349", 2, "-2.35", "-2.35", "-2.34"},
        {"whole half", "1.5", 0, "2", "2", "1"},
        {"negative whole half", "-1.5", 0, "-2", "-2", "-1"},
        {"zero", "0", 2, "0", "0", "0"},
        {"four places unchanged", "1.2345", 4, "1.2345", "1.2345", "1.2345"},
        {"more places unchanged", "-7.0001", 6, "-7.0001", "-7.0001", "-7.0001"},
        {"prorated amount", "2.3333", 2, "2.33", "2.34", "2.33"},
        {"usage amount", "1.231", 2, "1.23", "1.24", "1.23"},
        {"one place", "0.05", 1, "0.1", "0.1", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text passes through money and toString as well, so its spelling, such as
        // trailing zeros, does not matter.
        EXPECT_EQ(curRound(money(c.amount), c.decimals).toString(), money(c.nearest).toString());
        EXPECT_EQ(curRoundUp(money(c.amount), c.decimals).toString(), money(c.up).toString());
        EXPECT_EQ(curRoundDown(money(c.amount), c.decimals).toString(), money(c.down).toString());
    }
}

// 2.3333 tells rounding up (2.34, code 2) from the other two methods, which both give 2.33. For
// code 7, the result 2.35 from 2.345 rules out cutting down.
TEST(MoneyRounding, MethodCodesSelectTheRounding) {
    EXPECT_EQ(roundByMethod(money("2.3333"), 2, 0), money("2.33"));
    EXPECT_EQ(roundByMethod(money("2.3333"), 2, 1), money("2.33"));
    EXPECT_EQ(roundByMethod(money("2.3333"), 2, 2), money("2.34"));
    EXPECT_EQ(roundByMethod(money("2.345"), 2, 7), money("2.35"));
}

// The raw value lies just under the 64-bit limit of about 9.22e18, so scaling it leaves the range.
// A small amount fails too when the decimals are many: 1 is raw 10,000, and times 10^15 that is
// 10^19.
TEST(MoneyRounding, OverflowOfTheScaledAmountRaises) {
    const Money big = Money::fromRaw(9'000'000'000'000'000'000);
    EXPECT_THROW(curRound(big, 2), Error);
    EXPECT_THROW(curRoundUp(big, 4), Error);
    EXPECT_THROW(curRoundDown(money("1"), 15), Error);
}

// Unlike curRound, this rounding is not symmetric about zero: it takes the floor of the scaled
// value plus 0.5. For -1.25 to one place, -12.5 + 0.5 is -12, giving -1.2.
TEST(DoubleRounding, HalvesGoTowardPositiveInfinity) {
    struct {
        const char* name;
        double value;
        int16_t decimals;
        double expected;
    } cases[] = {
        {"1.25 to 1", 1.25, 1, 1.3}, {"-1.25 to 1", -1.25, 1, -1.2},        {"2.5 to 0", 2.5, 0, 3},
        {"-2.5 to 0", -2.5, 0, -2},  {"23.333 to 2", 23.3333333, 2, 23.33}, {"100 to 2", 100, 2, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(dblRound(c.value, c.decimals), c.expected);
    }
    EXPECT_THROW(dblRound(1e308, 10), Error);
    // Every count of decimals scales by the double pow(10, n) gives.
    for (int n = -5; n <= 30; ++n) {
        // Values such as 1.005 have no exact binary form, so their scaled product can fall just
        // beside a half and the result hangs on the last bit of the scale.
        for (const double v : {0.125, -2.675, 1.005, 12345.678901, 1e-7, 3.0e10}) {
            const double scale = std::pow(10.0, n), product = v * scale;
            if (!std::isfinite(product)) continue;
            const double expected = std::floor(product + 0.5) / scale;
            // Exact equality is meant here, not EXPECT_DOUBLE_EQ: a scale computed in another way
            // could differ in its last bits and would go unnoticed under a tolerance.
            EXPECT_EQ(dblRound(v, static_cast<int16_t>(n)), expected) << v << " to " << n;
        }
    }
}

// The sign runs opposite to the usual comparison: 3 against 5 gives 1. Numbers of different types
// compare by value, while "abc" ranks above "ABC" and so gives -1.
TEST(CompareValues, NullSortsBelowEverythingAndResultIsSignOfSecondMinusFirst) {
    const Value null = Value::null();
    struct {
        const char* name;
        Value a, b;
        int16_t expected;
    } cases[] = {
        {"null null", null, null, 0},
        {"null first", null, Value(int32_t{5}), 1},
        {"null second", Value(int32_t{5}), null, -1},
        {"less", Value(int32_t{3}), Value(int32_t{5}), 1},
        {"greater", Value(int32_t{5}), Value(int32_t{3}), -1},
        {"equal across types", Value(int16_t{7}), Value(7.0), 0},
        {"case counts", Value("abc"), Value("ABC"), -1},
        {"equal text", Value("abc"), Value("abc"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(intCompareValues(c.a, c.b), c.expected);
    }
}

// A value that does not convert gives way to the fallback, and a fallback that does not convert
// either gives 0: 40000 exceeds 32767, "x" is no number, so the result is 0.
TEST(SafeInteger, ConvertsOrFallsBackWithoutRaising) {
    struct {
        const char* name;
        Value value;
        std::optional<Value> fallback;
        int16_t expected;
    } cases[] = {
        {"text number", Value("12"), std::nullopt, 12},
        {"half to even down", Value(2.5), std::nullopt, 2},
        {"half to even up", Value(3.5), std::nullopt, 4},
        {"no number", Value("abc"), std::nullopt, 0},
        {"fallback used", Value("abc"), Value(int16_t{7}), 7},
        {"out of range, bad fallback", Value(int32_t{40000}), Value("x"), 0},
        {"empty", Value(), std::nullopt, 0},
        {"null", Value::null(), std::nullopt, 0},
        {"negative text", Value(" -8 "), std::nullopt, -8},
        {"lowest", Value(int32_t{-32768}), std::nullopt, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(intSafeInteger(c.value, c.fallback), c.expected);
    }
}

}  // namespace
}  // namespace rating
