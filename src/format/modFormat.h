// modFormat: description templates: "[[Name]]" placeholders with optional
// upper-casing, justification, width and pattern, expanded from a collection
// of named parameter values, or from values held by position in a fixed table
// of names. The only state is per thread: the templates read into their pieces
// (and bound to a table of names), and the texts of formatted dates, numbers
// and amounts (formatting is a pure function of value and pattern).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rating/Value.h>

#include "core/Collection.h"

namespace rating {

// A keyed collection of parameter values; names match without regard to case
// (as CaseBlindIndex keys do). Descriptions hold a handful of parameters, so they are kept in
// order and searched from the front.
class ParameterCollection {
public:
    // Adds a value under a name; raises the duplicate-key Error for a name held already.
    void add(std::string_view name, const Value& value);
    void add(std::string_view name, Value&& value);
    // The value, or nullptr when the name is absent.
    const Value* find(std::string_view name) const;
    void clear();
    // Keeps the first `count` parameters and drops the others.
    void truncate(int32_t count);
    int32_t count() const { return static_cast<int32_t>(values_.size()); }

private:
    std::vector<std::string> names_;
    std::vector<Value> values_;
};

// The template with every "[[" ... "]]" placeholder replaced by
// strExpandPlaceholder; replacements are not scanned again, unpaired brackets
// are copied as they stand. Positions are 16-bit: a "[[" found beyond character
// 32,767 of the text still to be scanned, or a placeholder whose closing "]]"
// ends beyond it, raises the overflow Error (characters are UTF-8 code points).
std::string strExpandTemplate(const std::string& strTemplate, const ParameterCollection& colParameters);

// A fixed table of parameter names, distinct ignoring case, for a caller that
// holds a description's values by position: values[i] is the value named
// names[i]. A template binds each of its placeholders to a position of the
// table once, by the table's address, so expanding from it compares no names.
struct ParameterNames {
    const std::string_view* names;
    std::size_t count;
};

// A parameter's value by position: a value, a text held by the caller (read
// as a text value, not copied), or an amount held by the caller and shown in a
// display format (the text strFormatParameter makes of it, made only when a
// placeholder shows it: making it cannot fail); none of them when the
// parameter is absent.
struct ParameterValue {
    const Value* value = nullptr;
    const std::string* text = nullptr;
    const Money* amount = nullptr;
    const std::string* amountFormat = nullptr;
};

// strExpandTemplate over a collection holding exactly the present values under
// their names: the same text, the same Errors.
std::string strExpandTemplate(const std::string& strTemplate, const ParameterNames& names,
                              const ParameterValue* values);
// The same, written over strText (whose storage is reused).
void expandTemplateInto(std::string& strText, const std::string& strTemplate, const ParameterNames& names,
                        const ParameterValue* values);

// One placeholder, brackets included: "[[" name [":" ["U"] ["N"|"L"|"R"|"C"]
// width [":" pattern]] "]]". Returns the placeholder unchanged when the
// parameter is absent or Null. The width is the absolute value of the width
// text read as a 16-bit integer (text that is no number gives 0); a width text
// reading -32768 raises the overflow Error. "U" (only the capital: "u" is no
// code) upper-cases the final text, added blanks included, by Unicode's simple
// upper-case mapping (toUpperText): "café" becomes "CAFÉ", a byte that is no
// well-formed UTF-8 stays as it is, and the number of characters never changes.
std::string strExpandPlaceholder(const std::string& strPlaceholder, const ParameterCollection& colParameters);

// The parameter's value, or Null when the name is absent.
Value vntGetParameter(const std::string& strName, const ParameterCollection& colParameters);

// formatValue(vntValue, strPattern), raising as it does; the texts of dates,
// doubles and amounts are kept per thread and pattern and made once.
std::string formatKept(const Value& vntValue, const std::string& strPattern);

// The value formatted with the pattern (formatKept); with an empty pattern the
// default conversion (Empty gives ""). Any failure gives "".
std::string strFormatParameter(const Value& vntValue, const std::string& strFormat);

// Justification in a width of characters; a width of 0 or less gives "".
// Left: the first intWidth characters, or the text padded with blanks on the right.
std::string strAlignLeft(const std::string& strText, int16_t intWidth);
// Right: the last intWidth characters, or the text padded with blanks on the left.
std::string strAlignRight(const std::string& strText, int16_t intWidth);
// Centre: the first intWidth characters, or m = width - length blanks split with
// m / 2 rounded half to even on the left and the rest on the right.
std::string strAlignCenter(const std::string& strText, int16_t intWidth);

}  // namespace rating
