// The yardstick of the task-list benchmarks: a bare loop that reads one file of every
// process in /proc.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace benchsupport {

// The processes a bare loop read (kernel threads included) and the bytes it got.
struct Walk {
    std::size_t processes = 0;
    std::size_t bytes = 0;
};

inline bool IsPidEntry(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

// Opens, reads to the end and closes /proc/PID/<file> of every process.
inline Walk BareLoop(const char* file) {
    Walk walk;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return walk;
    const int procFd = ::dirfd(dir);
    char path[sizeof(dirent::d_name) + 16];
    char buf[4096];
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsPidEntry(entry->d_name)) continue;
        std::snprintf(path, sizeof path, "%s/%s", entry->d_name, file);
        const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) walk.bytes += static_cast<std::size_t>(n);
        ::close(fd);
        ++walk.processes;
    }
    ::closedir(dir);
    return walk;
}

}  // namespace benchsupport
