// SettingsCheck: lists the settings as the component's profile reads give
// them and finds what in the file they never read or read otherwise than
// written (rules in SettingsCheck.h).
#include "component/SettingsCheck.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "component/modMain.h"
#include "core/FileRead.h"
#include "core/Text.h"
#include "format/modFormat.h"
#include "settings/ProfileReader.h"
#include "settings/modINI.h"

namespace rating {
namespace {

// The profile reads' buffer: values arrive cut to 511 characters.
constexpr std::size_t kBufferSize = 512;

bool sameName(const std::string& a, const std::string& b) { return toLowerAscii(a) == toLowerAscii(b); }

// Must name each section used in knownSettings. A section missing here would have its keys
// reported as not read.
std::vector<std::string> knownSections() { return {"Rating", "Rounding"}; }

// Candidates for a spelling hint, limited to one section so that the suggestion fits where the key
// stands.
std::vector<std::string> keysOf(const std::string& section) {
    std::vector<std::string> keys;
    for (const auto& k : knownSettings())
        if (sameName(k.section, section)) keys.emplace_back(k.key);
    return keys;
}

// The pointer leads into the static table of knownSettings and stays valid for the rest of the
// run; null means the section has no such key.
const KnownSetting* findKnown(const std::string& section, const std::string& key) {
    for (const auto& k : knownSettings())
        if (sameName(k.section, section) && sameName(k.key, key)) return &k;
    return nullptr;
}

std::string shownText(const std::string& text) { return quotedSettingText(text); }

// What the file's lines say, by the rules of the component's profile read:
// the problems, and the line of each known key's first occurrence.
void scanLines(const std::string& contents, SettingsCheck& check, std::map<std::string, int>& firstLine) {
    std::istringstream lines(contents);
    std::string line;
    // Counts each line, blank and comment lines included, from 1, so the numbers match an
    // editor's. The problem lambda captures it by reference and stamps the current line.
    int number = 0;
    bool inSection = false;
    std::string section;  // as written
    bool sectionKnown = false;
    const auto problem = [&](const std::string& text) { check.problems.push_back({number, text}); };
    while (std::getline(lines, line)) {
        ++number;
        // getline removes only the line feed, so a file with CRLF endings leaves a carriage return
        // on each line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = trimBlanks(line);
        // A semicolon makes a comment only as the first character after the blanks; one further
        // along stays part of the line.
        if (trimmed.empty() || trimmed.front() == ';') continue;
        if (trimmed.front() == '[') {
            // The first closing bracket ends the name and the rest of the line is ignored:
            // "[Rating] x" opens Rating.
            const auto close = trimmed.find(']');
            if (close == std::string::npos) {
                // The state is left as it was, so the following keys are still checked against the
                // section opened earlier, and the message says so. Before any section there is
                // nothing to add.
                problem(shownText(trimmed) + " has no \"]\": the line is not read" +
                        (inSection ? ", and the keys below it stay in [" + section + "]" : std::string()));
                continue;
            }
            inSection = true;
            section = trimBlanks(trimmed.substr(1, close - 1));
            // Starts afresh at each header; otherwise an unknown section after a known one would
            // pass as known.
            sectionKnown = false;
            for (const auto& s : knownSections()) sectionKnown = sectionKnown || sameName(s, section);
            if (!sectionKnown) {
                const std::string near = nearestName(section, knownSections());
                problem("[" + section + "]: " +
                        (near.empty() ? "no such section, its keys are not read"
                                      : "did you mean [" + near + "]? Its keys are not read"));
            }
            continue;
        }
        // Split at the first equals sign, so a value may contain more of them: "A=b=c" has the key
        // A.
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) {
            problem(shownText(trimmed) + " has no \"=\": the line is not read");
            continue;
        }
        const std::string key = trimBlanks(trimmed.substr(0, equals));
        if (!inSection) {
            problem(key + " comes before any section: it is not read");
            continue;
        }
        if (!sectionKnown) continue;  // reported with its section
        const KnownSetting* known = findKnown(section, key);
        if (!known) {
            // A key that exists in another section is more likely misplaced than misspelt, so that
            // is tried first: UsagePrefix under [Rounding] gives "did you mean [Rating]
            // UsagePrefix?". Only without such a match is a similar name sought in the current
            // section.
            std::string hint;
            for (const auto& k : knownSettings())
                if (sameName(k.key, key))
                    hint = "did you mean [" + std::string(k.section) + "] " + k.key + "?";
            if (hint.empty()) {
                const std::string near = nearestName(key, keysOf(section));
                hint = near.empty() ? "no such key in [" + section + "], it is not read"
                                    : "did you mean " + near + "?";
            }
            problem("[" + section + "] " + key + ": " + hint);
            continue;
        }
        // Built from the table's spelling in lower case, so keys that differ only in case count as
        // the same. checkSettings looks lines up by the same form, for example
        // "rating\nusageprefix", and the two must stay alike.
        const std::string id = toLowerAscii(known->section) + "\n" + toLowerAscii(known->key);
        // The first occurrence wins. A repeat is reported with that line's number and does not
        // replace it in the map.
        if (const auto seen = firstLine.find(id); seen != firstLine.end()) {
            problem("[" + section + "] " + key + " again: the value of line " + std::to_string(seen->second) +
                    " is the one read");
            continue;
        }
        firstLine[id] = number;
    }
}

// Control characters other than tab, line feed, form feed and carriage return mark the text as
// binary; one NUL is enough. Bytes from 0x80 up do not, so accented text passes.
bool isBinary(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and count as a control
        // character without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\f' && u != '\r') return true;
    }
    return false;
}

