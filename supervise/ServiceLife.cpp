// What outlives a service's run: its log, its end record, and their texts.
#include "supervise/ServiceLife.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/Bytes.h"
#include "fileio/AtomicFile.h"
#include "fileio/FileLock.h"
#include "fileio/Path.h"
#include "fileio/ReadFile.h"
#include "fileio/System.h"

namespace supervision {
namespace {

// ---- File names

// The longest file name most file systems take, less the ".log.1" of a rotated log.
constexpr std::size_t kMaxFileName = 255 - std::string_view(".log.1").size();
// A cut name ends in "%~" and 16 hex digits.
constexpr std::size_t kHashSuffix = 2 + 16;

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendEscape(std::string& out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first `max` bytes of text at most, moved back so that no UTF-8 sequence is cut.
std::string_view CutUtf8(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t cut = max;
    while (cut > 0 && IsContinuationByte(text[cut])) --cut;
    return text.substr(0, cut);
}

// ---- The end record

constexpr std::string_view kEndVersionLine = "tendrel-end 1";
// A record holds a section name and a last line of some hundreds of bytes; anything much
// larger is no record.
constexpr std::size_t kMaxEndRecord = 64 * 1024;

// A text value on one line: "%", CR, LF and NUL as "%XX".
std::string EscapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '%' || c == '\r' || c == '\n' || c == '\0') {
            AppendEscape(out, c);
        } else {
            out += c;
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> UnescapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = HexValue(value[i + 1]);
        const int low = HexValue(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// ---- Texts for people

constexpr std::int64_t kNanosPerSecond = 1000000000;

// Every control byte as a blank, so that a line cannot move a terminal's cursor or
// break a tooltip.
std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return std::string(common::TrimControls(out));
}

std::optional<tm> LocalTime(std::int64_t nanos) {
    // Floor division, so that a moment before the epoch still falls in its own second.
    std::int64_t seconds = nanos / kNanosPerSecond;
    if (nanos % kNanosPerSecond < 0) --seconds;
    const auto t = static_cast<time_t>(seconds);
    tm local{};
    if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
    return local;
}

std::string Moment(std::int64_t at, std::int64_t now) {
    const auto when = LocalTime(at);
    if (!when) return "at an unknown time";
    const auto today = LocalTime(now);
    char text[64];
    if (today && today->tm_year == when->tm_year && today->tm_yday == when->tm_yday) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", when->tm_hour, when->tm_min,
                      when->tm_sec);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when->tm_year + 1900,
                      when->tm_mon + 1, when->tm_mday, when->tm_hour, when->tm_min, when->tm_sec);
    }
    return text;
}

// The position of the last LF in bytes before `end`; npos when there is none. memrchr
// scans many bytes at a time: the supervisor looks through every byte of output with it.
std::size_t LastBreakBefore(std::string_view bytes, std::size_t end) {
    const void* found = ::memrchr(bytes.data(), '\n', end);
    if (found == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
}

// ---- The log

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// Makes every missing directory of `dir` with mode 0700, as the XDG base directories
// want theirs. Fails with the errno of a mkdir that failed for another reason than that
// the name exists.
common::Result<void> MakeDirectories(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string prefix = dir.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return common::Error(errno);
        }
        if (slash == std::string::npos) return {};
    }
}

// Opens a file of the log for reading, without blocking on something that is no ordinary
// file; an invalid descriptor (and no error) when it is missing.
common::Result<fileio::UniqueFd> OpenForReading(const std::string& path, struct stat& st) {
    fileio::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno == ENOENT) return fileio::UniqueFd();
        return common::Error(errno);
    }
    if (::fstat(fd.get(), &st) != 0) return common::Error(errno);
    if (!S_ISREG(st.st_mode)) return common::Error(EINVAL);
    return fd;
}

