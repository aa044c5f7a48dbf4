// Tests of the pattern formatter: the reference table (texts produced by a
// spreadsheet formatter) and hand-made cases for the codes and rules the
// reference does not cover.
//
// tests/core/data/format_cases.tsv was produced by
// tests/core/data/make_format_cases.js, which runs every (pattern, value)
// pair through the npm package "ssf", a reference formatter of spreadsheet
// number formats (installed outside the repository, see the script's header).
// Rows with a note are deliberate differences: their expected text is ours,
// the note gives the reason and the reference's text (format_cases_ours.js).
#include "core/Format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Date.h>
#include <rating/Money.h>
#include <rating/Value.h>

#include "core/FormatDecimal.h"
#include "support/RandomDoubles.h"

namespace rating {
namespace {

// Checks that formatValue turns a value and a pattern into the expected text, and that
// Decimal::fromDouble yields the digits printf would. The large set of cases is read from a
// tab-separated file: readTable splits the lines into rows, valueOf builds the typed value, and
// one test compares the results. The remaining formatValue tests mostly hand literal cases to
// runCases, grouped by dates, numbers, sections, values without text and literals. The last test
// works below the formatter, on the decimal digits, and uses printf as its reference.
struct TableRow {
    std::string name, kind, value, pattern, expected, note;
};

// Keeps empty fields: a line ending in a tab yields a last empty string, so a row with an empty
// note still has six fields. A line without tabs comes back as one field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

// The path starts at the source directory, so the working directory does not matter. A file that
// cannot be opened gives no rows and no error here; the row count check in the table test catches
// that.
std::vector<TableRow> readTable() {
    std::ifstream in(std::string(RATING_SOURCE_DIR) + "/tests/core/data/format_cases.tsv");
    std::vector<TableRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto f = splitTabs(line);
        // A malformed row fails the test but is skipped, so the remaining rows are still compared
        // and f[5] is not read out of range.
        if (f.size() != 6) {
            ADD_FAILURE() << "malformed row: " << line;
            continue;
        }
        rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return rows;
}

// The kind column decides the type of the Value, which matters because the same digits can format
// differently as a double and as Money. A misspelt kind is recorded as a failure and the value
// then goes on as text.
Value valueOf(const TableRow& row) {
    if (row.kind == "double") return Value(std::strtod(row.value.c_str(), nullptr));
    if (row.kind == "int") return Value(static_cast<int32_t>(std::strtol(row.value.c_str(), nullptr, 10)));
    if (row.kind == "date") return Value(Date(std::strtod(row.value.c_str(), nullptr)));
    if (row.kind == "money") {
        Money m;
        // A failed parse is recorded without stopping, so the row is still formatted with whatever
        // m holds and may report a second failure.
        EXPECT_TRUE(Money::parse(row.value, m)) << row.name;
        return Value(m);
    }
    EXPECT_EQ(row.kind, "text") << row.name;
    return Value(row.value);
}

TEST(FormatValue, MatchesTheReferenceTable) {
    const auto rows = readTable();
    // Guards against a missing or cut-off table, with which the loop below would pass without
    // checking much.
    ASSERT_GE(rows.size(), 1000u);
    size_t failures = 0;
    for (const auto& row : rows) {
        const std::string got = formatValue(valueOf(row), row.pattern);
        // The counter goes up only on a mismatch, because && skips its right side otherwise. The
        // first 50 mismatches are printed in full; later ones are just counted, and the check
        // after the loop reports the total.
        if (got != row.expected && ++failures <= 50)
            ADD_FAILURE() << row.name << ": " << row.kind << " " << row.value << " with \"" << row.pattern
                          << "\"\n  expected \"" << row.expected << "\"\n  got      \"" << got << "\""
                          << (row.note.empty() ? "" : "\n  note: " + row.note);
    }
    EXPECT_EQ(failures, 0u);
}

// The name serves only the failure message; the test itself depends on value, pattern and expected
// text.
struct Case {
    const char* name;
    Value value;
    const char* pattern;
    const char* expected;
};

// Uses EXPECT, so one wrong case does not hide those after it.
void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(formatValue(c.value, c.pattern), c.expected)
            << c.name << ": pattern \"" << c.pattern << "\"";
}

Date at(int y, int m, int d, int hh = 0, int mi = 0, int ss = 0) {
    return Date::fromYmdHms(y, m, d, hh, mi, ss);
}

// The code m is the trickiest: it means minutes after an hour or before a second, and the month
// otherwise, so "dd/mm/yy hh:mm" uses it both ways. Day 73 for 14 March 1999 is 31 + 28 + 14.
// Weeks start on Sunday and week 1 holds 1 January, so Sunday 2 January 2000 is already in week 2.
TEST(FormatValue, DateAndTimeCodes) {
    // Times are rounded before they are split into fields: 10:29:59.6 becomes 10:30:00, so "h:mm"
    // shows 10:30 although seconds are not in the pattern. Bracketed codes do not wrap at a day,
    // so 1.5 days are 36 hours. Serial -1.25 is a day and a quarter before 30 December 1899, which
    // is 28 December at 18:00. Formatted dates run from serial -657434 to 2958465; one day beyond
    // either end gives empty text.
    runCases({
        {"day of year", Value(at(1999, 3, 14)), "y", "73"},
        {"day of year in a leap year", Value(at(2024, 12, 31)), "y", "366"},
        {"weekday Sunday is 1", Value(at(1999, 3, 14)), "w", "1"},
        {"weekday Saturday is 7", Value(at(2024, 11, 30)), "w", "7"},
        {"week of year", Value(at(1999, 3, 14)), "ww", "12"},
        {"week 1 holds 1 January", Value(at(2000, 1, 1)), "ww", "1"},
        {"a week begins on Sunday", Value(at(2000, 1, 2)), "ww", "2"},
        {"last week of a year", Value(at(2024, 12, 31)), "ww", "53"},
        {"first quarter", Value(at(1999, 3, 14)), "q", "1"},
        {"fourth quarter", Value(at(2024, 11, 30)), "q", "4"},
        {"quarter with literals", Value(at(2024, 7, 4)), "\"Q\"q yyyy", "Q3 2024"},
        {"n is minutes", Value(at(1999, 3, 14, 14, 5, 9)), "h:n:s", "14:5:9"},
        {"nn is padded minutes", Value(at(1999, 3, 14, 14, 5, 9)), "hh:nn:ss", "14:05:09"},
        {"m after an hour is minutes", Value(at(1999, 3, 14, 14, 5, 9)), "h\" h \"m", "14 h 5"},
        {"mm before a second is minutes", Value(at(1999, 3, 14, 14, 5, 9)), "mm:ss", "05:09"},
        {"m alone is the month", Value(at(1999, 3, 14, 14, 5, 9)), "m", "3"},
        {"mm in a date is the month", Value(at(1999, 3, 14, 14, 5, 9)), "dd/mm/yy hh:mm", "14/03/99 14:05"},
        {"am/pm keeps the case written", Value(at(1999, 3, 14, 14, 30)), "h:mm am/pm", "2:30 pm"},
        {"AM/PM in the morning", Value(at(1999, 3, 14, 9, 30)), "h:mm AM/PM", "9:30 AM"},
        {"a/p lower case", Value(at(1999, 3, 14, 14, 30)), "h:mma/p", "2:30p"},
        {"A/P upper case", Value(at(1999, 3, 14, 9, 30)), "hh:mm A/P", "09:30 A"},
        {"midnight is 12 AM", Value(at(1999, 3, 14)), "h AM/PM", "12 AM"},
        {"noon is 12 PM", Value(at(1999, 3, 14, 12, 0)), "h AM/PM", "12 PM"},
        {"24-hour clock without AM/PM", Value(at(1999, 3, 14, 23, 0)), "h", "23"},
        {"elapsed hours", Value(1.5), "[h]:mm", "36:00"},
        {"elapsed minutes", Value(0.5), "[mm]:ss", "720:00"},
        {"elapsed seconds", Value(1.0 / 24), "[s]", "3600"},
        {"fractions of a second", Value((12 * 3600 + 0.25) / 86400.0), "hh:mm:ss.000", "12:00:00.250"},
        {"time rounds to the second", Value((10 * 3600 + 29 * 60 + 59.6) / 86400.0), "h:mm:ss", "10:30:00"},
        {"minutes show the rounded time", Value((10 * 3600 + 29 * 60 + 59.6) / 86400.0), "h:mm", "10:30"},
        {"rounding rolls over midnight", Value(Date(36233 + 86399.7 / 86400.0)), "yyyy-mm-dd hh:mm:ss",
         "1999-03-15 00:00:00"},
        {"yyy is the four-digit year", Value(at(1999, 3, 14)), "yyy", "1999"},
        {"upper-case codes", Value(at(1999, 3, 14)), "DD-MMM-YYYY", "14-Mar-1999"},
        {"names", Value(at(1999, 3, 14)), "dddd d mmmm, ddd mmm, mmmmm", "Sunday 14 March, Sun Mar, M"},
        {"commas and points are literals in dates", Value(at(1999, 3, 14)), "d.m.yyyy, %", "14.3.1999, %"},
        {"a number is read as a serial", Value(36233.5), "yyyy-mm-dd hh:mm", "1999-03-14 12:00"},
        {"an integer is read as a serial", Value(int32_t{36233}), "mm/dd/yyyy", "03/14/1999"},
        {"Money is read as a serial", Value(Money::fromRaw(362332500)), "yyyy-mm-dd hh:mm",
         "1999-03-14 06:00"},
        {"time of day alone", Value(0.75), "hh:mm", "18:00"},
        {"serial 0 is 1899-12-30", Value(0.0), "yyyy-mm-dd", "1899-12-30"},
        {"negative serials run back along the time line", Value(Date(-1.25)), "yyyy-mm-dd hh:mm",
         "1899-12-28 18:00"},
        {"first day of year 100", Value(Date(-657434.0)), "yyyy-mm-dd", "0100-01-01"},
        {"before year 100 is not formatted", Value(Date(-657435.0)), "yyyy-mm-dd", ""},
        {"after 9999-12-31 is not formatted", Value(Date(2958466.0)), "yyyy-mm-dd", ""},
        {"date section of a two-section pattern", Value(-5.0), "yyyy;\"before\"", "before"},
    });
}

// Money is held in ten-thousandths, so raw 23450 is 2.345 and rounds to 2.35. It keeps its full
// precision, while a double is first cut to 15 significant digits: the largest Money amount shows
// 922337203685477.58, but as a double it shows 922337203685478.00. Halves round away from zero,
// unlike the half-to-even rounding of Value's integer conversions.
TEST(FormatValue, NumberLayouts) {
    // A comma after the last digit code divides by a thousand: 2500000 with two of them is 2.5,
    // shown as 3. A percent sign multiplies by 100, so two turn 0.5 into 5000. In scientific form
    // rounding can carry into the exponent: 9.995 rounds to 10.00 and is shown as 1.00E+01. With
    // "##0.0E+0" the exponent is a multiple of three, so 0.0001234 becomes 123.4E-6.
    runCases({
        {"double half rounds up", Value(2.345), "0.00", "2.35"},
        {"negative double half rounds away from zero", Value(-2.345), "0.00", "-2.35"},
        {"Money half rounds away from zero", Value(Money::fromRaw(23450)), "0.00", "2.35"},
        {"negative Money half", Value(Money::fromRaw(-23450)), "0.00", "-2.35"},
        {"Money keeps all its digits", Value(Money::fromRaw(std::numeric_limits<int64_t>::max())),
         "#,##0.0000", "922,337,203,685,477.5807"},
        {"most negative Money", Value(Money::fromRaw(std::numeric_limits<int64_t>::min())), "0.0000",
         "-922337203685477.5808"},
        {"largest Money to cents", Value(Money::fromRaw(std::numeric_limits<int64_t>::max())), "0.00",
         "922337203685477.58"},
        {"the same amount as a double has 15 digits", Value(922337203685477.5807), "0.00",
         "922337203685478.00"},
        {"a double shows 15 significant digits", Value(1.2345678901234567), "0.000000000000000000",
         "1.234567890123460000"},
        {"large double", Value(1e20), "#,##0", "100,000,000,000,000,000,000"},
        {"tiny double rounds to zero", Value(1e-300), "0.00", "0.00"},
        {"forced zeros are grouped", Value(5.0), "0,000", "0,005"},
        {"zero with #,##0", Value(0.0), "#,##0", "0"},
        {"zero with #,###", Value(0.0), "#,###", ""},
        {"whole part before a bare point", Value(12.5), ".00", "12.50"},
        {"zero with #.##", Value(0.0), "#.##", "."},
        {"scaling by thousands", Value(1234567.0), "#,##0.0,,", "1.2"},
        {"scaling with a literal", Value(2500000.0), "0,,\"M\"", "3M"},
        {"scaling rounds", Value(999.0), "#,", "1"},
        {"percent", Value(Money::fromRaw(1234)), "0.0%", "12.3%"},
        {"two percent signs", Value(0.5), "0%%", "5000%%"},
        {"scientific", Value(12345.0), "0.00E+00", "1.23E+04"},
        {"scientific small", Value(0.00012345), "0.00E+00", "1.23E-04"},
        {"scientific zero", Value(0.0), "0.00E+00", "0.00E+00"},
        {"scientific carry", Value(9.995), "0.00E+00", "1.00E+01"},
        {"E- shows no plus", Value(12345.0), "0.00E-0", "1.23E4"},
        {"engineering form", Value(0.0001234), "##0.0E+0", "123.4E-6"},
        {"two integer zeros in the mantissa", Value(12345.0), "00.0E+0", "12.3E+3"},
        {"Money in scientific form", Value(Money::fromRaw(-23450)), "0.00E+00", "-2.35E+00"},
        {"question marks keep width", Value(5.5), "???.??", "  5.5 "},
        {"General is the default conversion", Value(0.1 + 0.2), "General", "0.3"},
        {"General with literals", Value(-12.5), "General\" kg\"", "-12.5 kg"},
        {"@ alone shows numbers by default conversion", Value(Money::fromRaw(-32500)), "@", "-3.25"},
        {"integers", Value(int16_t{-32768}), "#,##0", "-32,768"},
        {"fill and space codes", Value(5.0), "*-_(0_)", " 5 "},
        {"currency code", Value(5.0), "[$€-407] 0.00", "€ 5.00"},
        {"locale code alone", Value(5.0), "[$-409]0", "5"},
        {"colour codes are ignored", Value(-1.0), "[Red]0.00", "-1.00"},
        {"numbered colour", Value(5.0), "[Color12]0", "5"},
        {"a date shows its serial with a number pattern", Value(Date(36233.5)), "0.00", "36233.50"},
        {"literal-only section", Value(-5.0), "\"n/a\"", "n/a"},
        {"other letters are literals", Value(5.0), "0 kg", "5 kg"},
        {"digits after a spaced point group are decimals", Value(1.2345678), "0.000 000", "1.234 568"},
    });
}

// The section is chosen from the value before rounding: 0.001 takes the positive section and shows
// 0, not the text for zero. A negative section supplies its own sign marks, so -5 with
// "0.00;(0.00)" has no minus. With a single section the minus is added, but not when the digits
// round to zero.
TEST(FormatValue, Sections) {
    // Conditions are tested on the unscaled value: 2500 passes [>=1000] and is then divided to 2.5
    // and shown as 3K, while 999 falls to the next section. Text without a text section is shown
    // unchanged, but an empty text section hides it.
    runCases({
        {"negative section shows no sign", Value(-5.0), "0.00;(0.00)", "(5.00)"},
        {"zero takes the positive section of two", Value(0.0), "0;(0)", "0"},
        {"zero section", Value(0.0), "0;(0);\"zero\"", "zero"},
        {"zero Money takes the zero section", Value(Money{}), "0;(0);\"zero\"", "zero"},
        {"the section is chosen before rounding", Value(0.001), "0;(0);\"zero\"", "0"},
        {"tiny negative in the negative section", Value(-0.001), "0.00;(0.00)", "(0.00)"},
        {"tiny negative shows no minus with one section", Value(-0.001), "0.00", "0.00"},
        {"empty negative section", Value(-5.0), "0;;", ""},
        {"empty zero section", Value(0.0), "0;-0;", ""},
        {"everything hidden", Value(5.0), ";;;", ""},
        {"condition first", Value(150.0), "[>100]\"big\";[<0]\"neg\";\"small\"", "big"},
        {"condition second", Value(-5.0), "[>100]\"big\";[<0]\"neg\";\"small\"", "neg"},
        {"neither condition", Value(50.0), "[>100]\"big\";[<0]\"neg\";\"small\"", "small"},
        {"condition with scaling", Value(2500.0), "[>=1000]#,##0,\"K\";0", "3K"},
        {"condition fails into the second section", Value(999.0), "[>=1000]#,##0,\"K\";0", "999"},
        {"no sign in a pattern of two sections", Value(-5.0), "[>100]0;0", "5"},
        {"equality condition", Value(0.0), "[=0]\"none\";0.00", "none"},
        {"not-equal condition", Value(3.0), "[<>3]0;\"three\"", "three"},
        {"text section", Value("abc"), "0;0;0;[Red]\"x\"@", "xabc"},
        {"last section with @ is the text section", Value("abc"), "0.00;\"<\"@\">\"", "<abc>"},
        {"numbers skip the text section", Value(-2.0), "0.00;\"<\"@\">\"", "-2.00"},
        {"text without a text section is shown as it is", Value("12.5"), "0.00", "12.5"},
        {"empty text section hides text", Value("abc"), "0;0;0;", ""},
        {"boolean goes through the text section", Value(true), "0;0;0;\"[\"@\"]\"", "[True]"},
        {"boolean without a text section", Value(false), "0.00", "False"},
        {"semicolon in quotes is no separator", Value(5.0), "0\";\"0", "0;5"},
    });
}

// Empty and Null give empty text with or without a pattern, and so do NaN and infinity with a
// number pattern. For ordinary numbers an empty pattern means the default conversion, so Money of
// raw 125000 shows 12.5.
TEST(FormatValue, ValuesWithoutText) {
    runCases({
        {"Empty with a pattern", Value(), "0.00", ""},
        {"Empty without a pattern", Value(), "", ""},
        {"Null with a pattern", Value::null(), "0.00", ""},
        {"Null without a pattern", Value::null(), "", ""},
        {"not a number", Value(std::nan("")), "0.00", ""},
        {"infinity", Value(std::numeric_limits<double>::infinity()), "0.00", ""},
        {"empty pattern is the default conversion", Value(2.5), "", "2.5"},
        {"empty pattern for Money", Value(Money::fromRaw(125000)), "", "12.5"},
    });
}

// An invalid pattern is answered with empty text, not with an exception or a partly formatted
// value.
TEST(FormatValue, RejectedPatternsGiveEmptyText) {
    // Among the rejected patterns are unclosed quotes and brackets, an escape or fill code with
    // nothing after it, five sections, an unknown colour, number and date codes in one section,
    // and code letters repeated too often.
    const char* const rejected[] = {
        "\"abc",     "0\\",       "0_",        "0*",    "[Red",    "0;0;0;0;0", "[Purple]0",
        "[>1][<5]0", "0;0;[>1]0", "0.00 yyyy", "dd @",  "0 @",     "0.0E+",     "0.0E+0.0",
        "# ?/?",     "0/0",       "hhh",       "sss",   "nnn",     "www",       "qq",
        "ss.0000",   "General 0", "[]",        "0.0.0", "[>abc]0", "[hm]",      "E+0",
    };
    for (const char* pattern : rejected) {
        EXPECT_EQ(formatValue(Value(5.0), pattern), "") << "pattern \"" << pattern << "\"";
        // Text would be shown as it is under a valid pattern without a text section, so empty text
        // here shows that the whole pattern was refused, not just its number part.
        EXPECT_EQ(formatValue(Value("text"), pattern), "") << "text with pattern \"" << pattern << "\"";
    }
}

// The minus of a negative number goes before the literals of the section, not next to the digits:
// -5 with "$-+():/ 0" starts with "-$".
TEST(FormatValue, LiteralsInQuotesAndEscapes) {
    // The byte f2 would begin a four-byte UTF-8 character. A scanner that skipped four bytes on
    // its word would pass over the quote that follows, so a broken byte must count as one literal
    // byte. In the last case the quote has to be noticed as unpaired, which rejects the pattern.
    runCases({
        {"codes in quotes are text", Value(5.0), "\"0#?,.%dmy\"0", "0#?,.%dmy5"},
        {"backslash escapes one character", Value(5.0), "\\d\\m0", "dm5"},
        {"escaped multi-byte character", Value(5.0), "0\\€", "5€"},
        {"plain multi-byte characters", Value(5.0), "£0.00", "£5.00"},
        {"plain literal characters", Value(-5.0), "$-+():/ 0", "-$-+():/ 5"},
        {"a broken UTF-8 byte does not swallow a quote", Value(5.0), "0\xf2\"x\"", "5\xf2x"},
        {"a broken UTF-8 byte before an unpaired quote", Value(5.0), "\xf2]\"d", ""},
    });
}

}  // namespace
}  // namespace rating