bool isRoundingMethod(const KnownSetting& k) { return std::string(k.section) == "Rounding"; }

// A whole-number key's value that the read takes as another number: a
// fraction (rounded, halves to even) or a rounding method that is none.
void checkNumber(const KnownSetting& k, const std::string& given, int16_t n, int line, SettingsCheck& check) {
    const std::string name = "[" + std::string(k.section) + "] " + k.key + ": ";
    double exact = n;
    try {
        exact = Value(given).toDouble();
    } catch (...) {
    }
    // Compares the written number with the one read: "2.5" is read as 2 and reported, while "2.0"
    // equals 2 and passes.
    if (exact != n)
        check.problems.push_back(
            {line, name + shownText(given) + " is not a whole number; it is read as " + std::to_string(n)});
    // Independent of the test above, so one value can give two problems: a rounding key of "2.7"
    // is read as 3, which is neither what was written nor a method.
    if (isRoundingMethod(k) && (n < 0 || n > 2))
        check.problems.push_back({line, name + std::to_string(n) +
                                            " is no rounding method (0 rounds down, 1 to the nearest, 2 "
                                            "up): it rounds as 1, to the nearest"});
}

}  // namespace

// Quotes a setting for a message, escaping as JSON strings do. Well-formed UTF-8 is copied
// unchanged and malformed bytes become U+FFFD, so the result is valid UTF-8 whatever the file
// held.
std::string quotedSettingText(const std::string& text) {
    static const char* const hex = "0123456789abcdef";
    std::string out = "\"";
    const size_t n = text.size();
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t i = 0;
    while (i < n) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (b < 0x20) {
                        out += "\\u00";
                        out += hex[b >> 4];
                        out += hex[b & 0xF];
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        // The lead byte sets the length and, for four values, a narrower second byte. E0 and F0
        // raise the lower bound to shut out overlong forms, ED lowers the upper bound to shut out
        // surrogates, and F4 does so to stay within U+10FFFF. C0, C1 and F5 upwards match no
        // branch and keep length 0.
        if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b == 0xE0)
            length = 3, low = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC)
            length = 3;
        else if (b == 0xED)
            length = 3, high = 0x9F;
        else if (b >= 0xEE && b <= 0xEF)
            length = 3;
        else if (b == 0xF0)
            length = 4, low = 0x90;
        else if (b >= 0xF1 && b <= 0xF3)
            length = 4;
        else if (b == 0xF4)
            length = 4, high = 0x8F;
        // Also taken by a continuation byte with no lead before it. Each such byte gets its own
        // replacement character.
        if (length == 0) {  // no lead byte
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // Counts the bytes accepted so far, the lead included. The loop stops at the first byte
        // out of range or at the end of the text, so a sequence cut short is never read past its
        // end.
        size_t k = 1;
        for (; k < length && i + k < n; ++k) {
            const unsigned char c = at(i + k);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
        }
        if (k == length) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // An incomplete sequence: replaced; the byte that broke it is read again.
        out += "\xEF\xBF\xBD";
        // Skips only the accepted bytes. For E2 82 41, k stops at 2: one replacement stands for E2
        // 82, and 41 is then output as "A". Since k is at least 1, the outer loop always advances.
        i += k;
    }
    return out + "\"";
}