// pread that goes on after interruptions.
ssize_t ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    ssize_t n;
    do {
        n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

std::string OlderLogHalf(const std::string& logPath) {
    auto older =
        fileio::ReadFile(RotatedLogPath(logPath), fileio::FileKind::Ordinary, 4 * kLogLimit);
    return older ? std::move(older->bytes) : std::string();
}

std::int64_t RealtimeNow() {
    return fileio::ClockNanoseconds(CLOCK_REALTIME);
}

std::string MomentText(std::int64_t at, std::int64_t now) {
    return Moment(at, now);
}

std::string RunTimeText(std::uint64_t seconds) {
    const std::uint64_t minutes = seconds / 60;
    const std::uint64_t hours = minutes / 60;
    const std::uint64_t days = hours / 24;
    char text[64];
    if (days > 0) {
        std::snprintf(text, sizeof text, "%llu d %llu h", static_cast<unsigned long long>(days),
                      static_cast<unsigned long long>(hours % 24));
    } else if (hours > 0) {
        std::snprintf(text, sizeof text, "%llu h %02llu min",
                      static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes % 60));
    } else if (minutes > 0) {
        std::snprintf(text, sizeof text, "%llu min %02llu s",
                      static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(seconds));
    }
    return text;
}

// ---- File names

std::string SafeFileName(std::string_view section) {
    if (section.empty()) return "%";
    std::string name;
    name.reserve(section.size());
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        // A leading "." would make "." and ".." and hidden files.
        if (c == '/' || c == '%' || c == '\0' || c == '\n' || c == '\r' || (i == 0 && c == '.')) {
            AppendEscape(name, c);
        } else {
            name += c;
        }
    }
    if (name.size() <= kMaxFileName) return name;

    // The cut keeps escapes whole. "%~" never comes out of the escaping above, so a cut
    // name cannot equal a name that was not cut.
    std::size_t cut = kMaxFileName - kHashSuffix;
    if (name[cut - 1] == '%') {
        cut -= 1;
    } else if (name[cut - 2] == '%') {
        cut -= 2;
    }
    std::string result(CutUtf8(std::string_view(name).substr(0, cut + 1), cut));
    result += "%~";
    result += common::Fnv1aHex(section);
    return result;
}

std::string RotatedLogPath(std::string_view logPath) {
    return std::string(logPath) + ".1";
}

// ---- How a run ended

std::string FormatServiceEnd(const ServiceEnd& end) {
    std::string text(kEndVersionLine);
    text += "\nsection=" + EscapeValue(end.section);
    text += "\npid=" + std::to_string(end.pid);
    text += "\nstarted=" + std::to_string(end.startedAt);
    text += "\nended=" + std::to_string(end.endedAt);
    if (end.signal != 0) {
        text += "\nsignal=" + std::to_string(end.signal);
    } else {
        text += "\nstatus=" + std::to_string(end.exitStatus);
    }
    text += end.stopped ? "\nstopped=1" : "\nstopped=0";
    text += "\nlast=" + EscapeValue(end.lastLine);
    if (end.supervisorPid > 0) {
        text += "\nsupervisor=" + std::to_string(end.supervisorPid) + " " +
                std::to_string(end.supervisorStart);
    }
    if (end.restarts > 0) text += "\nrestarts=" + std::to_string(end.restarts);
    if (end.restartAt > 0) text += "\nrestart_at=" + std::to_string(end.restartAt);
    if (end.gaveUp) text += "\ngave_up=1";
    if (end.restartCancelled) text += "\nrestart_cancelled=1";
    if (end.killedAfter > 0) text += "\nkilled_after=" + std::to_string(end.killedAfter);
    text += '\n';
    return text;
}

