// Format: the spreadsheet-style pattern formatter behind formatValue. A pattern
// is split into sections, each section into tokens; numbers are laid out from
// exact decimal digits (FormatDecimal), dates from their day serial.
#include "core/Format.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/FormatDecimal.h"
#include "core/ThreadState.h"

namespace rating {
namespace {

using detail::Decimal;

// Raised inside the formatter for a pattern (or value) it cannot format;
// formatValue turns it into "".
struct Rejected {};
// Never returns, so code after a failed check can rely on what was checked. The exception ends in
// cachedPattern while a pattern is parsed and in formatValue while a value is rendered.
[[noreturn]] void reject() { throw Rejected{}; }

// tokenize gives each code a first kind, which the analyse functions may change: Month can become
// Minute, a Point with its zeros becomes SubSecond, and each Comma of a number section ends as a
// Literal.
enum class Kind {
    Literal,
    Digit,      // 0 # ?  (ch)
    Point,      // .
    Comma,      // ,  (resolved into grouping, scaling or a literal)
    Percent,    // %
    Exponent,   // E+ E- e+ e-  (text)
    Text,       // @
    General,    // General
    Day,        // d dd ddd dddd
    Month,      // m mm mmm mmmm mmmmm
    Year,       // y (day of year) yy yyyy
    Hour,       // h hh
    Minute,     // n nn, and m mm next to an hour or a second
    Second,     // s ss
    SubSecond,  // .0 .00 .000 after a second
    Weekday,    // w
    Week,       // ww
    Quarter,    // q
    AmPm,       // AM/PM am/pm A/P a/p  (text as written)
    Elapsed,    // [h] [mm] [ss]  (ch, count)
};

// For a Literal, text is exactly what gets printed. An emptied text therefore keeps the token in
// its place while showing nothing.
struct Token {
    Kind kind;
    std::string text;    // literal text, exponent code, AM/PM spelling
    char ch = 0;         // digit placeholder or elapsed unit
    int count = 0;       // run length of a date code
    // Read only by the fraction check in analyseNumber, which must tell a bare "/" from a quoted
    // or escaped one.
    bool plain = false;  // a literal written without quotes or backslash
};

enum class Op { Equal, Less, Greater, LessEqual, GreaterEqual, NotEqual };

// A test such as [>=100] written at the head of a section. formatNumber applies it to the signed
// value before any rounding or scaling.
struct Condition {
    Op op;
    double value;
    bool holds(double v) const {
        switch (op) {
            case Op::Equal:
                return v == value;
            case Op::Less:
                return v < value;
            case Op::Greater:
                return v > value;
            case Op::LessEqual:
                return v <= value;
            case Op::GreaterEqual:
                return v >= value;
            case Op::NotEqual:
                return v != value;
        }
        return false;
    }
};

// Set by parseSection; formatNumber switches on it to pick the renderer.
enum class SectionKind { Empty, Literal, Number, General, Date, Text };

// One parsed section. The layout fields are filled by analyseNumber or analyseDate and only read
// afterwards, so a cached section can be rendered many times.
struct Section {
    std::vector<Token> tokens;
    std::optional<Condition> condition;
    SectionKind kind = SectionKind::Empty;
    // Number layout.
    bool grouping = false;
    // Each one divides the shown number by 1,000.
    int scaleCommas = 0;
    // Each one multiplies the shown number by 100.
    int percents = 0;
    // Date layout.
    bool twelveHour = false;
    // The longest run of fraction zeros in the section. It sets the precision to which the whole
    // time is rounded, even where a shorter run is also shown.
    int subSecondDigits = 0;
};

// Holds one to four sections. splitSections returns at least one string, so sections[0] and
// sections.back() exist without a check.
struct Pattern {
    std::vector<Section> sections;
};

// One such token makes the whole section a date section. analyseDate also uses this test to skip
// literals when it looks for the neighbours of an m.
bool isDateKind(Kind k) {
    switch (k) {
        case Kind::Day:
        case Kind::Month:
        case Kind::Year:
        case Kind::Hour:
        case Kind::Minute:
        case Kind::Second:
        case Kind::SubSecond:
        case Kind::Weekday:
        case Kind::Week:
        case Kind::Quarter:
        case Kind::AmPm:
        case Kind::Elapsed:
            return true;
        default:
            return false;
    }
}

// Folds ASCII only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size check comes first in the loop, so a word running past the end of s is a mismatch, not a
// read outside the string.
bool startsWithNoCase(const std::string& s, size_t at, const char* word) {
    for (size_t k = 0; word[k]; ++k)
        if (at + k >= s.size() || lower(s[at + k]) != lower(word[k])) return false;
    return true;
}

// Length in bytes of the UTF-8 character starting at s[i]: 1 for a byte that
// does not start a complete sequence, so that no code byte is ever swallowed.
size_t charLength(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
    // For example 0xC3 >> 5 is 6, so it starts a two-byte character.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// ---------------------------------------------------------------- parsing

// Splits at ";" outside quotes, escapes and brackets.
std::vector<std::string> splitSections(const std::string& pattern) {
    // Quotes, escapes and brackets are copied with their marks, because tokenize reads them again.
    // So 0;"a;b" splits into 0 and "a;b", and the quoted semicolon stays text.
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '"') {
            const size_t close = pattern.find('"', i + 1);
            if (close == std::string::npos) reject();
            current += pattern.substr(i, close - i + 1);
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            // An escape needs a character after it. Rejecting a trailing one here lets tokenize
            // step over the pair without repeating the check.
            if (i + 1 >= pattern.size()) reject();
            // The escaped character is taken whole, so an escaped semicolon does not split and a
            // multi-byte character is not cut.
            const size_t n = charLength(pattern, i + 1);
            current += pattern.substr(i, 1 + n);
            i += n;
        } else if (c == '[') {
            const size_t close = pattern.find(']', i + 1);
            if (close == std::string::npos) reject();
            current += pattern.substr(i, close - i + 1);
            i = close;
        } else if (c == ';') {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last section has no semicolon after it and is added even when empty: "0;" gives two
    // sections, the second of which shows nothing.
    out.push_back(current);
    if (out.size() > 4) reject();
    return out;
}

// Accepts an optional sign and digits with at most one point, and must use up the whole text. "5."
// and ".5" pass; ".", "1e3" and "1 " fail. On failure out is left untouched.
bool parseConditionNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0 || i != text.size()) return false;
    out = std::strtod(text.c_str(), nullptr);
    return true;
}

bool isColourName(const std::string& name) {
    static const char* const names[] = {"black",   "blue", "cyan",  "green",
                                        "magenta", "red",  "white", "yellow"};
    std::string folded;
    for (char c : name) folded += lower(c);
    for (const char* n : names)
        if (folded == n) return true;
    // Accepts color1 to color56. The length limit of one or two digits also keeps the number small
    // while it is built up.
    if (folded.rfind("color", 0) == 0 && folded.size() > 5 && folded.size() <= 7) {
        int number = 0;
        for (size_t i = 5; i < folded.size(); ++i) {
            if (folded[i] < '0' || folded[i] > '9') return false;
            number = number * 10 + (folded[i] - '0');
        }
        return number >= 1 && number <= 56;
    }
    return false;
}

// One "[...]" code (content without brackets) into the section.
void parseBracket(const std::string& content, Section& section) {
    if (content.empty()) reject();
    const char first = content[0];
    if (first == '<' || first == '>' || first == '=') {
        // A section holds one condition, so a second one rejects the pattern.
        if (section.condition) reject();
        Op op;
        size_t n = 1;
        // Two-character operators are tried first; otherwise "<=5" would be taken as "<" with the
        // number "=5", which does not parse. n is where the number starts.
        if (content.compare(0, 2, "<=") == 0)
            op = Op::LessEqual, n = 2;
        else if (content.compare(0, 2, ">=") == 0)
            op = Op::GreaterEqual, n = 2;
        else if (content.compare(0, 2, "<>") == 0)
            op = Op::NotEqual, n = 2;
        else if (first == '<')
            op = Op::Less;
        else if (first == '>')
            op = Op::Greater;
        else
            op = Op::Equal;
        double value;
        if (!parseConditionNumber(content.substr(n), value)) reject();
        section.condition = Condition{op, value};
        return;
    }
    if (first == '$') {
        // Currency and locale code: the symbol before any "-locale" part is shown.
        const size_t dash = content.find('-', 1);
        // The text starts after the "$", so its length is dash - 1: "$USD-409" has its dash at 4
        // and yields the three characters USD. "$-409" yields an empty symbol and adds no token.
        const std::string symbol =
            content.substr(1, dash == std::string::npos ? std::string::npos : dash - 1);
        if (!symbol.empty()) section.tokens.push_back({Kind::Literal, symbol});
        return;
    }
    const char unit = lower(first);
    // Every letter must repeat the unit, so [hh] is an elapsed code with count 2, while [magenta]
    // also begins with m but falls through to the colour names.
    if (unit == 'h' || unit == 'm' || unit == 's') {
        bool same = true;
        for (char c : content) same = same && lower(c) == unit;
        if (same) {
            Token t{Kind::Elapsed, ""};
            t.ch = unit;
            t.count = static_cast<int>(content.size());
            section.tokens.push_back(t);
            return;
        }
    }
    if (isColourName(content)) return;  // colours do not change the text
    // Any other bracket content makes the whole pattern unusable; it is not shown as text.
    reject();
}

void addLiteral(Section& section, std::string text, bool plain) {
    Token t{Kind::Literal, std::move(text)};
    t.plain = plain;
    section.tokens.push_back(std::move(t));
}

// Turns one section into tokens from left to right. Order matters among the branches: quotes,
// escapes and brackets come first so their content is never read as codes, and whatever matches
// nothing becomes a plain literal, including the digits 1 to 9.
Section tokenize(const std::string& s) {
    Section section;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const char lc = lower(c);
        if (c == '"') {
            const size_t close = s.find('"', i + 1);
            if (close == std::string::npos) reject();
            addLiteral(section, s.substr(i + 1, close - i - 1), false);
            i = close + 1;
        } else if (c == '\\') {
            // splitSections has already rejected a trailing backslash, so a character follows
            // here.
            const size_t n = charLength(s, i + 1);
            addLiteral(section, s.substr(i + 1, n), false);
            i += 1 + n;
        } else if (c == '_') {
            // Space as wide as the next character: one blank here.
            addLiteral(section, " ", false);
            i += 1 + charLength(s, i + 1);
        } else if (c == '*') {
            // Repeat-to-fill: there is no cell width to fill, so nothing is shown.
            i += 1 + charLength(s, i + 1);
        } else if (c == '[') {
            const size_t close = s.find(']', i + 1);
            if (close == std::string::npos) reject();
            parseBracket(s.substr(i + 1, close - i - 1), section);
            i = close + 1;
        } else if (c == '0' || c == '#' || c == '?') {
            Token t{Kind::Digit, ""};
            t.ch = c;
            section.tokens.push_back(t);
            ++i;
        } else if (c == '.') {
            section.tokens.push_back({Kind::Point, "."});
            ++i;
        } else if (c == ',') {
            section.tokens.push_back({Kind::Comma, ","});
            ++i;
        } else if (c == '%') {
            section.tokens.push_back({Kind::Percent, "%"});
            // unused
            ++i;
        } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
            section.tokens.push_back({Kind::Exponent, s.substr(i, 2)});
            i += 2;
        } else if (c == '@') {
            section.tokens.push_back({Kind::Text, "@"});
            ++i;
        } else if (startsWithNoCase(s, i, "general")) {
            // Kept as written, so the letter case of the pattern survives in the token.
            section.tokens.push_back({Kind::General, s.substr(i, 7)});
            i += 7;
        } else if (lc == 'a' && (startsWithNoCase(s, i, "am/pm") || startsWithNoCase(s, i, "a/p"))) {
            const size_t n = startsWithNoCase(s, i, "am/pm") ? 5 : 3;
            section.tokens.push_back({Kind::AmPm, s.substr(i, n)});
            i += n;
        } else if (lc == 'd' || lc == 'm' || lc == 'y' || lc == 'h' || lc == 's' || lc == 'n' || lc == 'w' ||
                   lc == 'q') {
            // A run of the same letter in either case is one code, so "Dd" counts as dd.
            size_t n = 1;
            while (i + n < s.size() && lower(s[i + n]) == lc) ++n;
            // The kind is a placeholder: each letter that reaches this branch has a case below
            // that replaces it.
            Token t{Kind::Literal, ""};
            t.count = static_cast<int>(n);
            switch (lc) {
                case 'd':
                    t.kind = Kind::Day;
                    break;
                case 'm':
                    t.kind = Kind::Month;
                    break;
                case 'y':
                    t.kind = Kind::Year;
                    break;
                case 'h':
                    t.kind = Kind::Hour;
                    break;
                case 's':
                    t.kind = Kind::Second;
                    break;
                case 'n':
                    t.kind = Kind::Minute;
                    break;
                case 'w':
                    // A single w is the day of the week and ww the week of the year, two different
                    // values, not two widths of one.
                    t.kind = n == 1 ? Kind::Weekday : Kind::Week;
                    break;
                case 'q':
                    t.kind = Kind::Quarter;
                    break;
            }
            // These codes have no form longer than two letters. Longer runs of d, m and y are
            // accepted and given a form in renderDate.
            if ((lc == 'h' || lc == 's' || lc == 'n' || lc == 'w') && n > 2) reject();
            if (lc == 'q' && n > 1) reject();
            section.tokens.push_back(t);
            i += n;
        } else {
            // A multi-byte character becomes one token, so its bytes stay together.
            const size_t n = charLength(s, i);
            addLiteral(section, s.substr(i, n), true);
            i += n;
        }
    }
    return section;
}

