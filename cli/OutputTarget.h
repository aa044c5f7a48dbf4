// OutputTarget: where a run's output goes when --output names a file, written
// so that it can destroy nothing.
//
// - A target that is one of the run's own files (the database with its
//   journal and write-ahead log, the calls file, the settings file) is
//   refused before anything is written: files are compared by device and
//   inode (and, for files that do not exist yet, by folder and name), not by
//   the names given.
// - A target that exists and is not a regular file (a device such as
//   /dev/null, a pipe) is written directly and never replaced.
// - Otherwise the output is written to an unnamed file in the target's
//   folder (O_TMPFILE; where the file system has none, a hidden
//   NAME.tmp-XXXXXX), which commit flushes, syncs and renames into place, then
//   syncs the folder. An existing file's mode and owner are given to the new
//   one first (a target whose owner cannot be kept is refused). Until commit
//   the old file stays as it was; a run that ends without commit leaves no
//   file behind, and a killed one leaves at most the unnamed file, which the
//   file system drops.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace rating::cli {

// A file that the output must not be: its path and what it is ("the database").
struct ProtectedFile {
    std::string path;
    std::string what;
};

class OutputTarget {
public:
    OutputTarget();
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    // Opens the target. False with the reason: refused set when the target is
    // a protected file (why then says which: "is the database (PATH)"), else
    // why is the system's reason ("No such file or directory").
    bool open(const std::string& path, const std::vector<ProtectedFile>& protect, std::string& why,
              bool& refused);
    std::ostream& stream();
    // The reason of the first failed write ("" while none failed).
    std::string writeError() const;
    // Finishes the output (flush, sync, rename into place); false with the reason.
    bool commit(std::string& why);
    // Drops what was written under a temporary; the target stays as it was.
    void abandon();
    // True when the target is written directly (a device or a pipe).
    bool direct() const { return direct_; }

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
    std::string target_;    // the path renamed over (symbolic links resolved)
    std::string tempPath_;  // a named temporary ("" for an unnamed one or a direct target)
    int fd_ = -1;
    bool direct_ = false;
};

}  // namespace rating::cli