std::optional<ServiceEnd> ParseServiceEnd(std::string_view text) {
    const std::size_t firstBreak = text.find('\n');
    if (text.substr(0, firstBreak) != kEndVersionLine) return std::nullopt;
    text = firstBreak == std::string_view::npos ? std::string_view() : text.substr(firstBreak + 1);

    ServiceEnd end;
    // Which of the keys were seen, so that a repeated or missing one shows.
    enum Seen : unsigned {
        kSection = 1,
        kPid = 2,
        kStarted = 4,
        kEnded = 8,
        kStatus = 16,
        kSignal = 32,
        kStopped = 64,
        kLast = 128,
        kSupervisor = 256,
        kRestarts = 512,
        kRestartAt = 1024,
        kGaveUp = 2048,
        kCancelled = 4096,
        kKilledAfter = 8192,
    };
    unsigned seen = 0;
    const auto mark = [&seen](unsigned key) {
        if ((seen & key) != 0) return false;
        seen |= key;
        return true;
    };
    while (!text.empty()) {
        const std::size_t lineEnd = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(std::min(lineEnd + 1, text.size()));
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "section") {
            auto section = UnescapeValue(value);
            if (!section || !mark(kSection)) return std::nullopt;
            end.section = std::move(*section);
        } else if (key == "pid") {
            const auto pid = common::ParseNumber<pid_t>(value);
            if (!pid || *pid <= 0 || !mark(kPid)) return std::nullopt;
            end.pid = *pid;
        } else if (key == "started" || key == "ended") {
            const auto at = common::ParseNumber<std::int64_t>(value);
            if (!at || *at < 0 || !mark(key == "started" ? kStarted : kEnded)) return std::nullopt;
            (key == "started" ? end.startedAt : end.endedAt) = *at;
        } else if (key == "status") {
            const auto status = common::ParseNumber<int>(value);
            if (!status || *status < 0 || *status > 255 || !mark(kStatus)) return std::nullopt;
            end.exitStatus = *status;
        } else if (key == "signal") {
            const auto signal = common::ParseNumber<int>(value);
            if (!signal || *signal <= 0 || *signal > 127 || !mark(kSignal)) return std::nullopt;
            end.signal = *signal;
        } else if (key == "stopped") {
            if ((value != "0" && value != "1") || !mark(kStopped)) return std::nullopt;
            end.stopped = value == "1";
        } else if (key == "last") {
            auto last = UnescapeValue(value);
            if (!last || last->find('\n') != std::string::npos || !mark(kLast)) {
                return std::nullopt;
            }
            end.lastLine = std::move(*last);
        } else if (key == "supervisor") {
            const std::size_t blank = value.find(' ');
            const auto pid = common::ParseNumber<pid_t>(value.substr(0, blank));
            const auto start = blank == std::string_view::npos
                                   ? std::nullopt
                                   : common::ParseNumber<std::uint64_t>(value.substr(blank + 1));
            if (!pid || *pid <= 0 || !start || !mark(kSupervisor)) return std::nullopt;
            end.supervisorPid = *pid;
            end.supervisorStart = *start;
        } else if (key == "restarts" || key == "killed_after") {
            const auto count = common::ParseNumber<std::uint32_t>(value);
            if (!count || !mark(key == "restarts" ? kRestarts : kKilledAfter)) return std::nullopt;
            (key == "restarts" ? end.restarts : end.killedAfter) = *count;
        } else if (key == "restart_at") {
            const auto at = common::ParseNumber<std::int64_t>(value);
            if (!at || *at < 0 || !mark(kRestartAt)) return std::nullopt;
            end.restartAt = *at;
        } else if (key == "gave_up" || key == "restart_cancelled") {
            const unsigned which = key == "gave_up" ? kGaveUp : kCancelled;
            if (value != "1" || !mark(which)) return std::nullopt;
            (key == "gave_up" ? end.gaveUp : end.restartCancelled) = true;
        }
    }
    constexpr unsigned kRequired = kSection | kPid | kStarted | kEnded | kStopped;
    const bool oneOutcome = ((seen & kStatus) != 0) != ((seen & kSignal) != 0);
    if ((seen & kRequired) != kRequired || !oneOutcome) return std::nullopt;
    return end;
}

common::Result<void> WriteServiceEnd(const std::string& path, const ServiceEnd& end) {
    // The directories above it, and its own in the place of whatever else took that name;
    // the record replaces whatever sits at its name, and is never written through a link.
    const std::string dir = fileio::DirectoryOf(path);
    if (auto made = MakeDirectories(fileio::DirectoryOf(dir)); !made) return made;
    if (auto made = fileio::ClearNameForDirectory(dir); !made) return made;
    return fileio::ReplacePrivateFile(path, FormatServiceEnd(end));
}

