// SettingsCheck: the settings check of the library (component/SettingsCheck.h)
// as rater prints it.
#include "SettingsCheck.h"

#include <algorithm>

#include "core/Text.h"

namespace rating::cli {
namespace {

std::string shownText(const std::string& text) { return quotedSettingText(text); }

}  // namespace

std::vector<std::string> settingsWarnings(const std::string& path) {
    const SettingsCheck check = checkSettings(path);
    std::vector<std::string> warnings;
    if (!check.readable) {
        // An unreadable file yields this one warning and no line numbers, since there is no line
        // to point at.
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
    // Leaves before anything is written to out, so a caller that gets 2 has no partial listing.
    if (!check.readable) {
        err << "rater: cannot read the settings file " << path << ": " << check.whyNot << '\n';
        return 2;
    }
    // The first pass builds the left column and finds its widest entry, which must be known before
    // the first row is printed.
    size_t width = 0;
    std::vector<std::string> left;
    for (const auto& v : check.values) {
        left.push_back(v.key + " = " + (v.isText ? shownText(v.value) : v.value));
        width = std::max(width, utf8Length(left.back()));
    }
    std::string section;
    for (size_t i = 0; i < check.values.size(); ++i) {
        const SettingValue& v = check.values[i];
        // A heading appears whenever the section differs from the previous value's, so values of
        // one section must be adjacent or its heading repeats. Leading values with an empty
        // section get none.
        if (v.section != section) {
            section = v.section;
            out << '[' << section << "]\n";
        }
        // With a width of 14, an entry of length 10 gets 14 - 10 + 2 = 6 blanks and the widest
        // gets 2. Both passes measure with utf8Length, so the unsigned subtraction cannot wrap.
        out << "  " << left[i] << std::string(width - utf8Length(left[i]) + 2, ' ')
            << (v.fromFile ? "file, line " + std::to_string(v.line) : std::string("default")) << '\n';
    }
    for (const auto& p : check.problems)
        err << "rater: " << path << ", line " << p.line << ": " << p.text << '\n';
    return check.problems.empty() ? 0 : 1;
}

}  // namespace rating::cli