// The one list that both the line scan and the value listing work from. Integer keys go through
// the integer read, and their defaults must be numeric text because checkSettings passes them to
// atoi. Among the texts only DateFormat is read trimmed; blanks at the ends of the others are
// kept.
const std::vector<KnownSetting>& knownSettings() {
    // The keys the component's start-up reads, in its order, with their defaults.
    static const std::vector<KnownSetting> keys = {
        {"Rating", "AllowZeroCharges", true, true, "0"},
        {"Rating", "UseChargeStatus", true, true, "0"},
        {"Rating", "DateFormat", false, true, ""},
        {"Rating", "UsagePrefix", false, false, ""},
        {"Rating", "UsageInfix", false, false, ""},
        {"Rating", "UsageSuffix", false, false, ""},
        {"Rating", "UsageDatePrefix", false, false, ""},
        {"Rating", "UsageDateSuffix", false, false, ""},
        {"Rating", "OneTimeJournalDescription", false, false, ""},
        {"Rating", "OneTimeJournalItemDescription", false, false, ""},
        {"Rating", "OneTimeWithQuantityJournalItemDescription", false, false, ""},
        {"Rating", "PeriodJournalDescription", false, false, ""},
        {"Rating", "PeriodJournalItemDescription", false, false, ""},
        {"Rating", "PeriodWithProrateJournalItemDescription", false, false, ""},
        {"Rating", "PeriodWithQuantityJournalItemDescription", false, false, ""},
        {"Rating", "PeriodWithProrateQuantityJournalItemDescription", false, false, ""},
        {"Rating", "UsageJournalDescription", false, false, ""},
        {"Rounding", "Prorating", true, true, "1"},
        {"Rounding", "Usage", true, true, "1"},
    };
    return keys;
}