std::optional<ServiceEnd> ReadServiceEndAt(const std::string& path) {
    const auto read = fileio::ReadFile(path, fileio::FileKind::Ordinary, kMaxEndRecord);
    if (!read) return std::nullopt;
    return ParseServiceEnd(read->bytes);
}

std::string DescribeEnd(const ServiceEnd& end) {
    // The time zone may have changed since the program started.
    ::tzset();
    return DescribeEnd(end, RealtimeNow());
}

std::string DescribeEnd(const ServiceEnd& end, std::int64_t now) {
    std::string text = end.stopped ? "stopped " : "ended ";
    text += Moment(end.endedAt, now);
    if (!end.stopped) text += end.signal != 0 ? " " + HowItEnded(end) : " with " + HowItEnded(end);
    if (end.startedAt > 0 && end.endedAt >= end.startedAt) {
        text += " after " + RunTimeText(static_cast<std::uint64_t>((end.endedAt - end.startedAt) /
                                                                   kNanosPerSecond));
    }
    if (end.killedAfter > 0) text += ", killed after " + std::to_string(end.killedAfter) + " s";
    if (end.gaveUp) {
        text += ", gave up after " + std::to_string(end.restarts) +
                (end.restarts == 1 ? " restart" : " restarts");
    } else if (end.restartCancelled) {
        text += ", restart cancelled by Stop";
    } else if (end.restartAt > 0) {
        text += ", restart " + std::to_string(end.restarts) + " due " + Moment(end.restartAt, now);
    }
    const std::string last = Printable(end.lastLine);
    if (!last.empty()) text += "; last output: " + last;
    return text;
}

std::string HowItEnded(const ServiceEnd& end) {
    if (end.signal != 0) return "killed by signal " + std::to_string(end.signal);
    return "exit status " + std::to_string(end.exitStatus);
}

std::string EndSummary(std::string_view section, const ServiceEnd& end) {
    const std::string name = Printable(section);
    if (end.gaveUp) {
        return name + " failed: gave up after " + std::to_string(end.restarts) +
               (end.restarts == 1 ? " restart (" : " restarts (") + HowItEnded(end) + ")";
    }
    if (end.stopped) return name + " stopped";
    std::string text = name + " ended: " + HowItEnded(end);
    if (end.restartAt > 0) {
        const std::int64_t wait = std::max<std::int64_t>(end.restartAt - end.endedAt, 0);
        text +=
            "; restarting in " +
            RunTimeText(static_cast<std::uint64_t>((wait + kNanosPerSecond - 1) / kNanosPerSecond));
    }
    return text;
}

void LastLine::Feed(std::string_view bytes) {
    // The line under way may start with blanks that the trim takes off later, so it keeps
    // more than kMaxBytes.
    constexpr std::size_t kPartialMax = 4 * kMaxBytes;
    const auto keepPartial = [this](std::string_view more) {
        if (partial_.size() < kPartialMax) {
            partial_ += more.substr(0, kPartialMax - partial_.size());
        }
    };
    const std::size_t lastBreak = LastBreakBefore(bytes, bytes.size());
    if (lastBreak == std::string_view::npos) {
        keepPartial(bytes);
        return;
    }
    // The lines that end in this piece, from the last one back, until one counts.
    std::size_t end = lastBreak;
    for (;;) {
        const std::size_t previous = LastBreakBefore(bytes, end);
        if (previous == std::string_view::npos) {
            // The first line of the piece continues the line under way.
            keepPartial(bytes.substr(0, end));
            const std::string_view line = common::TrimControls(partial_);
            if (!line.empty()) complete_ = std::string(CutUtf8(line, kMaxBytes));
            break;
        }
        const std::string_view line =
            common::TrimControls(bytes.substr(previous + 1, end - previous - 1));
        if (!line.empty()) {
            complete_ = std::string(CutUtf8(line, kMaxBytes));
            break;
        }
        end = previous;
    }
    partial_.clear();
    keepPartial(bytes.substr(lastBreak + 1));
}

