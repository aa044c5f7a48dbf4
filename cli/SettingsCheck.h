// SettingsCheck: the settings file as the component reads it, and what in it
// is not read: `rater check-settings FILE`, and the warnings of `rater run`.
//
// The component reads the keys of sections [Rating] and [Rounding] that its
// start-up asks for and nothing else; a misspelt section or key is simply
// never asked for, so its setting keeps the default (an empty description, a
// rounding of 1) without a word. The check lists every known key with the
// value the component takes (read with the component's own profile reads,
// so that names, letter case, quotes, comments and cut values follow the same
// rules) and whether it came from the file or is the default, and it finds:
//   - a section other than [Rating] and [Rounding] (with the nearest known one);
//   - a key that the component does not read in its section (with the nearest
//     known key, or the section it belongs to);
//   - a key given again in the same section (the first one is read);
//   - a whole-number key whose value is no 16-bit whole number (the default is used);
//   - a line that is not read at all: no "=", a "[" without "]", or a key
//     before the first section.
// Names match without regard to letter case, as the component's reads do.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace rating::cli {

// One setting as the component takes it.
struct SettingValue {
    std::string section;
    std::string key;
    std::string value;  // the text the component holds (an integer in decimal digits)
    bool isText = false;
    bool fromFile = false;  // false: the default
    int line = 0;           // where the file gives it (0 for the default)
};

// Something in the file that is not read as written.
struct SettingsProblem {
    int line = 0;
    std::string text;  // "[Rating] PeriodJournalDescripton: did you mean PeriodJournalDescription?"
};

struct SettingsCheck {
    bool readable = false;
    std::string whyNot;  // when not readable: the reason
    std::vector<SettingValue> values;
    std::vector<SettingsProblem> problems;
};

// Checks the settings file at path (spaces around the path dropped, as the
// component drops them).
SettingsCheck checkSettings(const std::string& path);

// The known sections and keys, in the order the component reads them.
struct KnownSetting {
    const char* section;
    const char* key;
    bool isInteger;
    bool trimmed;  // text read with spaces around it removed
    const char* defaultValue;
};
const std::vector<KnownSetting>& knownSettings();

// The warnings for `rater run` (each line "rater: warning: FILE, line N: ..."),
// empty when the file is read as written.
std::vector<std::string> settingsWarnings(const std::string& path);

// `rater check-settings FILE`: each setting, its value and where it came from
// on out; each problem on err. Returns 0 when the file is read as written, 1
// when something in it is not, 2 when it cannot be read.
int runCheckSettings(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace rating::cli