// Combines three passes: the line scan, the value of each known setting, and the placeholders in
// the templates. An unreadable file returns early with the system's error text and no values.
SettingsCheck checkSettings(const std::string& rawPath) {
    SettingsCheck check;
    const std::string path = trimSpaces(rawPath);
    std::string text;
    if (!readWholeFile(path, text, check.errorCode)) {
        check.whyNot = std::strerror(check.errorCode);
        return check;
    }
    check.readable = true;
    // Only a flag for the caller; the scan and the reads go on regardless.
    check.binary = isBinary(text);

    std::map<std::string, int> firstLine;
    scanLines(text, check, firstLine);

    for (const KnownSetting& k : knownSettings()) {
        SettingValue v;
        v.section = k.section;
        v.key = k.key;
        v.isText = !k.isInteger;
        // Whether the file gives the key: the read returns its default only when it does not.
        const bool inFile = readProfileStringFromText(k.section, k.key, "\x01", kBufferSize, text) ==
                            readProfileStringFromText(k.section, k.key, "\x02", kBufferSize, text);
        const auto line = firstLine.find(toLowerAscii(k.section) + "\n" + toLowerAscii(k.key));
        // Zero stands for no line, as when the key is missing from the file.
        const int lineNumber = line == firstLine.end() ? 0 : line->second;
        // The value through the very reads the start-up makes.
        if (k.isInteger) {
            int16_t n = 0;
            const Value fallback(static_cast<int16_t>(std::atoi(k.defaultValue)));
            const bool converted = blnReadProfileInteger(path, k.section, k.key, n, fallback);
            // Shows what the read ended with, so text that did not convert is listed with the
            // number put in its place.
            v.value = std::to_string(n);
            // A key that is present but not convertible counts as not from the file, because the
            // default is what takes effect. The problem added below still gives its line.
            v.fromFile = inFile && converted;
            // The text is read a second time as a string because n no longer shows a fraction or
            // how the number was written.
            if (v.fromFile) {
                std::string given;
                blnReadProfileString(path, k.section, k.key, given);
                checkNumber(k, given, n, lineNumber, check);
            }
            if (inFile && !converted) {
                std::string given;
                blnReadProfileString(path, k.section, k.key, given);
                check.problems.push_back({lineNumber, "[" + std::string(k.section) + "] " + k.key + ": " +
                                                          shownText(given) +
                                                          " is not a whole number from -32768 to 32767; the "
                                                          "default " +
                                                          k.defaultValue + " is used"});
            }
        } else {
            std::string value;
            // The kind of read matters for what is shown: trimming a text that start-up leaves
            // untrimmed would hide blanks that end up in the output.
            if (k.trimmed)
                blnReadProfileString(path, k.section, k.key, value);
            else
                blnReadProfileStringUntrimmed(path, k.section, k.key, value);
            v.value = value;
            v.fromFile = inFile;
        }
        // A default points to no line, even when an unusable value stands in the file.
        v.line = v.fromFile ? lineNumber : 0;
        check.values.push_back(std::move(v));
    }
    // The templates are checked as the full settings read delivers them, not from the raw lines.
    // All of them belong to [Rating], hence the fixed prefix of the lookup.
    for (const TemplateFinding& f : unknownTemplateParameters(readSettingsFile(path))) {
        const auto line = firstLine.find("rating\n" + toLowerAscii(f.setting));
        check.problems.push_back({line == firstLine.end() ? 0 : line->second,
                                  "[Rating] " + std::string(f.setting) + ": " + f.message});
    }
    // The passes add their problems one after another, so they are put in file order here. Being
    // stable, the sort keeps scan, value and template problems of the same line in that order;
    // those without a line, at 0, come first.
    std::stable_sort(check.problems.begin(), check.problems.end(),
                     [](const SettingsProblem& a, const SettingsProblem& b) { return a.line < b.line; });
    return check;
}

// The settings read works on the shared component state, so this borrows it: save settings and
// path, read the other file, take the result, and put both back. Until the restore, anything that
// uses the state sees the checked file's settings.
RatingSettings readSettingsFile(const std::string& path) {
    ComponentState& state = componentState();
    // A copy, not a reference: blnReadSettings writes into this same object.
    const RatingSettings savedSettings = state.settings;
    const std::string savedPath = strINIFile();
    SetINIFile(path);
    blnReadSettings();
    RatingSettings settings = state.settings;
    state.settings = savedSettings;
    SetINIFile(savedPath);
    return settings;
}

// The order of this list matters, since a template kind takes its first names by count. Five reach
// EndDate, six add RateItemDescription, and eight add the proration and charge amounts.
std::vector<TemplateSample> templateSamples(const TemplateKind& k) {
    std::vector<TemplateSample> s = {{"Identifier", Value("ID-1")},
                                     {"ServiceType", Value("TYPE")},
                                     {"ServiceTypeDescription", Value("Service")},
                                     {"StartDate", Value(Date::fromYmd(2024, 3, 1))},
                                     {"EndDate", Value(Date::fromYmd(2024, 3, 31))},
                                     {"RateItemDescription", Value("Item")},
                                     {"ProrationAmount", Value(50.0)},
                                     {"ChargeAmount", Value("$3.00")}};
    // The count must not exceed the eight entries above, or the list would be filled up with blank
    // samples.
    s.resize(static_cast<size_t>(k.parameters));
    // Appended after the cut so that they survive it: a kind with 6 parameters and a quantity ends
    // up with 10 names.
    if (k.quantity) {
        s.push_back({"QuantityDescription", Value("units")});
        s.push_back({"Quantity", Value(int32_t{3})});
        s.push_back({"PricePerIncrement", Value("$1.00")});
        s.push_back({"Increment", Value(int32_t{1})});
    }
    return s;
}

