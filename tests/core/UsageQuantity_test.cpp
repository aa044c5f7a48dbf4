// Usage quantities: rounded to 10 significant digits, and the count of
// increments worked out exactly in decimal.
#include "core/UsageQuantity.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace rating {
namespace {

// Checks that binary noise in a usage quantity changes neither its value nor the number of
// increments counted from it. The first test covers rounding to ten digits and the mantissa and
// exponent behind it. The second passes an upper bound, a minimum and an increment to
// quantityIncrements, which reports the usage above the minimum and the increments it takes, or
// returns false when it cannot work them out.
TEST(UsageQuantity, RoundsToTenSignificantDigits) {
    struct Row {
        const char* name;
        double value;
        double rounded;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"forty tenths added in binary", 4.000000000000002, 4.0},
        {"a hair below", 7.699999999999999, 7.7},
        {"a tenth and two", 0.1 + 0.2, 0.3},
        {"negative", -(0.1 + 0.2), -0.3},
        {"ten digits stay", 1234.567891, 1234.567891},
        {"more digits are rounded", 1234567890123.0, 1234567890000.0},
        {"a carry to the next power of ten", 9.99999999996, 10.0},
        {"just below a power of ten", 999.9999999999999, 1000.0},
        {"a power of ten", 1e-5, 1e-5},
        {"tiny, beyond the fast way", 1.0000000000000002e-30, 1e-30},
        {"huge, beyond the fast way", 1.2345678901234e40, 1.23456789e40},
        {"zero", 0.0, 0.0},
        {"infinity stays", inf, inf},
    };
    // The comparison has no tolerance: the result must be the very double that the decimal literal
    // gives.
    for (const Row& row : rows) EXPECT_EQ(roundQuantity(row.value), row.rounded) << row.name;
    // The mantissa keeps its ten digits, trailing zeros included: -3000000000 times 10^-10 is
    // -0.3.
    const QuantityDecimal d = quantityDecimal(-0.30000000000000004);
    EXPECT_EQ(d.mantissa, -3000000000);
    EXPECT_EQ(d.exponent, -10);
}

// A part increment rounds towards positive infinity: 24.3 - 20 = 4.3 counts as 5, while 6.5 over
// -1 is -6.5 and counts as -6.
TEST(UsageQuantity, CountsIncrementsExactlyInDecimal) {
    struct Row {
        const char* name;
        double upper, minimum, increment;
        double tierUsage, increments;
    };
    const Row rows[] = {
        {"a whole number of increments", 4.000000000000002, 0, 1, 4, 4},
        {"a part increment counts whole", 12.5, 0, 1, 12.5, 13},
        {"61 in increments of 30", 61, 0, 30, 61, 3},
        {"above a minimum", 24.3, 20, 1, 4.3, 5},
        {"1.1 above 0.1 (1.0000000000000002 in binary)", 1.1, 0.1, 1, 1, 1},
        {"0.7 in increments of 0.07 (10.000000000000002 in binary)", 0.7, 0, 0.07, 0.7, 10},
        {"a tenth above a million", 1000000.1, 1000000, 0.1, 0.1, 1},
        {"a negative increment", 7, 0, -1, 7, -7},
        {"a negative part increment", 6.5, 0, -1, 6.5, -6},
        {"a maximum below the minimum", 5, 8, 1, -3, -3},
        {"increments beyond 32 bits", 1e12, 0, 1e-6, 1e12, 1e18},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // No row expects -1, so an output left unwritten shows up as a mismatch.
        double tier = -1, count = -1;
        ASSERT_TRUE(quantityIncrements(row.upper, row.minimum, row.increment, tier, count));
        EXPECT_EQ(tier, row.tierUsage);
        EXPECT_EQ(count, row.increments);
    }
    double tier = -1, count = -1;
    EXPECT_FALSE(quantityIncrements(1e20, 0, 1e-20, tier, count));  // 40 places apart
    // A refused calculation leaves the caller's tier as it was.
    EXPECT_EQ(tier, -1);
}

}  // namespace
}  // namespace rating
