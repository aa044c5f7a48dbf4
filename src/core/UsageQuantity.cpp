// UsageQuantity: quantities rounded to 10 significant digits, and the exact
// decimal count of increments.
#include "core/UsageQuantity.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace rating {
namespace {

// The powers of ten that a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;

constexpr double kLowestMantissa = 1e9;  // 10^(digits - 1)
constexpr double kMantissaLimit = 1e10;  // 10^digits
constexpr int kMaxShift = 27;            // 10^10 x 10^27 stays within __int128, twice over

// m x 10^e as the nearest double, for an m held exactly by a double.
double decimalToDouble(double m, int e) {
    if (e >= 0 && e <= kMaxExactPower) return m * kPow10[e];
    if (e < 0 && -e <= kMaxExactPower) return m / kPow10[-e];
    const std::string text = std::to_string(static_cast<long long>(m)) + "e" + std::to_string(e);
    double out = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

// The slow, exact way: the digits printf's "%.9e" writes.
QuantityDecimal decimalByText(double x) {
    char buffer[48];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, kQuantityDigits - 1);
    QuantityDecimal d;
    const char* p = buffer;
    const bool negative = *p == '-';
    if (negative) ++p;
    for (; p != r.ptr && *p != 'e'; ++p)
        if (*p != '.') d.mantissa = d.mantissa * 10 + (*p - '0');
    if (negative) d.mantissa = -d.mantissa;
    d.exponent = std::atoi(p + 1) - (kQuantityDigits - 1);
    return d;
}

using Wide = __int128;

Wide wideShift(int64_t mantissa, int shift) {
    Wide v = mantissa;
    for (int i = 0; i < shift; ++i) v *= 10;
    return v;
}

// The decimal text of v.
std::string wideText(Wide v) {
    const bool negative = v < 0;
    std::string digits;
    do {
        const int digit = static_cast<int>(v % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (digit < 0 ? -digit : digit)));
        v /= 10;
    } while (v != 0);
    return negative ? "-" + digits : digits;
}

}  // namespace

QuantityDecimal quantityDecimal(double x) {
    if (x == 0.0) return {};
    const double a = std::fabs(x);
    int e = static_cast<int>(std::floor(std::log10(a)));
    // Scaled to 10 digits by one exact power of ten: one rounding, then the
    // nearest whole number. log10 may be one off next to a power of ten.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int k = kQuantityDigits - 1 - e;  // a x 10^k has 10 digits before the point
        if (k > kMaxExactPower || -k > kMaxExactPower) break;
        double m = std::nearbyint(k >= 0 ? a * kPow10[k] : a / kPow10[-k]);
        if (m < kLowestMantissa) {
            --e;
            continue;
        }
        int exponent = -k;
        if (m >= kMantissaLimit) {
            if (m > kMantissaLimit) {
                ++e;
                continue;
            }
            m = kLowestMantissa;  // 9.9999999996 rounds to 10.00000000
            ++exponent;
        }
        const auto mantissa = static_cast<int64_t>(m);
        return {x < 0 ? -mantissa : mantissa, exponent};
    }
    return decimalByText(x);
}

double roundQuantity(double x) {
    if (!std::isfinite(x) || x == 0.0) return x;
    const QuantityDecimal d = quantityDecimal(x);
    return decimalToDouble(static_cast<double>(d.mantissa), d.exponent);
}

bool quantityIncrements(double upper, double minimum, double increment, double& tierUsage,
                        double& increments) {
    const QuantityDecimal q[3] = {quantityDecimal(upper), quantityDecimal(minimum),
                                  quantityDecimal(increment)};
    // Every quantity as a whole number of units of the smallest place among them.
    int lowest = 0;
    bool any = false;
    for (const QuantityDecimal& d : q) {
        if (d.mantissa == 0) continue;
        if (!any || d.exponent < lowest) lowest = d.exponent;
        any = true;
    }
    Wide w[3];
    for (int i = 0; i < 3; ++i) {
        const int shift = q[i].mantissa == 0 ? 0 : q[i].exponent - lowest;
        if (shift > kMaxShift) return false;
        w[i] = wideShift(q[i].mantissa, shift);
    }
    const Wide tier = w[0] - w[1];
    const Wide step = w[2];
    if (step == 0) return false;
    // Floor division (C++ truncates toward zero), plus 1 for a remainder.
    Wide count = tier / step;
    const Wide remainder = tier % step;
    if (remainder != 0 && ((remainder < 0) != (step < 0))) --count;
    if (remainder != 0) ++count;

    const Wide kExact = Wide(1) << 53;
    if (tier > -kExact && tier < kExact) {
        tierUsage = decimalToDouble(static_cast<double>(static_cast<int64_t>(tier)), lowest);
    } else {
        const std::string text = wideText(tier) + "e" + std::to_string(lowest);
        std::from_chars(text.data(), text.data() + text.size(), tierUsage);
    }
    increments = static_cast<double>(count);
    return true;
}

}  // namespace rating
