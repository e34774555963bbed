// What outlives a service's run: the private log of its output and the record of how it
// ended, with their file names, their texts for people, and their writers and readers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "fileio/UniqueFd.h"

namespace supervision {

// ---- File names

// The section name as a file name. Every byte stays, except "/" (as "%2F"), "%" (as
// "%25"), NUL, CR and LF (as "%00", "%0D", "%0A") and a leading "." (as "%2E"); the empty
// name is "%". A result longer than 249 bytes (so that ".log.1" still fits in 255) is cut
// and ends in "%~" and the 16 hex digits of the whole name's 64-bit FNV-1a hash. Different
// names give different file names (a clash needs a clash of that hash).
std::string SafeFileName(std::string_view section);

// Where the logs live: "$XDG_STATE_HOME/tendrel/log/" (XDG_STATE_HOME counts only when
// absolute), else "$HOME/.local/state/tendrel/log/"; none without a HOME. Ends in "/".
std::optional<std::string> LogDirectory();
// LogDirectory() + SafeFileName(section) + ".log"; none without a log directory.
std::optional<std::string> LogPathOf(std::string_view section);
// The older half of a log: "<log>.1".
std::string RotatedLogPath(std::string_view logPath);

// env:ends/, where the end records are; none when env: has no directory (EnvDirectory).
std::optional<std::string> EndRecordDirectory();
// env:ends/SafeFileName(section); none when env: has no directory.
std::optional<std::string> EndRecordPathOf(std::string_view section);

// An end record's file, as the directory lists it. A record is replaced by rename, so a
// new inode number means a new record.
struct EndRecordFile {
    std::string fileName;  // SafeFileName of the section
    ino_t inode = 0;
};
// The files of EndRecordDirectory(), in no order; none when it is missing or unreadable.
std::vector<EndRecordFile> ListEndRecords();

// ---- How a run ended

struct ServiceEnd {
    std::string section;
    pid_t pid = 0;
    // CLOCK_REALTIME, nanoseconds since the epoch; startedAt is 0 when unknown.
    std::int64_t startedAt = 0;
    std::int64_t endedAt = 0;
    // Exactly one is meaningful: signal 0 means it exited with exitStatus.
    int exitStatus = 0;
    int signal = 0;
    bool stopped = false;  // it ended after Stop had been sent
    // The last line of output that held more than blanks, without its line break; may
    // hold any byte but LF and NUL.
    std::string lastLine;

    // What the supervisor did about the end, and who it is (pid and start time in clock
    // ticks after boot), so that a reader can tell whether a restart it announced is still
    // to come. Records of earlier versions have none of these: 0 and false.
    pid_t supervisorPid = 0;
    std::uint64_t supervisorStart = 0;
    // How many times the supervisor has started the service again, this coming restart
    // included when there is one.
    std::uint32_t restarts = 0;
    // When the next start is due (CLOCK_REALTIME nanoseconds); 0 when none was announced.
    // It stays when a Stop cancelled that start (restartCancelled).
    std::int64_t restartAt = 0;
    // The restarts gave up: the service failed quickly too often in a row.
    bool gaveUp = false;
    // A Stop came while the supervisor waited to start the service again.
    bool restartCancelled = false;
    // The service still ran this many seconds after a Stop's break signals and was killed
    // (SIGKILL); 0 when it was not.
    std::uint32_t killedAfter = 0;

    bool operator==(const ServiceEnd&) const = default;
};

// The record as text: a version line, then one "key=value" line per field. Text values
// have "%", CR, LF and NUL written as "%25", "%0D", "%0A" and "%00".
std::string FormatServiceEnd(const ServiceEnd& end);
// The record from its text; none for another version or a malformed or incomplete text.
// Unknown keys are skipped, so later versions of this one may add fields.
std::optional<ServiceEnd> ParseServiceEnd(std::string_view text);

// Replaces the record at `path` atomically, making the missing directories above it with
// mode 0700. Whatever took the name of the record's directory or of the record (a file, a
// FIFO, a link, a directory) gives way, and the record is never written through a link
// (fileio::ClearNameForDirectory, fileio::ReplacePrivateFile). Fails with the errno of the
// step that failed.
common::Result<void> WriteServiceEnd(const std::string& path, const ServiceEnd& end);
// The record at `path`, or at EndRecordPathOf(section); none when it is missing,
// unreadable, larger than a record can be, or malformed.
std::optional<ServiceEnd> ReadServiceEndAt(const std::string& path);
std::optional<ServiceEnd> ReadServiceEnd(std::string_view section);

// The words for a person, in local time, the date included when the end was not on
// `now`'s day (CLOCK_REALTIME nanoseconds; the first form takes the clock):
//   "ended 17:03:04 with exit status 3 after 1 s; last output: fatal: config missing"
//   "ended 2024-05-01 17:03:04 killed by signal 9 after 3 h 02 min"
//   "stopped 17:03:04 after 2 min 05 s"
//   "stopped 17:03:04 after 14 s, killed after 10 s"
//   "ended 17:03:04 with exit status 3 after 1 s, restart 2 due 17:03:06"
//   "ended 17:03:04 with exit status 3 after 1 s, gave up after 5 restarts"
//   "ended 17:03:04 with exit status 3 after 1 s, restart cancelled by Stop"
// The duration is left out when the start is unknown; control bytes of the last line
// show as blanks.
std::string DescribeEnd(const ServiceEnd& end);
std::string DescribeEnd(const ServiceEnd& end, std::int64_t now);
// "2 h 05 min", "3 min 07 s", "42 s", "1 d 4 h": how long something has run, to the
// precision a person reads at a glance.
std::string RunTimeText(std::uint64_t seconds);
// The local time of a moment (CLOCK_REALTIME nanoseconds) as DescribeEnd writes it:
// "17:03:04" on the day of `now`, "2024-05-01 17:03:04" on another.
std::string MomentText(std::int64_t at, std::int64_t now);
// CLOCK_REALTIME now, in nanoseconds.
std::int64_t RealtimeNow();

// A notification's summary: "Ticker ended: exit status 3", "Ticker ended: killed by
// signal 9", "Ticker stopped", "Ticker failed: gave up after 5 restarts (exit status 3)",
// "Ticker ended: exit status 3; restarting in 4 s".
std::string EndSummary(std::string_view section, const ServiceEnd& end);
// How the service ended, in a few words: "exit status 3", "killed by signal 9".
std::string HowItEnded(const ServiceEnd& end);

// The last line of a stream of output that arrives in pieces: the last line that holds
// more than blanks and control bytes, without them at either end, cut to its first
// kMaxBytes bytes (never inside a UTF-8 sequence). A line not yet ended by LF counts.
class LastLine {
public:
    static constexpr std::size_t kMaxBytes = 400;

