// SettingsCheck: `rater check-settings FILE` and the warnings of `rater run`,
// printed from the library's settings check (component/SettingsCheck.h, which
// lists what it finds).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "component/SettingsCheck.h"

namespace rating::cli {

// The warnings for `rater run` (each line "rater: warning: FILE, line N: ..."),
// empty when the file is read as written.
std::vector<std::string> settingsWarnings(const std::string& path);

// `rater check-settings FILE`: each setting, its value and where it came from
// on out; each problem on err. Returns 0 when the file is read as written, 1
// when something in it is not, 2 when it cannot be read.
int runCheckSettings(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace rating::cli
