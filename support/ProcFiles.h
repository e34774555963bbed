// Reads the files of /proc/PID that the task lookup and the break signals need.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "UniqueFd.h"

namespace srvsupport::proc {

// /proc opened as a directory; the reads below go relative to it. Invalid when /proc is
// not mounted.
UniqueFd OpenProcDirectory();

// Passed as procFd: the reads below open "/proc/PID/<file>" by its full name.
inline constexpr int kProcByName = -1;

// What the reads below make of /proc/PID/<file>.
enum class ReadResult { Read, Missing };

// Reads argv[0] of the process: the bytes of /proc/PID/cmdline up to the first NUL. It
// stops at that NUL instead of reading the whole command line. `out` is empty and
// `hasArgvZero` false for an empty cmdline (kernel threads, zombies).
ReadResult ReadArgvZero(int procFd, pid_t pid, std::string& out, bool& hasArgvZero);

// Reads /proc/PID/<file> whole into `out`. The files of /proc/PID read here (environ,
// status) fill every read as far as they can, so a short read is their end and needs no
// further read to see it.
ReadResult ReadWhole(int procFd, pid_t pid, const char* file, std::string& out);

// What the kernel says of a process's real user id when asked through a pidfd.
enum class UidQuery { Answered, Gone, Unsupported };

// Asks the kernel for the real user id of the process (PIDFD_GET_INFO, Linux 6.13 and
// later): a few system calls, where /proc/PID/status has the kernel format a whole page.
// Unsupported on older kernels, where the caller reads the status file instead.
UidQuery RealUidOf(pid_t pid, uid_t& uid);

}  // namespace srvsupport::proc
