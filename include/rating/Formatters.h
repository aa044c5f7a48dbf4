// Formatters: Value, Date and Money written to a std::ostream (operator<<) and
// formatted with fmt (fmt::format("{}", value)). Both write the same text:
//   Value   its text (Value::toText()), and "Null" for a Null (which has no text)
//   Date    ISO 8601: "2024-03-31", or "2024-03-31 14:30:00" with a time of day
//   Money   the shortest exact decimal: "49.95", "-3.25", "100"
// The fmt formatters take the format options of a string, so width,
// fill and alignment apply ("{:>10}").
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <ostream>
#include <string>

#include <fmt/format.h>

#include <rating/Date.h>
#include <rating/Money.h>
#include <rating/Value.h>

namespace rating {

// The text these formatters write for a value.
inline std::string displayText(const Value& value) { return value.isNull() ? "Null" : value.toText(); }

inline std::ostream& operator<<(std::ostream& out, const Value& value) { return out << displayText(value); }
inline std::ostream& operator<<(std::ostream& out, Date date) { return out << date.toIso(); }
inline std::ostream& operator<<(std::ostream& out, Money amount) { return out << amount.toString(); }

}  // namespace rating

template <>
struct fmt::formatter<rating::Value> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(const rating::Value& value, FormatContext& ctx) const {
        return fmt::formatter<fmt::string_view>::format(rating::displayText(value), ctx);
    }
};

template <>
struct fmt::formatter<rating::Date> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(rating::Date date, FormatContext& ctx) const {
        return fmt::formatter<fmt::string_view>::format(date.toIso(), ctx);
    }
};

template <>
struct fmt::formatter<rating::Money> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(rating::Money amount, FormatContext& ctx) const {
        return fmt::formatter<fmt::string_view>::format(amount.toString(), ctx);
    }
};
#pragma GCC visibility pop
