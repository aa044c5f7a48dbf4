// Value: conversions, comparison and the default conversion to text.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <rating/Error.h>
#include <rating/Value.h>

#include "core/DoubleDigits.h"

namespace rating {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A double rounded half to even and range-checked into an integer type.
template <typename I>
I roundToInteger(double value) {
    // NaN and the infinities must be caught here: NaN would pass both range comparisons below, and
    // casting it to an integer is undefined.
    if (!std::isfinite(value)) raiseOverflow();
    // Rounding precedes the range check, so for int16_t 32767.4 is accepted as 32767 while 32767.5
    // becomes 32768 and overflows. Under the default rounding mode halves go to even: 2.5 gives 2
    // and 3.5 gives 4.
    const double rounded = std::nearbyint(value);
    if (rounded < static_cast<double>(std::numeric_limits<I>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<I>::max()))
        raiseOverflow();
    return static_cast<I>(rounded);
}

// Mixed-type comparisons go through this numeric view; false for text that is
// no number, dates included as their serial.
bool numericView(const Value& v, double& out) {
    switch (v.type()) {
        case Value::Type::Empty:
            out = 0;
            return true;
        case Value::Type::Int16:
            out = *v.get<int16_t>();
            return true;
        case Value::Type::Int32:
            out = *v.get<int32_t>();
            return true;
        case Value::Type::Double:
            out = *v.get<double>();
            return true;
        case Value::Type::Money:
            out = v.get<Money>()->toDouble();
            return true;
        case Value::Type::Date:
            out = v.get<Date>()->serial();
            return true;
        case Value::Type::Bool:
            // True counts as -1, so in a numeric comparison True sorts below False.
            out = *v.get<bool>() ? -1 : 0;
            return true;
        case Value::Type::String:
            return parseNumber(*v.get<std::string>(), out);
        case Value::Type::Null:
            return false;
    }
    return false;
}

int sign(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

// Accepts blanks around a number with an optional sign, point and exponent; ".5" and "5." pass,
// while "", "." and "1e" fail. out is written only on success, so a caller's value survives a
// failure.
bool parseNumber(const std::string& text, double& out) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    const size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0, fractionDigits = 0;
    // Longer input may wrap this unsigned value, which does no harm: the digit count then sends
    // the text to strtod. Leading zeros count as digits too.
    uint64_t mantissa = 0;  // the digits as a whole number, while there are at most 15
    while (i < n && text[i] >= '0' && text[i] <= '9') mantissa = mantissa * 10 + (text[i++] - '0'), ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            mantissa = mantissa * 10 + (text[i++] - '0'), ++digits, ++fractionDigits;
    }
    if (digits == 0) return false;
    bool exponent = false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponentDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    const size_t end = i;
    while (i < n && isBlank(text[i])) ++i;
    // Anything left after the trailing blanks, such as the "x" in "12x", makes the whole text no
    // number.
    if (i != n) return false;
    if (!exponent && digits <= 15) {
        // A whole number below 10^15 is exact in a double, and so is 10^k up to
        // 10^22: one division rounds once, to the double strtod gives.
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // "12.50" has mantissa 1250 and two fraction digits, so it is 1250 / 100 = 12.5.
        // fractionDigits is at most 15 here, which keeps the index inside the table.
        const double value = static_cast<double>(mantissa) / kPowers[fractionDigits];
        // The sign is taken from the text, as the mantissa holds digits only.
        out = text[start] == '-' ? -value : value;
        return true;
    }
    const std::string number = text.substr(start, end - start);
    out = std::strtod(number.c_str(), nullptr);
    return true;
}

std::string formatNumber(double value) {
    // Negative zero equals 0 as well, so it prints without a sign.
    if (value == 0) return "0";
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // As printf's "%.15G": rounded to 15 significant digits, fixed notation
    // for exponents -4 to 14 and scientific beyond, trailing zeros dropped.
    // A whole number of at most 15 digits (counts, usage) is its own digits.
    if (std::fabs(value) < 1e15) {
        // The bound above keeps this cast within int64_t; casting first and testing the size
        // afterwards would be undefined for large doubles. The cast back then shows whether a
        // fraction was lost.
        const auto whole = static_cast<int64_t>(value);
        if (static_cast<double>(whole) == value) {
            char digits[20];
            const auto end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
            return std::string(digits, end);
        }
    }
    return detail::formatDigits(detail::doubleDigits15(value), value < 0);
}

