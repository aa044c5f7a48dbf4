// libFuzzer entry for the pattern formatter and description templates:
// formatValue and strExpandTemplate never crash, give the same text for the
// same input, and Money formatted with a plain digit pattern shows its exact
// digits rounded half away from zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Money.h>
#include <rating/Value.h>

#include "core/Format.h"
#include "format/modFormat.h"

namespace {

using namespace rating;

// Aborting makes libFuzzer record the current input as a crash, and because this never returns,
// the catch blocks that call it need no value of their own.
[[noreturn]] void failed(const std::string& why) {
    std::fprintf(stderr, "fuzz_format: %s\n", why.c_str());
    std::abort();
}

// Reads eight bytes, most significant first. Input that runs out counts as zero bytes and leaves
// `at` at `size`, so a caller's `size - at` cannot wrap around.
uint64_t read64(const uint8_t* data, size_t size, size_t& at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | (at < size ? data[at++] : 0);
    return v;
}

// A value of every kind the formatter meets, chosen by the input.
Value valueFrom(uint8_t kind, uint64_t bits) {
    switch (kind % 8) {
        case 0:
            return Value(static_cast<int16_t>(bits));
        case 1:
            return Value(static_cast<int32_t>(bits));
        case 2: {
            double d;
            // Copying the raw bits lets NaN, infinities and denormals reach the formatter, which a
            // numeric conversion would not produce.
            std::memcpy(&d, &bits, sizeof d);
            return Value(d);
        }
        case 3:
            return Value(Money::fromRaw(static_cast<int64_t>(bits)));
        case 4:
            // Half-day steps from -1000000 to 1999999.5, plus a fraction below 1 taken from the
            // top 24 bits, so serials fall on both sides of day 0 and carry varied times of day.
            return Value(Date(static_cast<double>(static_cast<int64_t>(bits % 6000000)) / 2 - 1000000 +
                              static_cast<double>(bits >> 40) / 16777216.0));
        case 5:
            return Value(std::to_string(static_cast<int64_t>(bits)));
        case 6:
            return Value((bits & 1) != 0);
        default:
            return (bits & 1) ? Value() : Value::null();
    }
}

void checkFormat(const Value& value, const std::string& pattern) {
    std::string first, second;
    try {
        first = formatValue(value, pattern);
        second = formatValue(value, pattern);
    } catch (...) {
        failed("formatValue raised for pattern \"" + pattern + "\"");
    }
    if (first != second) failed("formatValue not deterministic for pattern \"" + pattern + "\"");
}

void checkTemplate(const std::string& text) {
    ParameterCollection p;
    p.add("Name", Value("abc"));
    p.add("Amount", Value(12.5));
    p.add("Charge", Value(Money::fromRaw(-23450)));
    p.add("StartDate", Value(Date(36233.5)));
    p.add("Count", Value(int32_t{42}));
    // This value looks like a placeholder itself.
    p.add("Trap", Value("[[Name]]"));
    p.add("Empty", Value::null());
    auto expand = [&](std::string& out) -> int32_t {
        try {
            out = strExpandTemplate(text, p);
            return 0;
        } catch (const Error& e) {
            // Overflow is the one error a template may raise. Its number is returned so that both
            // runs can be compared on it, while `out` stays empty.
            if (e.number() != errors::kOverflow) failed("strExpandTemplate raised " + e.description());
            return e.number();
        } catch (...) {
            failed("strExpandTemplate raised something other than an Error");
        }
    };
    std::string first, second;
    const int32_t e1 = expand(first), e2 = expand(second);
    if (e1 != e2 || first != second) failed("strExpandTemplate not deterministic");
    if (e1 == 0 && text.find("[[") == std::string::npos && first != text)
        failed("a template without placeholders changed");
}

// The amount's exact digits rounded half away from zero to `decimals` places,
// the whole part padded with zeros to `zeros` digits, grouped when asked.
std::string exactDigits(Money m, int decimals, int zeros, bool grouped) {
    const int64_t raw = m.raw();
    // Widening before the negation keeps the lowest int64_t valid, since its magnitude does not
    // fit in 64 bits.
    unsigned __int128 magnitude = raw < 0 ? static_cast<unsigned __int128>(-(static_cast<__int128>(raw)))
                                          : static_cast<unsigned __int128>(raw);
    if (decimals >= 4) {
        for (int i = 4; i < decimals; ++i) magnitude *= 10;
    } else {
        // Raw amounts count ten-thousandths. For raw -23450 and 2 decimals, unit is 100, magnitude
        // becomes 234 and rest 50; 50 * 2 reaches 100, so it rounds up to 235, shown as "-2.35".
        unsigned __int128 unit = 1;
        for (int i = decimals; i < 4; ++i) unit *= 10;
        const unsigned __int128 rest = magnitude % unit;
        magnitude /= unit;
        if (rest * 2 >= unit) ++magnitude;
    }
    std::string digits;
    for (unsigned __int128 v = magnitude; v > 0; v /= 10)
        digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    // Guarantees a digit before the fraction, so the substr calls below stay in range: raw 5 with
    // 4 decimals becomes "00005".
    if (static_cast<int>(digits.size()) < decimals + 1)
        digits.insert(0, static_cast<size_t>(decimals + 1) - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(decimals));
    const std::string fraction = digits.substr(digits.size() - static_cast<size_t>(decimals));
    whole.erase(
        0, whole.find_first_not_of('0') == std::string::npos ? whole.size() : whole.find_first_not_of('0'));
    if (static_cast<int>(whole.size()) < zeros)
        whole.insert(0, static_cast<size_t>(zeros) - whole.size(), '0');
    // Working from the right keeps the positions still to visit valid after each insertion:
    // 1234567 becomes 1234,567, then 1,234,567.
    if (grouped)
        for (size_t i = whole.size(); i > 3; i -= 3) whole.insert(i - 3, ",");
    std::string out = whole + (decimals > 0 ? "." + fraction : "");
    // An amount that rounds to zero loses its sign: raw -40 with 2 decimals gives "0.00".
    if (raw < 0 && magnitude != 0) out = "-" + out;
    return out;
}

// Builds pattern and expectation from one byte. Shape 0x8A gives 5 decimals, 2 zeros and grouping,
// so the pattern is "#,##00.00000".
void checkMoneyDigits(Money m, uint8_t shape) {
    const int decimals = shape % 7;
    const int zeros = 1 + (shape >> 3) % 4;
    const bool grouped = (shape & 0x80) != 0;
    std::string pattern = grouped ? "#,##" : "";
    pattern += std::string(static_cast<size_t>(zeros), '0');
    if (decimals > 0) pattern += "." + std::string(static_cast<size_t>(decimals), '0');
    const std::string shown = formatValue(Value(m), pattern);
    const std::string expected = exactDigits(m, decimals, zeros, grouped);
    if (shown != expected)
        failed("Money " + m.toString() + " with \"" + pattern + "\" gives '" + shown +
               "', exact digits give '" + expected + "'");
}

}  // namespace

// Byte 0 picks the check and byte 1 its variant, which the template check ignores. Formatting then
// takes eight value bytes and uses the rest as the pattern; templates use everything after byte 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t option = data[1];
    size_t at = 2;
    if (mode == 0) {
        const uint64_t bits = read64(data, size, at);
        const std::string pattern(reinterpret_cast<const char*>(data) + at, size - at);
        checkFormat(valueFrom(option, bits), pattern);
    } else if (mode == 1) {
        checkTemplate(std::string(reinterpret_cast<const char*>(data) + at, size - at));
    } else {
        const uint64_t bits = read64(data, size, at);
        checkMoneyDigits(Money::fromRaw(static_cast<int64_t>(bits)), option);
    }
    return 0;
}