std::string LastLine::Line() const {
    const std::string_view partial = common::TrimControls(partial_);
    if (!partial.empty()) return std::string(CutUtf8(partial, kMaxBytes));
    return complete_;
}

// ---- The log

LogWriter::LogWriter(std::string logPath, std::uint64_t limit)
    : path_(std::move(logPath)), limit_(std::max<std::uint64_t>(limit, 1)) {}

common::Result<void> LogWriter::Reopen() {
    fd_.reset();
    const std::string dir = fileio::DirectoryOf(path_);
    if (auto made = MakeDirectories(dir); !made) return made;
    // Opened without following a link, and checked through the descriptor, so that what
    // is checked is what is used.
    const fileio::UniqueFd dirFd(
        ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd.valid()) {
        const int error = errno;
        struct stat link {};
        if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return common::Error(ELOOP, "the log directory is a symbolic link");
        }
        return common::Error(error);
    }
    struct stat st {};
    if (::fstat(dirFd.get(), &st) != 0) return common::Error(errno);
    if (st.st_uid != ::geteuid()) {
        return common::Error(EPERM, "the log directory belongs to another user");
    }

    // Not in append mode, which splice refuses: every write is placed at the file's end
    // under the lock. Readable, for the tail that MoveFromPipe reads back.
    fileio::UniqueFd fd(::openat(dirFd.get(), fileio::FileNameOf(path_).c_str(),
                                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                                 0600));
    // A FIFO without a reader, or a socket, refuses a non-blocking open with ENXIO.
    if (!fd.valid() && errno == ENXIO) return common::Error(EINVAL, "the log is no ordinary file");
    if (!fd.valid()) return common::Error(errno);
    if (::fstat(fd.get(), &st) != 0) return common::Error(errno);
    if (!S_ISREG(st.st_mode)) return common::Error(EINVAL, "the log is no ordinary file");
    // A log someone opened to others is made private again; the output may hold secrets.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return common::Error(errno);
    fd_ = std::move(fd);
    return {};
}

template <typename Put>
common::Result<std::size_t> LogWriter::UnderLock(std::uint64_t pending, Put&& put) {
    if (!fd_.valid()) {
        if (auto opened = Reopen(); !opened) return opened.error();
    }
    auto lock = fileio::FileLock::OnDirectoryOf(path_);
    if (!lock) {
        // The directory went away with the file in it; it is made again.
        if (auto opened = Reopen(); !opened) return opened.error();
        lock = fileio::FileLock::OnDirectoryOf(path_);
        if (!lock) return lock.error();
    }
    // Under the lock nobody rotates the log or writes to it, so the file at the path stays
    // the one this write goes to, and its size is where the write starts.
    struct stat mine {};
    struct stat there {};
    if (::fstat(fd_.get(), &mine) != 0) return common::Error(errno);
    if (::stat(path_.c_str(), &there) != 0 || IdentityOf(there) != IdentityOf(mine)) {
        if (auto opened = Reopen(); !opened) return opened.error();
        if (::fstat(fd_.get(), &mine) != 0) return common::Error(errno);
    }
    auto size = static_cast<std::uint64_t>(mine.st_size);
    if (size > 0 && size + pending > limit_) {
        // The older half goes first: renaming over an existing file makes ext4 write the
        // renamed file's data out at once (auto_da_alloc), which made every rotation wait
        // for the disk. Readers meanwhile find one half fewer, never a half twice.
        const std::string older = RotatedLogPath(path_);
        if (::unlink(older.c_str()) != 0 && errno != ENOENT) return common::Error(errno);
        if (::rename(path_.c_str(), older.c_str()) != 0) return common::Error(errno);
        if (auto opened = Reopen(); !opened) return opened.error();
        size = 0;
    }
    // Now the bytes fit, or the file is empty: only a write larger than the whole limit
    // needs splitting.
    return put(static_cast<off_t>(size), std::min<std::uint64_t>(pending, limit_ - size));
}