// Date sections: resolves m/mm into minutes, fractions of a second, and makes
// the number signs of the section plain literals.
void analyseDate(Section& section) {
    // Works in two passes. The first turns number signs into literals or second fractions and
    // rejects number placeholders; the second decides which m codes mean minutes by looking at the
    // nearest date tokens on either side.
    auto& tokens = section.tokens;
    // Stays set for the rest of the section once a seconds code has been seen, so other tokens may
    // stand between the seconds and the fraction.
    bool afterSecond = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        Token& t = tokens[i];
        if (t.kind == Kind::Second || (t.kind == Kind::Elapsed && t.ch == 's')) afterSecond = true;
        if (t.kind == Kind::Point && afterSecond && i + 1 < tokens.size() &&
            tokens[i + 1].kind == Kind::Digit && tokens[i + 1].ch == '0') {
            // Counts the zeros after the point. In "ss.00" n is 2, and the point and both zeros
            // collapse into one SubSecond token with count 2.
            size_t n = 0;
            while (i + 1 + n < tokens.size() && tokens[i + 1 + n].kind == Kind::Digit &&
                   tokens[i + 1 + n].ch == '0')
                ++n;
            // The finest fraction is a thousandth of a second.
            if (n > 3) reject();
            Token sub{Kind::SubSecond, ""};
            sub.count = static_cast<int>(n);
            // Only tokens after i are erased, so index i still names the point, which is then
            // overwritten by the new token.
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i + 1),
                         tokens.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
            tokens[i] = sub;
            if (sub.count > section.subSecondDigits) section.subSecondDigits = sub.count;
            continue;
        }
        switch (t.kind) {
            case Kind::Point:
            case Kind::Comma:
            case Kind::Percent:
                t.text = t.kind == Kind::Point ? "." : t.kind == Kind::Comma ? "," : "%";
                t.kind = Kind::Literal;
                break;
            case Kind::Digit:
            case Kind::Exponent:
            case Kind::Text:
            case Kind::General:
                // Digits that were not absorbed as a second fraction have no meaning beside date
                // codes, so a pattern such as "yyyy0" is rejected.
                reject();
            case Kind::AmPm:
                // Recorded on the section because it changes every hour in it, including one
                // written before the AM/PM code.
                section.twelveHour = true;
                break;
            default:
                break;
        }
    }
    // m and mm are minutes right after an hour or right before a second.
    for (size_t i = 0; i < tokens.size(); ++i) {
        // mmm and longer are month names and never minutes.
        if (tokens[i].kind != Kind::Month || tokens[i].count > 2) continue;
        bool minute = false;
        // Walks back over literals to the nearest date token and lets that one decide. In "hh:mm"
        // the colon is skipped and the hour makes mm minutes; in "dd/mm" the day leaves it a
        // month.
        for (size_t j = i; j-- > 0;) {
            if (!isDateKind(tokens[j].kind)) continue;
            minute = tokens[j].kind == Kind::Hour || (tokens[j].kind == Kind::Elapsed && tokens[j].ch == 'h');
            break;
        }
        // Looks ahead only if the token before did not settle it. This makes mm minutes in
        // "mm:ss", where nothing stands before it.
        for (size_t j = i + 1; !minute && j < tokens.size(); ++j) {
            if (!isDateKind(tokens[j].kind)) continue;
            minute =
                tokens[j].kind == Kind::Second || (tokens[j].kind == Kind::Elapsed && tokens[j].ch == 's');
            break;
        }
        if (minute) tokens[i].kind = Kind::Minute;
    }
}

