// Replaces a file's content all at once through a temporary file and a rename.
#include "fileio/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>

#include "common/Bytes.h"
#include "common/ScopeGuard.h"
#include "fileio/Path.h"
#include "fileio/ProcFile.h"
#include "fileio/ReadFile.h"

namespace fileio {
namespace {

// The kernel gives up with ELOOP after this many symbolic links on one path; a chain
// that long is taken for a loop here too.
constexpr int kMaxLinks = 40;

// Follows a chain of symbolic links to the name that is finally written. A link that
// points nowhere yet is followed too, so the file is created where the link says. Fails
// with ELOOP for a loop (a -> b -> a, a link to itself, or more links than the kernel
// follows), with ENAMETOOLONG for a link text longer than a path may be.
common::Result<std::string> ResolveLinks(std::string path) {
    for (int hops = 0;; ++hops) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        // Not a link (or nothing there): this is the name written.
        if (n < 0) return path;
        if (static_cast<size_t>(n) >= sizeof buf) return common::Error(ENAMETOOLONG);
        if (hops == kMaxLinks) return common::Error(ELOOP);
        std::string link(buf, static_cast<size_t>(n));
        if (link.empty()) return path;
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

// The longest file name that every Linux file system takes.
constexpr size_t kNameMax = 255;

// ".NAME.tendrel-tmp-": the start of a temporary name for the target of that file name.
// Where the whole name would pass kNameMax, NAME is the target's first bytes and "~" with
// the 16 hex digits of its whole name's hash, so that different targets keep apart.
std::string TemporaryNamePrefix(std::string_view fileName) {
    constexpr size_t kStemMax = kNameMax - 1 - kTemporaryMarker.size() - kSuffixLength;
    std::string stem(fileName);
    if (stem.size() > kStemMax) {
        stem.resize(kStemMax - 17);
        stem += '~';
        stem += common::Fnv1aHex(fileName);
    }
    return "." + stem + std::string(kTemporaryMarker);
}

std::string TemporaryPrefix(const std::string& resolved) {
    return DirectoryOf(resolved) + "/" + TemporaryNamePrefix(FileNameOf(resolved));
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

// Gives the unnamed file behind fd a fresh temporary name under `prefix`, and returns it.
// The name in /proc/self/fd works for every user; linking the descriptor itself
// (AT_EMPTY_PATH) needs CAP_DAC_READ_SEARCH and is only tried when /proc is not there.
common::Result<std::string> LinkUnnamed(int fd, const std::string& prefix) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix + RandomSuffix();
        int result =
            ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT) {
            result = ::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
        }
        if (result == 0) return candidate;
        if (errno != EEXIST) return common::Error(errno);
    }
    return common::Error(EEXIST);
}

// The moment this process started, on the clock that file times use; zero when it cannot
// be learned. /proc/self/stat gives the start in clock ticks after boot.
timespec ProcessStart() {
    timespec start{};
    const auto stat = ReadStat(kProcByName, ::getpid());
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec boot{};
    timespec real{};
    if (!stat || perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
        ::clock_gettime(CLOCK_REALTIME, &real) != 0) {
        return start;
    }
    // Nanoseconds fit in 64 bits for some 290 years. Ticks cut the start down to the tick
    // before it, so the moment found is never after the real start.
    constexpr std::int64_t kPerSecond = 1000000000;
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * kPerSecond + t.tv_nsec;
    };
    const auto ticks = static_cast<std::int64_t>(stat->startTime);
    const std::int64_t sinceBoot =
        ticks / perSecond * kPerSecond + ticks % perSecond * kPerSecond / perSecond;
    const std::int64_t at = ns(real) - (ns(boot) - sinceBoot);
    if (at <= 0) return start;
    start.tv_sec = static_cast<time_t>(at / kPerSecond);
    start.tv_nsec = static_cast<long>(at % kPerSecond);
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
    const auto read = ReadFile("/proc/self/status", FileKind::Kernel);
    const std::string status = read ? read->bytes : std::string();
    const size_t line = status.find("\nUmask:");
    if (line != std::string::npos) {
        std::string_view value = std::string_view(status).substr(line + 7);
        value = common::TrimControls(value.substr(0, value.find('\n')));
        if (const auto mask = common::ParseNumber<unsigned>(value, 8)) {
            return static_cast<mode_t>(*mask & 0777);
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
    discard();
}

common::Result<void> AtomicFile::open() {
    discard();
    error_ = 0;
    auto resolved = ResolveLinks(target_);
    if (!resolved) return resolved.error();
    resolved_ = std::move(*resolved);

    struct stat old {};
    const bool exists = ::stat(resolved_.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return common::Error(EISDIR);
    // The rename would put an ordinary file in the place of a FIFO, socket or device (a
    // link to /dev/null would turn /dev/null into a file). Such a target is refused.
    if (exists && !S_ISREG(old.st_mode)) return common::Error(EINVAL);
    // The rename needs only the directory's permission, so a write-protected file would
    // be replaced where opening it for writing is refused. Refuse it the same way.
    if (exists && ::faccessat(AT_FDCWD, resolved_.c_str(), W_OK, AT_EACCESS) != 0) {
        return common::Error(errno);
    }

    fd_.reset(::open(DirectoryOf(resolved_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_.valid()) {
        unnamed_ = true;
    } else if (!UnnamedFilesUnsupported(errno)) {
        return common::Error(errno);
    } else {
        std::string pattern = TemporaryPrefix(resolved_) + "XXXXXX";
        fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!fd_.valid()) return common::Error(errno);
        temp_ = std::move(pattern);
    }

    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (exists) {
        // Keeping the owner only works for root or for the owner itself; a failure
        // leaves the new file owned by the writer, which is what a plain rewrite gives.
        [[maybe_unused]] const int ignored = ::fchown(fd_.get(), old.st_uid, old.st_gid);
    }
    if (::fchmod(fd_.get(), mode) != 0) {
        const int error = errno;
        discard();
        return common::Error(error);
    }
    return {};
}

common::Result<void> AtomicFile::write(std::string_view bytes) {
    if (!fd_.valid()) return common::Error(error_ != 0 ? error_ : EBADF);
    // A failed write drops the temporary file, so no later commit can put a partial
    // content in place.
    auto written = common::WriteAll(fd_.get(), bytes);
    if (!written) {
        error_ = written.error().code();
        discard();
    }
    return written;
}

common::Result<void> AtomicFile::commit(const std::function<bool()>& mayReplace) {
    if (!fd_.valid()) return common::Error(error_ != 0 ? error_ : EBADF);
    // Whatever happens now, the temporary file is gone or in the target's place when this
    // returns.
    common::ScopeGuard dropTemporary([this] { discard(); });
    if (::fsync(fd_.get()) != 0) return common::Error(errno);
    if (::fstat(fd_.get(), &committed_) != 0) return common::Error(errno);
    if (unnamed_) {
        // linkat cannot replace an existing name, so the finished file first gets a
        // temporary name of its own, and the rename right after it puts the file in the
        // target's place. A crash can leave that name behind only between the two calls.
        auto linked = LinkUnnamed(fd_.get(), TemporaryPrefix(resolved_));
        if (!linked) return linked.error();
        temp_ = std::move(*linked);
        unnamed_ = false;
    } else if (::close(fd_.release()) != 0) {
        return common::Error(errno);
    }
    // The question comes last, so that as little time as possible passes between its
    // answer and the rename.
    if (mayReplace && !mayReplace()) return common::Error(EAGAIN);
    if (::rename(temp_.c_str(), resolved_.c_str()) != 0) return common::Error(errno);
    // The bytes are on disk since the fsync: closing now cannot lose any.
    temp_.clear();
    fd_.reset();
    // Make the rename itself durable. The new content is already in place, so a
    // failure here is not reported as a failed replacement.
    const UniqueFd dir(::open(DirectoryOf(resolved_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

void AtomicFile::discard() {
    // An unnamed file goes away with its last descriptor.
    fd_.reset();
    unnamed_ = false;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

common::Result<void> ReplaceFileContents(const std::string& target, std::string_view bytes) {
    AtomicFile file(target);
    if (auto opened = file.open(); !opened) return opened;
    if (auto written = file.write(bytes); !written) return written;
    return file.commit();
}

common::Result<void> ClearNameForFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? common::Result<void>() : common::Error(errno);
    }
    if (S_ISREG(st.st_mode)) return {};
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return common::Error(errno);
        return {};
    }
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
    if (errno != ENOTEMPTY && errno != EEXIST) return common::Error(errno);
    std::string aside = path + ".displaced-XXXXXX";
    if (::mkdtemp(aside.data()) == nullptr) return common::Error(errno);
    aside += "/" + FileNameOf(path);
    if (::rename(path.c_str(), aside.c_str()) != 0) return common::Error(errno);
    return {};
}

common::Result<void> ClearNameForDirectory(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return common::Error(errno);
    } else if (errno != ENOENT) {
        return common::Error(errno);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return common::Error(errno);
    return {};
}

common::Result<void> ReplacePrivateFile(const std::string& path, std::string_view bytes) {
    if (auto cleared = ClearNameForFile(path); !cleared) return cleared;
    AtomicFile file(path);
    if (auto opened = file.open(); !opened) return opened;
    if (file.resolvedTarget() != path) return common::Error(ELOOP);
    if (auto written = file.write(bytes); !written) return written;
    return file.commit();
}

int RemoveStaleTemporaries(const std::string& target) {
    const auto resolved = ResolveLinks(target);
    if (!resolved) return 0;
    const timespec start = StartOfThisProcess();
    if (start.tv_sec == 0 && start.tv_nsec == 0) return 0;

    UniqueFd dirFd(::open(DirectoryOf(*resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) return 0;
    const int at = dirFd.get();
    const UniqueDir dir(::fdopendir(at));
    if (!dir) return 0;
    dirFd.release();  // the stream owns it now
    const std::string prefix = TemporaryNamePrefix(FileNameOf(*resolved));
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsTemporaryName(entry->d_name, prefix)) continue;
        struct stat st {};
        if (::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || !Before(st.st_mtim, start)) continue;
        if (::unlinkat(at, entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace fileio
