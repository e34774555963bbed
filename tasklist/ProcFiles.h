// Reads the files of /proc/PID that the task lookup and the break signals need.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/Result.h"
#include "fileio/ProcFile.h"
#include "fileio/UniqueFd.h"
#include "tasklist/ProcText.h"

namespace tasklist::proc {

// /proc opened as a directory; the reads below go relative to it. Invalid when /proc is
// not mounted.
fileio::UniqueFd OpenProcDirectory();

// Opening the files of /proc/PID and reading their stat are fileio's (ProcFile.h): a
// descriptor of /proc, or fileio::kProcByName, says where the reads below go.

// How much of a command line ReadCommandLine reads in one go.
inline constexpr std::size_t kCommandLineChunk = 4096;

// A command line as /proc gives it: each argument ended by a NUL.
struct CommandLine {
    std::string bytes;      // empty for kernel threads and zombies
    bool complete = false;  // whether bytes is the whole command line
};

// Reads the command line from a descriptor of /proc/PID/cmdline, from its start (pread,
// so the descriptor can be kept open and read again at every reading: it stays bound to
// the process it was opened on). It reads the first kCommandLineChunk bytes, and further
// ones only while argv[0] has not ended. Fails (ESRCH) once that process has ended.
// `buffer` is storage to read into (cleared first), so that a caller reading every process
// at every pass can hand back the same allocation.
common::Result<CommandLine> ReadCommandLine(int fd, std::string buffer = {});

// Reads /proc/PID/<file> whole, as a kernel file (fileio::ReadFile). Fails when the file
// cannot be opened or read: the process ended, or it is not the caller's to read.
common::Result<std::string> ReadWhole(int procFd, pid_t pid, const char* file);

// A pidfd of process `pid` when it is still the process that started at `startTime`
// (clock ticks after boot; 0 takes any) and is alive: it polls readable once that process
// has ended. Invalid otherwise.
fileio::UniqueFd OpenPidfd(pid_t pid, std::uint64_t startTime);

// Now, in the clock ticks after boot that /proc/PID/stat gives start times in; 0 when
// the clock cannot be read.
std::uint64_t TicksSinceBoot();

// What watching a process for its end begins with: a pidfd for the process of that pid
// and start time (OpenPidfd), or, without one, whether the process has ended already (or
// the pid went to another); when it has not, it lives and cannot be watched.
struct EndWatchStart {
    fileio::UniqueFd pidfd;
    bool ended = false;
};
EndWatchStart WatchForEnd(pid_t pid, std::uint64_t startTime);

// Whether the process is alive and the caller's (its real user id is the caller's). The
// kernel is asked through a pidfd, the one given or one opened on the pid (PIDFD_GET_INFO,
// Linux 6.13 and later: a few system calls, where /proc/PID/status has the kernel format a
// whole page); where it does not answer, the status file is read.
bool IsCallers(int procFd, pid_t pid, int pidfd = -1);

}  // namespace tasklist::proc
