// Reads the files of /proc/PID that the task lookup and the break signals need.
#include "tasklist/ProcFiles.h"

#include <fcntl.h>
#include <linux/types.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "fileio/ReadFile.h"
#include "fileio/System.h"

namespace tasklist::proc {
namespace {

// The first version of the kernel's answer to PIDFD_GET_INFO, which the C library's
// headers of this system do not carry yet.
struct PidfdInfo {
    __u64 mask;
    __u64 cgroupid;
    __u32 pid;
    __u32 tgid;
    __u32 ppid;
    __u32 ruid;
    __u32 rgid;
    __u32 euid;
    __u32 egid;
    __u32 suid;
    __u32 sgid;
    __u32 fsuid;
    __u32 fsgid;
    __u32 spare0[1];
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
constexpr __u64 kPidfdInfoCreds = 1u << 1;

// The real user id of the process behind the pidfd; fails with ESRCH when it has ended and
// with EOPNOTSUPP when the kernel does not answer the query.
common::Result<uid_t> RealUidOfPidfd(int pidfd) {
    PidfdInfo info{};
    info.mask = kPidfdInfoCreds;
    if (::ioctl(pidfd, kPidfdGetInfo, &info) != 0) {
        return common::Error(errno == ESRCH ? ESRCH : EOPNOTSUPP);
    }
    if ((info.mask & kPidfdInfoCreds) == 0) return common::Error(EOPNOTSUPP);
    return static_cast<uid_t>(info.ruid);
}

}  // namespace

fileio::UniqueFd OpenProcDirectory() {
    return fileio::UniqueFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

common::Result<CommandLine> ReadCommandLine(int fd, std::string buffer) {
    buffer.clear();
    CommandLine line{std::move(buffer), false};
    char buf[kCommandLineChunk];
    for (off_t offset = 0;;) {
        ssize_t n;
        do {
            n = ::pread(fd, buf, sizeof buf, offset);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return common::Error(errno);
        const auto size = static_cast<size_t>(n);
        line.bytes.append(buf, size);
        if (size < sizeof buf) {
            line.complete = true;
            return line;
        }
        if (std::memchr(buf, '\0', size) != nullptr) return line;
        offset += n;
    }
}

fileio::UniqueFd OpenPidfd(pid_t pid, std::uint64_t startTime) {
    auto opened = fileio::PidfdOpen(pid);
    if (!opened) return {};
    fileio::UniqueFd pidfd = std::move(*opened);
    if (startTime == 0) return pidfd;
    // The pid names the process the pidfd holds only while that process lives: its start
    // time is read, and then the pidfd says whether it still lives.
    const auto stat = fileio::ReadStat(fileio::kProcByName, pid);
    pollfd p{pidfd.get(), POLLIN, 0};
    if (!stat || stat->startTime != startTime || ::poll(&p, 1, 0) != 0) return {};
    return pidfd;
}

EndWatchStart WatchForEnd(pid_t pid, std::uint64_t startTime) {
    EndWatchStart start;
    start.pidfd = OpenPidfd(pid, startTime);
    if (start.pidfd.valid()) return start;
    const auto stat = fileio::ReadStat(fileio::kProcByName, pid);
    start.ended = !stat || stat->startTime != startTime || !IsLiveState(stat->state);
    return start;
}

std::uint64_t TicksSinceBoot() {
    static const long hz = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    const auto perTick = 1'000'000'000ull / static_cast<std::uint64_t>(hz);
    return static_cast<std::uint64_t>(now.tv_sec) * static_cast<std::uint64_t>(hz) +
           static_cast<std::uint64_t>(now.tv_nsec) / perTick;
}

common::Result<std::string> ReadWhole(int procFd, pid_t pid, const char* file) {
    std::string path = procFd >= 0 ? std::string() : std::string("/proc/");
    path += std::to_string(pid);
    path += '/';
    path += file;
    auto read =
        fileio::ReadFile(procFd >= 0 ? procFd : AT_FDCWD, path.c_str(), fileio::FileKind::Kernel);
    if (!read) return read.error();
    return std::move(read->bytes);
}

bool IsCallers(int procFd, pid_t pid, int pidfd) {
    // Whether this kernel answers the pidfd query; once it has not, the status file is read.
    static std::atomic<bool> pidfdQuery{true};
    if (pidfdQuery.load(std::memory_order_relaxed)) {
        fileio::UniqueFd opened;
        if (pidfd < 0) {
            auto fd = fileio::PidfdOpen(pid);
            if (!fd && fd.error().code() == ESRCH) return false;
            if (fd) opened = std::move(*fd);
            pidfd = fd ? opened.get() : -1;
        }
        if (pidfd >= 0) {
            const auto uid = RealUidOfPidfd(pidfd);
            if (uid) return *uid == ::getuid();
            if (uid.error().code() == ESRCH) return false;
        }
        pidfdQuery.store(false, std::memory_order_relaxed);
    }
    const auto text = ReadWhole(procFd, pid, "status");
    if (!text) return false;
    const auto status = ParseStatus(*text);
    return status && status->realUid == ::getuid() && IsLiveState(status->state);
}

}  // namespace tasklist::proc
