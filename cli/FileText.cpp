// FileText: whole-file reads with their errors.
#include "FileText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace rating::cli {

// text is assigned after the whole file has been read, so a failed open or read leaves it
// unchanged.
bool readFileText(const std::string& path, std::string& text, std::string& why) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    std::string contents;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) contents.append(buffer, n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    if (std::ferror(file.get())) {
        why = std::strerror(errno);
        return false;
    }
    text = std::move(contents);
    return true;
}

}  // namespace rating::cli
