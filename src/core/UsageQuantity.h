// UsageQuantity: usage quantities taken as decimals of at most 10 significant
// digits, and the count of increments computed exactly in decimal from them.
//
// The database sums usage rows in binary floating point, in whatever order it
// reads them, so the same rows give totals that differ in their last binary
// places (the noise of adding decimals such as 0.1 in binary), and a total
// that is a whole number of increments in decimal can come out a hair above
// it and be counted one increment up. The noise of a sum of n rows is below
// n x 2^-53 of the sum of their sizes; rounding to 10 significant digits
// leaves at most a unit of 5 x 10^-11 of the total, so for any number of rows
// a billing sees (up to some 400,000 per total) every order gives the same
// decimal, and it is the exact sum whenever that has 10 significant digits or
// fewer (any total below 1,000,000 of quantities with four decimals).
// Summing the rows in the component instead (in a fixed order, compensated,
// or exactly in decimal) would mean fetching every row rather than one total
// per unit type or day. A quantity with more than 10 significant digits is
// rounded to 10.
#pragma once

#include <cstdint>

namespace rating {

inline constexpr int kQuantityDigits = 10;

// mantissa x 10^exponent; |mantissa| < 10^10.
struct QuantityDecimal {
    int64_t mantissa = 0;
    int32_t exponent = 0;
};

// The decimal of at most 10 significant digits nearest to x (finite).
QuantityDecimal quantityDecimal(double x);

// The double nearest to quantityDecimal(x); x itself when it is not finite.
double roundQuantity(double x);

// The tier usage upper - minimum and its count of increments (the floor of
// tier usage / increment, plus 1 when that quotient is not a whole number),
// computed exactly in decimal from the three quantities taken as their
// decimals of 10 significant digits: so 4.3 - 0.3 is 4 and counts 4
// increments of 1, never 5. Returns false, computing nothing, when the
// decimals lie more than 27 places apart (no exact integer form); increment
// must not be 0. The count may lie beyond any integer type: the caller checks.
bool quantityIncrements(double upper, double minimum, double increment, double& tierUsage,
                        double& increments);

}  // namespace rating