common::Result<void> LogWriter::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        auto placed = UnderLock(bytes.size(), [&](off_t offset, std::uint64_t room) {
            const std::string_view piece = bytes.substr(0, static_cast<std::size_t>(room));
            if (::lseek(fd_.get(), offset, SEEK_SET) < 0) {
                return common::Result<std::size_t>(common::Error(errno));
            }
            if (auto written = common::WriteAll(fd_.get(), piece); !written) {
                return common::Result<std::size_t>(written.error());
            }
            return common::Result<std::size_t>(piece.size());
        });
        if (!placed) return placed.error();
        bytes.remove_prefix(*placed);
    }
    return {};
}

common::Result<std::size_t> LogWriter::MoveFromPipe(int pipeFd, std::size_t available,
                                                    std::string& tail, std::size_t tailMax) {
    tail.clear();
    std::size_t moved = 0;
    while (moved < available) {
        auto placed = UnderLock(available - moved, [&](off_t offset, std::uint64_t room) {
            loff_t at = offset;
            const ssize_t n =
                ::splice(pipeFd, nullptr, fd_.get(), &at, static_cast<std::size_t>(room),
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0 && errno == EAGAIN) return common::Result<std::size_t>(0);
            if (n < 0) return common::Result<std::size_t>(common::Error(errno));
            // The piece's last bytes, read back while the lock still keeps them in place.
            const auto count = static_cast<std::size_t>(n);
            const std::size_t keep = std::min(count, tailMax);
            if (keep < count) {
                tail.clear();  // what was skipped would sit between the two
            } else if (tail.size() + keep > tailMax) {
                tail.erase(0, tail.size() + keep - tailMax);
            }
            const std::size_t had = tail.size();
            tail.resize(had + keep);
            const ssize_t got = ::pread(fd_.get(), tail.data() + had, keep,
                                        offset + static_cast<off_t>(count - keep));
            tail.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            return common::Result<std::size_t>(count);
        });
        if (!placed) return placed.error();
        if (*placed == 0) break;
        moved += *placed;
    }
    return moved;
}

common::Result<std::vector<std::string>> LastLogLines(const std::string& logPath,
                                                      std::size_t count) {
    std::vector<std::string> lines;
    if (count == 0) return lines;

    // Both halves, opened so that one rotation in between cannot make them the same file.
    fileio::UniqueFd halves[2];
    struct stat st[2] = {};
    for (int attempt = 0;; ++attempt) {
        auto newer = OpenForReading(logPath, st[1]);
        if (!newer) return newer.error();
        auto older = OpenForReading(RotatedLogPath(logPath), st[0]);
        if (!older) return older.error();
        halves[1] = std::move(*newer);
        halves[0] = std::move(*older);
        if (!halves[0].valid() || !halves[1].valid() || IdentityOf(st[0]) != IdentityOf(st[1]) ||
            attempt == 3) {
            break;
        }
    }

    // Pieces read from the end backwards, until they hold `count` line breaks before the
    // last byte: the first line wanted starts after the earliest of them.
    constexpr std::size_t kChunk = 64 * 1024;
    std::vector<std::string> pieces;
    std::size_t breaks = 0;
    bool first = true;      // no byte read yet: a final LF ends the last line
    std::size_t start = 0;  // of the first line wanted, in pieces.back()
    bool found = false;
    for (int half = 1; half >= 0 && !found; --half) {
        if (!halves[half].valid()) continue;
        auto offset = static_cast<std::uint64_t>(st[half].st_size);
        while (offset > 0 && !found) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<std::uint64_t>(offset, kChunk));
            offset -= size;
            std::string piece(size, '\0');
            const ssize_t n = ReadAt(halves[half].get(), piece.data(), size, offset);
            if (n < 0) return common::Error(errno);
            // The file was cut short meanwhile; what is there still counts.
            piece.resize(static_cast<std::size_t>(n));
            std::size_t scan = piece.size();
            if (first && scan > 0) {
                if (piece[scan - 1] == '\n') --scan;
                first = false;
            }
            while (scan > 0) {
                const std::size_t at = std::string_view(piece).rfind('\n', scan - 1);
                if (at == std::string_view::npos) break;
                if (++breaks == count) {
                    start = at + 1;
                    found = true;
                    break;
                }
                scan = at;
            }
            pieces.push_back(std::move(piece));
        }
    }

    std::string tail;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        tail += piece == pieces.rbegin() ? std::string_view(*piece).substr(start) : *piece;
    }
    std::string_view rest(tail);
    while (!rest.empty()) {
        const std::size_t lineEnd = std::min(rest.find('\n'), rest.size());
        lines.emplace_back(rest.substr(0, lineEnd));
        rest.remove_prefix(std::min(lineEnd + 1, rest.size()));
    }
    return lines;
}

