// The record of started tasks in env:.
#include "support/StartedTasks.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "common/Bytes.h"
#include "fileio/AtomicFile.h"
#include "fileio/FileLock.h"
#include "fileio/ReadFile.h"
#include "support/Assigns.h"
#include "support/ProcFiles.h"

namespace srvsupport {
namespace {

constexpr std::string_view kHeader = "tendrel-started-tasks 1 ";
constexpr const char* kFile = "started-tasks";
constexpr const char* kLockFile = "started-tasks.lock";

// Far more than any real record holds (an entry is some 30 bytes and a name): a file
// larger than this is no record of Tendrel's.
constexpr std::size_t kMaxRecordBytes = 4 << 20;

// The decimal number that starts `text` up to its first blank, and the text after that
// blank.
template <typename T>
std::optional<T> TakeField(std::string_view& text) {
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto value = common::ParseNumber<T>(text.substr(0, blank));
    text.remove_prefix(blank + 1);
    return value;
}

// The record's bytes; none when it is missing or is no ordinary file of a record's size:
// such a thing counts as an empty record, and the next write replaces it.
std::string ReadRecord(const std::string& path) {
    auto read = fileio::ReadFile(path, fileio::FileKind::Ordinary, kMaxRecordBytes);
    return read ? std::move(read->bytes) : std::string();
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
        tasks.push_back(StartedTask{*pid, *startTime, std::string(entry)});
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
    const auto dir = EnvDirectory();
    if (!dir) return {};
    return ParseStartedTasks(ReadRecord(*dir + kFile), BootId());
}

bool UpdateStartedTasks(const std::function<void(std::vector<StartedTask>&)>& change) {
    const auto dir = EnvDirectory();
    if (!dir) return false;
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return false;
    const auto lock = fileio::FileLock::OnFile(*dir + kLockFile);
    if (!lock) return false;

    const std::string path = *dir + kFile;
    const std::vector<StartedTask> before = ParseStartedTasks(ReadRecord(path), BootId());
    std::vector<StartedTask> after = before;
    change(after);
    if (after == before) return true;
    return fileio::ReplaceFileContents(path, FormatStartedTasks(after, BootId())).ok();
    // The lock goes with its descriptor.
}

}  // namespace srvsupport
