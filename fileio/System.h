// The system calls that several layers make, each wrapped once: what they give back, or
// the errno of the failure as a Result.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "common/Result.h"
#include "fileio/UniqueFd.h"

namespace fileio {

// A system call's return value, or the errno it set when it returned -1: for a call made
// in place, so that its failure propagates as a Result.
template <typename T>
common::Result<T> Checked(T returned) {
    if (returned == static_cast<T>(-1)) return common::Error(errno);
    return returned;
}

// pidfd_open(2): a descriptor that stays bound to the process `pid` is now, whatever
// becomes of its pid; fails with ESRCH when no such process exists.
common::Result<UniqueFd> PidfdOpen(pid_t pid);

// Sleeps for `ms` milliseconds, going on after interruptions.
void SleepMs(long ms);

// Waits until the child `pid` has ended and reaps it, going on after interruptions: its
// wait status (waitpid(2)); fails when it is no child of the caller's.
common::Result<int> WaitForChild(pid_t pid);

// The time of `clock` in nanoseconds (CLOCK_REALTIME: since the epoch).
std::int64_t ClockNanoseconds(clockid_t clock);

}  // namespace fileio
