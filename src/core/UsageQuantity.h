// UsageQuantity: usage quantities as exact decimals, their exact sums and
// comparisons, the count of increments computed exactly in decimal, and the
// text a description shows.
//
// A usage total is the exact decimal sum of its rows, whatever their order.
// Each row (and the unit minimum, maximum and increment) counts as the
// shortest decimal that reads back as its stored double, so 0.1 is 0.1 and a
// whole number up to 2^53 is itself; nothing is rounded further. Rows that
// cancel in decimal (0.1, 0.2 and -0.3) sum to exactly 0 in any order, and the
// noise that adding decimals in binary would leave never becomes an increment,
// while every real digit of a byte count is kept. The component reads the rows
// and adds them here rather than asking the database for a binary SUM.
//
// A decimal holds up to 36 significant digits: a sum of rows whose scales lie
// further apart than that (1e20 and 1e-20 together) keeps the 36 leading
// digits, rounded half to even. A quantity that is not finite stays so, and
// sums with others as doubles do.
#pragma once

#include <cstdint>
#include <string>

namespace rating {

// coefficient x 10^exponent, exactly; the coefficient has no trailing zeros
// (0 has exponent 0) and fewer than 37 digits. nonFinite is 0 for a finite
// quantity, else the infinity or NaN it is.
struct QuantityDecimal {
    __int128 coefficient = 0;
    int32_t exponent = 0;
    double nonFinite = 0.0;

    bool isFinite() const { return nonFinite == 0.0; }
    bool isZero() const { return isFinite() && coefficient == 0; }
    friend bool operator==(const QuantityDecimal&, const QuantityDecimal&) = default;
};

// The shortest decimal that reads back as x.
QuantityDecimal quantityDecimal(double x);

// The double nearest to q.
double quantityDouble(const QuantityDecimal& q);

// a + b and a - b, exact within 36 significant digits.
QuantityDecimal addQuantities(const QuantityDecimal& a, const QuantityDecimal& b);
QuantityDecimal subtractQuantities(const QuantityDecimal& a, const QuantityDecimal& b);

// -1, 0 or 1 as a is below, equal to or above b; a NaN is unordered: 2.
int compareQuantities(const QuantityDecimal& a, const QuantityDecimal& b);

// The default text of a number (rounded to 15 significant digits, halves to
// even; fixed notation for exponents -4 to 14, scientific beyond; no trailing
// zeros), taken from the exact decimal rather than its nearest double.
std::string quantityText(const QuantityDecimal& q);

// The tier usage upper - minimum and its count of increments (the floor of
// tier usage / increment, plus 1 when that quotient is not a whole number),
// computed exactly in decimal: so 4.3 - 0.3 is 4 and counts 4 increments of
// 1, never 5. Returns false, computing nothing, when a quantity is not
// finite, the increment is 0, or tier usage and increment lie too far apart
// in scale for an exact integer form. The count may lie beyond any integer
// type: the caller checks.
bool quantityIncrements(const QuantityDecimal& upper, const QuantityDecimal& minimum,
                        const QuantityDecimal& increment, QuantityDecimal& tierUsage, double& increments);

}  // namespace rating
