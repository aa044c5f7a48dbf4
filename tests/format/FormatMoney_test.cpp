// Money display: strFormatMoney with the currency patterns a catalogue holds,
// and "" for every pattern the formatting rejects (never an error).
#include <gtest/gtest.h>

#include "format/modUtility.h"
#include "support/Amounts.h"

namespace rating {
namespace {

using testing::money;

// An empty pattern and a rejected one part ways here: the first gives the amount's default text,
// 12.5, the second gives no text. Sections are split by semicolons, so -1234.5 takes the second
// section, with its parentheses and no added sign, and 0 takes the third, the quoted nil.
TEST(FormatMoney, FormatsWithTheCurrencyPatternOrGivesEmptyText) {
    struct {
        const char* name;
        const char* amount;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"grouped with a symbol", "1234.5", "$#,##0.00", "$1,234.50"},
        {"negative gets a leading sign", "-1234.5", "$#,##0.00", "-$1,234.50"},
        {"negative section", "-1234.5", "#,##0.00;(#,##0.00)", "(1,234.50)"},
        {"zero section", "0", "0.00;-0.00;\"nil\"", "nil"},
        {"quoted literal", "19.95", "0.00 \"USD\"", "19.95 USD"},
        {"halves away from zero", "-2.345", "0.00", "-2.35"},
        {"no pattern: default text", "12.5", "", "12.5"},
        {"unterminated quote", "1", "\"0.00", ""},
        {"escape at the end", "1", "0.00\\", ""},
        {"five sections", "1", "0;0;0;0;0", ""},
        {"unknown bracket code", "1", "[Foo]0", ""},
    };
    for (const auto& c : cases) {
        // The rows share one expectation, so the trace tells which one failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strFormatMoney(money(c.amount), c.pattern), c.expected);
    }
}

}  // namespace
}  // namespace rating
