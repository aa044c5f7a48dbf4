// Money: checked fixed-point arithmetic with four decimals, exact text forms.
#include <cmath>
#include <cstring>
#include <limits>

#include <rating/Error.h>
#include <rating/Money.h>

namespace rating {

// The product is checked as it is formed, so a whole amount beyond 922337203685477 in magnitude
// raises the overflow error instead of wrapping.
Money Money::fromInteger(int64_t units) {
    int64_t raw = 0;
    if (__builtin_mul_overflow(units, kScale, &raw)) raiseOverflow();
    return fromRaw(raw);
}

Money Money::fromDouble(double value) {
    const double scaled = value * static_cast<double>(kScale);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // The range must be tested before the cast, because converting a NaN or an out-of-range double
    // to an integer is undefined. The lower bound itself is allowed: -2^63 is the smallest raw
    // value.
    if (!std::isfinite(scaled) || scaled >= kLimit || scaled < -kLimit) raiseOverflow();
    const double rounded = std::nearbyint(scaled);  // default rounding mode: ties to even
    if (rounded >= kLimit || rounded < -kLimit) raiseOverflow();
    return fromRaw(static_cast<int64_t>(rounded));
}

// Accepts blanks around an optional sign and digits with at most one point, so "5." and ".5" pass
// but "." does not. Exponents and grouping commas are refused. out is written only on success.
bool Money::parse(const std::string& text, Money& out) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate the magnitude in ten-thousandths, plus one digit for rounding.
    unsigned __int128 whole = 0;
    int digits = 0, fraction = 0;
    int64_t fractionRaw = 0;
    int roundDigit = -1;
    bool sticky = false;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        // Testing after each digit also keeps the 128-bit accumulator, and the later product with
        // kScale, from overflowing on long input.
        if (whole > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return false;
        ++digits;
        ++i;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            const int d = text[i] - '0';
            // Four digits are kept, the fifth decides the rounding, and later ones matter only for
            // telling an exact tie from something above it.
            if (fraction < 4)
                fractionRaw = fractionRaw * 10 + d;
            else if (fraction == 4)
                roundDigit = d;
            else if (d != 0)
                sticky = true;
            ++fraction;
            ++digits;
            ++i;
        }
    }
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (digits == 0 || i != n) return false;
    // Pads a short fraction to ten-thousandths: "1.5" gives 5, then 5000.
    for (int k = fraction; k < 4; ++k) fractionRaw *= 10;
    // With the rounding below, 1.00005 stays at raw 10000 (even), 1.00015 goes from 10001 to
    // 10002, and 1.000051 goes up to 10001 because it lies above the tie.
    unsigned __int128 raw = whole * kScale + static_cast<unsigned __int128>(fractionRaw);
    // Ties to even on the fifth decimal.
    if (roundDigit > 5 || (roundDigit == 5 && (sticky || (raw & 1)))) raw += 1;
    const unsigned __int128 limit =
        static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (raw > limit) return false;
    // Negating in 128 bits lets a magnitude of 2^63 become the smallest raw value without
    // overflow.
    out = negative ? fromRaw(static_cast<int64_t>(-static_cast<__int128>(raw)))
                   : fromRaw(static_cast<int64_t>(raw));
    return true;
}

std::string Money::toString() const {
    std::string text;
    appendTo(text);
    return text;
}

void Money::appendTo(std::string& text) const {
    char buffer[kMaxTextLength];
    text.append(buffer, static_cast<size_t>(writeTo(buffer) - buffer));
}

// Writes at most 21 characters ("-922337203685477.5808") without a terminator and returns the
// position after the last one.
char* Money::writeTo(char* out) const {
    const bool negative = raw_ < 0;
    // Negating as unsigned gives the right magnitude for the smallest raw value too, which has no
    // positive signed counterpart.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(raw_) : static_cast<unsigned long long>(raw_);
    // Digits come out lowest first, so the text is built backwards from the end and then copied.
    char buffer[32];
    char* end = buffer + sizeof buffer;
    char* p = end;
    unsigned long long fraction = magnitude % kScale;
    if (fraction != 0) {
        // Four decimals, trailing zeros dropped.
        int digits = 4;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        // Counting digits rather than stopping at zero keeps inner zeros: 0.05 has fraction 500,
        // reduced to 5 with two digits, and is written as ".05".
        for (int i = 0; i < digits; ++i) {
            *--p = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        *--p = '.';
    }
    unsigned long long whole = magnitude / kScale;
    // Runs at least once, so amounts below 1 get their "0" before the point.
    do {
        *--p = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (negative) *--p = '-';
    const auto length = static_cast<size_t>(end - p);
    std::memcpy(out, p, length);
    return out + length;
}

Money Money::operator-() const {
    // The smallest raw value has no positive counterpart in 64 bits.
    if (raw_ == std::numeric_limits<int64_t>::min()) raiseOverflow();
    return fromRaw(-raw_);
}

Money& Money::operator+=(Money other) {
    if (__builtin_add_overflow(raw_, other.raw_, &raw_)) raiseOverflow();
    return *this;
}

Money& Money::operator-=(Money other) {
    if (__builtin_sub_overflow(raw_, other.raw_, &raw_)) raiseOverflow();
    return *this;
}

// The factor is a plain integer, so no rescaling or rounding is needed: 12.5 times 3 is 125000 * 3
// = 375000, or 37.5.
Money Money::times(int64_t n) const {
    int64_t raw = 0;
    if (__builtin_mul_overflow(raw_, n, &raw)) raiseOverflow();
    return fromRaw(raw);
}

}  // namespace rating