    void Feed(std::string_view bytes);
    std::string Line() const;

private:
    std::string complete_;  // of the last ended line that counted
    std::string partial_;   // the line under way, cut at kMaxBytes
};

// ---- The log

// A log file never grows past this; at the next write that would pass it, it becomes
// "<log>.1", so a service keeps at most twice this much.
inline constexpr std::uint64_t kLogLimit = 1024 * 1024;

// Appends a service's output to its log. The file is made with mode 0600 in a directory
// of mode 0700, both made when missing; a directory that is a symbolic link or belongs to
// another user is refused. Any number of writers, in any processes, may write one log:
// each write happens under a lock on the log's directory, after the writer has made sure
// that its descriptor still is the file at the log's path (opening it again if not) and
// has rotated the log when the write would pass the limit.
class LogWriter {
public:
    explicit LogWriter(std::string logPath, std::uint64_t limit = kLogLimit);

    // Appends bytes, split across a rotation when they do not fit. Opens the log when
    // needed; fails (and the bytes are lost) when it cannot be opened, locked or written.
    common::Result<void> Append(std::string_view bytes);

    // Moves up to `available` bytes that wait in the pipe `pipeFd` into the log, as Append
    // would write them but without copying them through this process (splice). `tail`
    // receives the last bytes moved (at most `tailMax`, read back from the log). Returns
    // how many bytes moved: fewer than `available` when the pipe ran dry. Fails like
    // Append; EINVAL when the log's file system cannot take a splice (Append still can).
    common::Result<std::size_t> MoveFromPipe(int pipeFd, std::size_t available, std::string& tail,
                                             std::size_t tailMax);

private:
    common::Result<void> Reopen();
    // Runs `put(offset, room)` under the log's lock, with the log rotated when `pending`
    // bytes would pass the limit: `offset` is the log's end, `room` what fits (at least 1).
    // `put` returns how many bytes it placed.
    template <typename Put>
    common::Result<std::size_t> UnderLock(std::uint64_t pending, Put&& put);

    std::string path_;
    std::uint64_t limit_;
    fileio::UniqueFd fd_;
};

// The last `count` lines of the log at `logPath` (its final line also when it lacks its
// LF), oldest first, without their LF. Reads "<log>.1" too when the log holds fewer lines,
// a line cut by the rotation joined again. Reads backwards from the end, no more than the
// lines take. A missing log gives no lines; fails on any other error.
common::Result<std::vector<std::string>> LastLogLines(const std::string& logPath,
                                                      std::size_t count);

// The log's older half (RotatedLogPath), what a reader shows before the log itself: read
// whole when it is an ordinary file of at most 4 kLogLimit, more than a half ever holds;
// empty when there is none or it cannot be read.
std::string OlderLogHalf(const std::string& logPath);

// Follows a log as it grows. Each read returns the bytes written since the last one and
// never blocks; a rotation is followed: the file that was rotated is read to its end
// through the descriptor already open, and then the new log from its start (and the
// older half in between, when the log rotated twice since the last read; a reader that
// lets it rotate three times loses what was removed meanwhile). The first read starts at
// the log's beginning, unless SkipToEnd came first. A log that someone emptied is read
// again from its start.
class LogFollower {
public:
    explicit LogFollower(std::string logPath);

    // From now on only bytes written after this call are returned.
    common::Result<void> SkipToEnd();
    // The next bytes of the log, at most maxBytes (the rest comes with the next reads);
    // empty while there are none or there is no log yet. Fails when a file of the log
    // cannot be opened (other than missing) or read.
    common::Result<std::string> Read(std::size_t maxBytes = 1024 * 1024);

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    common::Result<void> OpenCurrent(const std::string& path, bool atEnd);

    std::string path_;
    fileio::UniqueFd fd_;
    Identity current_{};
    // "<log>.1" as it was when the current file was taken up: a file older than it. It is
    // held open (O_PATH), so that its inode number cannot pass to a newer file.
    fileio::UniqueFd olderHalf_;
    std::uint64_t offset_ = 0;
};

}  // namespace supervision
