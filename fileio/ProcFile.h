// Opening the files of /proc/PID, and reading /proc/PID/stat, with nothing but
// async-signal-safe calls, so that a freshly forked child may use them too.
#pragma once

#include <sys/types.h>

#include <optional>

#include "common/ProcStat.h"
#include "fileio/UniqueFd.h"

namespace fileio {

// Passed as procFd: the file is opened by its full name "/proc/PID/<file>".
inline constexpr int kProcByName = -1;

// Opens /proc/PID/<file> for reading (close-on-exec), relative to procFd, a descriptor of
// /proc, or by its full name; invalid when it cannot be opened. `file` is at most 48 bytes.
UniqueFd OpenProcFile(int procFd, pid_t pid, const char* file);

// Reads and parses /proc/PID/stat; none when the process has ended or the text is not
// understood. Allocates nothing.
std::optional<common::Stat> ReadStat(int procFd, pid_t pid);

}  // namespace fileio
