// Test helpers for real files.
#include "tests/common/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testsupport {

namespace {

// Makes every directory below `path` writable again.
void RestoreDirectoryPermissions(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a directory ends the walk here, and
    // nothing outside the tree has its mode changed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(path.c_str(), 0700);
    // The chmod has to come first: without read and search permission an ordinary user could
    // neither list the directory nor reach its children.
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    // The names are gathered and the stream closed before the recursion, so a deep tree does not
    // hold one descriptor open for each level.
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") children.push_back(path + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& child : children) RestoreDirectoryPermissions(child);
}

}  // namespace

// errno is read here, at the throw, so a caller must come straight from the call that failed,
// before anything else can set errno.
void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

TempDir::TempDir(std::string_view stem) {
    std::string pattern = "/tmp/" + std::string(stem) + "-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so afterwards `pattern` is the
    // real path. If this throws, the destructor does not run, and there is no directory to remove.
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    RestoreDirectoryPermissions(path_);
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, as a destructor must; what
    // cannot be removed stays behind.
    std::filesystem::remove_all(path_, ignored);
}

// old_ is filled before the body changes directory. When chdir fails, the constructor throws with
// the directory unchanged, and no destructor runs.
ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path().string()) {
    if (::chdir(dir.c_str()) != 0) Fail("chdir " + dir);
}

ScopedCwd::~ScopedCwd() {
    if (::chdir(old_.c_str()) != 0) std::perror("chdir back");
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The value is copied because setenv or unsetenv may invalidate getenv's pointer. old_ stays
    // empty only when the variable was unset; a variable set to "" is kept as an empty string and
    // comes back as one.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("open " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileOrEmpty(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that did not open yields no characters, so the two iterators are equal at once and
    // the result is empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeUserDirectories(const std::string& root) {
    std::filesystem::create_directories(root + "/run");
    // This replaces the mode outright, so the directory ends as 0700 whatever the umask was and
    // even if it existed before.
    std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root + "/config/tendrel");
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail("write " + path);
}

void WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
    WriteFile(path, bytes);
    // A separate chmod is not trimmed by the umask, and it also reaches a file that already
    // existed, whose mode opening for writing leaves alone.
    if (::chmod(path.c_str(), mode) != 0) Fail("chmod " + path);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // A dangling symbolic link counts as present, since lstat looks at the link and not at its
    // target.
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) Fail("stat " + path);
    // The mask drops the file type and keeps setuid, setgid and sticky with the rwx bits: 0100644
    // becomes 0644.
    return st.st_mode & 07777;
}

mode_t KindOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

std::string LinkText(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating null, so the length must come from its result.
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) Fail("opendir " + path);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives names in whatever order the file system has them; sorting lets a test compare
    // the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

void SetAge(const std::string& path, long seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The first entry is the access time, set to now; the second is the modification time. With
    // `seconds` 3600 the file looks an hour old, with -60 a minute ahead.
    const timespec times[2] = {now, timespec{now.tv_sec - seconds, now.tv_nsec}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) Fail("utimensat");
}

const char* NameOf(Special kind) {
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

bool MakeSpecialFile(Special kind, const std::string& path) {
    switch (kind) {
        case Special::Fifo:
            return ::mkfifo(path.c_str(), 0666) == 0;
        case Special::Socket: {
            sockaddr_un address{};
            // The path must leave room for a terminating null: with Linux's 108-byte sun_path, 107
            // characters fit and 108 are refused. The null itself comes from the zeroed structure.
            if (path.size() >= sizeof address.sun_path) return false;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            address.sun_family = AF_UNIX;
            path.copy(address.sun_path, sizeof address.sun_path - 1);
            // bind is what creates the file. Closing the socket does not unlink it, so a socket
            // file with no listener remains.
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

bool SupportsUnnamedFiles(const std::string& dir) {
    // The file never has a name, so closing it is the whole cleanup. Any failure to open counts as
    // no support, a missing or unwritable `dir` included.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace testsupport
