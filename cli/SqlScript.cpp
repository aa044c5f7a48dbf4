// SqlScript: statement splitting for the built-in SQL scripts.
#include "SqlScript.h"

#include <cctype>

namespace rating::cli {
namespace {

std::string trimmed(const std::string& s) {
    // The text is kept as the half-open range from b to e. For blank text the two meet and the
    // result is empty, which flush uses to skip a statement.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The words of a statement's start, upper-cased, up to max words.
std::vector<std::string> leadingWords(const std::string& s, size_t max) {
    std::vector<std::string> words;
    size_t i = 0;
    while (words.size() < max && i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        // A word ends at a blank or at "(", so "items(id" yields "items". A parenthesis where a
        // word should start gives an empty word and ends the search.
        size_t b = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '(') ++i;
        if (i == b) break;
        words.push_back(s.substr(b, i - b));
    }
    // The words keep the case of the script. createdTables applies upper() when it compares
    // keywords, so a table name comes back as it was written.
    return words;
}

}  // namespace

std::vector<SqlStatement> splitSqlScriptLines(std::string_view script) {
    std::vector<SqlStatement> statements;
    std::string current;
    size_t start = std::string_view::npos;  // where the statement's first character stands
    size_t counted = 0;                     // the script before this is counted in line
    int line = 1;
    auto flush = [&] {
        std::string s = trimmed(current);
        if (!s.empty()) {
            // Newlines are counted up to the statement's start and on from where the last count
            // stopped, so the script is counted through at most once. Text that is not empty after
            // trimming implies that start was set, since comments add nothing but spaces.
            for (; counted < start; ++counted) line += script[counted] == '\n';
            statements.push_back({std::move(s), line});
        }
        current.clear();
        start = std::string_view::npos;
    };
    size_t i = 0;
    const size_t n = script.size();
    while (i < n) {
        const char c = script[i];
        // Comments and blanks do not start a statement.
        const bool comment = (c == '-' && i + 1 < n && script[i + 1] == '-') ||
                             (c == '/' && i + 1 < n && script[i + 1] == '*');
        // Leading blanks, comments and stray semicolons are passed over, so a statement below a
        // comment gets the line of its own first character.
        if (start == std::string_view::npos && !comment && c != ';' &&
            !std::isspace(static_cast<unsigned char>(c)))
            start = i;
        if (c == '\'' || c == '"') {
            // Quoted text or name; a doubled quote stands for itself.
            size_t j = i + 1;
            while (j < n) {
                if (script[j] == c) {
                    if (j + 1 < n && script[j + 1] == c) {
                        // A doubled quote is skipped as a pair, so 'it''s; here' stays one text
                        // and its semicolon does not split the statement.
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing quote, the rest of the script belongs to this text.
            const size_t end = j < n ? j + 1 : n;
            current.append(script.substr(i, end - i));
            i = end;
        } else if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            while (i < n && script[i] != '\n') ++i;
            current.push_back(' ');
        } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
            const size_t end = script.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
            current.push_back(' ');
        } else if (c == '$') {
            // Dollar quoting: $$...$$ or $tag$...$tag$.
            size_t j = i + 1;
            while (j < n && (std::isalnum(static_cast<unsigned char>(script[j])) || script[j] == '_')) ++j;
            // A second "$" must follow the tag's letters, digits or underscores. A parameter such
            // as "$1" followed by a blank is copied as plain text.
            if (j < n && script[j] == '$') {
                const std::string_view tag = script.substr(i, j - i + 1);
                // The tag includes both dollar signs, so $f$ is closed by $f$ and not by a $$
                // inside it. The search starts behind the opening tag, which would otherwise match
                // itself.
                const size_t close = script.find(tag, j + 1);
                const size_t end = close == std::string_view::npos ? n : close + tag.size();
                current.append(script.substr(i, end - i));
                i = end;
            } else {
                current.push_back(c);
                ++i;
            }
        } else if (c == ';') {
            flush();
            ++i;
        } else {
            current.push_back(c);
            ++i;
        }
    }
    // The last statement may come without a semicolon. After a final semicolon nothing but blanks
    // is left, and flush adds nothing.
    flush();
    return statements;
}

std::vector<std::string> splitSqlScript(std::string_view script) {
    std::vector<std::string> texts;
    for (auto& s : splitSqlScriptLines(script)) texts.push_back(std::move(s.text));
    return texts;
}

std::vector<std::string> createdTables(const std::vector<std::string>& statements) {
    std::vector<std::string> tables;
    for (const auto& s : statements) {
        const auto w = leadingWords(s, 6);
        // Three words are enough for "CREATE TABLE t (", because the parenthesis ends the list
        // after "t".
        if (w.size() < 3 || upper(w[0]) != "CREATE" || upper(w[1]) != "TABLE") continue;
        size_t at = 2;
        // With IF NOT EXISTS the name is the sixth word, at index 5, which is why six words were
        // asked for.
        if (w.size() >= 6 && upper(w[2]) == "IF" && upper(w[3]) == "NOT" && upper(w[4]) == "EXISTS") at = 5;
        std::string name = w[at];
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        tables.push_back(name);
    }
    return tables;
}

}  // namespace rating::cli
