// Fuzz check of Value's text conversions and of Money's exact forms. Beyond
// "no crash": conversions raise only rating::Error; isNumeric agrees with
// parseNumber; number text round-trips through formatNumber; Money text
// round-trips exactly and is canonical; the integer and Money conversions agree
// with the parsed number; comparison is antisymmetric; and formatting a Money
// with a fixed pattern shows exactly its decimal digits, rounded by integer
// arithmetic here, and so does rounding it with curRound.
//
// Input: the whole input is one text; its halves are two more; its first eight
// bytes are also read as a raw Money and as the bits of a double.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <rating/Error.h>
#include <rating/Value.h>

#include "FuzzChecks.h"
#include "core/Format.h"
#include "format/modUtility.h"

namespace rating::fuzz {
namespace {

using detail::fail;

// Runs f; the Error number it raised, or nullopt when it returned. Anything
// else than a rating::Error escapes and is a finding of the fuzzer.
template <typename F>
std::optional<int32_t> raised(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return std::nullopt;
}

// A Money rounded to `decimals` places (halves away from zero) and laid out
// with at least one integer digit, optionally grouped by thousands: what the
// patterns "0", "0.00", "#,##0.00", "0.0000" must show.
std::string exactFixed(Money m, int decimals, bool grouped) {
    const bool negative = m.raw() < 0;
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-static_cast<__int128>(m.raw()))
                                           : static_cast<unsigned __int128>(m.raw());
    unsigned __int128 divisor = 1;
    for (int k = decimals; k < 4; ++k) divisor *= 10;
    unsigned __int128 q = magnitude / divisor;
    if ((magnitude % divisor) * 2 >= divisor) ++q;
    unsigned __int128 fractionScale = 1;
    for (int k = 0; k < decimals; ++k) fractionScale *= 10;
    unsigned __int128 whole = q / fractionScale;
    unsigned __int128 fraction = q % fractionScale;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
        whole /= 10;
    } while (whole != 0);
    if (grouped)
        for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    std::string text = digits;
    if (decimals > 0) {
        std::string f;
        for (int k = 0; k < decimals; ++k) {
            f.insert(f.begin(), static_cast<char>('0' + static_cast<int>(fraction % 10)));
            fraction /= 10;
        }
        text += "." + f;
    }
    return (negative && q != 0) ? "-" + text : text;
}

// "-"? (0 | [1-9][0-9]*) ("." [0-9]*[1-9])?, and never "-0".
bool isCanonicalMoneyText(const std::string& s) {
    size_t i = 0;
    if (s.empty()) return false;
    if (s[0] == '-') ++i;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start || (s[start] == '0' && i - start > 1)) return false;
    if (i < s.size()) {
        if (s[i] != '.' || i + 1 == s.size() || s.back() == '0') return false;
        for (size_t k = i + 1; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9') return false;
    }
    return s != "-0";
}

