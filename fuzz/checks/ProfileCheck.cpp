// Fuzz check of the profile reader: arbitrary file contents with section, key,
// default and buffer size taken from the input. Beyond "no crash": the same
// call gives the same text; the text fits the buffer; it is either part of the
// contents or the cut default; LF and CRLF line ends read alike; and a key
// written in front of the contents reads back as written, whatever follows.
//
// Input layout: two bytes of buffer size (0..1024), then section, key, default
// and contents separated by NUL bytes (missing parts are empty).
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "core/Text.h"
#include "settings/ProfileReader.h"

namespace rating::fuzz {
namespace {

std::string without(const std::string& text, const std::string& dropped) {
    std::string out;
    for (char c : text)
        if (dropped.find(c) == std::string::npos) out.push_back(c);
    return out;
}

std::string cut(const std::string& text, size_t bufferSize) {
    return bufferSize == 0 ? std::string() : utf8Left(text, bufferSize - 1);
}

std::string toCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace

bool checkProfile(const uint8_t* data, size_t size) {
    detail::clearFailure();
    if (size < 2) return true;
    const size_t bufferSize = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % 1025;
    std::vector<std::string> parts(4);
    size_t part = 0;
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == 0 && part < 3)
            ++part;
        else
            parts[part].push_back(static_cast<char>(data[i]));
    }
    const std::string& section = parts[0];
    const std::string& key = parts[1];
    const std::string& defaultText = parts[2];
    const std::string& contents = parts[3];

    const std::string result = readProfileStringFromText(section, key, defaultText, bufferSize, contents);
    if (readProfileStringFromText(section, key, defaultText, bufferSize, contents) != result)
        return detail::fail("same input gave another value");
    if (bufferSize == 0 ? !result.empty() : utf8Length(result) > bufferSize - 1)
        return detail::fail("value longer than the buffer: " + result);

    std::string fallback = defaultText;
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) fallback.pop_back();
    if (result != cut(fallback, bufferSize) && contents.find(result) == std::string::npos)
        return detail::fail("value neither in the contents nor the default: " + result);

    if (contents.find('\r') == std::string::npos &&
        readProfileStringFromText(section, key, defaultText, bufferSize, toCrLf(contents)) != result)
        return detail::fail("CRLF line ends read differently from LF");

    // A well-formed entry in front of everything else wins: first occurrence.
    const std::string plantedSection = trimBlanks(without(section, "]\n\r"));
    const std::string plantedKey = trimBlanks(without(key, "=;[\n\r"));
    const std::string plantedValue = trimBlanks(without(defaultText, "\n\r"));
    std::string expected = plantedValue;
    if (expected.size() >= 2 && (expected.front() == '"' || expected.front() == '\'') &&
        expected.back() == expected.front())
        expected = expected.substr(1, expected.size() - 2);
    expected = cut(expected, bufferSize);
    const std::string planted =
        "[" + plantedSection + "]\n" + plantedKey + "=" + plantedValue + "\n" + contents;
    // Names match without regard to case and blanks around them.
    const std::string asked =
        readProfileStringFromText(" " + toUpperAscii(plantedSection) + "\t",
                                  "\t" + toLowerAscii(plantedKey) + " ", "default", bufferSize, planted);
    if (asked != expected)
        return detail::fail("planted entry [" + plantedSection + "] " + plantedKey + "=" + plantedValue +
                            " read back as '" + asked + "', expected '" + expected + "'");
    return true;
}

}  // namespace rating::fuzz
