// Startup: Main::initialize, Initialize after a strict check of the settings
// file, with failures raised as StartupError (Main.h, Request.h).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <rating/Error.h>
#include <rating/Main.h>
#include <rating/Request.h>

#include "component/SettingsCheck.h"
#include "core/Text.h"

namespace rating {
namespace {

// Raises a failure found before Initialize has been called. The bare reason travels beside the
// prefixed message, and the last argument is false, where a failure of Initialize itself passes
// true.
[[noreturn]] void refuseSettings(int32_t number, const std::string& path, const std::string& reason,
                                 const std::string& database) {
    const std::string text = path.empty() ? "cannot read the settings file: " + reason
                                          : "cannot read the settings file " + path + ": " + reason;
    throw StartupError(number, "Initialize failed: " + text, database, text, false);
}

}  // namespace

// Takes the first non-zero number from the "[number: description]" lines that AddErrorMessage
// appends. In "A.\r\n[0: ]\r\n\r\nB.\r\n[53: x]" the 0 is passed over and 53 is returned; a text
// without such a number gives kStartupFailed.
int32_t errorTextNumber(const std::string& text) {
    for (size_t at = text.find("\r\n["); at != std::string::npos; at = text.find("\r\n[", at + 3)) {
        const char* from = text.c_str() + at + 3;
        char* end = nullptr;
        const long n = std::strtol(from, &end, 10);
        // The colon test skips bracketed text that merely starts with digits, and the range test
        // keeps the cast from changing a value where long is wider than 32 bits.
        if (end != from && *end == ':' && n != 0 && n >= INT32_MIN && n <= INT32_MAX)
            return static_cast<int32_t>(n);
    }
    return errors::kStartupFailed;
}

InitializeResult Main::initialize(std::shared_ptr<Database> database, const std::string& settingsPath,
                                  const std::string& userId) {
    // Read before the move into Initialize below, which leaves database empty; a null database
    // gives an empty name.
    const std::string name = database ? database->displayName() : std::string();
    const std::string path = trimSpaces(settingsPath);
    if (path.empty()) refuseSettings(errors::kFileNotFound, "", "no path was given", name);
    const SettingsCheck check = checkSettings(path);
    if (!check.readable)
        refuseSettings(check.errorCode == ENOENT ? errors::kFileNotFound : errors::kFileAccess, path,
                       check.whyNot, name);
    if (check.binary)
        refuseSettings(errors::kFileAccess, path,
                       "it holds bytes that are no text (a NUL or another control character): it is no "
                       "settings file",
                       name);

    const std::string error = Initialize(std::move(database), settingsPath, userId);
    if (!error.empty())
        throw StartupError(
            errorTextNumber(error),
            (name.empty() ? "Initialize failed: " : "Initialize failed on the database " + name + ": ") +
                error,
            name, error, true);
    InitializeResult result;
    // Problems in a readable text file don't stop start-up; they reach the host as warnings, only
    // when Initialize succeeds.
    for (const SettingsProblem& p : check.problems) result.warnings.push_back({p.line, p.text});
    return result;
}

}  // namespace rating