// The digits carry an implied point after the first one, and d.exponent is the power of ten of
// that first digit: digits 12345 with exponent 2 are 123.45. The sign comes separately through
// negative.
std::string detail::formatDigits(const DoubleDigits& d, bool negative) {
    char text[32];  // at most 22 characters: "-d.ddddddddddddddE-308"
    int n = 0;
    const auto put = [&](const char* from, int count) {
        for (int i = 0; i < count; ++i) text[n++] = from[i];
    };
    const auto zeros = [&](int count) {
        for (int i = 0; i < count; ++i) text[n++] = '0';
    };
    if (negative) text[n++] = '-';
    const int x = d.exponent;
    if (x < -4 || x >= 15) {
        text[n++] = d.digits[0];
        if (d.count > 1) {
            text[n++] = '.';
            put(d.digits + 1, d.count - 1);
        }
        text[n++] = 'E';
        text[n++] = x < 0 ? '-' : '+';
        const int magnitude = x < 0 ? -x : x;
        // The exponent has at least two digits, and a third only when needed: 1E+15, 1E-05,
        // 1E-308.
        if (magnitude >= 100) text[n++] = static_cast<char>('0' + magnitude / 100);
        text[n++] = static_cast<char>('0' + magnitude / 10 % 10);
        text[n++] = static_cast<char>('0' + magnitude % 10);
    } else if (x >= 0) {
        // The number of digits before the point. Digits 12 with exponent 3 have whole = 4, so two
        // zeros are added to give 1200 and no point is written.
        const int whole = x + 1;
        if (d.count <= whole) {
            put(d.digits, d.count);
            zeros(whole - d.count);
        } else {
            put(d.digits, whole);
            text[n++] = '.';
            put(d.digits + whole, d.count - whole);
        }
    } else {
        text[n++] = '0';
        text[n++] = '.';
        // Exponent -1 needs no zero after the point and -4 needs three: digit 1 with exponent -4
        // gives 0.0001.
        zeros(-x - 1);
        put(d.digits, d.count);
    }
    return std::string(text, static_cast<size_t>(n));
}

Value Value::key(int64_t v) {
    // A key in the 32-bit range is stored as Int32, which gives it the direct integer path in
    // compare. A larger one becomes a double, which is exact for whole numbers up to 2^53.
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Value(static_cast<int32_t>(v));
    return Value(static_cast<double>(v));
}

bool Value::isNumeric() const {
    switch (type()) {
        case Type::Empty:
        case Type::Int16:
        case Type::Int32:
        case Type::Double:
        case Type::Money:
        case Type::Bool:
            return true;
        case Type::String: {
            double ignored = 0;
            return parseNumber(*get<std::string>(), ignored);
        }
        case Type::Null:
        case Type::Date:
            return false;
    }
    return false;
}

double Value::toDouble() const {
    // Tested first so that Null raises its own error; numericView returns false for it too, which
    // would be reported as a type mismatch.
    if (isNull()) raiseInvalidUseOfNull();
    double out = 0;
    if (!numericView(*this, out)) raiseTypeMismatch();
    return out;
}

int16_t Value::toInt16() const {
    if (const auto* v = get<int16_t>()) return *v;
    if (const auto* v = get<int32_t>()) {
        if (*v < std::numeric_limits<int16_t>::min() || *v > std::numeric_limits<int16_t>::max())
            raiseOverflow();
        return static_cast<int16_t>(*v);
    }
    if (const auto* m = get<Money>())
        return roundToInteger<int16_t>(static_cast<double>(m->raw()) / Money::kScale);
    return roundToInteger<int16_t>(toDouble());
}

int32_t Value::toInt32() const {
    if (const auto* v = get<int16_t>()) return *v;
    if (const auto* v = get<int32_t>()) return *v;
    // Bool, Money, Date, text and Empty arrive here as doubles, so True gives -1 and Empty gives
    // 0.
    return roundToInteger<int32_t>(toDouble());
}

