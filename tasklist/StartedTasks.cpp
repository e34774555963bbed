// The record of started tasks in env:.
#include "tasklist/StartedTasks.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/Bytes.h"
#include "fileio/AtomicFile.h"
#include "fileio/FileLock.h"
#include "fileio/Path.h"
#include "fileio/Places.h"
#include "fileio/ReadFile.h"
#include "tasklist/ProcFiles.h"

namespace tasklist {
namespace {

constexpr std::string_view kHeader = "tendrel-started-tasks 2 ";
constexpr const char* kFile = "started-tasks";
constexpr const char* kLockFile = "started-tasks.lock";

// Far more than any real record holds (an entry is some 30 bytes and a name): a file
// larger than this is no record of Tendrel's.
constexpr std::size_t kMaxRecordBytes = 4 << 20;

// The decimal number that starts `text` up to its first blank, and the text after that
// blank. Only the form FormatStartedTasks writes is a number here (no sign, no leading
// zero), so that every entry read is the bytes of what was written.
template <typename T>
std::optional<T> TakeField(std::string_view& text) {
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(0, blank);
    text.remove_prefix(blank + 1);
    if (digits.empty() || digits.front() == '-' || (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    return common::ParseNumber<T>(digits);
}

// The record's bytes: those of the ordinary file at the record's own name. A symbolic
// link, a FIFO, socket or device, a directory, a file no record is that large, or nothing
// at all counts as an empty record, and the next write replaces it (ClearName). What lstat
// saw must be what was opened, or a link swapped in between could lead the read out of
// env:; the read itself never opens anything but an ordinary file and never blocks.
std::string ReadRecord(const std::string& path) {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return {};
    auto read = fileio::ReadFile(path, fileio::FileKind::Ordinary, kMaxRecordBytes);
    if (!read || read->status.st_dev != seen.st_dev || read->status.st_ino != seen.st_ino) {
        return {};
    }
    return std::move(read->bytes);
}

}  // namespace

std::string FormatStartedTasks(const std::vector<StartedTask>& tasks, std::string_view bootId) {
    std::string bytes(kHeader);
    bytes += bootId;
    bytes += '\0';
    for (const StartedTask& t : tasks) {
        bytes += std::to_string(t.pid);
        bytes += ' ';
        bytes += std::to_string(t.startTime);
        bytes += ' ';
        bytes += std::to_string(t.supervisorPid);
        bytes += ' ';
        bytes += std::to_string(t.supervisorStartTime);
        bytes += ' ';
        bytes += t.name;
        bytes += '\0';
    }
    return bytes;
}

std::vector<StartedTask> ParseStartedTasks(std::string_view bytes, std::string_view bootId) {
    std::vector<StartedTask> tasks;
    const size_t headerEnd = bytes.find('\0');
    if (headerEnd == std::string_view::npos || bootId.empty() ||
        bytes.substr(0, headerEnd) != std::string(kHeader) + std::string(bootId)) {
        return tasks;
    }
    size_t start = headerEnd + 1;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) break;  // cut short: not a whole entry
        std::string_view entry = bytes.substr(start, end - start);
        start = end + 1;
        const auto pid = TakeField<pid_t>(entry);
        if (!pid || *pid <= 0) continue;
        const auto startTime = TakeField<std::uint64_t>(entry);
        if (!startTime) continue;
        const auto supervisorPid = TakeField<pid_t>(entry);
        if (!supervisorPid || *supervisorPid < 0) continue;
        const auto supervisorStart = TakeField<std::uint64_t>(entry);
        if (!supervisorStart) continue;
        tasks.push_back(
            StartedTask{*pid, *startTime, std::string(entry), *supervisorPid, *supervisorStart});
    }
    return tasks;
}

const std::string& BootId() {
    static const std::string id = [] {
        auto read = fileio::ReadFile("/proc/sys/kernel/random/boot_id", fileio::FileKind::Kernel);
        std::string text = read ? std::move(read->bytes) : std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }();
    return id;
}

std::vector<StartedTask> LoadStartedTasks() {
    const auto dir = fileio::EnvDirectory();
    if (!dir) return {};
    return ParseStartedTasks(ReadRecord(*dir + kFile), BootId());
}

bool UpdateStartedTasks(const std::function<void(std::vector<StartedTask>&)>& change) {
    const auto dir = fileio::EnvDirectory();
    if (!dir) return false;
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return false;
    // The lock file is an ordinary file of Tendrel's too: anything else in its place (a
    // directory would keep every write out) goes first.
    const std::string lockPath = *dir + kLockFile;
    if (!fileio::ClearNameForFile(lockPath)) return false;
    const auto lock = fileio::FileLock::OnFile(lockPath);
    if (!lock) return false;

    const std::string path = *dir + kFile;
    const std::vector<StartedTask> before = ParseStartedTasks(ReadRecord(path), BootId());
    std::vector<StartedTask> after = before;
    change(after);
    if (after == before) return true;
    return fileio::ReplacePrivateFile(path, FormatStartedTasks(after, BootId())).ok();
    // The lock goes with its descriptor.
}

}  // namespace tasklist
