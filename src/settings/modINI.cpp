// modINI: the settings file path and typed reads over the profile-string reader.
#include "settings/modINI.h"

#include "core/Text.h"
#include "core/ThreadState.h"
#include "settings/ProfileReader.h"

namespace rating {
namespace {

// The reader keeps one place less, 512 - 1 = 511 characters; modINI.h states that limit, so change
// both together.
constexpr std::size_t kBufferSize = 512;

struct IniState {
    std::string strINIFile;
};

}  // namespace

// Must run before the blnReadINI functions, which take their path from this state; with an empty
// path they return false.
void SetINIFile(const std::string& strFile) { threadState<IniState>().strINIFile = trimSpaces(strFile); }

// Returns a reference into the state, so a later SetINIFile changes what a held reference shows.
const std::string& strINIFile() { return threadState<IniState>().strINIFile; }

bool blnReadProfileStringUntrimmed(const std::string& strFile, const std::string& strSection,
                                   const std::string& strKey, std::string& strValue,
                                   const std::optional<Value>& vntDefault) {
    // An empty path fails before vntDefault is looked at, whereas a missing file still yields the
    // default and true.
    if (strFile.empty()) {
        strValue.clear();
        return false;
    }
    try {
        const std::string defaultText = vntDefault ? vntDefault->toText() : std::string();
        strValue = readProfileString(strSection, strKey, defaultText, kBufferSize, strFile);
        // Also true when the default was used, so the result does not tell whether the key exists.
        return true;
    } catch (...) {
        return false;
    }
}

bool blnReadProfileString(const std::string& strFile, const std::string& strSection,
                          const std::string& strKey, std::string& strValue,
                          const std::optional<Value>& vntDefault) {
    if (!blnReadProfileStringUntrimmed(strFile, strSection, strKey, strValue, vntDefault)) return false;
    // The reader keeps blanks inside quotes; this removes the outer spaces among them too, so a
    // quoted " a " ends as a.
    strValue = trimSpaces(strValue);
    return true;
}

bool blnReadProfileInteger(const std::string& strFile, const std::string& strSection,
                           const std::string& strKey, int16_t& intValue,
                           const std::optional<Value>& vntDefault) {
    std::string text;
    // vntDefault is not passed on: its text would convert like a stored value, and a missing key
    // would return true.
    if (blnReadProfileString(strFile, strSection, strKey, text)) {
        try {
            // The assignment happens only once the conversion has succeeded, so failing text
            // leaves intValue untouched for the default below.
            intValue = Value(text).toInt16();
            return true;
        } catch (...) {
        }
    }
    if (vntDefault) {
        try {
            intValue = vntDefault->toInt16();
        } catch (...) {
        }
    }
    // Reached even when intValue now holds the default; a default that does not convert leaves it
    // unchanged.
    return false;
}

bool blnReadINIStringUntrimmed(const std::string& strSection, const std::string& strKey,
                               std::string& strValue, const std::optional<Value>& vntDefault) {
    IniState& state = threadState<IniState>();
    return blnReadProfileStringUntrimmed(state.strINIFile, strSection, strKey, strValue, vntDefault);
}

bool blnReadINIString(const std::string& strSection, const std::string& strKey, std::string& strValue,
                      const std::optional<Value>& vntDefault) {
    IniState& state = threadState<IniState>();
    return blnReadProfileString(state.strINIFile, strSection, strKey, strValue, vntDefault);
}

bool blnReadINIInteger(const std::string& strSection, const std::string& strKey, int16_t& intValue,
                       const std::optional<Value>& vntDefault) {
    IniState& state = threadState<IniState>();
    return blnReadProfileInteger(state.strINIFile, strSection, strKey, intValue, vntDefault);
}

}  // namespace rating