// Number sections: checks the layout and resolves commas into grouping,
// scaling by 1,000 or literal commas.
void analyseNumber(Section& section) {
    // In both positions the value tokens.size() means not found. Tokens are never removed here, so
    // the positions hold for the whole function.
    auto& tokens = section.tokens;
    size_t exponentAt = tokens.size();
    size_t pointAt = tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Kind::Exponent) {
            if (exponentAt != tokens.size()) reject();
            // A digit placeholder must follow the exponent code at once, and the check below needs
            // one somewhere before it. "0E+0" passes, "E+0" and "0E+" do not.
            if (i + 1 >= tokens.size() || tokens[i + 1].kind != Kind::Digit) reject();
            bool mantissaDigit = false;
            for (size_t j = 0; j < i; ++j) mantissaDigit = mantissaDigit || tokens[j].kind == Kind::Digit;
            if (!mantissaDigit) reject();
            exponentAt = i;
        } else if (t.kind == Kind::Point) {
            // One point at most, and it must come before the exponent.
            if (pointAt != tokens.size() || exponentAt != tokens.size()) reject();
            pointAt = i;
        } else if (t.kind == Kind::Percent) {
            ++section.percents;
        } else if (t.kind == Kind::Literal && t.plain && t.text == "/") {
            // A fraction such as "# ?/?" or "0/16" is not supported.
            auto digitLike = [&](size_t k) {
                return tokens[k].kind == Kind::Digit ||
                       (tokens[k].kind == Kind::Literal && tokens[k].plain && tokens[k].text.size() == 1 &&
                        tokens[k].text[0] >= '1' && tokens[k].text[0] <= '9');
            };
            // Only an unquoted slash directly between two digit-like tokens is rejected. An
            // escaped or quoted slash is not plain, so it stays an ordinary literal.
            if (i > 0 && i + 1 < tokens.size() && digitLike(i - 1) && digitLike(i + 1)) reject();
        }
    }
    const size_t mantissaEnd = exponentAt;
    // Commas are resolved against the layout as written, not as partly resolved.
    std::vector<Kind> kinds;
    // The loop below turns commas into literals as it goes. In "0,," the second comma must still
    // see the first as a comma to find the digit before the run, hence this copy.
    for (const Token& t : tokens) kinds.push_back(t.kind);
    auto isDigitAt = [&](size_t k) { return k < mantissaEnd && kinds[k] == Kind::Digit; };
    for (size_t i = 0; i < mantissaEnd; ++i) {
        if (tokens[i].kind != Kind::Comma) continue;
        bool digitBefore = false, digitAfterInInteger = false;
        for (size_t j = 0; j < i; ++j) digitBefore = digitBefore || isDigitAt(j);
        for (size_t j = i + 1; j < std::min(pointAt, mantissaEnd); ++j)
            digitAfterInInteger = digitAfterInInteger || isDigitAt(j);
        // Widens to the whole run of adjacent commas, so every comma in a run is judged by what
        // stands before and after the run.
        size_t prev = i, next = i + 1;
        while (prev > 0 && kinds[prev - 1] == Kind::Comma) --prev;
        while (next < mantissaEnd && kinds[next] == Kind::Comma) ++next;
        const bool afterPlaceholder =
            prev > 0 && (kinds[prev - 1] == Kind::Digit || kinds[prev - 1] == Kind::Point);
        const bool beforePlaceholder = next < mantissaEnd && kinds[next] == Kind::Digit;
        Token& t = tokens[i];
        // Digits on both sides within the integer part: "#,##0" turns grouping on. The comma
        // itself prints nothing, since layInteger inserts the separators where the number needs
        // them.
        if (i < pointAt && digitBefore && digitAfterInInteger) {
            section.grouping = true;
            // The token is emptied, not erased, so kinds, pointAt and exponentAt keep matching the
            // token positions.
            t.kind = Kind::Literal, t.text.clear();
        } else if (afterPlaceholder && !beforePlaceholder) {
            // A run that follows a digit or the point, with no digit after it, scales. "0.0,,"
            // counts two, so 1234567 becomes 1.234567 and shows as 1.2; the comma in "0,.0" scales
            // too.
            ++section.scaleCommas;
            t.kind = Kind::Literal, t.text.clear();
        } else if (!digitBefore) {
            // With no digit before it the comma keeps its text and is shown as written, as in
            // ",0".
            t.kind = Kind::Literal;
        } else {
            t.kind = Kind::Literal, t.text.clear();  // between fraction digits: no effect
        }
    }
    // Commas after the exponent code neither group nor scale and are printed as they stand.
    for (size_t i = mantissaEnd; i < tokens.size(); ++i)
        if (tokens[i].kind == Kind::Comma) tokens[i].kind = Kind::Literal;
}

