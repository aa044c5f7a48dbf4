// SettingsCheck: the settings file as the component reads it, and what in it
// is not read as written. Behind Main::initialize (the warnings it hands the
// host), `rater check-settings FILE`, the warnings of `rater run` and the
// settings rules of `rater lint --settings`.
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
//   - a whole-number key whose value is no 16-bit whole number (the default is
//     used), or a fraction (it is rounded, halves to even);
//   - a rounding method (Prorating, Usage) other than 0, 1 and 2 (it rounds as 1);
//   - a description template's placeholder that names no parameter its
//     descriptions receive (it is written as it stands);
//   - a line that is not read at all: no "=", a "[" without "]", or a key
//     before the first section.
// Names match without regard to letter case, as the component's reads do.
#pragma once

#include <string>
#include <vector>

#include <rating/Value.h>

#include "context/ComponentState.h"

namespace rating {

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
    std::string whyNot;  // when not readable: the reason (the system's text)
    int errorCode = 0;   // when not readable: the errno of the failure
    // The file holds a NUL or another control character than tab, line feed,
    // form feed and carriage return: bytes that are no settings text.
    bool binary = false;
    std::vector<SettingValue> values;
    std::vector<SettingsProblem> problems;  // by line
};

// Checks the settings file at path (spaces around the path dropped, as the
// component drops them).
SettingsCheck checkSettings(const std::string& path);

// The text in double quotes as a JSON string writes it: quotes, backslashes
// and control characters escaped, UTF-8 kept, each invalid byte sequence shown
// as U+FFFD. The check's texts show values so.
std::string quotedSettingText(const std::string& text);

// The known sections and keys, in the order the component reads them.
struct KnownSetting {
    const char* section;
    const char* key;
    bool isInteger;
    bool trimmed;  // text read with spaces around it removed
    const char* defaultValue;
};
const std::vector<KnownSetting>& knownSettings();

// The settings as Initialize reads them from the file at path (the
// component's own reader); the thread's settings and settings path are left
// as they were.
RatingSettings readSettingsFile(const std::string& path);

// The description templates of the settings and the parameters rating gives
// each (a value of the type rating gives it; amounts arrive formatted, as text).
struct TemplateKind {
    const char* setting;
    std::string RatingSettings::*member;
    const char* kind;  // "periodic entries"
    int parameters;    // the first n of the call's parameters
    bool quantity;     // with the quantity line's parameters
};
struct TemplateSample {
    const char* name;
    Value value;
};
const std::vector<TemplateKind>& templateKinds();
std::vector<TemplateSample> templateSamples(const TemplateKind& kind);

// A placeholder of a template, found as the expansion finds them: the first
// "[[", then the first "]]" after it; the text after is scanned next. The
// format part is read as the expansion reads it: [U][N|L|R|C]width[:pattern].
struct Placeholder {
    std::string text;  // brackets included
    std::string name;
    std::string pattern;
};
std::vector<Placeholder> placeholders(const std::string& text);

// The placeholders of the settings' templates that name no parameter of their
// descriptions: the template's key and "[[X]] names no parameter of periodic
// entries (Identifier, ...): it is written as it stands".
struct TemplateFinding {
    const char* setting;
    std::string message;
};
std::vector<TemplateFinding> unknownTemplateParameters(const RatingSettings& settings);

}  // namespace rating
