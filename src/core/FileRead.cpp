// FileRead: whole-file reads with their errno.
#include "core/FileRead.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace rating {

bool readWholeFile(const std::string& path, std::string& text, int& error) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        error = errno;
        return false;
    }
    std::string contents;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) contents.append(buffer, n);
    // fread returns 0 both at the end of the file and on a failure; ferror tells them apart.
    if (std::ferror(file.get())) {
        // Copied before the return closes the file, as fclose may change errno.
        error = errno;
        return false;
    }
    // A failure midway never gets here, so text keeps its old contents.
    text = std::move(contents);
    return true;
}

}  // namespace rating