// Picks the kind of a section from the tokens it contains. Date codes win over everything else,
// and analyseDate then rejects what cannot stand beside them; @ and General do not mix with digit
// placeholders.
Section parseSection(const std::string& text) {
    Section section = tokenize(text);
    bool digits = false, dates = false, textCode = false, general = false;
    for (const Token& t : section.tokens) {
        // An exponent code counts as a digit here, so a section with only "E+" reaches
        // analyseNumber and is rejected there.
        digits = digits || t.kind == Kind::Digit || t.kind == Kind::Exponent;
        dates = dates || isDateKind(t.kind);
        textCode = textCode || t.kind == Kind::Text;
        general = general || t.kind == Kind::General;
    }
    if (dates) {
        section.kind = SectionKind::Date;
        analyseDate(section);
    } else if (textCode) {
        if (digits || general) reject();
        section.kind = SectionKind::Text;
    } else if (general) {
        if (digits) reject();
        section.kind = SectionKind::General;
    } else if (digits) {
        section.kind = SectionKind::Number;
        analyseNumber(section);
    } else {
        // Empty means no tokens at all, as with nothing written or only a colour. A pair of quotes
        // with nothing inside still adds a token and gives Literal.
        section.kind = section.tokens.empty() ? SectionKind::Empty : SectionKind::Literal;
    }
    // Number and Date sections are left out because their own analysis has settled these signs,
    // and renderNumber still needs its Point and Percent tokens.
    if (section.kind != SectionKind::Number && section.kind != SectionKind::Date) {
        // Signs of number layout mean nothing here: shown as written.
        for (Token& t : section.tokens)
            if (t.kind == Kind::Point || t.kind == Kind::Comma || t.kind == Kind::Percent)
                t.kind = Kind::Literal;
    }
    return section;
}

