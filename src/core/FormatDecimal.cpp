// FormatDecimal: exact decimal digits of numbers for the pattern formatter.
// All rounding of displayed numbers happens here, on decimal digits, so that
// Money never passes through a double and halves round away from zero.
#include "core/FormatDecimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/DoubleDigits.h"

namespace rating::detail {

// Brings the fields to the one form the other methods rely on. Leading zeros go without touching
// the exponent, while each trailing zero dropped raises it by one: "00500" with exponent -2
// becomes "5" with exponent 0. The sign stays as it was, even for zero.
void Decimal::normalize() {
    const size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        digits.clear();
        exponent = 0;
        return;
    }
    digits.erase(0, lead);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
}

Decimal Decimal::fromDouble(double value) {
    Decimal d;
    d.negative = value < 0;
    if (value == 0 || !std::isfinite(value)) return d;
    const DoubleDigits rounded = doubleDigits15(value);
    d.digits.assign(rounded.digits, static_cast<size_t>(rounded.count));
    // The incoming exponent belongs to the first digit, the stored one to the last: 12.5, with
    // digits 125 and exponent 1, gets 1 - 2 = -1.
    d.exponent = rounded.exponent - (rounded.count - 1);
    d.normalize();
    return d;
}

Decimal Decimal::fromMoney(Money value) {
    Decimal d = fromInteger(value.raw());
    // The raw value counts ten-thousandths: 125000 is normalized to 125 with exponent 3, and the
    // shift makes that -1, which is 12.5.
    d.shift(-4);
    return d;
}

Decimal Decimal::fromInteger(int64_t value) {
    Decimal d;
    d.negative = value < 0;
    // Magnitude through unsigned arithmetic so that the most negative value is safe.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    d.digits = std::to_string(magnitude);
    d.normalize();
    return d;
}

void Decimal::roundToDecimals(int64_t decimals) {
    if (isZero() || exponent >= -decimals) return;
    const int64_t size = static_cast<int64_t>(digits.size());
    const int64_t drop = -decimals - exponent;  // digits to remove, above 0
    // When drop equals size the leading digit still decides: 0.5 to no decimals goes on and
    // becomes 1, whereas 0.05 ends here as zero.
    if (drop > size) {
        // Every digit lies below the first dropped place: the value rounds to zero.
        digits.clear();
        exponent = 0;
        return;
    }
    const bool up = digits[static_cast<size_t>(size - drop)] >= '5';
    digits.resize(static_cast<size_t>(size - drop));
    exponent += drop;
    // The carry runs left through nines: 9.99 to one decimal is cut to "99", turns to "00" and
    // gains a leading 1, giving "100" with exponent -1.
    if (up) {
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
    }
    // Strips zeros left by a carry, and resets the exponent when no digit remains, as for 0.4 to
    // no decimals.
    normalize();
}

std::string Decimal::integerDigits() const {
    if (isZero()) return "";
    if (exponent >= 0) return digits + std::string(static_cast<size_t>(exponent), '0');
    const int64_t keep = static_cast<int64_t>(digits.size()) + exponent;
    return keep > 0 ? digits.substr(0, static_cast<size_t>(keep)) : "";
}

std::string Decimal::fractionDigits(int64_t count) const {
    std::string out;
    if (count <= 0) return out;
    if (!isZero() && exponent < 0) {
        const int64_t fractionLength = -exponent;
        const int64_t size = static_cast<int64_t>(digits.size());
        // Zeros between the point and the first digit are not held, so 0.05 (digits "5", exponent
        // -2) needs one put in front. The minimum with count keeps a tiny number from building a
        // long run of zeros.
        if (fractionLength > size) {
            out.assign(static_cast<size_t>(std::min(fractionLength - size, count)), '0');
            out += digits;
        } else {
            out = digits.substr(static_cast<size_t>(size - fractionLength));
        }
    }
    if (static_cast<int64_t>(out.size()) > count)
        out.resize(static_cast<size_t>(count));
    else
        out.append(static_cast<size_t>(count) - out.size(), '0');
    return out;
}

std::string Decimal::generalText() const {
    if (isZero()) return "0";
    const int64_t lead = leadingExponent();
    // An unshifted Money stays in plain form, as its leading exponent runs from -4 (0.0001) to 14.
    if (lead < -4 || lead >= 15) {
        std::string out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        const int64_t magnitude = lead < 0 ? -lead : lead;
        std::string e = std::to_string(magnitude);
        if (e.size() < 2) e = "0" + e;
        return out + "E" + (lead < 0 ? "-" : "+") + e;
    }
    std::string whole = integerDigits();
    if (whole.empty()) whole = "0";
    if (exponent >= 0) return whole;
    return whole + "." + fractionDigits(-exponent);
}

}  // namespace rating::detail