// The 15 significant digits of a double are those printf's "%.14e" gives,
// over every magnitude (subnormals, halves, integers, random bit patterns).
TEST(FormatDecimal, DoubleDigitsMatchPrintf) {
    // Rebuilds the digits and exponent from printf's text so that digits times a power of ten is
    // the value. 12.345 prints as 1.23450000000000e+01: the digits are 123450000000000 with
    // exponent 1 - 14 = -13, and dropping ten zeros leaves 12345 with exponent -3.
    const auto reference = [](double v) {
        char buffer[64];
        // The sign is taken off so that the digit always stands at position 0 and the point at
        // position 1; the test checks the sign separately.
        std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(v));
        const std::string text(buffer);
        const size_t e = text.find('e');
        std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
        // Subtracts 14 because the fourteen decimals are now read as part of a whole number.
        int64_t exponent = std::strtol(text.c_str() + e + 1, nullptr, 10) - 14;
        const size_t lead = digits.find_first_not_of('0');
        // Zero is expected as no digits with exponent 0. The return also protects the loop below,
        // which would strip a string of zeros bare and then call back() on an empty string.
        if (lead == std::string::npos) return std::make_pair(std::string(), int64_t{0});
        while (digits.back() == '0') {
            digits.pop_back();
            ++exponent;
        }
        return std::make_pair(digits.substr(lead), exponent);
    };
    // Picks the hard spots: the largest double, the smallest normal and subnormal ones, a tie at
    // the sixteenth digit (999999999999999.5), an integer above 2^53, sums and fractions with no
    // exact binary form, and a negative number.
    std::vector<double> values = {1.0,
                                  0.5,
                                  2.5,
                                  12.345,
                                  1e15,
                                  999999999999999.5,
                                  0.1 + 0.2,
                                  1.0 / 3,
                                  123456789012345678.0,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  -7.25,
                                  1e-300,
                                  4.35,
                                  0.000123456789012345};
    // The seed is fixed, so the random values repeat from run to run. The function given here maps
    // 64 random bits to amounts from 0.00 to 999999.99.
    rating::testing::addRandomDoubles(values, 0x9E3779B97F4A7C15ull, 200000, [](uint64_t x) {
        return static_cast<double>(x % 100000000) / 100.0;  // amounts with cents
    });
    for (const double v : values) {
        const rating::detail::Decimal d = rating::detail::Decimal::fromDouble(v);
        const auto [digits, exponent] = reference(v);
        // ASSERT stops at the first wrong value; with this many values a systematic error would
        // otherwise flood the output.
        ASSERT_EQ(d.digits, digits) << v;
        ASSERT_EQ(d.exponent, exponent) << v;
        // Written as v < 0, so a zero of either sign is expected to be not negative.
        ASSERT_EQ(d.negative, v < 0) << v;
    }
}
