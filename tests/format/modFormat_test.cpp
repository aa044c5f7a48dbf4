// Tests of description templates: placeholder grammar, justification, the
// parameter collection, and the 16-bit limits on positions and widths.
#include "format/modFormat.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Money.h>

namespace rating {
namespace {

// Name = abc, Amount = 12.5, Empty = Null.
ParameterCollection edgeParameters() {
    ParameterCollection p;
    p.add("Name", Value("abc"));
    p.add("Amount", Value(12.5));
    p.add("Empty", Value::null());
    return p;
}

// Runs f and returns the Error it raised (number and description), or fails.
template <typename F>
Error raisedBy(F f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no Error raised";
    return Error(0, "");
}

TEST(expandTemplateInto, EdgeCaseTable) {
    struct Row {
        const char* name;
        const char* templateText;
        const char* expected;
    };
    const Row rows[] = {
        {"plain placeholder", "Item [[Name]] due", "Item abc due"},
        {"upper case", "[[Name:U]]", "ABC"},
        {"lower-case letter is width text", "[[Name:u]]", "abc"},
        {"left justified and padded", "[[Name:L6]]", "abc   "},
        {"right justified and padded", "[[Name:R6]]", "   abc"},
        {"centred, 3 blanks missing", "[[Name:C6]]", "  abc "},
        {"centred, 5 blanks missing", "[[Name:C8]]", "  abc   "},
        {"left cut keeps the first", "[[Name:L2]]", "ab"},
        {"right cut keeps the last", "[[Name:R2]]", "bc"},
        {"centre cut keeps the first", "[[Name:C2]]", "ab"},
        {"upper case and right justified", "[[Name:UR5]]", "  ABC"},
        {"width without justification is ignored", "[[Name:6]]", "abc"},
        {"pattern without width", "[[Amount::0.00]]", "12.50"},
        {"pattern with width", "[[Amount:R8:0.00]]", "   12.50"},
        {"absent and Null stay as written", "[[Missing]] and [[Empty:U]]", "[[Missing]] and [[Empty:U]]"},
        {"names match without regard to case", "[[name]]", "abc"},
        {"unclosed placeholder is copied", "a [[Name", "a [[Name"},
        {"closing brackets alone are copied", "a ]] [[Name]]", "a ]] abc"},
        {"empty name is absent", "[[]]", "[[]]"},
        {"empty template", "", ""},
    };
    const ParameterCollection p = edgeParameters();
    // The second expansion of a template uses what the first one read of it.
    for (int pass = 1; pass <= 2; ++pass)
        for (const auto& row : rows)
            EXPECT_EQ(strExpandTemplate(row.templateText, p), row.expected) << row.name << ", pass " << pass;
    // What a template was read into holds no values: other parameters, other texts.
    ParameterCollection other;
    other.add("Name", Value("xyz"));
    EXPECT_EQ(strExpandTemplate("Item [[Name]] due", other), "Item xyz due");
    EXPECT_EQ(strExpandTemplate("[[Amount:R8:0.00]]", other), "[[Amount:R8:0.00]]");
}

TEST(expandTemplateInto, CentringSplitsBlanksHalfToEvenOnTheLeft) {
    struct Row {
        int missing;
        const char* expected;
    };
    // m = width - length; left = m / 2 rounded half to even.
    const Row rows[] = {{1, "x "}, {2, " x "}, {3, "  x "}, {5, "  x   "}, {7, "    x   "}};
    for (const auto& row : rows)
        EXPECT_EQ(strAlignCenter("x", static_cast<int16_t>(1 + row.missing)), row.expected)
            << "m = " << row.missing;
}

TEST(expandTemplateInto, ACollectionRefilledAfterTruncateOrClearHoldsOnlyTheNewParameters) {
    ParameterCollection p;
    p.add("Kept", Value("k"));
    p.add("LongParameterNameBeyondTheBuffer", Value("old"));
    p.add("Other", Value("o"));
    p.truncate(1);
    EXPECT_EQ(p.count(), 1);
    EXPECT_EQ(p.find("Other"), nullptr);
    EXPECT_EQ(p.find("LongParameterNameBeyondTheBuffer"), nullptr);
    // A dropped name may come back, in another spelling, with a new value.
    p.add("longparameternamebeyondthebuffer", Value("new"));
    p.add("Short", Value(int32_t{7}));
    EXPECT_EQ(strExpandTemplate("[[Kept]] [[LONGPARAMETERNAMEBEYONDTHEBUFFER]] [[Short]] [[Other]]", p),
              "k new 7 [[Other]]");
    EXPECT_THROW(p.add("SHORT", Value("again")), Error);
    p.clear();
    EXPECT_EQ(p.count(), 0);
    EXPECT_EQ(p.find("Kept"), nullptr);
    p.add("Kept", Value("again"));
    EXPECT_EQ(strExpandTemplate("[[Kept]] [[Short]]", p), "again [[Short]]");
}

TEST(expandTemplateInto, ATemplateFindsItsParametersWhateverOrderTheCollectionHoldsThemIn) {
    const std::string text = "[[First]]-[[Second]]-[[Third]]";
    struct Case {
        std::vector<std::pair<const char*, const char*>> parameters;
        const char* expected;
    };
    const Case cases[] = {
        {{{"First", "1"}, {"Second", "2"}, {"Third", "3"}}, "1-2-3"},
        {{{"Third", "c"}, {"Second", "b"}, {"First", "a"}}, "a-b-c"},
        {{{"Second", "y"}, {"Other", "o"}}, "[[First]]-y-[[Third]]"},
        {{{"First", "1"}, {"Second", "2"}, {"Third", "3"}}, "1-2-3"},
    };
    for (const Case& c : cases) {
        ParameterCollection p;
        for (const auto& [name, value] : c.parameters) p.add(name, Value(value));
        EXPECT_EQ(strExpandTemplate(text, p), c.expected);
    }
    // One collection refilled in another order, then as before, then shorter.
    ParameterCollection refilled;
    const struct {
        std::vector<const char*> names;  // valued "1", "2", ... in order
        const char* expected;
    } refills[] = {
        {{"First", "Second"}, "1/2/[[Third]]"}, {{"Second", "First"}, "2/1/[[Third]]"},
        {{"Second", "First"}, "2/1/[[Third]]"}, {{"First", "Second", "Third"}, "1/2/3"},
        {{"First"}, "1/[[Second]]/[[Third]]"},
    };
    for (const auto& r : refills) {
        refilled.clear();
        for (size_t i = 0; i < r.names.size(); ++i) refilled.add(r.names[i], Value(std::to_string(i + 1)));
        EXPECT_EQ(strExpandTemplate("[[First]]/[[Second]]/[[Third]]", refilled), r.expected);
    }
    // A template string changed in place is read again.
    ParameterCollection p;
    p.add("First", Value("1"));
    p.add("Second", Value("2"));
    std::string changing = "<[[First]]>";
    EXPECT_EQ(strExpandTemplate(changing, p), "<1>");
    changing = "<[[Second]]>";
    EXPECT_EQ(strExpandTemplate(changing, p), "<2>");
}

// Values held by position in a table of names expand as a collection holding
// the present ones does: same texts, same Errors, whichever table a template
// was bound to before; a text held by the caller as a text value.
TEST(expandTemplateInto, ATableOfNamesExpandsAsACollectionOfThePresentValues) {
    const std::string_view namesA[] = {"Name", "Amount", "Empty", "When"};
    const std::string_view namesB[] = {"When", "Other", "NAME"};
    const ParameterNames tableA{namesA, 4}, tableB{namesB, 3};
    const Value name("abc"), amount(12.5), null = Value::null(), when(Date::fromYmd(2024, 3, 9));
    const std::string heldName = "held", heldNumber = "4.5", heldEmpty, display = "$#,##0.00";
    const Money heldAmount = Money::fromInteger(1234);
    const std::string longText = std::string(40000, '-') + "[[Name]] [[when::yyyy]]";
    const std::string templates[] = {
        "Item [[Name]] due",
        "[[name:UR6]]|[[Amount:R8:0.00]]|[[Amount]]",
        "[[Missing]] and [[Empty:U]] [[Empty]]",
        "[[When::mm/dd]]-[[when::yyyy]]",
        "[[Other]] [[Other::0.00]] [[]] a ]] [[Name",
        "",
        longText,
        "[[Name]] [[Name:L-32768]]",  // raises where it is reached
    };
    using V = ParameterValue;
    struct Fill {
        const ParameterNames* table;
        std::vector<ParameterValue> values;
    };
    const Fill fills[] = {
        {&tableA, {V{&name}, V{&amount}, V{&null}, V{&when}}},
        {&tableB, {V{&when}, V{nullptr, &heldNumber}, V{&name}}},
        {&tableA, {V{nullptr, &heldName}, V{nullptr, &heldNumber}, V{nullptr, &heldEmpty}, V{}}},
        {&tableA,
         {V{}, V{nullptr, nullptr, &heldAmount, &display}, V{},
          V{nullptr, nullptr, &heldAmount, &heldEmpty}}},
        {&tableA, {V{}, V{&amount}, V{}, V{}}},
        {&tableB, {V{}, V{}, V{}}},
        {&tableA, {V{&name}, V{}, V{&null}, V{&when}}},
    };
    const auto outcome = [](auto expand) {
        try {
            return expand();
        } catch (const Error& e) {
            return "raised " + std::to_string(e.number()) + " " + e.description();
        }
    };
    for (int pass = 1; pass <= 2; ++pass) {
        for (const Fill& f : fills) {
            ParameterCollection collection;
            for (std::size_t i = 0; i < f.table->count; ++i) {
                if (f.values[i].value) collection.add(f.table->names[i], *f.values[i].value);
                if (f.values[i].text) collection.add(f.table->names[i], Value(*f.values[i].text));
                if (f.values[i].amount)
                    collection.add(f.table->names[i], Value(strFormatParameter(Value(*f.values[i].amount),
                                                                               *f.values[i].amountFormat)));
            }
            for (const std::string& t : templates) {
                SCOPED_TRACE(t.substr(0, 40));
                const std::string expected = outcome([&] { return strExpandTemplate(t, collection); });
                EXPECT_EQ(outcome([&] { return strExpandTemplate(t, *f.table, f.values.data()); }), expected);
            }
        }
    }
    // A held text is a text value: a number pattern does not make it a number.
    EXPECT_EQ(strExpandTemplate("[[NAME]]/[[Other::0.00]]", tableB, fills[1].values.data()), "abc/4.5");
    EXPECT_EQ(strExpandTemplate("[[name:UR6]]", tableA, fills[2].values.data()), "  HELD");
    // A held amount shows as its display text, then as a text.
    EXPECT_EQ(strExpandTemplate("[[Amount]]|[[Amount:R10]]|[[When]]", tableA, fills[3].values.data()),
              "$1,234.00| $1,234.00|1234");
}

TEST(expandTemplateInto, ValueHoldingAPlaceholderIsNotExpandedAgain) {
    ParameterCollection p;
    p.add("Name", Value("abc"));
    p.add("Trap", Value("[[Name]]"));
    EXPECT_EQ(strExpandTemplate("<[[Trap]]> [[Name]]", p), "<[[Name]]> abc");
}

TEST(expandTemplateInto, NullAndAbsentParametersKeepTheWholePlaceholder) {
    ParameterCollection p;
    p.add("Gone", Value::null());
    EXPECT_EQ(strExpandTemplate("[[Gone:UR10:0.00]]|[[Nobody:C4]]", p), "[[Gone:UR10:0.00]]|[[Nobody:C4]]");
    EXPECT_TRUE(vntGetParameter("nobody", p).isNull());
    EXPECT_TRUE(vntGetParameter("GONE", p).isNull());
}

TEST(expandTemplateInto, WidthTextReadsAsA16BitInteger) {
    const ParameterCollection p = edgeParameters();
    struct Row {
        const char* name;
        const char* templateText;
        const char* expected;
    };
    const Row rows[] = {
        {"negative width counts by its absolute value", "[[Name:L-8]]", "abc     "},
        {"a fraction rounds half to even", "[[Name:R7.5]]", "     abc"},
        {"six and a half rounds to six", "[[Name:R6.5]]", "   abc"},
        {"width that is no number gives none", "[[Name:Lwide]]", "abc"},
        {"width beyond 16 bits gives none", "[[Name:L40000]]", "abc"},
        {"blanks around the width are allowed", "[[Name:R 5 ]]", "  abc"},
        {"empty width", "[[Name:L:@]]", "abc"},
        {"zero width", "[[Name:L0]]", "abc"},
    };
    for (const auto& row : rows) EXPECT_EQ(strExpandTemplate(row.templateText, p), row.expected) << row.name;
}

TEST(expandTemplateInto, PatternKeepsFurtherColons) {
    ParameterCollection p;
    p.add("StartDate", Value(Date::fromYmdHms(1999, 3, 14, 14, 30, 5)));
    p.add("Charge", Value(std::string("$1,234.50")));
    p.add("Amount", Value(Money::fromRaw(-23450)));
    EXPECT_EQ(strExpandTemplate("[[StartDate::mm/dd/yyyy hh:mm:ss]]", p), "03/14/1999 14:30:05");
    EXPECT_EQ(strExpandTemplate("[[StartDate]]", p), "1999-03-14 14:30:05");
    EXPECT_EQ(strExpandTemplate("[[Charge:R10]]", p), " $1,234.50");
    EXPECT_EQ(strExpandTemplate("[[Amount:L10:$#,##0.00;($#,##0.00)]]", p), "($2.35)   ");
    EXPECT_EQ(strExpandTemplate("[[Amount::\"unterminated]]", p), "");
}

TEST(expandTemplateInto, UpperCasingCoversAddedBlanksAndMultiByteTextSurvives) {
    ParameterCollection p;
    p.add("City", Value("Zürich"));
    EXPECT_EQ(strExpandTemplate("[[City:UC10]]", p), "  ZÜRICH  ");
    EXPECT_EQ(strExpandTemplate("[[City:R3]]", p), "ich");
    EXPECT_EQ(strExpandTemplate("[[City:L2]]", p), "Zü");
}

// "U" upper-cases by Unicode's simple mapping: one character to one, so a
// width is kept; bytes that are no well-formed UTF-8 stay as they are.
TEST(expandTemplateInto, UpperCaseMapsLettersBeyondAscii) {
    struct Row {
        const char* name;
        const char* value;
        const char* templateText;
        const char* expected;
    };
    const Row rows[] = {
        {"accented Latin", "café crème", "[[Text:U]]", "CAFÉ CRÈME"},
        {"width counts characters", "café", "[[Text:UR6]]", "  CAFÉ"},
        {"Greek with final sigma", "σοφός", "[[Text:U]]", "ΣΟΦΌΣ"},
        {"Cyrillic", "москва", "[[Text:U]]", "МОСКВА"},
        {"four-byte letters", "\xF0\x90\x90\xA8", "[[Text:U]]", "\xF0\x90\x90\x80"},  // U+10428
        {"dotless i becomes I, one byte shorter", "kıra", "[[Text:UL5]]", "KIRA "},
        {"titlecase digraph", "\xC7\x85", "[[Text:U]]", "\xC7\x84"},  // Dž to DŽ
        {"sharp s has no simple capital", "straße", "[[Text:U]]", "STRAßE"},
        {"letters without case stay", "東京 42", "[[Text:U]]", "東京 42"},
        {"a lower-case u is no code", "café", "[[Text:u]]", "café"},
        {"a broken byte stays", "a\xFF\xC3z", "[[Text:U]]", "A\xFF\xC3Z"},
        {"an overlong a stays", "\xE0\x81\xA1", "[[Text:U]]", "\xE0\x81\xA1"},
        {"a surrogate stays", "\xED\xB0\x80x", "[[Text:U]]", "\xED\xB0\x80X"},
    };
    for (const Row& row : rows) {
        ParameterCollection p;
        p.add("Text", Value(row.value));
        EXPECT_EQ(strExpandTemplate(row.templateText, p), row.expected) << row.name;
    }
}

// Parameter names match as index keys do, beyond ASCII too.
TEST(ParameterCollection, NamesMatchWithoutRegardToCaseBeyondAscii) {
    ParameterCollection p;
    p.add("Prénom", Value("Zoé"));
    EXPECT_EQ(strExpandTemplate("[[PRÉNOM]] [[prénom:U]]", p), "Zoé ZOÉ");
    try {
        p.add("PRÉNOM", Value("x"));
        ADD_FAILURE() << "no Error for a name alike but for case";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), errors::kDuplicateKey);
    }
}

