// SettingsCheck: lists the settings as the component's profile reads give
// them and finds what in the file they never read (rules in SettingsCheck.h).
#include "SettingsCheck.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "FileText.h"
#include "core/Text.h"
#include "settings/ProfileReader.h"
#include "settings/modINI.h"

namespace rating::cli {
namespace {

// The profile reads' buffer: values arrive cut to 511 characters.
constexpr std::size_t kBufferSize = 512;

// Edit distance of two names, letter case ignored.
size_t distance(const std::string& a, const std::string& b) {
    // Both names are lowered first, so "usage" and "Usage" are at distance 0 and a difference in
    // case alone never counts as an edit.
    const std::string x = toLowerAscii(a), y = toLowerAscii(b);
    // A single row replaces the full table. After step i, row[j] holds the edits that turn the
    // first i characters of x into the first j of y. At the start that is j insertions, so row[j]
    // is j.
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        // The diagonal keeps the previous row's value for j - 1, which the loop overwrites before
        // it is needed. It has to be saved before row[0] becomes i.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t up = row[j];
            // The cheapest of three edits wins: drop a character of x, insert one of y, or replace
            // one, which is free when the two are equal. "Usge" against "Usage" ends at 1, for the
            // inserted "a".
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[y.size()];
}

// The nearest of the names, when near enough to be a slip of the pen; "" otherwise.
std::string nearest(const std::string& name, const std::vector<std::string>& names) {
    std::string best;
    // This starting value is not compared with anything, because an empty best takes the first
    // name whatever its distance. Later names must be strictly nearer, so on a tie the earlier
    // name stays.
    size_t bestDistance = 0;
    for (const auto& n : names) {
        const size_t d = distance(name, n);
        if (best.empty() || d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    }
    // Two edits are allowed for short names, and a quarter of the shorter name's length for long
    // ones. "PeriodJournalDescripton" has 23 characters, so 5 edits pass and its distance of 1
    // gives a hint. "Rate" is 3 edits from "Rating" with 2 allowed, so it gives none.
    const size_t allowed = std::max<size_t>(2, std::min(name.size(), best.size()) / 4);
    return !best.empty() && bestDistance <= allowed ? best : std::string();
}

bool sameName(const std::string& a, const std::string& b) { return toLowerAscii(a) == toLowerAscii(b); }

// scanLines takes a section as known by this list, while the keys come from knownSettings(). A
// section added to one must be added to the other, or its keys are reported as not read.
std::vector<std::string> knownSections() { return {"Rating", "Rounding"}; }

std::vector<std::string> keysOf(const std::string& section) {
    std::vector<std::string> keys;
    for (const auto& k : knownSettings())
        if (sameName(k.section, section)) keys.emplace_back(k.key);
    return keys;
}

// The pointer leads into the static table of knownSettings(), so it stays valid after the call. A
// null result means that the key is not known in this section, even if another section has it.
const KnownSetting* findKnown(const std::string& section, const std::string& key) {
    for (const auto& k : knownSettings())
        if (sameName(k.section, section) && sameName(k.key, key)) return &k;
    return nullptr;
}

std::string shownText(const std::string& text) {
    // The JSON form quotes the text and escapes control characters, so a message stays on one
    // line. Bytes that are not valid UTF-8 are replaced, where the default handler would throw,
    // and other non-ASCII letters are kept as they are.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What the file's lines say, by the rules of the component's profile read:
// the problems, and the line of each known key's first occurrence.
void scanLines(const std::string& contents, SettingsCheck& check, std::map<std::string, int>& firstLine) {
    std::istringstream lines(contents);
    std::string line;
    int number = 0;
    bool inSection = false;
    std::string section;  // as written
    bool sectionKnown = false;
    // The line number is captured by reference, so a problem gets the number of the line being
    // read at the moment of the call.
    const auto problem = [&](const std::string& text) { check.problems.push_back({number, text}); };
    while (std::getline(lines, line)) {
        ++number;
        // getline removes the "\n" alone, so a file with Windows line ends would otherwise leave a
        // "\r" at the end of the text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = trimBlanks(line);
        if (trimmed.empty() || trimmed.front() == ';') continue;
        if (trimmed.front() == '[') {
            const auto close = trimmed.find(']');
            if (close == std::string::npos) {
                // Neither inSection nor section is changed here, so the keys that follow are still
                // judged by the last header that was complete. The message names that section if
                // there is one.
                problem(shownText(trimmed) + " has no \"]\": the line is not read" +
                        (inSection ? ", and the keys below it stay in [" + section + "]" : std::string()));
                continue;
            }
            inSection = true;
            // The name is what stands between "[" and the first "]", without blanks around it: "[
            // Rating ]" gives "Rating". Text after the bracket is ignored.
            section = trimBlanks(trimmed.substr(1, close - 1));
            sectionKnown = false;
            for (const auto& s : knownSections()) sectionKnown = sectionKnown || sameName(s, section);
            if (!sectionKnown) {
                const std::string near = nearest(section, knownSections());
                problem("[" + section + "]: " +
                        (near.empty() ? "no such section, its keys are not read"
                                      : "did you mean [" + near + "]? Its keys are not read"));
            }
            continue;
        }
        // The first "=" ends the key, so a value may hold further ones. A semicolon starts a
        // comment here only as the first character of the trimmed line.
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
            std::string hint;
            // A key that belongs to another section is looked for before a similar spelling is
            // tried. "Usage" under [Rating] therefore gives "did you mean [Rounding] Usage?" and
            // not the nearest key of [Rating].
            for (const auto& k : knownSettings())
                if (sameName(k.key, key))
                    hint = "did you mean [" + std::string(k.section) + "] " + k.key + "?";
            if (hint.empty()) {
                const std::string near = nearest(key, keysOf(section));
                hint = near.empty() ? "no such key in [" + section + "], it is not read"
                                    : "did you mean " + near + "?";
            }
            problem("[" + section + "] " + key + ": " + hint);
            continue;
        }
        // The identity is built from the table's names in lower case, not from the file's
        // spelling, so "usage" and "USAGE" meet in one entry. checkSettings builds the same string
        // to find the line, so the two forms must change together.
        const std::string id = toLowerAscii(known->section) + "\n" + toLowerAscii(known->key);
        if (const auto seen = firstLine.find(id); seen != firstLine.end()) {
            problem("[" + section + "] " + key + " again: the value of line " + std::to_string(seen->second) +
                    " is the one read");
            continue;
        }
        // Reached for the first occurrence only, since a repeat has already left through the
        // branch above. Later lines must not overwrite the number, because the first value is the
        // one read.
        firstLine[id] = number;
    }
}

}  // namespace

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
    // The table is built once and lives until the program ends, which findKnown relies on. Keys of
    // one section must stay next to each other, because runCheckSettings prints a heading whenever
    // the section changes.
    return keys;
}

SettingsCheck checkSettings(const std::string& rawPath) {
    SettingsCheck check;
    const std::string path = trimSpaces(rawPath);
    std::string text;
    // On failure the result goes back with readable still false, whyNot filled by the read, and no
    // values or problems. Callers test readable before they use the rest.
    if (!readFileText(path, text, check.whyNot)) return check;
    check.readable = true;

    std::map<std::string, int> firstLine;
    // The scan runs before the values are read, because the loop below takes its line numbers from
    // firstLine.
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
        const int lineNumber = line == firstLine.end() ? 0 : line->second;
        // The value through the very reads the start-up makes.
        if (k.isInteger) {
            int16_t n = 0;
            // The table keeps defaults as text, so an integer default is converted here: "1"
            // becomes the number 1.
            const Value fallback(static_cast<int16_t>(std::atoi(k.defaultValue)));
            const bool converted = blnReadProfileInteger(path, k.section, k.key, n, fallback);
            v.value = std::to_string(n);
            v.fromFile = inFile && converted;
            // A key that is present but does not convert is a problem, while an absent key is
            // simply a default. A rounding of 40000, for instance, lies above 32767.
            if (inFile && !converted) {
                std::string given;
                // The value is read a second time as text, because n cannot show what the file
                // really says.
                blnReadProfileString(path, k.section, k.key, given);
                check.problems.push_back({lineNumber, "[" + std::string(k.section) + "] " + k.key + ": " +
                                                          shownText(given) +
                                                          " is not a whole number from -32768 to 32767; the "
                                                          "default " +
                                                          k.defaultValue + " is used"});
            }
        } else {
            std::string value;
            if (k.trimmed)
                blnReadProfileString(path, k.section, k.key, value);
            else
                blnReadProfileStringUntrimmed(path, k.section, k.key, value);
            v.value = value;
            v.fromFile = inFile;
        }
        v.line = v.fromFile ? lineNumber : 0;
        check.values.push_back(std::move(v));
    }
    // The scan adds its problems in file order, but those about whole numbers follow in table
    // order. Sorting merges the two by line, and the stable sort keeps problems of the same line
    // in the order they were found.
    std::stable_sort(check.problems.begin(), check.problems.end(),
                     [](const SettingsProblem& a, const SettingsProblem& b) { return a.line < b.line; });
    return check;
}

