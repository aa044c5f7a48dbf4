// Value: the tagged value used for keys, optional dates, database fields and
// template parameters: Empty, Null, a 16-bit or 32-bit integer, a double,
// Money, a Date, a string or a boolean.
//
// Text that reads as a number (isNumeric, and every conversion of text to a
// number) is, exactly: optional blanks (spaces or tabs) around; an optional
// sign "+" or "-"; decimal digits with at most one decimal point "." and at
// least one digit; an optional exponent "e" or "E" with an optional sign and
// at least one digit. Nothing else: no grouping commas, no currency signs, no
// hexadecimal. "", " ", ".", "1.2.3", "1,000" and "abc" are not numbers.
//
// Numbers are values of types Int16, Int32, Double and Money; Empty and
// booleans count as numeric too (Empty converts to 0, true to -1, false to 0),
// and so does text that reads as a number. Null, dates and other text are not
// numeric. Converting Null raises "Invalid use of Null"; converting text that is
// no number raises "Type mismatch"; a number outside the target range raises
// "Overflow". Conversions to 16-bit and 32-bit integers round a fraction to the
// nearest whole number with halves to the even one (2.5 -> 2, 3.5 -> 4).
//
// Default conversion to text (toText):
//   Empty          ""
//   Int16, Int32   decimal digits, "-" when negative
//   Double         up to 15 significant digits, no trailing zeros, no grouping;
//                  exponent form when the decimal exponent is below -4 or 15 or
//                  more: 0.0001 -> "0.0001", 0.00001 -> "1E-05", 1e15 -> "1E+15",
//                  123456789012345 -> "123456789012345", 2.5 -> "2.5", -0.0 -> "0"
//   Money          shortest exact decimal: "12.5", "-3.25", "100", "0.0001"
//   Bool           "True" / "False"
//   Date           ISO 8601: "1999-03-14" at midnight, "1999-03-14 14:30:00" with a
//                  time of day (seconds rounded to the nearest second)
//   String         unchanged
//   Null           raises "Invalid use of Null"
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <cstdint>
#include <string>
#include <variant>

#include <rating/Date.h>
#include <rating/Money.h>

namespace rating {

struct EmptyValue {
    friend bool operator==(EmptyValue, EmptyValue) { return true; }
};
struct NullValue {
    friend bool operator==(NullValue, NullValue) { return true; }
};

class Value {
public:
    enum class Type { Empty, Null, Int16, Int32, Double, Money, Date, String, Bool };

    Value() = default;
    Value(NullValue) : data_(NullValue{}) {}
    Value(int16_t v) : data_(v) {}
    Value(int32_t v) : data_(v) {}
    Value(double v) : data_(v) {}
    Value(Money v) : data_(v) {}
    Value(Date v) : data_(v) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(const char* v) : data_(std::string(v)) {}
    Value(bool v) : data_(v) {}
    // Avoid silent conversions of other integer types. long and long long are
    // distinct types, and int64_t is one of them on every platform.
    Value(long) = delete;
    Value(long long) = delete;
    Value(unsigned) = delete;

    static Value null() { return Value(NullValue{}); }
    // A whole number as a key: 32-bit when it fits, else a double.
    static Value key(int64_t v);

    Type type() const { return static_cast<Type>(data_.index()); }
    bool isEmpty() const { return type() == Type::Empty; }
    bool isNull() const { return type() == Type::Null; }
    bool isString() const { return type() == Type::String; }
    bool isDate() const { return type() == Type::Date; }
    // See the header comment for what counts as numeric.
    bool isNumeric() const;

    template <typename T>
    const T* get() const {
        return std::get_if<T>(&data_);
    }

    double toDouble() const;
    int16_t toInt16() const;
    int32_t toInt32() const;
    Money toMoney() const;
    // Dates as they are; numbers as a day serial; text in ISO form
    // ("YYYY-MM-DD[ HH:MM:SS]") or as month/day/year ("12/31/3000").
    Date toDate() const;
    // Numbers: not 0; text "True"/"False" (any case) or a number.
    bool toBool() const;
    std::string toText() const&;
    // The same; a text is moved out of a value about to go.
    std::string toText() &&;

    // Value equality: numbers (and Empty, booleans, dates) by numeric value,
    // text by character codes; text against a number compares as numbers when
    // the text reads as one. Null never equals anything, Null included.
    friend bool operator==(const Value& a, const Value& b);

    // Three-way comparison with another value, neither of them Null: -1 when
    // this value is below `other`, 0 when they are equal, 1 when it is above
    // (the sign of this - other). Numbers, dates, Empty and booleans compare by
    // numeric value; text by character codes (letter case counts); a number is
    // below a text that does not read as a number. Raises "Invalid use of Null"
    // for a Null.
    int compare(const Value& other) const;

private:
    std::variant<EmptyValue, NullValue, int16_t, int32_t, double, Money, Date, std::string, bool> data_;
};

// True when the text reads as a number (see the header comment); the number in out.
bool parseNumber(const std::string& text, double& out);

// The default conversion of a double to text (see the header comment).
std::string formatNumber(double value);

}  // namespace rating
#pragma GCC visibility pop
