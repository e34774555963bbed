// The record of started tasks in env:.
#include "support/StartedTasks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "fileio/AtomicFile.h"
#include "fileio/UniqueFd.h"
#include "support/Assigns.h"
#include "support/ProcFiles.h"

namespace srvsupport {
namespace {

constexpr std::string_view kHeader = "tendrel-started-tasks 1 ";
constexpr const char* kFile = "started-tasks";
constexpr const char* kLockFile = "started-tasks.lock";

// The decimal number that starts `text`, and the text after it and one blank.
template <typename T>
std::optional<T> TakeNumber(std::string_view& text) {
    std::uint64_t value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 20) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        ++i;
    }
    if (i == 0 || i >= text.size() || text[i] != ' ' ||
        value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::nullopt;
    }
    text.remove_prefix(i + 1);
    return static_cast<T>(value);
}

std::string ReadAll(const std::string& path) {
    std::string bytes;
    const fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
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
        const auto pid = TakeNumber<pid_t>(entry);
        if (!pid || *pid <= 0) continue;
        const auto startTime = TakeNumber<std::uint64_t>(entry);
        if (!startTime) continue;
        tasks.push_back(StartedTask{*pid, *startTime, std::string(entry)});
    }
    return tasks;
}

const std::string& BootId() {
    static const std::string id = [] {
        std::string text = ReadAll("/proc/sys/kernel/random/boot_id");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }();
    return id;
}

std::vector<StartedTask> LoadStartedTasks() {
    const auto dir = EnvDirectory();
    if (!dir) return {};
    return ParseStartedTasks(ReadAll(*dir + kFile), BootId());
}

bool UpdateStartedTasks(const std::function<void(std::vector<StartedTask>&)>& change) {
    const auto dir = EnvDirectory();
    if (!dir) return false;
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return false;
    const fileio::UniqueFd lock(
        ::open((*dir + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!lock.valid()) return false;
    int locked;
    do {
        locked = ::flock(lock.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return false;

    const std::string path = *dir + kFile;
    const std::vector<StartedTask> before = ParseStartedTasks(ReadAll(path), BootId());
    std::vector<StartedTask> after = before;
    change(after);
    if (after == before) return true;
    return fileio::ReplaceFileContents(path, FormatStartedTasks(after, BootId())).ok();
    // The lock goes with its descriptor.
}

}  // namespace srvsupport