TEST(expandTemplateInto, PlaceholderBeyond16BitPositionsRaisesOverflow) {
    const ParameterCollection p = edgeParameters();
    const std::string filler(32766, 'x');
    // "[[" at character 32,767 and its "]]" ending at 32,774: the end lies beyond.
    Error e = raisedBy([&] { strExpandTemplate(filler + "[[Name]]", p); });
    EXPECT_EQ(e.number(), errors::kOverflow);
    EXPECT_EQ(e.description(), "Overflow");
    // A placeholder ending exactly at character 32,767 is still read.
    const std::string shorter(32767 - 8, 'x');
    EXPECT_EQ(strExpandTemplate(shorter + "[[Name]]", p), shorter + "abc");
    // Positions count in the text still to be scanned: a second placeholder far
    // into the template is fine once the first has been consumed.
    const std::string half(20000, 'y');
    EXPECT_EQ(strExpandTemplate(half + "[[Name]]" + half + "[[Name]]", p), half + "abc" + half + "abc");
    // An opening "[[" found beyond the limit raises even without its "]]".
    e = raisedBy([&] { strExpandTemplate(std::string(40000, 'z') + "[[Name", p); });
    EXPECT_EQ(e.description(), "Overflow");
    // Long text without placeholders is copied.
    EXPECT_EQ(strExpandTemplate(std::string(70000, 'q'), p), std::string(70000, 'q'));
    // Positions count characters, not bytes: 20,000 two-byte characters are 20,000 positions.
    std::string wide;
    for (int i = 0; i < 20000; ++i) wide += "é";
    EXPECT_EQ(strExpandTemplate(wide + "[[Name]]", p), wide + "abc");
}