Money Value::toMoney() const {
    if (const auto* m = get<Money>()) return *m;
    if (const auto* v = get<int16_t>()) return Money::fromInteger(*v);
    if (const auto* v = get<int32_t>()) return Money::fromInteger(*v);
    if (const auto* s = get<std::string>()) {
        Money exact;
        if (Money::parse(*s, exact)) return exact;
    }
    return Money::fromDouble(toDouble());
}

Date Value::toDate() const {
    if (isNull()) raiseInvalidUseOfNull();
    if (const auto* d = get<Date>()) return *d;
    if (const auto* s = get<std::string>()) {
        Date parsed;
        if (Date::parseIso(*s, parsed)) return parsed;
        // The second form is month/day/year. %n records how many characters were read, and
        // comparing that with the size refuses trailing text: "3/4/2024" reads all 8 characters,
        // but "3/4/2024 x" is a type mismatch.
        int m = 0, d = 0, y = 0, consumed = 0;
        if (std::sscanf(s->c_str(), "%d/%d/%d%n", &m, &d, &y, &consumed) == 3 &&
            consumed == static_cast<int>(s->size()))
            return Date::fromYmd(y, m, d);
        raiseTypeMismatch();
    }
    // Other types are taken as a date serial, by way of their numeric value.
    return Date(toDouble());
}

bool Value::toBool() const {
    if (const auto* b = get<bool>()) return *b;
    if (const auto* s = get<std::string>()) {
        // The words true and false match in any ASCII letter case, but without surrounding blanks.
        // Other text must read as a number, so "0" is false, "2" is true and "yes" raises a type
        // mismatch.
        std::string t;
        for (char c : *s) t += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        if (t == "true") return true;
        if (t == "false") return false;
    }
    return toDouble() != 0;
}

std::string Value::toText() && {
    // Called on an expiring value, this hands over the string without copying it; the Value is
    // left with a moved-from string. Other types are formatted by the const overload.
    if (std::string* s = std::get_if<std::string>(&data_)) return std::move(*s);
    return static_cast<const Value&>(*this).toText();
}

std::string Value::toText() const& {
    switch (type()) {
        case Type::Empty:
            return "";
        case Type::Null:
            raiseInvalidUseOfNull();
        case Type::Int16:
            return std::to_string(*get<int16_t>());
        case Type::Int32:
            return std::to_string(*get<int32_t>());
        case Type::Double:
            return formatNumber(*get<double>());
        case Type::Money:
            return get<Money>()->toString();
        case Type::Date:
            return get<Date>()->toIso();
        case Type::String:
            return *get<std::string>();
        case Type::Bool:
            return *get<bool>() ? "True" : "False";
    }
    return "";
}

// Two texts compare byte by byte, so "10" sorts below "9", while the number 10 against the text
// "9" compares as numbers and sorts above it. The order of the tests below decides which rule
// applies.
int Value::compare(const Value& other) const {
    const Value& a = *this;
    const Value& b = other;
    // Two 32-bit integers (keys, mostly) compare directly.
    if (const auto* ia = a.get<int32_t>())
        if (const auto* ib = b.get<int32_t>()) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
    // Must precede the numeric view, which would treat Null like text that is no number and give
    // it a place in the order.
    if (a.isNull() || b.isNull()) raiseInvalidUseOfNull();
    const auto* sa = a.get<std::string>();
    const auto* sb = b.get<std::string>();
    if (sa && sb) {
        const int c = sa->compare(*sb);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Two Money values are compared as Money, without a detour through doubles.
    if (const auto* ma = a.get<Money>()) {
        if (const auto* mb = b.get<Money>()) return *ma < *mb ? -1 : (*mb < *ma ? 1 : 0);
    }
    double x = 0, y = 0;
    // Empty counts as 0 here, so it equals the number 0 and the text "0", yet sorts below the text
    // "", which is no number.
    const bool nx = numericView(a, x);
    const bool ny = numericView(b, y);
    if (nx && ny) return sign(x, y);
    // A number sorts below text that does not read as a number.
    if (nx) return -1;
    if (ny) return 1;
    return 0;
}

bool operator==(const Value& a, const Value& b) {
    // Null equals nothing, not even another Null. The test also keeps compare from raising, so
    // equality can be asked of any two values.
    if (a.isNull() || b.isNull()) return false;
    return a.compare(b) == 0;
}

}  // namespace rating