// Ties each template setting to its member in RatingSettings and to the parameters it may use. The
// names must match the [Rating] keys in knownSettings, or a finding gets no line number. A wrong
// count makes valid placeholders look unknown or lets unknown ones pass.
const std::vector<TemplateKind>& templateKinds() {
    static const std::vector<TemplateKind> kinds = {
        {"OneTimeJournalDescription", &RatingSettings::OneTimeJournalDescription, "one-time entries", 6,
         false},
        {"OneTimeJournalItemDescription", &RatingSettings::OneTimeJournalItemDescription, "one-time items", 6,
         false},
        {"OneTimeWithQuantityJournalItemDescription",
         &RatingSettings::OneTimeWithQuantityJournalItemDescription, "one-time quantity items", 6, true},
        {"PeriodJournalDescription", &RatingSettings::PeriodJournalDescription, "periodic entries", 6, false},
        {"PeriodJournalItemDescription", &RatingSettings::PeriodJournalItemDescription, "periodic items", 8,
         false},
        {"PeriodWithProrateJournalItemDescription", &RatingSettings::PeriodWithProrateJournalItemDescription,
         "prorated periodic items", 8, false},
        {"PeriodWithQuantityJournalItemDescription",
         &RatingSettings::PeriodWithQuantityJournalItemDescription, "periodic quantity items", 8, true},
        {"PeriodWithProrateQuantityJournalItemDescription",
         &RatingSettings::PeriodWithProrateQuantityJournalItemDescription, "prorated periodic quantity items",
         8, true},
        // The entries of the usage journal are worded with the call's parameters only.
        {"UsageJournalDescription", &RatingSettings::UsageJournalDescription, "usage entries", 5, false},
    };
    return kinds;
}

// Splits each "[[...]]" at its colons. "[[A:B:C]]" gives the text with its brackets, the name A
// and the pattern C; "[[A:B]]" gives the name A and no pattern.
std::vector<Placeholder> placeholders(const std::string& text) {
    std::vector<Placeholder> found;
    size_t from = 0;
    while (true) {
        const size_t open = text.find("[[", from);
        const size_t close = open == std::string::npos ? open : text.find("]]", open);
        // Covers both ends of the search: no further opening, or an opening that is never closed.
        // Text after an unclosed "[[" yields nothing more.
        if (close == std::string::npos) break;
        Placeholder p;
        p.text = text.substr(open, close + 2 - open);
        const std::string body = text.substr(open + 2, close - open - 2);
        const size_t colon = body.find(':');
        // Without a colon the position is npos, and substr then takes the whole body as the name.
        p.name = body.substr(0, colon);
        if (colon != std::string::npos) {
            const std::string format = body.substr(colon + 1);
            // Only the second colon is a separator; later ones stay in the pattern, so "A:B:C:D"
            // has the pattern "C:D".
            if (const size_t patternColon = format.find(':'); patternColon != std::string::npos)
                p.pattern = format.substr(patternColon + 1);
        }
        found.push_back(std::move(p));
        from = close + 2;
    }
    return found;
}

// Looks each placeholder up among sample parameters of its template kind, with the lookup from the
// formatting code. An empty template has no placeholders and so no findings.
std::vector<TemplateFinding> unknownTemplateParameters(const RatingSettings& settings) {
    std::vector<TemplateFinding> found;
    for (const TemplateKind& k : templateKinds()) {
        const std::vector<TemplateSample> s = templateSamples(k);
        ParameterCollection parameters;
        for (const TemplateSample& sample : s) parameters.add(sample.name, sample.value);
        for (const Placeholder& p : placeholders(settings.*k.member)) {
            // Null is taken to mean that the name is unknown, so each sample needs a value that is
            // not null; a null one would make a valid name look wrong.
            if (!vntGetParameter(p.name, parameters).isNull()) continue;
            std::string names;
            for (const TemplateSample& sample : s)
                names += (names.empty() ? "" : ", ") + std::string(sample.name);
            found.push_back({k.setting, p.text + " names no parameter of " + k.kind + " (" + names +
                                            "): it is written as it stands"});
        }
    }
    return found;
}

}  // namespace rating