LogFollower::LogFollower(std::string logPath) : path_(std::move(logPath)) {}

common::Result<void> LogFollower::OpenCurrent(const std::string& path, bool atEnd) {
    struct stat st {};
    auto fd = OpenForReading(path, st);
    if (!fd) return fd.error();
    fd_ = std::move(*fd);
    if (!fd_.valid()) return {};
    current_ = {st.st_dev, st.st_ino};
    offset_ = atEnd ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Looked at after the current file was opened: a rotation in between makes it the
    // current file itself, never a newer one.
    olderHalf_.reset(::open(RotatedLogPath(path_).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return {};
}

common::Result<void> LogFollower::SkipToEnd() {
    return OpenCurrent(path_, true);
}

common::Result<std::string> LogFollower::Read(std::size_t maxBytes) {
    std::string out;
    bool sawEnd = false;  // the last read of the current file found its end
    while (out.size() < maxBytes) {
        if (!fd_.valid()) {
            if (auto opened = OpenCurrent(path_, false); !opened) return opened.error();
            if (!fd_.valid()) break;
            sawEnd = false;
        }
        const std::size_t want = std::min<std::size_t>(maxBytes - out.size(), 1024 * 1024);
        const std::size_t had = out.size();
        out.resize(had + want);
        const ssize_t n = ReadAt(fd_.get(), out.data() + had, want, offset_);
        out.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) return common::Error(errno);
        if (n > 0) {
            offset_ += static_cast<std::uint64_t>(n);
            sawEnd = false;
            continue;
        }

        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return common::Error(errno);
        if (static_cast<std::uint64_t>(st.st_size) < offset_) {
            // Someone emptied the file: what it holds now is new.
            offset_ = 0;
            continue;
        }
        struct stat there {};
        const bool stillTheLog =
            ::stat(path_.c_str(), &there) == 0 && Identity{there.st_dev, there.st_ino} == current_;
        if (stillTheLog) break;
        // Writers write only into the file at the path, under the lock that a rotation
        // holds too: once it is no longer there, the writes it got are all complete, and
        // one more read finds its true end.
        if (!sawEnd) {
            sawEnd = true;
            continue;
        }
        // The log rotated since this file was taken up. "<log>.1" is newer than this file
        // when it is neither this file nor the older half seen back then: the log rotated
        // more than once, and its bytes come before those of the new log.
        struct stat rotated {};
        struct stat older {};
        const bool newerHalf =
            ::stat(RotatedLogPath(path_).c_str(), &rotated) == 0 &&
            Identity{rotated.st_dev, rotated.st_ino} != current_ &&
            (!olderHalf_.valid() || ::fstat(olderHalf_.get(), &older) != 0 ||
             Identity{rotated.st_dev, rotated.st_ino} != Identity{older.st_dev, older.st_ino});
        fd_.reset();
        if (newerHalf) {
            if (auto opened = OpenCurrent(RotatedLogPath(path_), false); !opened)
                return opened.error();
        }
    }
    return out;
}

}  // namespace supervision
