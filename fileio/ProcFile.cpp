// Opening the files of /proc/PID, and reading /proc/PID/stat.
#include "fileio/ProcFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fileio {
namespace {

// "PID/file" into buf, which holds at least 64 bytes.
void FormatPath(char* buf, pid_t pid, const char* file) {
    char digits[16];
    int n = 0;
    auto value = static_cast<unsigned long>(pid);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char* p = buf;
    while (n > 0) *p++ = digits[--n];
    *p++ = '/';
    const std::size_t len = std::strlen(file);
    std::memcpy(p, file, len + 1);
}

}  // namespace

UniqueFd OpenProcFile(int procFd, pid_t pid, const char* file) {
    char path[80];
    if (procFd >= 0) {
        FormatPath(path, pid, file);
    } else {
        std::memcpy(path, "/proc/", 6);
        FormatPath(path + 6, pid, file);
        procFd = AT_FDCWD;
    }
    return UniqueFd(::openat(procFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

std::optional<common::Stat> ReadStat(int procFd, pid_t pid) {
    const UniqueFd fd = OpenProcFile(procFd, pid, "stat");
    if (!fd.valid()) return std::nullopt;
    // One line of some 300 bytes; a command name of up to 64 bytes for kernel threads.
    char buf[1024];
    ssize_t n;
    do {
        n = ::read(fd.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    return common::ParseStat(std::string_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace fileio
