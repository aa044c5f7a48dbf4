// Date serials and calendar parts; Value conversions, numeric text and equality.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Value.h>

namespace rating {
namespace {

// Pins down how dates are held as day serials and how a Value turns into numbers, money, dates and
// text. The date tests go from calendar parts to serials and back, then to serials too large for a
// calendar and to ISO text. The Value tests cover which texts count as numbers, check the parsed
// doubles bit for bit against strtod, and then fix rounding, error numbers and comparison. The
// tests share no state, so they can run in any order.
TEST(DateSerial, CountsDaysFromTheLastDaysOf1899) {
    EXPECT_EQ(Date::fromYmd(1899, 12, 30).serial(), 0);
    EXPECT_EQ(Date::fromYmd(1900, 1, 1).serial(), 2);
    EXPECT_EQ(Date::fromYmd(2024, 1, 31).serial(), 45322);
    const Date d = Date::fromYmdHms(2024, 1, 5, 14, 30, 0);
    EXPECT_EQ(d.datePart(), Date::fromYmd(2024, 1, 5));
    EXPECT_EQ(d.year(), 2024);
    EXPECT_EQ(d.month(), 1);
    EXPECT_EQ(d.day(), 5);
    EXPECT_EQ(d.hour(), 14);
    EXPECT_EQ(d.minute(), 30);
    EXPECT_TRUE(d.hasTime());
    EXPECT_EQ(Date::fromYmd(2024, 1, 7).weekday(), 1);  // a Sunday
    // 1 February 2023 to 1 February 2024 is 365 days, less the 27 from 5 January gives 338. The
    // 14:30 in d adds nothing, so whole days are counted and the time is dropped.
    EXPECT_EQ(Date::daysBetween(Date::fromYmd(2023, 2, 1), d), 338);
    EXPECT_EQ(Date::daysInMonth(2023, 2), 28);
    EXPECT_EQ(Date::daysInMonth(2024, 2), 29);
    EXPECT_EQ(Date::fromYmd(3000, 12, 31).toIso(), "3000-12-31");
    // Text is rounded to the nearest second: 86399.6 seconds become 86400, which is the next
    // midnight, so the day moves on and no time is printed. The 59.4 seconds below round down to
    // 59.
    EXPECT_EQ(Date(Date::fromYmd(2024, 1, 5).serial() + 86399.6 / 86400).toIso(), "2024-01-06");
    EXPECT_EQ(Date(Date::fromYmd(2024, 1, 5).serial() + 59.4 / 86400).toIso(), "2024-01-05 00:00:59");
    EXPECT_THROW(Date::fromYmd(2023, 2, 29), Error);
}

// A serial beyond any calendar has no day, month or year: reading them raises
// Overflow, as a date past the calendar does.
TEST(DateSerial, ASerialBeyondAnyCalendarRaisesOverflow) {
    // 1e16 is finite and still has to be refused, while 1e14 further down must work, so the limit
    // lies between the two. NaN is in the list because it fails ordinary range comparisons.
    for (const double serial : {1e300, -1e300, 1e16, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()}) {
        const Date d(serial);
        int y = 0, m = 0, day = 0;
        try {
            d.toYmd(y, m, day);
            ADD_FAILURE() << serial << " read as a day";
        } catch (const Error& e) {
            // The number is checked, not just the throw, because callers tell errors apart by it.
            EXPECT_EQ(e.number(), errors::kOverflow) << serial;
        }
        EXPECT_THROW(Date::daysBetween(Date::fromYmd(2024, 1, 1), d), Error) << serial;
    }
    // Far dates that are still numbers of days keep working.
    EXPECT_EQ(Date::daysBetween(Date(-1e14), Date(1e14)), int64_t{200000000000000});
}

TEST(DateSerial, ParsesIsoText) {
    Date d;
    ASSERT_TRUE(Date::parseIso("2024-03-14", d));
    EXPECT_EQ(d, Date::fromYmd(2024, 3, 14));
    ASSERT_TRUE(Date::parseIso("2024-03-14 08:05:09", d));
    EXPECT_EQ(d.toIso(), "2024-03-14 08:05:09");
    // Covers a day the month lacks, missing padding, another field order, empty text, hours and
    // seconds out of range, trailing text, a year below 100 and wrong separators. Failure is
    // reported by the return value, not by an exception.
    for (const char* bad :
         {"2024-02-30", "2024-3-14", "14/03/2024", "", "2024-03-14 25:00:00", "2024-03-14x", "0099-12-31",
          "2024-03-14 08:05:60", "2024-03-14_08:05:09", "2024-03-14 08-05-09"})
        EXPECT_FALSE(Date::parseIso(bad, d)) << bad;
    // A T between date and time is accepted like the blank; the underscore above is not.
    ASSERT_TRUE(Date::parseIso("2024-02-29T23:59:59", d));
    EXPECT_EQ(d.toIso(), "2024-02-29 23:59:59");
    ASSERT_TRUE(Date::parseIso("9999-12-31", d));
    EXPECT_EQ(d, Date::fromYmd(9999, 12, 31));
    // Blanks or a sign inside the fields are read as a scanf reads them.
    ASSERT_TRUE(Date::parseIso("2024- 3-14", d));
    EXPECT_EQ(d, Date::fromYmd(2024, 3, 14));
}

TEST(ValueNumbers, TextReadsAsANumberOnlyInThePlainForms) {
    struct {
        const char* text;
        bool numeric;
        double value;
    } cases[] = {
        {"12", true, 12},    {" -3.5 ", true, -3.5}, {"+.5", true, 0.5},  {"5.", true, 5},
        {"1e3", true, 1000}, {"2.5E-1", true, 0.25}, {"\t7\t", true, 7},  {"", false, 0},
        {" ", false, 0},     {".", false, 0},        {"1.2.3", false, 0}, {"1,000", false, 0},
        {"abc", false, 0},   {"$5", false, 0},       {"1e", false, 0},    {"0x10", false, 0},
        {"- 5", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Value(c.text).isNumeric(), c.numeric);
        if (c.numeric) {
            EXPECT_DOUBLE_EQ(Value(c.text).toDouble(), c.value);
        }
    }
    // An Empty value counts as numeric although empty text does not. Null and dates do not count,
    // even though a date is held as a serial number.
    EXPECT_TRUE(Value().isNumeric());
    EXPECT_FALSE(Value::null().isNumeric());
    EXPECT_FALSE(Value(Date::fromYmd(2024, 1, 1)).isNumeric());
}

// Short plain numbers are read without strtod; every text must still read as
// the very double strtod makes of it (sign of zero included).
TEST(ValueNumbers, TextReadsAsTheDoubleStrtodMakes) {
    std::vector<std::string> texts = {"0", "-0", "-0.0", "+0.000", "007", "0.1", "0.3", "2.675", "-123.456"};
    // 999999999999999 fits a double exactly; 9999999999999999 lies above 2^53 and has to be
    // rounded, so a shortcut that gathers digits in an integer must not be trusted with it
    // blindly.
    texts.insert(texts.end(), {"4.35", "  17  ", "1e-1", "5.", "999999999999999", "9999999999999999"});
    texts.insert(texts.end(), {"0.000000000000001", "1234567890123456.7", ".000000000000000123"});
    // A fixed seed makes the generated texts the same on each run, so a failure can be repeated.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::string t = (x & 1) ? "-" : "";
        const int digits = 1 + static_cast<int>((x >> 1) % 18);
        // With 3 digits, point runs from 0 to 4: 0 puts the point before the first digit, while 3
        // and 4 are never reached by k and leave a whole number.
        const int point = static_cast<int>((x >> 8) % (digits + 2));  // past the digits: no point
        uint64_t d = x >> 16;
        for (int k = 0; k < digits; ++k) {
            if (k == point) t += '.';
            t += static_cast<char>('0' + d % 10);
            // x >> 16 holds at most 15 decimal digits, so bits of x are mixed back in; otherwise
            // the last places of an 18-digit text would be zeros. Unsigned wraparound is harmless
            // here.
            d = d / 10 + (x >> (k % 40));
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        double got = 0;
        ASSERT_TRUE(parseNumber(t, got)) << t;
        const double expected = std::strtod(t.c_str(), nullptr);
        // Compares the bytes because == takes 0.0 and -0.0 as equal and would miss a lost sign.
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t << " read as " << got;
    }
}

TEST(ValueConversions, RoundHalvesToEvenAndRaiseOnFailure) {
    EXPECT_EQ(Value(2.5).toInt16(), 2);
    EXPECT_EQ(Value(3.5).toInt16(), 4);
    EXPECT_EQ(Value("-2.5").toInt32(), -2);
    EXPECT_EQ(Value().toInt16(), 0);
    // True converts to -1, not 1.
    EXPECT_EQ(Value(true).toInt16(), -1);
    EXPECT_EQ(Value("12.345").toMoney().toString(), "12.345");
    EXPECT_EQ(Value(int32_t{3}).toMoney().toString(), "3");
    EXPECT_EQ(Value("12/31/3000").toDate(), Date::fromYmd(3000, 12, 31));
    EXPECT_EQ(Value(45322.0).toDate(), Date::fromYmd(2024, 1, 31));
    // 32768 is one past the largest int16. 32767.5 is a tie that rounds to the even neighbour,
    // 32768, and so overflows only after rounding.
    struct {
        const char* name;
        Value value;
        int32_t number;
    } failures[] = {
        {"null", Value::null(), errors::kInvalidUseOfNull},
        {"text", Value("abc"), errors::kTypeMismatch},
        {"too big", Value(int32_t{32768}), errors::kOverflow},
        {"too big double", Value(32767.5), errors::kOverflow},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        try {
            c.value.toInt16();
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number);
        }
    }
    EXPECT_THROW(Value::null().toText(), Error);
    EXPECT_THROW(Value::null().toDate(), Error);
}

TEST(ValueEquality, ComparesByValueAndNullNeverEquals) {
    EXPECT_TRUE(Value(int16_t{3}) == Value(int32_t{3}));
    EXPECT_TRUE(Value(int32_t{3}) == Value(3.0));
    EXPECT_TRUE(Value("3") == Value(int32_t{3}));
    EXPECT_FALSE(Value("abc") == Value("ABC"));
    EXPECT_FALSE(Value::null() == Value::null());
    EXPECT_FALSE(Value::null() == Value(int32_t{0}));
    // A number sorts before text that does not read as a number.
    EXPECT_EQ(Value(int32_t{5}).compare(Value("abc")), -1);
    // Two 32-bit integers, to the ends of their range.
    struct Case {
        int32_t a, b;
        int order;
    };
    // The ends of the range catch a comparison done by subtraction: kMin - kMax does not fit 32
    // bits and would wrap to 1, turning the order round.
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    for (const Case& c : {Case{1, 2, -1}, Case{2, 2, 0}, Case{3, -3, 1}, Case{kMin, kMax, -1},
                          Case{kMax, kMin, 1}, Case{kMin, kMin, 0}}) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        EXPECT_EQ(Value(c.a).compare(Value(c.b)), c.order);
        EXPECT_EQ(Value(c.a) == Value(c.b), c.order == 0);
        EXPECT_EQ(Value(c.a) == Value(static_cast<double>(c.b)), c.order == 0);
    }
    // 5000000000 is above the int32 maximum of 2147483647, so the key becomes a Double; 42 stays
    // an Int32.
    EXPECT_EQ(Value::key(5000000000LL).type(), Value::Type::Double);
    EXPECT_EQ(Value::key(42).type(), Value::Type::Int32);
}

}  // namespace
}  // namespace rating
