// Usage quantities: exact decimals of the rows' doubles, their exact sums in
// any order, comparisons, the description's text, and the count of increments
// worked out exactly in decimal.
#include "core/UsageQuantity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rating {
namespace {

// Adds the rows one at a time, from a default total that counts as zero, so the order of the
// vector is the order of the additions. The order test relies on that when it permutes the rows.
QuantityDecimal sum(const std::vector<double>& rows) {
    QuantityDecimal total;
    for (const double row : rows) total = addQuantities(total, quantityDecimal(row));
    return total;
}

TEST(UsageQuantity, EachRowIsTheShortestDecimalOfItsDouble) {
    struct Row {
        const char* name;
        double value;
        long long coefficient;
        int exponent;
    };
    // Value is coefficient times ten to the exponent. 0.1 + 0.2 prints shortest as
    // 0.30000000000000004, hence 30000000000000004 and -17. Trailing zeros move into the exponent:
    // 12345678900 is 123456789 and 2.
    const Row rows[] = {
        {"a tenth is a tenth", 0.1, 1, -1},
        {"the binary sum of a tenth and two tenths", 0.1 + 0.2, 30000000000000004, -17},
        {"a byte count of 11 digits", 21474836481.0, 21474836481, 0},
        {"2^53 - 1 is itself", 9007199254740991.0, 9007199254740991, 0},
        {"trailing zeros of a whole number", 12345678900.0, 123456789, 2},
        {"11 significant digits with decimals", 1234567.8901, 12345678901, -4},
        {"negative", -0.3, -3, -1},
        {"tiny", 1e-30, 1, -30},
        {"zero", 0.0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QuantityDecimal d = quantityDecimal(row.value);
        EXPECT_TRUE(d.coefficient == row.coefficient);
        EXPECT_EQ(d.exponent, row.exponent);
        // The way back must give the very same double, so the decimal has lost nothing of the row.
        EXPECT_EQ(quantityDouble(d), row.value);
    }
}

TEST(UsageQuantity, SumsAreExactInEveryOrder) {
    struct Row {
        const char* name;
        std::vector<double> rows;
        const char* text;  // the sum as a description shows it
        double nearest;    // its nearest double
    };
    // The text keeps 15 significant digits, while the nearest double comes from the sum itself.
    // 1e30 + 1e-30 would need 61 digits, so there the small row drops out of the sum.
    const Row rows[] = {
        {"rows that cancel in decimal", {0.1, 0.2, -0.3}, "0", 0.0},
        {"an 11th digit of a byte count", {21474836480.0, 1.0}, "21474836481", 21474836481.0},
        {"fractions of 15 significant digits",
         {12345678.9012345, 0.0000001, 1.0},
         "12345679.9012346",
         12345679.9012346},
        {"tenths that are a whole number", std::vector<double>(77, 0.1), "7.7", 7.7},
        // The text rounds the exact sum, not its nearest double (which shows 1.00000000000001).
        {"a half at the 16th digit rounds to even", {1.0, 5e-15}, "1", 1.0000000000000051},
        {"above a half at the 16th digit rounds up", {1.0, 5.1e-15}, "1.00000000000001", 1.0000000000000051},
        {"large and small", {1e20, 1.5}, "1E+20", 1e20},
        {"scales beyond 36 digits keep the leading ones", {1e30, 1e-30}, "1E+30", 1e30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<double> order = row.rows;
        // next_permutation walks upwards and stops after the last order, so starting from anything
        // but the sorted order would skip some.
        std::sort(order.begin(), order.end());
        const QuantityDecimal first = sum(order);
        do {
            // Three different rows give six passes. The size bound ends long lists after the first
            // pass, so a list of 77 rows cannot start an endless walk through its orders.
            EXPECT_EQ(sum(order), first);
        } while (std::next_permutation(order.begin(), order.end()) && order.size() < 8);
        EXPECT_EQ(quantityText(first), row.text);
        EXPECT_EQ(quantityDouble(first), row.nearest);
    }
    // The sum of 0.1, 0.2 and -0.3 is exactly zero, not 5.55E-17.
    EXPECT_TRUE(sum({0.1, 0.2, -0.3}).isZero());
    const QuantityDecimal large = sum({1e20, 1.5});
    // 100000000000000000001.5 is 10^21 + 15 at exponent -1. The coefficient is multiplied together
    // because 10^21 does not fit a 64-bit literal.
    EXPECT_TRUE(large.coefficient == (__int128{100000000000000000} * 10000 + 15));
    EXPECT_EQ(large.exponent, -1);
}

TEST(UsageQuantity, ComparesExactly) {
    struct Row {
        const char* name;
        std::vector<double> a, b;
        int order;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The expected order is -1, 0 or 1, and 2 when the two sides cannot be ordered. A difference
    // of 1e-17 beside 0.3 still counts, although adding it to the double 0.3 would change nothing.
    const Row rows[] = {
        {"one byte above 11 digits", {12345678901.0, 1.0}, {12345678901.0}, 1},
        {"below", {0.1, 0.2}, {0.3, 1e-17}, -1},
        {"equal", {0.1, 0.2}, {0.3}, 0},
        {"a tier boundary at 10 GiB and the byte above", {10737418240.0}, {10737418240.0, 1.0}, -1},
        {"infinity above any number", {inf}, {1e300}, 1},
        {"NaN is unordered", {nan}, {1.0}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(compareQuantities(sum(row.a), sum(row.b)), row.order);
    }
    // Opposite infinities have no sum, so the total turns into NaN instead of cancelling to zero
    // as finite rows do.
    EXPECT_FALSE(sum({inf, -inf}).isFinite());
    EXPECT_TRUE(std::isnan(quantityDouble(sum({inf, -inf}))));
}

TEST(UsageQuantity, CountsIncrementsExactlyInDecimal) {
    struct Row {
        const char* name;
        std::vector<double> upper;
        double minimum, increment;
        const char* tierUsage;
        double increments;
    };
    // Tier usage is the upper quantity less the minimum, and the count is their quotient rounded
    // up: 24.3 - 20 = 4.3 gives 5. Up means towards positive infinity, so 6.5 in increments of -1
    // is -6.5 and counts -6. An exact quotient gains nothing: 0.7 / 0.07 is 10, not 11.
    const Row rows[] = {
        {"forty tenths are 4", std::vector<double>(40, 0.1), 0, 1, "4", 4},
        {"77 tenths count 77 increments of 0.1", std::vector<double>(77, 0.1), 0, 0.1, "7.7", 77},
        {"a part increment counts whole", {12.5}, 0, 1, "12.5", 13},
        {"61 in increments of 30", {61}, 0, 30, "61", 3},
        {"above a minimum", {24.3}, 20, 1, "4.3", 5},
        {"1.1 above 0.1", {1.1}, 0.1, 1, "1", 1},
        {"0.7 in increments of 0.07", {0.7}, 0, 0.07, "0.7", 10},
        {"20 GiB and a byte in MiB", {21474836480.0, 1.0}, 0, 1048576, "21474836481", 20481},
        {"20 GiB and a byte in KiB", {21474836480.0, 1.0}, 0, 1024, "21474836481", 20971521},
        {"20 GiB and a byte in bytes", {21474836480.0, 1.0}, 0, 1, "21474836481", 21474836481.0},
        {"a byte above a minimum of 11 digits", {12345678902.0}, 12345678901.0, 1, "1", 1},
        {"11 significant digits with decimals", {1234567.8901}, 0, 0.01, "1234567.8901", 123456790},
        {"rows that cancel", {0.1, 0.2, -0.3}, 0, 1, "0", 0},
        {"a negative increment", {7}, 0, -1, "7", -7},
        {"a negative part increment", {6.5}, 0, -1, "6.5", -6},
        {"a maximum below the minimum", {5}, 8, 1, "-3", -3},
        {"increments beyond 32 bits", {1e12}, 0, 1e-6, "1000000000000", 1e18},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QuantityDecimal tier;
        // No row expects -1, so a count left unwritten shows as a failure.
        double count = -1;
        ASSERT_TRUE(quantityIncrements(sum(row.upper), quantityDecimal(row.minimum),
                                       quantityDecimal(row.increment), tier, count));
        EXPECT_EQ(quantityText(tier), row.tierUsage);
        EXPECT_EQ(count, row.increments);
    }
    QuantityDecimal tier;
    // The three refused calls below share this count, and the last check shows that none of them
    // wrote to it.
    double count = -1;
    // Tier usage and increment 40 places apart, an increment of 0, a quantity not finite.
    EXPECT_FALSE(quantityIncrements(quantityDecimal(1e20), {}, quantityDecimal(1e-20), tier, count));
    EXPECT_FALSE(quantityIncrements(quantityDecimal(1), {}, {}, tier, count));
    EXPECT_FALSE(quantityIncrements(quantityDecimal(std::numeric_limits<double>::infinity()), {},
                                    quantityDecimal(1), tier, count));
    EXPECT_EQ(count, -1);
}

}  // namespace
}  // namespace rating
