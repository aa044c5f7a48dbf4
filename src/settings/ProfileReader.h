// Profile-string reading of INI files: the value of one key in one section,
// by the file rules listed in ProfileReader.cpp (and in the README, "Settings
// file").
#pragma once

#include <cstddef>
#include <string>

namespace rating {

// The value of key in section of the INI file at path, cut to bufferSize - 1
// characters; defaultText (cut the same way) when the file, the section or the
// key is missing. Never throws for a missing or unreadable file.
std::string readProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultText, std::size_t bufferSize,
                              const std::string& path);

// The same over the contents of a file already in memory.
std::string readProfileStringFromText(const std::string& section, const std::string& key,
                                      const std::string& defaultText, std::size_t bufferSize,
                                      const std::string& contents);

}  // namespace rating
