// The yardsticks of the task-list benchmarks: a bare loop that reads one file of every
// process in /proc, and the same loop over descriptors kept open, the least it costs to
// learn every process's argv[0] afresh.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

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

// Reads every /proc/PID/cmdline through a descriptor opened the first time the process was
// seen and kept open: per process, one pread of its first 4 KiB. It still lists /proc at
// every walk, as it must to see new processes; the descriptors of ended ones are closed.
class HeldLoop {
public:
    HeldLoop() = default;
    ~HeldLoop() {
        for (const auto& [pid, fd] : held_) ::close(fd.fd);
        if (dir_ != nullptr) ::closedir(dir_);
    }
    HeldLoop(const HeldLoop&) = delete;
    HeldLoop& operator=(const HeldLoop&) = delete;

    Walk operator()() {
        Walk walk;
        if (dir_ == nullptr) {
            dir_ = ::opendir("/proc");
            if (dir_ == nullptr) return walk;
        } else {
            ::rewinddir(dir_);
        }
        ++generation_;
        char path[sizeof(dirent::d_name) + 16];
        char buf[4096];
        while (const dirent* entry = ::readdir(dir_)) {
            if (!IsPidEntry(entry->d_name)) continue;
            const int pid = std::atoi(entry->d_name);
            Held& h = held_[pid];
            h.generation = generation_;
            ssize_t n = h.fd >= 0 ? ::pread(h.fd, buf, sizeof buf, 0) : -1;
            if (n < 0) {  // new, or the process behind the descriptor ended
                if (h.fd >= 0) ::close(h.fd);
                std::snprintf(path, sizeof path, "%s/cmdline", entry->d_name);
                h.fd = ::openat(::dirfd(dir_), path, O_RDONLY | O_CLOEXEC);
                if (h.fd < 0) continue;
                n = ::pread(h.fd, buf, sizeof buf, 0);
            }
            if (n > 0) walk.bytes += static_cast<std::size_t>(n);
            ++walk.processes;
        }
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->second.generation == generation_) {
                ++it;
                continue;
            }
            if (it->second.fd >= 0) ::close(it->second.fd);
            it = held_.erase(it);
        }
        return walk;
    }

private:
    struct Held {
        int fd = -1;
        unsigned generation = 0;
    };
    DIR* dir_ = nullptr;
    unsigned generation_ = 0;
    std::unordered_map<int, Held> held_;
};

}  // namespace benchsupport