Pattern parsePattern(const std::string& text) {
    Pattern pattern;
    for (const std::string& s : splitSections(text)) pattern.sections.push_back(parseSection(s));
    // formatNumber reads conditions from the first two sections only, so one in a later section is
    // rejected, not silently ignored.
    for (size_t i = 2; i < pattern.sections.size(); ++i)
        if (pattern.sections[i].condition) reject();
    return pattern;
}

// ---------------------------------------------------------------- numbers

// Lays out digits into the placeholders (left to right) of an integer part:
// digits beyond the placeholders go before the first one. One output string
// per placeholder.
std::vector<std::string> layInteger(const std::vector<char>& placeholders, const std::string& digits,
                                    bool grouping) {
    // With four placeholders, grouping and the digits 1234567, the three surplus digits join the
    // first placeholder: the result is "1,234,", "5", "6", "7". Literals between placeholders
    // therefore keep their place counted from the units.
    const size_t k = placeholders.size();
    const size_t n = digits.size();
    const size_t positions = std::max(k, n);
    // Character at each position counted from the right (0 = units).
    std::vector<char> at(positions, 0);
    for (size_t j = 0; j < positions; ++j) {
        if (j < n) {
            at[j] = digits[n - 1 - j];
        } else {
            const char ph = placeholders[k - 1 - j];
            // Positions the number does not reach: 0 gives a zero, ? a blank and # nothing, marked
            // by the zero character.
            at[j] = ph == '0' ? '0' : ph == '?' ? ' ' : 0;
        }
    }
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto render = [&](size_t j) {
        std::string s;
        if (at[j]) s += at[j];
        // A separator goes after a digit whose distance from the units is a multiple of three, and
        // only if a digit follows. Blanks from ? get none, while "0,000" shows 5 as 0,005.
        if (grouping && j > 0 && j % 3 == 0 && isDigit(at[j]) && isDigit(at[j - 1])) s += ',';
        return s;
    };
    std::vector<std::string> out(k);
    for (size_t p = 0; p < k; ++p) out[p] = render(k - 1 - p);
    // Without placeholders there is no string to hold the digits, so none come back; renderNumber
    // then writes the integer part itself before the point.
    if (k > 0) {
        std::string extra;
        for (size_t j = positions; j-- > k;) extra += render(j);
        out[0] = extra + out[0];
    }
    return out;
}

// Covers from up to but not including to, and stops at the end of the tokens.
std::vector<char> placeholdersIn(const std::vector<Token>& tokens, size_t from, size_t to) {
    std::vector<char> out;
    for (size_t i = from; i < to && i < tokens.size(); ++i)
        if (tokens[i].kind == Kind::Digit) out.push_back(tokens[i].ch);
    return out;
}

