// modFormat: description templates: "[[Name]]" placeholders with optional
// upper-casing, justification, width and pattern, expanded from a collection
// of named parameter values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Collection.h"
#include "rating/Value.h"

namespace rating {

// A keyed collection of parameter values; names match without regard to case.
class ParameterCollection {
public:
    // Adds a value under a name; raises the duplicate-key Error for a name held already.
    void add(const std::string& name, const Value& value);
    // The value, or nullptr when the name is absent.
    const Value* find(const std::string& name) const;
    void clear();

private:
    CaseBlindIndex index_;
    std::vector<Value> values_;
};

std::string strExpandTemplate(const std::string& strTemplate, const ParameterCollection& colParameters);
std::string strExpandPlaceholder(const std::string& strPlaceholder, const ParameterCollection& colParameters);
Value vntGetParameter(const std::string& strName, const ParameterCollection& colParameters);
std::string strFormatParameter(const Value& vntValue, const std::string& strFormat);
std::string strAlignLeft(const std::string& strText, int16_t intWidth);
std::string strAlignRight(const std::string& strText, int16_t intWidth);
std::string strAlignCenter(const std::string& strText, int16_t intWidth);

}  // namespace rating
