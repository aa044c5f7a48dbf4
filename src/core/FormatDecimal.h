// FormatDecimal: the exact decimal form of a number as the pattern formatter
// works on it (a digit string and a power of ten), with rounding halves away
// from zero. Money enters with all its digits, a double after rounding to 15
// significant digits.
#pragma once

#include <cstdint>
#include <string>

#include <rating/Money.h>

namespace rating::detail {

// value = (negative ? -1 : 1) x digits x 10^exponent.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; empty for zero
    int64_t exponent = 0;

    bool isZero() const { return digits.empty(); }
    // The decimal exponent of the leading digit (12.5 -> 1, 0.01 -> -2); 0 for zero.
    int64_t leadingExponent() const {
        return isZero() ? 0 : static_cast<int64_t>(digits.size()) - 1 + exponent;
    }

    // A finite double rounded to 15 significant digits.
    static Decimal fromDouble(double value);
    static Decimal fromMoney(Money value);
    static Decimal fromInteger(int64_t value);

    // Multiplies by 10^power (exact).
    void shift(int64_t power) {
        if (!isZero()) exponent += power;
    }
    // Rounds to the given number of fraction digits, halves away from zero.
    // The sign is kept even when the result is zero.
    void roundToDecimals(int64_t decimals);
    // The digits before the decimal point, "" when the magnitude is below 1.
    std::string integerDigits() const;
    // Exactly count digits after the decimal point (the value is cut, not rounded).
    std::string fractionDigits(int64_t count) const;
    // Plain form: up to 15 significant digits as held, no trailing zeros, exponent
    // form ("1E+15", "1E-05") when the leading exponent is below -4 or 15 or more;
    // no sign.
    std::string generalText() const;

    void normalize();
};

}  // namespace rating::detail