// Rounds towards minus infinity, where the built-in division rounds towards zero: -1 / 3 is 0 but
// floorDiv(-1, 3) is -1. b must not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The section laid out for a magnitude (no sign); shownNonZero tells whether the
// number as shown (after rounding) is other than zero.
std::string renderNumber(const Section& section, Decimal value, bool& shownNonZero) {
    // Works in three steps: scale and round the value, cut its digits into one string per
    // placeholder, then walk the tokens and put each string in its place among the literals.
    const auto& tokens = section.tokens;
    value.negative = false;
    // Scaling moves the decimal point and so stays exact. It comes before rounding, so the
    // rounding applies to the digits really shown: 0.12 with "0%" is first 12.
    value.shift(2 * section.percents - 3 * static_cast<int64_t>(section.scaleCommas));

    size_t exponentAt = tokens.size(), pointAt = tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == Kind::Exponent && exponentAt == tokens.size()) exponentAt = i;
        if (tokens[i].kind == Kind::Point && pointAt == tokens.size()) pointAt = i;
    }
    // The integer part ends at the point or the exponent, whichever comes first, or at the end of
    // the section.
    const size_t integerEnd = std::min(pointAt, exponentAt);
    const std::vector<char> integerPh = placeholdersIn(tokens, 0, integerEnd);
    const std::vector<char> fractionPh =
        pointAt < exponentAt ? placeholdersIn(tokens, pointAt + 1, exponentAt) : std::vector<char>{};
    const int64_t decimals = static_cast<int64_t>(fractionPh.size());

    int64_t exponent = 0;
    Decimal mantissa = value;
    if (exponentAt < tokens.size()) {
        const int64_t k = static_cast<int64_t>(integerPh.size());
        bool hash = false;
        for (char c : integerPh) hash = hash || c == '#';
        // lead is the power of ten of the first digit and k the number of integer placeholders.
        // For 12345, lead is 4: "0.0E+0" gives 4, "00E+0" gives 3, and "##0.0E+0" keeps to
        // multiples of three and gives 3, a mantissa of 12.345. Without integer placeholders the
        // mantissa starts after the point.
        auto exponentFor = [&](int64_t lead) {
            if (k == 0) return lead + 1;
            if (hash && k > 1) return floorDiv(lead, k) * k;
            return lead - (k - 1);
        };
        // Zero has no leading digit to place, so its exponent stays 0.
        if (!value.isZero()) {
            int64_t lead = value.leadingExponent();
            // Rounding can add a digit. 9.96 with "0.0E+0" first rounds to 10.0, so the second
            // round uses exponent 1 and gives 1.0E+1. Each round starts again from value, so
            // nothing is rounded twice.
            for (int attempt = 0; attempt < 2; ++attempt) {
                exponent = exponentFor(lead);
                mantissa = value;
                mantissa.shift(-exponent);
                mantissa.roundToDecimals(decimals);
                const int64_t newLead = mantissa.leadingExponent() + exponent;
                if (newLead == lead) break;
                lead = newLead;  // rounding carried into a new digit
            }
        }
    } else {
        mantissa.roundToDecimals(decimals);
    }

    // Taken after rounding: -0.001 with "0.00" shows as zero, and formatNumber then leaves out the
    // minus.
    shownNonZero = !mantissa.isZero();
    const std::string integerDigits = mantissa.integerDigits();
    const std::string fraction = mantissa.fractionDigits(decimals);
    std::vector<std::string> integerOut = layInteger(integerPh, integerDigits, section.grouping);
    // Trailing zeros of # and ? placeholders are dropped (or blanked).
    std::vector<std::string> fractionOut(fractionPh.size());
    {
        // Walks back from the end over zeros under # or ? and stops at the first 0 placeholder or
        // other digit. For 1.5 with "0.0##" the fraction 500 keeps one digit; "0.#0" always keeps
        // both.
        size_t keep = fractionPh.size();
        while (keep > 0 && fraction[keep - 1] == '0' && fractionPh[keep - 1] != '0') --keep;
        for (size_t i = 0; i < fractionPh.size(); ++i)
            fractionOut[i] = i < keep ? std::string(1, fraction[i]) : fractionPh[i] == '?' ? " " : "";
    }
    std::vector<std::string> exponentOut;
    if (exponentAt < tokens.size()) {
        const std::vector<char> exponentPh = placeholdersIn(tokens, exponentAt + 1, tokens.size());
        const int64_t magnitude = exponent < 0 ? -exponent : exponent;
        // A zero exponent is passed as no digits, so that # placeholders leave it out and 0
        // placeholders pad it.
        exponentOut = layInteger(exponentPh, magnitude == 0 ? "" : std::to_string(magnitude), false);
        if (magnitude == 0 && !exponentPh.empty()) {
            // An exponent of 0 shows at least one digit.
            bool any = false;
            for (const auto& s : exponentOut) any = any || !s.empty();
            if (!any) exponentOut.back() = "0";
        }
    }

    std::string out;
    // placeholdersIn collected each part in token order, so one running index per part matches
    // every Digit token with its own string.
    size_t integerIndex = 0, fractionIndex = 0, exponentIndex = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        switch (t.kind) {
            case Kind::Digit:
                if (i < integerEnd)
                    out += integerOut[integerIndex++];
                else if (i < exponentAt)
                    out += fractionOut[fractionIndex++];
                else
                    out += exponentOut[exponentIndex++];
                break;
            case Kind::Point:
                // With no integer placeholders the whole part goes before the point.
                if (integerPh.empty()) out += integerDigits;
                out += '.';
                break;
            case Kind::Percent:
                out += '%';
                break;
            case Kind::Exponent:
                // The letter keeps its case. A negative exponent shows its minus under either
                // code, while a plus appears only for E+ or e+.
                out += t.text[0];
                if (exponent < 0)
                    out += '-';
                else if (t.text[1] == '+')
                    out += '+';
                break;
            default:
                out += t.text;
                break;
        }
    }
    return out;
}

// ---------------------------------------------------------------- dates

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// English names whatever the locale, starting with Sunday to match the weekday numbers used as the
// index in renderDate.
const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Day serials of 0100-01-01 and of the day after 9999-12-31.
constexpr double kFirstSerial = -657434.0;
// Exclusive: a serial equal to this value is already out of range.
constexpr double kEndSerial = 2958466.0;

