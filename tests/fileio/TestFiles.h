// Test helpers for real files: a scratch directory under /tmp, a temporary change of the
// current directory, whole-file reads and writes, files that are no ordinary files, and
// running code in a forked child (optionally with root's privileges dropped, or on a
// kernel that refuses unnamed temporary files).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testfiles {

// The error number a result failed with; 0 when it succeeded.
template <typename Result>
int ErrorCode(const Result& result) {
    return result ? 0 : result.error().code();
}

[[noreturn]] inline void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Makes every directory below `path` writable again, so a test that removed permissions
// does not keep its scratch directory from being removed.
inline void RestoreDirectoryPermissions(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(path.c_str(), 0700);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") children.push_back(path + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& child : children) RestoreDirectoryPermissions(child);
}

// A fresh directory under /tmp, removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/tendrel-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        RestoreDirectoryPermissions(path_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Changes into a directory for the life of the scope and back afterwards.
class ChangeDir {
public:
    explicit ChangeDir(const std::string& dir) {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer) == nullptr) Fail("getcwd");
        old_ = buffer;
        if (::chdir(dir.c_str()) != 0) Fail("chdir " + dir);
    }
    ~ChangeDir() { [[maybe_unused]] const int ignored = ::chdir(old_.c_str()); }
    ChangeDir(const ChangeDir&) = delete;
    ChangeDir& operator=(const ChangeDir&) = delete;

private:
    std::string old_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("open " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail("write " + path);
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) Fail("stat " + path);
    return st.st_mode & 07777;
}

// The names in a directory, sorted, without "." and "..".
inline std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) Fail("opendir " + path);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The kinds of file that are no ordinary file, made at a path by MakeSpecialFile.
enum class Special { Fifo, Socket, NullDevice };

inline const char* NameOf(Special kind) {
    switch (kind) {
        case Special::Fifo:
            return "FIFO";
        case Special::Socket:
            return "socket";
        case Special::NullDevice:
            return "device";
    }
    return "?";
}

// Makes a FIFO, a bound (and closed) Unix socket, or a character device node with the
// numbers of /dev/null. False when it cannot be made: device nodes need root.
inline bool MakeSpecialFile(Special kind, const std::string& path) {
    switch (kind) {
        case Special::Fifo:
            return ::mkfifo(path.c_str(), 0666) == 0;
        case Special::Socket: {
            sockaddr_un address{};
            if (path.size() >= sizeof address.sun_path) return false;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            address.sun_family = AF_UNIX;
            path.copy(address.sun_path, sizeof address.sun_path - 1);
            const bool bound =
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return bound;
        }
        case Special::NullDevice:
            return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    }
    return false;
}

// The file type bits of what is at `path` itself (links not followed); 0 when nothing is.
inline mode_t KindOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The text of a symbolic link; empty when `path` is none.
inline std::string LinkText(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// Sets a file's modification time `seconds` before now (after now when negative), without
// following a symbolic link.
inline void SetAge(const std::string& path, long seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {now, timespec{now.tv_sec - seconds, now.tv_nsec}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) Fail("utimensat");
}

// True when files can be made without a name (O_TMPFILE) in `dir`.
inline bool SupportsUnnamedFiles(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Makes every later open of an unnamed file (O_TMPFILE) in this process fail with
// EOPNOTSUPP, as on a file system that has none, through a seccomp filter. For a forked
// child only: the filter cannot be taken away again. False when it cannot be installed.
inline bool RefuseUnnamedFiles() {
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // O_TMPFILE holds O_DIRECTORY; its own bit is enough to tell it.
    constexpr unsigned kTmpFileBit = O_TMPFILE & ~O_DIRECTORY;
    constexpr unsigned kErrno = SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        // openat(dirfd, path, flags, mode): flags are argument 2.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kErrno),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#endif
}

// Sets the umask for the life of the scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

enum class Privileges { Keep, DropRoot };

// Stops every file of this process at `bytes`: a write past it fails with EFBIG (SIGXFSZ is
// ignored, so it does not kill the process). For a forked child only.
inline bool LimitFileSize(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

struct ChildOutcome {
    bool skipped = false;  // the child could not take the wanted identity; output says why
    std::string output;    // what the body returned, or why the child failed
};

// Runs `body` in a forked child and returns the text it returned. Changes the child makes
// to its process (resource limits, signal dispositions, identity) end with it. With
// DropRoot, a child running as root first hands `handOver` (when not empty) to the user
// "nobody" (65534) and becomes that user, so permission checks apply to it as they do to
// an ordinary user; a child that cannot do so is reported as skipped.
inline ChildOutcome RunInChild(const std::function<std::string()>& body,
                               Privileges privileges = Privileges::Keep,
                               const std::string& handOver = std::string()) {
    int fds[2];
    if (::pipe(fds) != 0) Fail("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        ::close(fds[0]);
        std::string message = "R";
        if (privileges == Privileges::DropRoot && ::geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            if ((!handOver.empty() && ::chown(handOver.c_str(), kNobody, kNobody) != 0) ||
                ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                message =
                    std::string("Scannot become an unprivileged user: ") + std::strerror(errno);
            }
        }
        if (message == "R") {
            try {
                message += body();
            } catch (const std::exception& e) {
                message += std::string("uncaught exception: ") + e.what();
            }
        }
        const char* p = message.data();
        size_t left = message.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        message.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty()) {
        return ChildOutcome{false, "child ended abnormally, status " + std::to_string(status)};
    }
    return ChildOutcome{message[0] == 'S', message.substr(1)};
}

}  // namespace testfiles