TEST(expandTemplateInto, MostNegative16BitWidthRaisesOverflow) {
    const ParameterCollection p = edgeParameters();
    for (int pass = 1; pass <= 2; ++pass) {
        const Error e = raisedBy([&] { strExpandTemplate("[[Name]] [[Name:L-32768]]", p); });
        EXPECT_EQ(e.number(), errors::kOverflow);
        EXPECT_EQ(e.description(), "Overflow");
    }
    EXPECT_EQ(strExpandTemplate("[[Name:L-32767]]", p).size(), 32767u);
    // An absent parameter is looked up after the width is read, so it raises too.
    EXPECT_EQ(raisedBy([&] { strExpandTemplate("[[Missing:-32768]]", p); }).description(), "Overflow");
}

TEST(ParameterCollection, NamesAreCaseBlindAndUnique) {
    ParameterCollection p;
    p.add("ChargeAmount", Value("1.00"));
    EXPECT_EQ(p.find("chargeamount")->toText(), "1.00");
    EXPECT_EQ(p.find("Charge Amount"), nullptr);
    const Error e = raisedBy([&] { p.add("CHARGEAMOUNT", Value("2.00")); });
    EXPECT_EQ(e.number(), errors::kDuplicateKey);
    EXPECT_EQ(e.description(), "This key is already associated with an element of this collection");
    EXPECT_EQ(p.count(), 1);
    p.clear();
    EXPECT_EQ(p.find("ChargeAmount"), nullptr);
    p.add("chargeamount", Value(int32_t{3}));
    EXPECT_EQ(vntGetParameter("ChargeAmount", p).toText(), "3");
}

