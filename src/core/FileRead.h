// FileRead: a whole file read into memory, with the errno of a failure. A
// file too big for the memory raises std::bad_alloc; it is never read in part.
#pragma once

#include <string>

namespace rating {

// The contents of the file at path into text; false, with error set to the
// errno of the failure (text unchanged), when it cannot be opened or read (a
// folder opens but does not read: EISDIR).
bool readWholeFile(const std::string& path, std::string& text, int& error);

}  // namespace rating
