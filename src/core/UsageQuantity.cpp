// UsageQuantity: exact decimal quantities, their sums, comparisons and text,
// and the exact decimal count of increments.
#include "core/UsageQuantity.h"

#include <charconv>
#include <cmath>
#include <string>

#include <rating/Value.h>

#include "core/DoubleDigits.h"

namespace rating {
namespace {

using Wide = __int128;

constexpr int kDigits = 36;       // the most significant digits a quantity holds
constexpr int kAlignDigits = 37;  // an operand shifted for an exact sum or quotient stays below 10^37
constexpr int kTextDigits = 15;

// 10^0 .. 10^38, all within __int128.
struct Powers {
    Wide p[39];
    constexpr Powers() : p() {
        p[0] = 1;
        for (int i = 1; i < 39; ++i) p[i] = p[i - 1] * 10;
    }
};
constexpr Powers kPowers;
constexpr int kMaxPower = 38;

// The powers of ten that a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;
constexpr Wide kExactDouble = Wide(1) << 53;

Wide magnitude(Wide v) { return v < 0 ? -v : v; }

int digitCount(Wide v) {
    const Wide m = magnitude(v);
    int n = 1;
    while (n <= kMaxPower && m >= kPowers.p[n]) ++n;
    return n;
}

// v / 10^k rounded half to even.
Wide dropDigits(Wide v, int k) {
    if (k <= 0) return v;
    if (k > kMaxPower) return 0;  // below a tenth of the unit kept
    const Wide unit = kPowers.p[k];
    Wide q = v / unit;
    const Wide r = magnitude(v % unit);
    const Wide half = unit / 2;
    if (r > half || (r == half && q % 2 != 0)) q += v < 0 ? -1 : 1;
    return q;
}

// c (not 0) rounded to at most `digits` significant digits, halves to even,
// and its trailing zeros moved into e.
void keepDigits(Wide& c, int64_t& e, int digits) {
    if (digits >= 18 && magnitude(c) < kPowers.p[18]) {
        // Within 64 bits (a row, most sums): nothing to round, and cheaper division.
        auto v = static_cast<int64_t>(c);
        while (v % 10 == 0) {
            v /= 10;
            ++e;
        }
        c = v;
        return;
    }
    const int n = digitCount(c);
    if (n > digits) {
        c = dropDigits(c, n - digits);
        e += n - digits;
    }
    while (c % 10 == 0) {
        c /= 10;
        ++e;
    }
}

// c x 10^e without trailing zeros and within kDigits digits.
QuantityDecimal normalized(Wide c, int64_t e) {
    if (c == 0) return {};
    keepDigits(c, e, kDigits);
    return {c, static_cast<int32_t>(e), 0.0};
}

// The decimal text of |v|.
std::string wideDigits(Wide v) {
    Wide m = magnitude(v);
    char buffer[48];
    char* p = buffer + sizeof buffer;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    return std::string(p, buffer + sizeof buffer);
}

// a and b as coefficients of one exponent, the one with the larger exponent
// shifted up; false when that would pass kAlignDigits digits.
bool aligned(const QuantityDecimal& a, const QuantityDecimal& b, Wide& ca, Wide& cb, int64_t& e) {
    ca = a.coefficient;
    cb = b.coefficient;
    if (ca == 0 || cb == 0) {
        e = ca == 0 ? b.exponent : a.exponent;
        return true;
    }
    e = a.exponent < b.exponent ? a.exponent : b.exponent;
    const auto shift = [e](Wide& c, int32_t exponent) {
        const int64_t k = exponent - e;
        if (k == 0) return true;
        if (digitCount(c) + k > kAlignDigits) return false;
        c *= kPowers.p[k];
        return true;
    };
    return shift(ca, a.exponent) && shift(cb, b.exponent);
}

}  // namespace

QuantityDecimal quantityDecimal(double x) {
    if (!std::isfinite(x)) return {0, 0, x};
    if (x == 0.0) return {};
    // A whole number that a double holds exactly is its own digits.
    if (std::fabs(x) < 9007199254740992.0 && x == std::trunc(x))
        return normalized(static_cast<Wide>(static_cast<int64_t>(x)), 0);
    char buffer[48];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    const char* p = buffer;
    const bool negative = *p == '-';
    if (negative) ++p;
    Wide c = 0;
    int count = 0;
    for (; p != r.ptr && *p != 'e'; ++p)
        if (*p != '.') {
            c = c * 10 + (*p - '0');
            ++count;
        }
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, e);
    return normalized(negative ? -c : c, int64_t{e} - (count - 1));
}

