// Text helpers: UTF-8 character counting and cutting, trimming, case folding.
#include "core/Text.h"

#include <algorithm>

namespace rating {
namespace {

// Length in bytes of the UTF-8 sequence starting at text[i]; 1 for a byte that
// does not start a well-formed sequence.
std::size_t sequenceLength(const std::string& text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        n = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        n = 4;
    if (n == 1 || i + n > text.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

}  // namespace

std::size_t utf8Length(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += sequenceLength(text, i)) ++count;
    return count;
}

namespace {

// The bytes of the first n characters.
std::size_t utf8LeftBytes(const std::string& text, std::size_t n) {
    if (text.size() <= n) return text.size();  // never more characters than bytes
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) i += sequenceLength(text, i);
    return std::min(i, text.size());
}

}  // namespace

std::string utf8Left(const std::string& text, std::size_t n) {
    return text.substr(0, utf8LeftBytes(text, n));
}

void utf8KeepLeft(std::string& text, std::size_t n) { text.resize(utf8LeftBytes(text, n)); }

std::string utf8Right(const std::string& text, std::size_t n) {
    const std::size_t length = utf8Length(text);
    if (length <= n) return text;
    std::size_t skip = length - n;
    std::size_t i = 0;
    for (std::size_t count = 0; count < skip; ++count) i += sequenceLength(text, i);
    return text.substr(i);
}

std::string trimSpaces(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string toUpperAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

std::string toLowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace rating