// Pads to a minimum width and never cuts: 7 at width 2 gives 07, 123 stays 123. The zeros go in
// front of the text, so the value must not be negative.
std::string pad(int64_t value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

std::string renderDate(const Section& section, double serial) {
    // Checked before any arithmetic, so that the rounding below works on a finite number that fits
    // into 64 bits even in thousandths of a second.
    if (!std::isfinite(serial) || serial < kFirstSerial || serial >= kEndSerial) reject();
    using namespace std::chrono;
    // The time of day is rounded to the shown precision (whole seconds by default).
    int64_t unitsPerSecond = 1;
    for (int i = 0; i < section.subSecondDigits; ++i) unitsPerSecond *= 10;
    const int64_t unitsPerDay = 86400 * unitsPerSecond;
    // Day and time are rounded together as one count, so a carry reaches the date. 1.999999 is
    // 172799.91 seconds, rounds to 172800 and becomes day 2 at 00:00:00, not 23:59:60.
    const int64_t total = static_cast<int64_t>(std::llround(serial * static_cast<double>(unitsPerDay)));
    // Floor division keeps inDay between 0 and unitsPerDay - 1 for negative serials too: a total
    // of -21600 gives day -1 and 64800 seconds into it.
    const int64_t dayNumber = floorDiv(total, unitsPerDay);
    const int64_t inDay = total - dayNumber * unitsPerDay;
    const int64_t secondsOfDay = inDay / unitsPerSecond;
    const int64_t subUnits = inDay % unitsPerSecond;
    const int hour = static_cast<int>(secondsOfDay / 3600);
    const int minute = static_cast<int>(secondsOfDay / 60 % 60);
    const int second = static_cast<int>(secondsOfDay % 60);

    // Serial 0 is 30 December 1899; the calendar fields all derive from this day.
    const sys_days day = sys_days{year{1899} / December / 30} + days{dayNumber};
    const year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const int weekday0 = static_cast<int>(weekday{day}.c_encoding());  // 0 = Sunday
    const sys_days newYear = sys_days{ymd.year() / January / 1};
    const int dayOfYear = static_cast<int>((day - newYear).count()) + 1;
    const int newYearWeekday0 = static_cast<int>(weekday{newYear}.c_encoding());

    std::string out;
    for (const Token& t : section.tokens) {
        switch (t.kind) {
            case Kind::Day:
                // Width 1 leaves the number unpadded, so d gives 5 where dd gives 05. Three
                // letters give the short name, more give the full one.
                if (t.count <= 2)
                    out += pad(d, t.count);
                else if (t.count == 3)
                    out += std::string(kDayNames[weekday0]).substr(0, 3);
                else
                    out += kDayNames[weekday0];
                break;
            case Kind::Month:
                if (t.count <= 2)
                    out += pad(m, t.count);
                else if (t.count == 3)
                    out += std::string(kMonthNames[m - 1]).substr(0, 3);
                else if (t.count == 5)
                    out += kMonthNames[m - 1][0];
                else
                    out += kMonthNames[m - 1];
                break;
            case Kind::Year:
                // A single y is the day of the year. Three or more letters all give the four-digit
                // year.
                if (t.count == 1)
                    out += std::to_string(dayOfYear);
                else if (t.count == 2)
                    out += pad(y % 100, 2);
                else
                    out += pad(y, 4);
                break;
            case Kind::Hour: {
                int h = hour;
                // Hours 0 and 12 both show as 12, and 13 shows as 1. The AM/PM token itself still
                // reads the 24-hour value.
                if (section.twelveHour) h = (hour % 12 == 0) ? 12 : hour % 12;
                out += pad(h, t.count);
                break;
            }
            case Kind::Minute:
                out += pad(minute, t.count);
                break;
            case Kind::Second:
                out += pad(second, t.count);
                break;
            case Kind::SubSecond:
                out += '.';
                // The fraction is padded to the longest run in the section and then cut to this
                // run. With "ss.0 ss.000" and a quarter second, subUnits is 250, so the first
                // shows .2 and the second .250.
                out += pad(subUnits, section.subSecondDigits).substr(0, static_cast<size_t>(t.count));
                break;
            case Kind::Weekday:
                out += std::to_string(weekday0 + 1);
                break;
            // If 1 January is a Wednesday, newYearWeekday0 is 3: 4 January gives (3 + 3) / 7 + 1 =
            // 1, and Sunday 5 January gives (4 + 3) / 7 + 1 = 2.
            case Kind::Week:
                // Weeks begin on Sunday; week 1 holds 1 January.
                out += std::to_string((dayOfYear - 1 + newYearWeekday0) / 7 + 1);
                break;
            case Kind::Quarter:
                out += std::to_string((m - 1) / 3 + 1);
                break;
            case Kind::AmPm: {
                const size_t slash = t.text.find('/');
                // The part before the slash serves the hours below 12, the part after it the rest,
                // both spelled as in the pattern.
                out += hour < 12 ? t.text.substr(0, slash) : t.text.substr(slash + 1);
                break;
            }
            case Kind::Elapsed: {
                // Counts from serial 0 and does not wrap at a day: 1.5 with "[h]:mm" gives 129600
                // seconds and shows 36:00.
                const int64_t seconds = floorDiv(total, unitsPerSecond);
                const int64_t amount = t.ch == 'h'   ? floorDiv(seconds, 3600)
                                       : t.ch == 'm' ? floorDiv(seconds, 60)
                                                     : seconds;
                std::string s = std::to_string(amount < 0 ? -amount : amount);
                if (static_cast<int>(s.size()) < t.count)
                    s.insert(0, static_cast<size_t>(t.count) - s.size(), '0');
                // The sign is added after padding, so the zeros stand between it and the digits
                // and do not count it in the width.
                out += (amount < 0 ? "-" : "") + s;
                break;
            }
            default:
                out += t.text;
                break;
        }
    }
    return out;
}

// ---------------------------------------------------------------- values

// The text section of a pattern, or nullptr when it has none.
const Section* textSection(const Pattern& p) {
    // A fourth section is for text whatever it contains. With fewer, the last one serves only if
    // it has an @ code.
    const auto& s = p.sections;
    if (s.size() == 4) return &s[3];
    if (s.back().kind == SectionKind::Text) return &s.back();
    return nullptr;
}

std::string renderText(const Section& section, const std::string& text) {
    std::string out;
    for (const Token& t : section.tokens) out += t.kind == Kind::Text ? text : t.text;
    return out;
}

// Without a text section the text comes back unchanged, so "abc" under "0.00" stays "abc".
std::string formatText(const Pattern& p, const std::string& text) {
    const Section* section = textSection(p);
    return section ? renderText(*section, text) : text;
}

// A number: its exact digits, and its value as a double for conditions and dates.
std::string formatNumber(const Pattern& p, const Decimal& number, double asDouble) {
    // count becomes the number of sections open to numbers, with the text section taken off: "0;@"
    // leaves one and a four-section pattern three.
    size_t count = p.sections.size();
    if (count == 4 || (count < 4 && p.sections.back().kind == SectionKind::Text)) --count;
    // A negative zero is treated as plain zero, so it neither selects the negative section nor
    // gets a minus.
    const bool negative = number.negative && !number.isZero();
    // The pattern is a lone text section: the number is shown in its general form with its own
    // minus.
    if (count == 0)
        return (negative ? "-" : "") + Decimal{false, number.digits, number.exponent}.generalText();

    const auto& s = p.sections;
    size_t chosen;
    // One condition in either of the first two sections replaces the choice by sign. The
    // conditions are tried in order, so the first wins where both hold.
    if (s[0].condition || (count > 1 && s[1].condition)) {
        const bool c1 = s[0].condition && s[0].condition->holds(asDouble);
        const bool c2 = count > 1 && s[1].condition && s[1].condition->holds(asDouble);
        // When no condition holds, the value goes to a section without one: the third, or else the
        // second, if both have conditions; otherwise whichever of the first two is free. A lone
        // section is used even if its condition fails.
        if (c1)
            chosen = 0;
        else if (c2)
            chosen = 1;
        else if (count == 1)
            chosen = 0;
        else if (s[0].condition && count > 1 && s[1].condition)
            chosen = count == 3 ? 2 : 1;
        else if (!s[0].condition)
            chosen = 0;
        else
            chosen = 1;
    } else if (negative && count >= 2) {
        // Two or more number sections: the second takes the negatives, shown as magnitudes.
        chosen = 1;
    } else if (number.isZero() && count == 3) {
        // Zero has a section of its own only when there are three; otherwise it uses the first.
        // The test is on the exact value, not the rounded one.
        chosen = 2;
    } else {
        chosen = 0;
    }
    const Section& section = s[chosen];
    // With more than one number section the sections word the sign themselves;
    // with one, a negative number that does not show as zero gets a minus.
    const std::string sign = negative && count == 1 ? "-" : "";
    switch (section.kind) {
        case SectionKind::Empty:
            return "";
        case SectionKind::Date:
            // The date gets the signed serial, since a negative one is simply a day before serial
            // 0, and no minus is put in front.
            return renderDate(section, asDouble);
        case SectionKind::Number: {
            bool shownNonZero = false;
            const std::string text = renderNumber(section, number, shownNonZero);
            return (shownNonZero ? sign : "") + text;
        }
        case SectionKind::General:
        case SectionKind::Text: {
            // The general text is built from the magnitude, and the minus goes before the whole
            // section, ahead of any literal that comes first.
            const std::string general = Decimal{false, number.digits, number.exponent}.generalText();
            std::string out;
            for (const Token& t : section.tokens)
                out += (t.kind == Kind::General || t.kind == Kind::Text) ? general : t.text;
            return sign + out;
        }
        case SectionKind::Literal:
            return renderText(section, "");  // no number shown, so no sign either
    }
    return "";
}

// Patterns come from a few settings, templates and currencies: each is parsed
// once per thread and kept, a rejected one as rejected. The cache is emptied
// when it holds 256 patterns, so odd input cannot make it grow without bound.
struct PatternCache {
    // An entry without a value records a rejected pattern, so a bad one is not parsed again on
    // each call.
    std::unordered_map<std::string, std::optional<Pattern>> patterns;
};

const Pattern* cachedPattern(const std::string& text) {
    // The state belongs to the calling thread, so no lock is taken.
    std::unordered_map<std::string, std::optional<Pattern>>& cache = threadState<PatternCache>().patterns;
    auto it = cache.find(text);
    if (it == cache.end()) {
        // Clearing frees every cached Pattern, so a pointer returned earlier may be used only
        // until the next call. formatValue keeps it for a single value.
        if (cache.size() >= 256) cache.clear();
        std::optional<Pattern> parsed;
        // Only Rejected is kept as a result. Another exception, such as a failed allocation,
        // passes on to formatValue and leaves no entry, so the pattern is tried again next time.
        try {
            parsed = parsePattern(text);
        } catch (const Rejected&) {
        }
        it = cache.emplace(text, std::move(parsed)).first;
    }
    // The pointer leads into the map's own element, which stays in place when the map grows.
    return it->second ? &*it->second : nullptr;
}

}  // namespace