std::vector<std::string> settingsWarnings(const std::string& path) {
    const SettingsCheck check = checkSettings(path);
    std::vector<std::string> warnings;
    if (!check.readable) {
        // An unreadable file gives this one warning and no error, so the caller can go on with the
        // defaults.
        warnings.push_back("rater: warning: cannot read the settings file " + path + ": " + check.whyNot +
                           "; every setting takes its default");
        return warnings;
    }
    for (const auto& p : check.problems)
        warnings.push_back("rater: warning: " + path + ", line " + std::to_string(p.line) + ": " + p.text);
    return warnings;
}

int runCheckSettings(const std::string& path, std::ostream& out, std::ostream& err) {
    const SettingsCheck check = checkSettings(path);
    if (!check.readable) {
        err << "rater: cannot read the settings file " << path << ": " << check.whyNot << '\n';
        return 2;
    }
    // The first pass builds the left column and finds its widest entry, so that the second can
    // align the origins. The lengths come from utf8Length and not from size(), because a letter
    // may take several bytes.
    size_t width = 0;
    std::vector<std::string> left;
    for (const auto& v : check.values) {
        left.push_back(v.key + " = " + (v.isText ? shownText(v.value) : v.value));
        width = std::max(width, utf8Length(left.back()));
    }
    std::string section;
    for (size_t i = 0; i < check.values.size(); ++i) {
        const SettingValue& v = check.values[i];
        // A heading is printed when the section differs from the previous value's, which works
        // because the values come in table order.
        if (v.section != section) {
            section = v.section;
            out << '[' << section << "]\n";
        }
        // The padding is the gap to the widest entry plus two: with a width of 30, an entry of 20
        // gets 12 spaces. The difference cannot go below zero, since width is the maximum of these
        // same lengths.
        out << "  " << left[i] << std::string(width - utf8Length(left[i]) + 2, ' ')
            << (v.fromFile ? "file, line " + std::to_string(v.line) : std::string("default")) << '\n';
    }
    for (const auto& p : check.problems)
        err << "rater: " << path << ", line " << p.line << ": " << p.text << '\n';
    return check.problems.empty() ? 0 : 1;
}

}  // namespace rating::cli
