// Replaces a file's content all at once through a temporary file and a rename.
#include "AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

namespace fileio {
namespace {

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows a chain of symbolic links to the name that is finally written. A link that
// points nowhere yet is followed too, so the file is created where the link says.
std::string ResolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return path;
        std::string link(buf, static_cast<size_t>(n));
        if (link.empty()) return path;
        if (link.front() != '/') {
            const auto slash = path.find_last_of('/');
            link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
        }
        path = std::move(link);
    }
    return path;
}

// The umask is read from /proc/self/status. Setting it and putting it back, the only other
// way to learn it, would briefly leave it 0 for the whole process: a file that another
// thread creates in that moment would lose the umask's protection (0666 instead of 0644).
mode_t CurrentUmask() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        do {
            n = ::read(fd, buf, sizeof buf - 1);
        } while (n < 0 && errno == EINTR);
        ::close(fd);
        if (n > 0) {
            buf[n] = '\0';
            const char* line = ::strstr(buf, "\nUmask:");
            if (line != nullptr) {
                char* end = nullptr;
                const unsigned long mask = ::strtoul(line + 7, &end, 8);
                if (end != line + 7) return static_cast<mode_t>(mask & 0777);
            }
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool WriteAll(int fd, const char* data, size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
    discard();
}

bool AtomicFile::open() {
    discard();
    error_ = 0;
    resolved_ = ResolveLinks(target_);

    struct stat old {};
    const bool exists = ::stat(resolved_.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        error_ = EISDIR;
        return false;
    }
    // The rename needs only the directory's permission, so a write-protected file would
    // be replaced where opening it for writing is refused. Refuse it the same way.
    if (exists && ::faccessat(AT_FDCWD, resolved_.c_str(), W_OK, AT_EACCESS) != 0) {
        error_ = errno;
        return false;
    }

    std::string pattern = DirectoryOf(resolved_) + "/.";
    const auto slash = resolved_.find_last_of('/');
    pattern += (slash == std::string::npos ? resolved_ : resolved_.substr(slash + 1));
    pattern += ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    temp_ = std::move(pattern);

    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (exists) {
        // Keeping the owner only works for root or for the owner itself; a failure
        // leaves the new file owned by the writer, which is what a plain rewrite gives.
        [[maybe_unused]] const int ignored = ::fchown(fd_, old.st_uid, old.st_gid);
    }
    if (::fchmod(fd_, mode) != 0) {
        error_ = errno;
        discard();
        return false;
    }
    return true;
}

bool AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    // A failed write drops the temporary file, so no later commit can put a partial
    // content in place.
    if (!WriteAll(fd_, bytes.data(), bytes.size(), error_)) {
        discard();
        return false;
    }
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    if (::fsync(fd_) != 0) {
        error_ = errno;
        discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error_ = errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    if (::rename(temp_.c_str(), resolved_.c_str()) != 0) {
        error_ = errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    // Make the rename itself durable. The new content is already in place, so a
    // failure here is not reported as a failed replacement.
    const int dir = ::open(DirectoryOf(resolved_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool ReplaceFileContents(const std::string& target, std::string_view bytes, int* error) {
    AtomicFile file(target);
    const bool ok = file.open() && file.write(bytes) && file.commit();
    if (!ok && error != nullptr) *error = file.error();
    return ok;
}

}  // namespace fileio
