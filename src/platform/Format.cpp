// Placeholder until the pattern formatter lands: default conversion only.
#include "platform/Format.h"

namespace rating {

std::string formatValue(const Value& value, const std::string& pattern) {
    try {
        if (pattern.empty()) return value.toText();
    } catch (...) {
    }
    return "";
}

}  // namespace rating