double quantityDouble(const QuantityDecimal& q) {
    if (!q.isFinite()) return q.nonFinite;
    if (q.coefficient == 0) return 0.0;
    if (magnitude(q.coefficient) <= kExactDouble && q.exponent >= -kMaxExactPower &&
        q.exponent <= kMaxExactPower) {
        const auto m = static_cast<double>(static_cast<int64_t>(q.coefficient));
        return q.exponent >= 0 ? m * kPow10[q.exponent] : m / kPow10[-q.exponent];
    }
    const std::string text =
        (q.coefficient < 0 ? "-" : "") + wideDigits(q.coefficient) + "e" + std::to_string(q.exponent);
    double out = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: infinity, or 0 below it (from_chars leaves out as it was).
        const bool huge = q.exponent > 0;
        out = huge ? HUGE_VAL : 0.0;
        if (q.coefficient < 0) out = -out;
    }
    return out;
}

QuantityDecimal addQuantities(const QuantityDecimal& a, const QuantityDecimal& b) {
    if (!a.isFinite() || !b.isFinite())
        return {0, 0, (a.isFinite() ? 0.0 : a.nonFinite) + (b.isFinite() ? 0.0 : b.nonFinite)};
    if (a.coefficient == 0) return b;
    if (b.coefficient == 0) return a;
    Wide ca = 0, cb = 0;
    int64_t e = 0;
    if (!aligned(a, b, ca, cb, e)) {
        // Scales too far apart for an exact sum: the larger exponent keeps its
        // place and the other operand is rounded to kAlignDigits digits of it.
        const bool aHigh = a.exponent > b.exponent;
        const QuantityDecimal& high = aHigh ? a : b;
        const QuantityDecimal& low = aHigh ? b : a;
        e = int64_t{high.exponent} - (kAlignDigits - digitCount(high.coefficient));
        const Wide shifted = high.coefficient * kPowers.p[high.exponent - e];
        const Wide rounded =
            dropDigits(low.coefficient, static_cast<int>(std::min<int64_t>(e - low.exponent, kMaxPower + 1)));
        ca = aHigh ? shifted : rounded;
        cb = aHigh ? rounded : shifted;
    }
    return normalized(ca + cb, e);
}

QuantityDecimal subtractQuantities(const QuantityDecimal& a, const QuantityDecimal& b) {
    return addQuantities(a, QuantityDecimal{-b.coefficient, b.exponent, -b.nonFinite});
}

int compareQuantities(const QuantityDecimal& a, const QuantityDecimal& b) {
    if (!a.isFinite() || !b.isFinite()) {
        const double x = quantityDouble(a), y = quantityDouble(b);
        if (std::isnan(x) || std::isnan(y)) return 2;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const QuantityDecimal d = subtractQuantities(a, b);
    return d.coefficient < 0 ? -1 : (d.coefficient > 0 ? 1 : 0);
}

std::string quantityText(const QuantityDecimal& q) {
    if (!q.isFinite()) return formatNumber(q.nonFinite);
    if (q.coefficient == 0) return "0";
    Wide c = q.coefficient;
    int64_t e = q.exponent;
    keepDigits(c, e, kTextDigits);
    const std::string digits = wideDigits(c);
    detail::DoubleDigits d;
    d.count = static_cast<int>(digits.size());
    digits.copy(d.digits, digits.size());
    d.exponent = static_cast<int>(e + d.count - 1);
    return detail::formatDigits(d, c < 0);
}

bool quantityIncrements(const QuantityDecimal& upper, const QuantityDecimal& minimum,
                        const QuantityDecimal& increment, QuantityDecimal& tierUsage, double& increments) {
    if (!upper.isFinite() || !minimum.isFinite() || !increment.isFinite() || increment.coefficient == 0)
        return false;
    const QuantityDecimal tier = subtractQuantities(upper, minimum);
    Wide t = 0, step = 0;
    int64_t e = 0;
    if (!aligned(tier, increment, t, step, e)) return false;
    // Floor division (C++ truncates toward zero), plus 1 for a remainder.
    Wide count = t / step;
    const Wide remainder = t % step;
    if (remainder != 0 && ((remainder < 0) != (step < 0))) --count;
    if (remainder != 0) ++count;
    tierUsage = tier;
    increments = static_cast<double>(count);
    return true;
}

}  // namespace rating
