// Reads the files of /proc/PID that the task lookup and the break signals need.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/ProcText.h"
#include "fileio/UniqueFd.h"

namespace srvsupport::proc {

// /proc opened as a directory; the reads below go relative to it. Invalid when /proc is
// not mounted.
fileio::UniqueFd OpenProcDirectory();

// Passed as procFd: the reads below open "/proc/PID/<file>" by its full name.
inline constexpr int kProcByName = -1;

// What the reads below make of /proc/PID/<file>.
enum class ReadResult {
    Read,
    Missing,  // no such file (the process ended, or it is not ours to read)
    Gone,     // the process behind a descriptor held open has ended
};

// Opens /proc/PID/<file> for reading (close-on-exec); invalid when it cannot be opened.
fileio::UniqueFd OpenProcFile(int procFd, pid_t pid, const char* file);

// How much of a command line ReadCommandLine reads in one go.
inline constexpr std::size_t kCommandLineChunk = 4096;

// Reads the command line from a descriptor of /proc/PID/cmdline, from its start (pread,
// so the descriptor can be kept open and read again at every reading: it stays bound to
// the process it was opened on). It reads the first kCommandLineChunk bytes, and further
// ones only while argv[0] has not ended. `complete` tells whether `out` holds the whole
// command line. Gone once that process has ended; empty for kernel threads and zombies.
ReadResult ReadCommandLine(int fd, std::string& out, bool& complete);

// Reads argv[0] of the process: the bytes of /proc/PID/cmdline up to the first NUL. It
// stops at that NUL instead of reading the whole command line. `out` is empty and
// `hasArgvZero` false for an empty cmdline (kernel threads, zombies).
ReadResult ReadArgvZero(int procFd, pid_t pid, std::string& out, bool& hasArgvZero);

// Reads /proc/PID/<file> whole into `out`. The files of /proc/PID read here (environ,
// status) fill every read as far as they can, so a short read is their end and needs no
// further read to see it.
ReadResult ReadWhole(int procFd, pid_t pid, const char* file, std::string& out);

// Reads and parses /proc/PID/stat; none when the process has ended or the text is not
// understood.
std::optional<Stat> ReadStat(int procFd, pid_t pid);

// Now, in the clock ticks after boot that /proc/PID/stat gives start times in; 0 when
// the clock cannot be read.
std::uint64_t TicksSinceBoot();

// What the kernel says of a process's real user id when asked through a pidfd.
enum class UidQuery { Answered, Gone, Unsupported };

// Asks the kernel for the real user id of the process (PIDFD_GET_INFO, Linux 6.13 and
// later): a few system calls, where /proc/PID/status has the kernel format a whole page.
// Unsupported on older kernels, where the caller reads the status file instead.
UidQuery RealUidOf(pid_t pid, uid_t& uid);
// The same through a pidfd already open on the process.
UidQuery RealUidOfPidfd(int pidfd, uid_t& uid);

}  // namespace srvsupport::proc
