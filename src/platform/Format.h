// Value formatting with spreadsheet-style patterns (numbers, dates, text).
#pragma once

#include <string>

#include "rating/Value.h"

namespace rating {

// The value formatted with the pattern; with an empty pattern the default
// conversion of Value::toText (Empty gives ""). A pattern the formatter rejects,
// or a value it cannot format (Null), gives "". Never throws.
std::string formatValue(const Value& value, const std::string& pattern);

}  // namespace rating