bool checkMoney(Money m, const char* origin) {
    const std::string text = m.toString();
    if (!isCanonicalMoneyText(text)) return fail(std::string(origin) + ": Money text not canonical: " + text);
    Money back;
    if (!Money::parse(text, back) || back != m)
        return fail(std::string(origin) + ": Money text does not read back exactly: " + text);
    if (Value(m).toText() != text)
        return fail(std::string(origin) + ": Value(Money).toText differs from toString");
    struct Pattern {
        const char* pattern;
        int decimals;
        bool grouped;
    };
    for (const Pattern& p :
         {Pattern{"0.0000", 4, false}, Pattern{"0.00", 2, false}, Pattern{"#,##0.00", 2, true},
          Pattern{"0", 0, false}, Pattern{"#,##0.000", 3, true}}) {
        const std::string shown = formatValue(Value(m), p.pattern);
        const std::string expected = exactFixed(m, p.decimals, p.grouped);
        if (shown != expected)
            return fail(std::string(origin) + ": Money " + text + " formatted with \"" + p.pattern +
                        "\" gives '" + shown + "', its exact digits give '" + expected + "'");
    }
    // Money rounding to 0..4 decimals: halves away from zero, exact to the last
    // digit, or an overflow when the amount times 10^decimals leaves the range.
    for (int16_t decimals = 0; decimals <= 4; ++decimals) {
        Money rounded;
        const auto error = raised([&] { rounded = curRound(m, decimals); });
        if (error) {
            if (*error != errors::kOverflow)
                return fail(std::string(origin) + ": curRound raised no overflow");
            __int128 scaled = static_cast<__int128>(m.raw());
            for (int k = 0; k < decimals; ++k) scaled *= 10;
            Money representable;
            if (scaled >= INT64_MIN && scaled <= INT64_MAX &&
                Money::parse(exactFixed(m, decimals, false), representable))
                return fail(std::string(origin) + ": curRound of " + text + " overflowed inside the range");
            continue;
        }
        Money exact;
        if (!Money::parse(exactFixed(m, decimals, false), exact) || rounded != exact)
            return fail(std::string(origin) + ": curRound of " + text + " to " + std::to_string(decimals) +
                        " decimals gives " + rounded.toString() + ", exact rounding " +
                        exactFixed(m, decimals, false));
    }
    return true;
}

bool checkDoubleText(double d, const char* origin) {
    const std::string s = formatNumber(d);
    if (Value(d).toText() != s)
        return fail(std::string(origin) + ": Value(double).toText differs from formatNumber");
    if (!std::isfinite(d)) return true;
    double back = 0;
    if (!parseNumber(s, back)) return fail(std::string(origin) + ": formatNumber text is no number: " + s);
    // Fifteen digits of the very largest doubles round up beyond the range.
    if (std::isinf(back) && std::fabs(d) > 1.79769313486231e308) return true;
    if (formatNumber(back) != s) return fail(std::string(origin) + ": formatNumber not stable: " + s);
    const double tolerance = std::fabs(d) * 1e-14;
    if (!(std::fabs(back - d) <= tolerance))
        return fail(std::string(origin) + ": formatNumber lost more than 15 digits: " + s);
    return true;
}

// Integer conversion of a parsed number: nearest whole number, halves to even,
// an overflow Error outside the range.
template <typename I>
bool checkInteger(const Value& v, double d, const char* what) {
    I got = 0;
    const auto error = raised([&] {
        if constexpr (sizeof(I) == 2)
            got = v.toInt16();
        else
            got = v.toInt32();
    });
    const double r = std::nearbyint(d);
    const bool fits = std::isfinite(d) && r >= static_cast<double>(std::numeric_limits<I>::min()) &&
                      r <= static_cast<double>(std::numeric_limits<I>::max());
    if (fits && (error || static_cast<double>(got) != r))
        return fail(std::string(what) + " of a number in range failed or rounded wrongly");
    if (!fits && error != errors::kOverflow)
        return fail(std::string(what) + " out of range raised no overflow");
    return true;
}

