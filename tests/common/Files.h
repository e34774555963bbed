// Test helpers for real files: a scratch directory under /tmp, scoped changes of the
// current directory, the environment and the umask, whole-file reads and writes, and files
// that are no ordinary files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Throws std::system_error with the current errno and `what`.
[[noreturn]] void Fail(const std::string& what);

// A fresh directory /tmp/STEM-XXXXXX, removed with everything in it at the end of the
// scope; every directory below it is made writable again first, so a test that took
// permissions away does not keep it from being removed. Its path is unique, so names made
// from it cannot meet another test's files or processes.
class TempDir {
public:
    explicit TempDir(std::string_view stem = "tendrel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Changes into a directory for the life of the scope and back afterwards.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string old_;
};

// Sets (value not null) or unsets (value null) an environment variable for the life of the
// scope, and puts back what it was afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Sets the umask for the life of the scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// The bytes of a file; throws when it cannot be read.
std::string ReadFile(const std::string& path);
// The bytes of a file, or nothing when there is none to read (yet): for files that a
// process the test started writes while the test polls, and for /proc files of processes
// that may have ended.
std::string ReadFileOrEmpty(const std::string& path);
// Writes `bytes` as the whole file, made with the mode the umask leaves when new; with
// `mode`, the file gets that mode. Throws when it cannot be written.
void WriteFile(const std::string& path, std::string_view bytes);
void WriteFile(const std::string& path, std::string_view bytes, mode_t mode);

// A user's directories inside a scratch root, as a test points XDG_RUNTIME_DIR and
// XDG_CONFIG_HOME at them: ROOT/run (private, as a runtime directory must be) and
// ROOT/config/tendrel, where the permanent table lives.
void MakeUserDirectories(const std::string& root);

// True when anything is at `path` itself (links not followed).
bool PathExists(const std::string& path);
// The permission bits of the file `path` names (links followed).
mode_t ModeOf(const std::string& path);
// The file type bits of what is at `path` itself (links not followed); 0 when nothing is.
mode_t KindOf(const std::string& path);
// The text of a symbolic link; empty when `path` is none.
std::string LinkText(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);
// Sets a file's modification time `seconds` before now (after now when negative), without
// following a symbolic link.
void SetAge(const std::string& path, long seconds);

// The kinds of file that are no ordinary file, made at a path by MakeSpecialFile.
enum class Special { Fifo, Socket, NullDevice };
const char* NameOf(Special kind);
// Makes a FIFO, a bound (and closed) Unix socket, or a character device node with the
// numbers of /dev/null. False when it cannot be made: device nodes need root.
bool MakeSpecialFile(Special kind, const std::string& path);

// True when files can be made without a name (O_TMPFILE) in `dir`.
bool SupportsUnnamedFiles(const std::string& dir);

}  // namespace testsupport
