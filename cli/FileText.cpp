// FileText: whole-file reads with their errors.
#include "FileText.h"

#include <cstring>

#include "core/FileRead.h"

namespace rating::cli {

bool readFileText(const std::string& path, std::string& text, std::string& why) {
    int error = 0;
    if (readWholeFile(path, text, error)) return true;
    why = std::strerror(error);
    return false;
}

}  // namespace rating::cli