bool checkText(const std::string& t) {
    const Value v(t);
    double d = 0;
    const bool numeric = parseNumber(t, d);
    double again = 0;
    if (parseNumber(t, again) != numeric || (numeric && std::memcmp(&d, &again, sizeof d) != 0))
        return fail("parseNumber not deterministic");
    if (v.isNumeric() != numeric) return fail("isNumeric disagrees with parseNumber");
    if (v.toText() != t) return fail("Value(text).toText changed the text");
    if (!(v == v)) return fail("a text value is not equal to itself");
    if (v.compare(v) != 0) return fail("a text value does not compare equal to itself");

    if (numeric) {
        if (std::isnan(d)) return fail("parseNumber gave NaN");
        double viaValue = 0;
        if (raised([&] { viaValue = v.toDouble(); }) || std::memcmp(&d, &viaValue, sizeof d) != 0)
            return fail("toDouble disagrees with parseNumber");
        if (!checkDoubleText(d, "parsed number")) return false;
        if (!checkInteger<int16_t>(v, d, "toInt16") || !checkInteger<int32_t>(v, d, "toInt32")) return false;
        Money exact;
        const bool plain = Money::parse(t, exact);
        Money converted;
        const auto error = raised([&] { converted = v.toMoney(); });
        if (plain) {
            if (error || converted != exact)
                return fail("toMoney of plain decimal text is not its exact value");
            const double tolerance = 0.00005 * (1 + 1e-9) + std::fabs(d) * 4e-16;
            if (!(std::fabs(exact.toDouble() - d) <= tolerance))
                return fail("Money::parse and parseNumber read different numbers");
            if (!checkMoney(exact, "parsed Money")) return false;
        } else if (error && *error != errors::kOverflow) {
            return fail("toMoney of a number raised something other than overflow");
        } else if (!error && !std::isfinite(d)) {
            return fail("toMoney of an infinite number raised no overflow");
        }
    } else {
        if (raised([&] { (void)v.toDouble(); }) != errors::kTypeMismatch)
            return fail("toDouble of text that is no number raised no type mismatch");
        if (raised([&] { (void)v.toInt16(); }) != errors::kTypeMismatch)
            return fail("toInt16 of text that is no number raised no type mismatch");
        Money ignored;
        if (Money::parse(t, ignored)) return fail("Money::parse accepted text that is no number");
    }

    // Conversions either give a value or raise rating::Error.
    bool flag = false;
    (void)raised([&] { flag = v.toBool(); });
    Date date;
    if (!raised([&] { date = v.toDate(); })) {
        // A date inside the calendar range prints as ISO text that reads back to itself.
        if (date.serial() >= -657434.0 && date.serial() < 2958466.0) {
            const std::string iso = date.toIso();
            Date back;
            if (!Date::parseIso(iso, back) || back.toIso() != iso)
                return fail("date text does not read back: " + iso);
        }
    }
    return true;
}

bool checkPair(const Value& a, const Value& b) {
    int ab = 0, ba = 0;
    const auto e1 = raised([&] { ab = a.compare(b); });
    const auto e2 = raised([&] { ba = b.compare(a); });
    if (e1 || e2) return fail("comparison of two values that are not Null raised");
    if (ab != -ba) return fail("comparison is not antisymmetric: " + a.toText() + " / " + b.toText());
    if ((a == b) != (ab == 0)) return fail("equality disagrees with comparison");
    return true;
}

}  // namespace

bool checkValue(const uint8_t* data, size_t size) {
    detail::clearFailure();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!checkText(text)) return false;
    const std::string first = text.substr(0, size / 2), second = text.substr(size / 2);
    if (!checkText(first) || !checkText(second)) return false;

    std::vector<Value> values{Value(first), Value(second), Value(), Value(true)};
    double d = 0;
    if (parseNumber(first, d)) values.emplace_back(d);
    if (parseNumber(second, d)) values.emplace_back(d);
    Money m;
    if (Money::parse(first, m)) values.emplace_back(m);
    if (Money::parse(second, m)) values.emplace_back(m);

    if (size >= 8) {
        int64_t raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        if (!checkMoney(Money::fromRaw(raw), "raw Money")) return false;
        values.emplace_back(Money::fromRaw(raw));
        double bits = 0;
        std::memcpy(&bits, data, sizeof bits);
        if (!checkDoubleText(bits, "double bits")) return false;
        if (!std::isnan(bits)) values.emplace_back(bits);
        // A double becomes Money by rounding to the nearest ten-thousandth, or raises overflow.
        Money fromDouble;
        const auto error = raised([&] { fromDouble = Money::fromDouble(bits); });
        if (error && *error != errors::kOverflow)
            return fail("Money::fromDouble raised something other than overflow");
        if (!error && !(std::fabs(fromDouble.toDouble() - bits) <= 0.00005 + std::fabs(bits) * 4e-16))
            return fail("Money::fromDouble is not the nearest ten-thousandth");
    }
    for (size_t i = 0; i < values.size(); ++i)
        for (size_t j = i; j < values.size(); ++j)
            if (!checkPair(values[i], values[j])) return false;
    return true;
}

}  // namespace rating::fuzz
