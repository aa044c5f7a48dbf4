// OutputTarget: the checks, the unnamed temporary and the rename (rules in OutputTarget.h).
#include "OutputTarget.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <streambuf>

namespace rating::cli {
namespace {

// "out.csv" gives ".", "/out.csv" gives "/" and "a/out.csv" gives "a", so the result can always be
// opened or extended as a folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file's place: its folder's device and inode and its name, for files that may not exist yet.
struct Place {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
    bool operator==(const Place& o) const { return dev == o.dev && ino == o.ino && name == o.name; }
};

// The folder is identified by device and inode, so "x.csv" and "./x.csv" have the same place.
// There is no place when the folder cannot be looked up.
std::optional<Place> placeOf(const std::string& path) {
    struct stat st {};
    if (stat(folderOf(path).c_str(), &st) != 0) return std::nullopt;
    return Place{st.st_dev, st.st_ino, nameOf(path)};
}

// The path with symbolic links resolved when it exists, else as given.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer)) return buffer;
    return path;
}

// One write may take fewer bytes than asked for, so the loop goes on with the rest until none is
// left.
bool writeAll(int fd, const char* data, size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // A signal that interrupts the call before any byte was written is no failure; the
            // same bytes are tried again.
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A buffered stream over a file descriptor that remembers its first error.
class OutputTarget::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : fd_(fd), data_(1 << 16) { setp(data_.data(), data_.data() + data_.size()); }

    int error() const { return error_; }
    // The descriptor is closed: later writes fail instead of reaching a reused number.
    void detach() {
        // An earlier error is kept, as it tells more than the EBADF of a closed descriptor.
        if (error_ == 0) error_ = EBADF;
        fd_ = -1;
    }

protected:
    // Called when the 65536-byte buffer is full. Draining makes room, so the character that did
    // not fit can be stored at once.
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        // After the first error nothing more is written, so the file cannot get later bytes behind
        // a gap.
        if (error_ != 0) return false;
        const size_t n = static_cast<size_t>(pptr() - pbase());
        // Resetting the pointers does not touch the bytes, and their number is already in n. The
        // buffer therefore counts as empty even if the write below fails.
        setp(data_.data(), data_.data() + data_.size());
        return n == 0 || writeAll(fd_, data_.data(), n, error_);
    }

    int fd_;
    std::vector<char> data_;
    int error_ = 0;
};

OutputTarget::OutputTarget() = default;

// Output that was not committed is dropped here. After a successful commit there is nothing left
// to close or remove.
OutputTarget::~OutputTarget() { abandon(); }

// The checks against protected files come before anything is opened or created, so a refusal
// leaves no trace. refused tells that case from an error of the system.
bool OutputTarget::open(const std::string& path, const std::vector<ProtectedFile>& protect, std::string& why,
                        bool& refused) {
    refused = false;
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    // For a symbolic link the target is the file it points to; the rename then replaces that file
    // and the link stays.
    target_ = exists ? resolved(path) : path;
    const auto place = placeOf(target_);
    for (const auto& p : protect) {
        struct stat ps {};
        // Equal device and inode also catch a hard link, where one file has two unrelated names.
        // The comparison of places below covers files that do not exist yet.
        const bool same =
            exists && stat(p.path.c_str(), &ps) == 0 && ps.st_dev == st.st_dev && ps.st_ino == st.st_ino;
        const auto protectedPlace = placeOf(resolved(p.path));
        if (same || (place && protectedPlace && *place == *protectedPlace)) {
            why = "is " + p.what + " (" + p.path + ")";
            refused = true;
            return false;
        }
    }
    if (exists && S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: written as it is, never replaced.
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            why = std::strerror(errno);
            return false;
        }
        // Tells commit to skip the sync and the rename, which are meant for a replaced regular
        // file.
        direct_ = true;
    } else {
        // The temporary must be in the target's own folder, because a rename works only within one
        // file system.
        const std::string folder = folderOf(target_);
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // These three errors concern the folder itself, where a named file would fail as well;
        // they are reported as they are.
        if (fd_ < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
            // No unnamed files on this file system: a hidden named one.
            std::string pattern = folder + "/." + nameOf(target_) + ".tmp-XXXXXX";
            // mkstemp writes the chosen name into pattern, which is why it can be kept as
            // tempPath_ afterwards.
            fd_ = mkstemp(pattern.data());
            if (fd_ >= 0) {
                tempPath_ = pattern;
                // The umask can only be read by setting it, so it is put back at once. mkstemp
                // makes the file with mode 0600; under a umask of 022 it becomes 0666 & ~022 =
                // 0644, as for an ordinary new file.
                const mode_t mask = umask(0);
                umask(mask);
                fchmod(fd_, 0666 & ~mask);
            }
        }
        if (fd_ < 0) {
            why = std::strerror(errno);
            return false;
        }
        // The rename puts a new file in place of the old one, which would otherwise lose its mode
        // and owner. The owner is changed only if it differs, and a failure ends the open.
        if (exists) {
            if (fchmod(fd_, st.st_mode & 07777) != 0 || ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
                                                         fchown(fd_, st.st_uid, st.st_gid) != 0)) {
                why = std::string("cannot give the new file the mode and owner of the old one: ") +
                      std::strerror(errno);
                abandon();
                return false;
            }
        }
    }
    // The stream holds a bare pointer to the buffer, so the buffer is made first and has to
    // outlive its use.
    buffer_ = std::make_unique<Buffer>(fd_);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
    return true;
}

// Valid only after open has returned true; before that there is no stream to refer to.
std::ostream& OutputTarget::stream() { return *stream_; }

// Reports what has reached the descriptor so far. Bytes still in the buffer can fail later, which
// commit finds out.
std::string OutputTarget::writeError() const {
    if (!buffer_ || buffer_->error() == 0) return "";
    return std::strerror(buffer_->error());
}

bool OutputTarget::commit(std::string& why) {
    // The last bytes must leave the buffer before the error is checked, or their failure would go
    // unseen.
    stream_->flush();
    if (buffer_->error() != 0 || !*stream_) {
        why = buffer_->error() != 0 ? std::strerror(buffer_->error()) : "write error";
        return false;
    }
    if (direct_) {
        // A device or a pipe may not sync; what it does with the bytes is its own.
        buffer_->detach();
        ::close(fd_);
        fd_ = -1;
        return true;
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (fsync(fd_) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (tempPath_.empty()) {
        // Give the unnamed file a name beside the target, then rename it over the target.
        std::random_device random;
        // linkat does not overwrite: a name already in use gives EEXIST, and another random number
        // is tried, up to a limit.
        for (int tries = 0;; ++tries) {
            const std::string name =
                folderOf(target_) + "/." + nameOf(target_) + ".tmp-" + std::to_string(random() % 1000000000);
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                // Recorded at once, so that abandon removes the named file if the rename fails.
                tempPath_ = name;
                break;
            }
            if (errno != EEXIST || tries > 100) {
                why = std::strerror(errno);
                return false;
            }
        }
    }
    if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    // The temporary name no longer exists after the rename, so abandon must not try to remove it.
    tempPath_.clear();
    buffer_->detach();
    ::close(fd_);
    fd_ = -1;
    // Syncing the folder makes the new name itself last through a crash. A failure here is not
    // reported, as the target has already been replaced.
    const int folder = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        ::close(folder);
    }
    return true;
}

// May be called repeatedly, as each step clears what it has released. An unnamed temporary
// vanishes when its descriptor is closed; a named one has to be unlinked.
void OutputTarget::abandon() {
    if (buffer_) buffer_->detach();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

}  // namespace rating::cli
