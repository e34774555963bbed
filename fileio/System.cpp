// The system calls that several layers make, each wrapped once.
#include "fileio/System.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fileio {

common::Result<UniqueFd> PidfdOpen(pid_t pid) {
    const auto fd = Checked(::syscall(SYS_pidfd_open, pid, 0u));
    if (!fd) return fd.error();
    return UniqueFd(static_cast<int>(*fd));
}

void SleepMs(long ms) {
    // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below a full second. An
    // interrupted nanosleep stores the time left, so each repeat sleeps only the rest.
    timespec left{ms / 1000, ms % 1000 * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

common::Result<int> WaitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return common::Error(errno);
    }
    return status;
}

std::int64_t ClockNanoseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    // The seconds are widened before the multiplication, which is then done in 64 bits: 2 s and 5
    // ns give 2000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace fileio
