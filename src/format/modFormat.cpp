// modFormat: expansion of description templates. Placeholders are found left
// to right in the text still to be scanned; each is replaced once, from the
// parameter collection, and never scanned again.
#include "format/modFormat.h"

#include "format/modUtility.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "rating/Error.h"

namespace rating {
namespace {

constexpr std::size_t kMaxPosition = 32767;

// Raises the overflow Error when the first `bytes` bytes of the text hold more
// than 32,767 characters (a 16-bit position).
void checkPosition(const std::string& text, std::size_t bytes) {
    if (bytes <= kMaxPosition) return;  // never more characters than bytes
    if (utf8Length(text.substr(0, bytes)) > kMaxPosition) raiseOverflow();
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

}  // namespace

void ParameterCollection::add(const std::string& name, const Value& value) {
    index_.add(name, static_cast<int32_t>(values_.size()) + 1);
    values_.push_back(value);
}

const Value* ParameterCollection::find(const std::string& name) const {
    const int32_t position = index_.find(name);
    return position > 0 ? &values_[static_cast<std::size_t>(position) - 1] : nullptr;
}

void ParameterCollection::clear() {
    index_.clear();
    values_.clear();
}

std::string strExpandTemplate(const std::string& strTemplate, const ParameterCollection& colParameters) {
    std::string result;
    std::string remaining = strTemplate;
    while (!remaining.empty()) {
        const std::size_t start = remaining.find("[[");
        if (start == std::string::npos) {
            result += remaining;
            break;
        }
        checkPosition(remaining, start + 1);
        const std::size_t end = remaining.find("]]", start);
        if (end == std::string::npos) {
            result += remaining;
            break;
        }
        checkPosition(remaining, end + 2);
        result += remaining.substr(0, start);
        result += strExpandPlaceholder(remaining.substr(start, end + 2 - start), colParameters);
        remaining.erase(0, end + 2);
    }
    return result;
}

std::string strExpandPlaceholder(const std::string& strPlaceholder, const ParameterCollection& colParameters) {
    const std::string body =
        strPlaceholder.size() >= 4 ? strPlaceholder.substr(2, strPlaceholder.size() - 4) : std::string();
    std::string name = body;
    bool upper = false;
    char justification = 'N';
    int16_t width = 0;
    std::string pattern;

    const std::size_t colon = body.find(':');
    if (colon != std::string::npos) {
        name = body.substr(0, colon);
        std::string formatPart = body.substr(colon + 1);
        if (!formatPart.empty() && formatPart[0] == 'U') {
            upper = true;
            formatPart.erase(0, 1);
        }
        if (!formatPart.empty() && (formatPart[0] == 'N' || formatPart[0] == 'L' || formatPart[0] == 'R' || formatPart[0] == 'C')) {
            justification = formatPart[0];
            formatPart.erase(0, 1);
        }
        std::string widthText = formatPart;
        const std::size_t patternColon = formatPart.find(':');
        if (patternColon != std::string::npos) {
            widthText = formatPart.substr(0, patternColon);
            pattern = formatPart.substr(patternColon + 1);
        }
        if (!widthText.empty()) {
            const int16_t w = intSafeInteger(Value(widthText));
            if (w == INT16_MIN) raiseOverflow();  // its absolute value has no 16-bit form
            width = static_cast<int16_t>(w < 0 ? -w : w);
        }
    }

    const Value value = vntGetParameter(name, colParameters);
    if (value.isNull()) return strPlaceholder;

    std::string text = strFormatParameter(value, pattern);
    if (width > 0) {
        if (justification == 'L') text = strAlignLeft(text, width);
        else if (justification == 'R') text = strAlignRight(text, width);
        else if (justification == 'C') text = strAlignCenter(text, width);
    }
    if (upper) text = toUpperAscii(text);
    return text;
}

Value vntGetParameter(const std::string& strName, const ParameterCollection& colParameters) {
    const Value* value = colParameters.find(strName);
    return value ? *value : Value::null();
}

std::string strFormatParameter(const Value& vntValue, const std::string& strFormat) {
    try {
        return formatValue(vntValue, strFormat);
    } catch (...) {
        return "";
    }
}

std::string strAlignLeft(const std::string& strText, int16_t intWidth) {
    if (intWidth <= 0) return "";
    const std::size_t w = static_cast<std::size_t>(intWidth);
    const std::size_t n = utf8Length(strText);
    return n >= w ? utf8Left(strText, w) : strText + blanks(w - n);
}

std::string strAlignRight(const std::string& strText, int16_t intWidth) {
    if (intWidth <= 0) return "";
    const std::size_t w = static_cast<std::size_t>(intWidth);
    const std::size_t n = utf8Length(strText);
    return n >= w ? utf8Right(strText, w) : blanks(w - n) + strText;
}

std::string strAlignCenter(const std::string& strText, int16_t intWidth) {
    if (intWidth <= 0) return "";
    const std::size_t w = static_cast<std::size_t>(intWidth);
    const std::size_t n = utf8Length(strText);
    if (n >= w) return utf8Left(strText, w);
    const std::size_t m = w - n;
    // m / 2 rounded to the nearest whole number, a half going to the even one.
    std::size_t left = m / 2;
    if (m % 2 == 1 && left % 2 == 1) ++left;
    return blanks(left) + strText + blanks(m - left);
}

}  // namespace rating
