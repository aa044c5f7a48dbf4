// FileText: reads a whole file into memory for rater's own use (a settings
// file to check, a catalogue script to load). A file too big for the memory
// raises std::bad_alloc, which rater reports; it is never read in part.
#pragma once

#include <string>

namespace rating::cli {

// The contents of the file at path into text; false (the reason in why) when
// it cannot be opened or read.
bool readFileText(const std::string& path, std::string& text, std::string& why);

}  // namespace rating::cli