TEST(FormatParameter, DefaultConversionWithoutPatternAndEmptyOnFailure) {
    EXPECT_EQ(strFormatParameter(Value(), ""), "");
    EXPECT_EQ(strFormatParameter(Value(12.5), ""), "12.5");
    EXPECT_EQ(strFormatParameter(Value(int32_t{7}), "000"), "007");
    EXPECT_EQ(strFormatParameter(Value(12.5), "0;0;0;0;0"), "");
    EXPECT_EQ(strFormatParameter(Value::null(), ""), "");
}

// Kept texts belong to a pattern's text, not to the string that held it: a
// pattern changed in place, or a new pattern at an old one's address, formats
// by its own text.
TEST(FormatParameter, KeptTextsFollowThePatternsText) {
    const Value amount(Money::fromInteger(1234)), when(Date::fromYmd(2024, 3, 9)), ratio(0.125);
    std::string pattern = "0.00";
    for (int pass = 1; pass <= 2; ++pass) {
        pattern = "0.00";
        EXPECT_EQ(strFormatParameter(amount, pattern), "1234.00");
        EXPECT_EQ(strFormatParameter(ratio, pattern), "0.13");
        pattern = "#,##0";
        EXPECT_EQ(strFormatParameter(amount, pattern), "1,234");
        pattern = "yyyy-mm-dd";
        EXPECT_EQ(strFormatParameter(when, pattern), "2024-03-09");
        auto other = std::make_unique<std::string>("mm/dd");
        EXPECT_EQ(strFormatParameter(when, *other), "03/09");
        other = std::make_unique<std::string>("0.000");
        EXPECT_EQ(strFormatParameter(ratio, *other), "0.125");
    }
}

TEST(Align, WidthsOfZeroOrLessGiveEmptyText) {
    EXPECT_EQ(strAlignLeft("abc", 0), "");
    EXPECT_EQ(strAlignRight("abc", -3), "");
    EXPECT_EQ(strAlignCenter("abc", 0), "");
    EXPECT_EQ(strAlignLeft("", 3), "   ");
    EXPECT_EQ(strAlignCenter("", 4), "    ");
    EXPECT_EQ(strAlignCenter("abc", 3), "abc");
}

}  // namespace
}  // namespace rating
