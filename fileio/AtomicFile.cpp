// Replaces a file's content all at once through a temporary file and a rename.
#include "fileio/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>

namespace fileio {
namespace {

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel gives up with ELOOP after this many symbolic links on one path; a chain
// that long is taken for a loop here too.
constexpr int kMaxLinks = 40;

// Follows a chain of symbolic links to the name that is finally written. A link that
// points nowhere yet is followed too, so the file is created where the link says. False
// with ELOOP for a loop (a -> b -> a, a link to itself, or more links than the kernel
// follows), with ENAMETOOLONG for a link text longer than a path may be.
bool ResolveLinks(std::string& path, int& error) {
    for (int hops = 0;; ++hops) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        // Not a link (or nothing there): this is the name written.
        if (n < 0) return true;
        if (static_cast<size_t>(n) >= sizeof buf) {
            error = ENAMETOOLONG;
            return false;
        }
        if (hops == kMaxLinks) {
            error = ELOOP;
            return false;
        }
        std::string link(buf, static_cast<size_t>(n));
        if (link.empty()) return true;
        if (link.front() != '/') {
            const auto slash = path.find_last_of('/');
            link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
        }
        path = std::move(link);
    }
}

// Temporary files are named ".NAME.tendrel-tmp-" followed by six letters or digits, NAME
// being the target's file name. The marker keeps a file of the user's own (".NAME.backup"
// and the like) from ever being taken for one.
constexpr std::string_view kTemporaryMarker = ".tendrel-tmp-";
constexpr size_t kSuffixLength = 6;
constexpr std::string_view kSuffixChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string TemporaryPrefix(const std::string& resolved) {
    std::string prefix = DirectoryOf(resolved) + "/.";
    prefix += FileNameOf(resolved);
    prefix += kTemporaryMarker;
    return prefix;
}

bool IsTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kSuffixLength || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        if (kSuffixChars.find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::string RandomSuffix() {
    unsigned char bytes[kSuffixLength];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy to be had yet: the clock and a counter still make clashes rare, and a
        // clash only costs another attempt.
        static std::atomic<unsigned> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) * 2654435761u ^
                       static_cast<uint64_t>(::getpid()) << 20 ^ ++counter;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix >> 8 | mix << 56;
        }
    }
    std::string suffix(kSuffixLength, 'X');
    for (size_t i = 0; i < kSuffixLength; ++i) {
        suffix[i] = kSuffixChars[bytes[i] % kSuffixChars.size()];
    }
    return suffix;
}

// Errors with which open(O_TMPFILE) says that the file system (or the kernel) has no
// unnamed files; a named temporary file is used then.
bool UnnamedFilesUnsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file behind fd a fresh temporary name under `prefix`. The name in
// /proc/self/fd works for every user; linking the descriptor itself (AT_EMPTY_PATH) needs
// CAP_DAC_READ_SEARCH and is only tried when /proc is not there.
bool LinkUnnamed(int fd, const std::string& prefix, std::string& name, int& error) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = prefix + RandomSuffix();
        int result =
            ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT) {
            result = ::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
        }
        if (result == 0) {
            name = candidate;
            return true;
        }
        if (errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    error = EEXIST;
    return false;
}

// The moment this process started, on the clock that file times use; zero when it cannot
// be learned. /proc/self/stat gives the start in clock ticks after boot (field 22).
timespec ProcessStart() {
    timespec start{};
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return start;
    char buf[1024];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return start;
    buf[n] = '\0';
    // The command name (field 2) may hold blanks and parentheses: count from its end.
    const char* p = ::strrchr(buf, ')');
    if (p == nullptr) return start;
    for (int field = 2; field < 22 && p != nullptr; ++field) p = ::strchr(p + 1, ' ');
    if (p == nullptr) return start;
    char* end = nullptr;
    const unsigned long long ticks = ::strtoull(p + 1, &end, 10);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec boot{};
    timespec real{};
    if (end == p + 1 || perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
        ::clock_gettime(CLOCK_REALTIME, &real) != 0) {
        return start;
    }
    // Ticks cut the start down to the tick before it, so the moment found is never after
    // the real start.
    const auto ns = [](const timespec& t) {
        return static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    const __int128 age =
        ns(boot) - static_cast<__int128>(ticks) * 1000000000 / static_cast<__int128>(perSecond);
    const __int128 at = ns(real) - age;
    if (at <= 0) return start;
    start.tv_sec = static_cast<time_t>(at / 1000000000);
    start.tv_nsec = static_cast<long>(at % 1000000000);
    return start;
}

// ProcessStart, read once per process: a forked child has a start of its own.
timespec StartOfThisProcess() {
    static std::mutex mutex;
    static pid_t pid = 0;
    static timespec start{};
    const std::lock_guard<std::mutex> lock(mutex);
    if (pid != ::getpid()) {
        start = ProcessStart();
        pid = ::getpid();
    }
    return start;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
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
    resolved_ = target_;
    if (!ResolveLinks(resolved_, error_)) return false;

    struct stat old {};
    const bool exists = ::stat(resolved_.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        error_ = EISDIR;
        return false;
    }
    // The rename would put an ordinary file in the place of a FIFO, socket or device (a
    // link to /dev/null would turn /dev/null into a file). Such a target is refused.
    if (exists && !S_ISREG(old.st_mode)) {
        error_ = EINVAL;
        return false;
    }
    // The rename needs only the directory's permission, so a write-protected file would
    // be replaced where opening it for writing is refused. Refuse it the same way.
    if (exists && ::faccessat(AT_FDCWD, resolved_.c_str(), W_OK, AT_EACCESS) != 0) {
        error_ = errno;
        return false;
    }

    fd_ = ::open(DirectoryOf(resolved_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        unnamed_ = true;
    } else if (!UnnamedFilesUnsupported(errno)) {
        error_ = errno;
        return false;
    } else {
        std::string pattern = TemporaryPrefix(resolved_) + "XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return false;
        }
        temp_ = std::move(pattern);
    }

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
    int fd = fd_;
    fd_ = -1;
    if (unnamed_) {
        unnamed_ = false;
        // linkat cannot replace an existing name, so the finished file first gets a
        // temporary name of its own, and the rename right after it puts the file in the
        // target's place. A crash can leave that name behind only between the two calls.
        if (!LinkUnnamed(fd, TemporaryPrefix(resolved_), temp_, error_)) {
            ::close(fd);
            return false;
        }
    } else {
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) {
            error_ = errno;
            ::unlink(temp_.c_str());
            temp_.clear();
            return false;
        }
    }
    if (::rename(temp_.c_str(), resolved_.c_str()) != 0) {
        error_ = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    // The bytes are on disk since the fsync: closing now cannot lose any.
    if (fd >= 0) ::close(fd);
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
    // An unnamed file goes away with its last descriptor.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    unnamed_ = false;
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

int RemoveStaleTemporaries(const std::string& target) {
    std::string resolved = target;
    int error = 0;
    if (!ResolveLinks(resolved, error)) return 0;
    const timespec start = StartOfThisProcess();
    if (start.tv_sec == 0 && start.tv_nsec == 0) return 0;

    const int dirFd = ::open(DirectoryOf(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    const std::string prefix = "." + FileNameOf(resolved) + std::string(kTemporaryMarker);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryName(entry->d_name, prefix)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || !Before(st.st_mtim, start)) continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace fileio
