// Money: a signed amount with exactly four decimal places, held as a 64-bit
// count of ten-thousandths. Sums and products with whole numbers are exact and
// checked for overflow; conversions from double round to the nearest
// ten-thousandth with ties to even.
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <compare>
#include <cstdint>
#include <string>
#include <type_traits>

namespace rating {

class Money {
public:
    static constexpr int64_t kScale = 10000;

    constexpr Money() = default;

    // The amount raw / 10,000.
    static constexpr Money fromRaw(int64_t raw) {
        Money m;
        m.raw_ = raw;
        return m;
    }
    // Whole units (checked).
    static Money fromInteger(int64_t units);
    // Nearest ten-thousandth, ties to even. Raises an overflow Error for a
    // value that is not finite or lies outside the range.
    static Money fromDouble(double value);
    // Exact decimal text: optional sign, digits, optional point and up to any
    // number of fraction digits (rounded to four places, ties to even).
    // Returns false when the text is no plain decimal number or out of range.
    static bool parse(const std::string& text, Money& out);

    constexpr int64_t raw() const { return raw_; }
    double toDouble() const { return static_cast<double>(raw_) / kScale; }

    // Shortest decimal form: "-3.25", "0", "100", "0.0001".
    std::string toString() const;
    // Appends toString() to the text.
    void appendTo(std::string& text) const;
    // Writes toString() at out, at most kMaxTextLength characters; returns
    // the end of what it wrote.
    static constexpr std::size_t kMaxTextLength = 21;
    char* writeTo(char* out) const;

    Money operator-() const;
    Money& operator+=(Money other);
    Money& operator-=(Money other);
    friend Money operator+(Money a, Money b) {
        a += b;
        return a;
    }
    friend Money operator-(Money a, Money b) {
        a -= b;
        return a;
    }

    // Products with whole numbers (exact, checked).
    template <typename I, typename = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
    friend Money operator*(Money a, I n) {
        return a.times(static_cast<int64_t>(n));
    }
    template <typename I, typename = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
    friend Money operator*(I n, Money a) {
        return a.times(static_cast<int64_t>(n));
    }

    friend constexpr bool operator==(Money a, Money b) = default;
    friend constexpr auto operator<=>(Money a, Money b) = default;

private:
    Money times(int64_t n) const;
    int64_t raw_ = 0;
};

}  // namespace rating
#pragma GCC visibility pop
