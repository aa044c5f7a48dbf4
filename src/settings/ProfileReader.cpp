// Profile-string reading of INI files. File rules: "[Section]" lines open a
// section; "key=value" lines inside it; section and key names match without
// regard to letter case; blanks around names and around the value are removed;
// a value wrapped in matching double or single quotes loses them and keeps the
// blanks inside; lines whose first non-blank character is ";" are comments; the
// first occurrence of a key in a section wins (a section that appears twice is
// searched in file order); a line without "=" is ignored; the text is read as
// bytes (UTF-8 files pass through unchanged); line ends "\n" or "\r\n".
#include "settings/ProfileReader.h"

#include <fstream>
#include <sstream>

#include "core/Text.h"

namespace rating {
namespace {

std::string cut(const std::string& text, std::size_t bufferSize) {
    if (bufferSize == 0) return "";
    return utf8Left(text, bufferSize - 1);
}

std::string unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::string readProfileStringFromText(const std::string& section, const std::string& key,
                                      const std::string& defaultText, std::size_t bufferSize,
                                      const std::string& contents) {
    const std::string wantedSection = toLowerAscii(trimBlanks(section));
    const std::string wantedKey = toLowerAscii(trimBlanks(key));
    bool inSection = false;
    std::istringstream lines(contents);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = trimBlanks(line);
        if (trimmed.empty() || trimmed.front() == ';') continue;
        if (trimmed.front() == '[') {
            const auto close = trimmed.find(']');
            if (close != std::string::npos)
                inSection = toLowerAscii(trimBlanks(trimmed.substr(1, close - 1))) == wantedSection;
            continue;
        }
        if (!inSection) continue;
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) continue;
        if (toLowerAscii(trimBlanks(trimmed.substr(0, equals))) != wantedKey) continue;
        return cut(unquote(trimBlanks(trimmed.substr(equals + 1))), bufferSize);
    }
    // The default text loses its trailing blanks (spaces and tabs), its leading ones stay.
    std::string fallback = defaultText;
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) fallback.pop_back();
    return cut(fallback, bufferSize);
}

std::string readProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultText, std::size_t bufferSize,
                              const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    if (file) contents << file.rdbuf();
    return readProfileStringFromText(section, key, defaultText, bufferSize, contents.str());
}

}  // namespace rating