// Finds the parsed pattern and sends the value down the text or the number path. Everything runs
// inside the try block, so a caller gets an empty string where formatting fails.
std::string formatValue(const Value& value, const std::string& pattern) {
    try {
        // No pattern means the value's own text, decided before the cache and before the type is
        // looked at.
        if (pattern.empty()) return value.toText();
        const Pattern* parsed = cachedPattern(pattern);
        if (!parsed) return "";
        const Pattern& p = *parsed;
        switch (value.type()) {
            case Value::Type::Empty:
            case Value::Type::Null:
                return "";
            case Value::Type::String:
                return formatText(p, *value.get<std::string>());
            case Value::Type::Bool:
                // Booleans are text here, so "0" shows True, and only a text section changes how
                // they look.
                return formatText(p, *value.get<bool>() ? "True" : "False");
            case Value::Type::Int16:
                return formatNumber(p, Decimal::fromInteger(*value.get<int16_t>()), *value.get<int16_t>());
            case Value::Type::Int32:
                return formatNumber(p, Decimal::fromInteger(*value.get<int32_t>()), *value.get<int32_t>());
            case Value::Type::Double: {
                const double d = *value.get<double>();
                // Infinity and NaN have no decimal digits to lay out.
                if (!std::isfinite(d)) return "";
                return formatNumber(p, Decimal::fromDouble(d), d);
            }
            case Value::Type::Money: {
                const Money m = *value.get<Money>();
                // The digits come from the Money value itself; the double serves only for
                // conditions and date codes.
                return formatNumber(p, Decimal::fromMoney(m), m.toDouble());
            }
            case Value::Type::Date: {
                const double serial = value.get<Date>()->serial();
                if (!std::isfinite(serial)) return "";
                // Dates share the number path: the serial's sign and the conditions choose the
                // section, and a number pattern such as "0" shows the serial itself.
                return formatNumber(p, Decimal::fromDouble(serial), serial);
            }
        }
    } catch (...) {
    }
    // Reached after an exception, for instance when renderDate rejects a serial outside its range.
    return "";
}

}  // namespace rating
