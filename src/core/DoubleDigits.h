// DoubleDigits: the decimal digits of a double rounded to 15 significant
// digits, as printf's "%.14e" finds them, by a fast way where it is exact.
//
// The shortest digits that read back as the double lie within half a unit of
// its last binary place, which is less than half a unit of the 15th
// decimal digit; so when they are 15 digits or fewer, rounding the double to
// 15 digits gives them exactly. Longer ones (0.1 + 0.2) and subnormal
// doubles (fewer binary places) take the exact, slower conversion.
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace rating::detail {

struct DoubleDigits {
    char digits[24];  // significant digits, no trailing zeros (at least one digit)
    int count = 0;
    int exponent = 0;  // the decimal exponent of the first digit
};

// For a finite double other than 0; its sign is ignored.
inline DoubleDigits doubleDigits15(double value) {
    DoubleDigits out;
    char buffer[48];
    const double magnitude = std::fabs(value);
    auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    int significant = 0;
    for (const char* p = buffer; p != r.ptr && *p != 'e'; ++p)
        if (*p != '.') ++significant;
    if (significant > 15 || magnitude < std::numeric_limits<double>::min())
        r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 14);
    const char* p = buffer;
    for (; p != r.ptr && *p != 'e'; ++p)
        if (*p != '.') out.digits[out.count++] = *p;
    while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
    // "e+XX" / "e-XXX"
    ++p;
    const bool negative = *p == '-';
    ++p;
    int e = 0;
    for (; p != r.ptr; ++p) e = e * 10 + (*p - '0');
    out.exponent = negative ? -e : e;
    return out;
}

// The default text of a number from its 15 digits (defined in Value.cpp, as
// formatNumber writes it): fixed notation for exponents -4 to 14, else
// scientific ("1.5E+20").
std::string formatDigits(const DoubleDigits& digits, bool negative);

}  // namespace rating::detail
