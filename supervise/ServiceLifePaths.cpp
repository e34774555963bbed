// Where a service's log and end record are, as the environment says: kept apart from
// ServiceLife.cpp so that the supervisor, which is given both paths, links none of the
// code behind the assigns.
#include <dirent.h>

#include <cstdlib>

#include "fileio/Places.h"
#include "supervise/ServiceLife.h"

namespace supervision {
namespace {

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

std::optional<std::string> LogDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return WithSlash(state) + "tendrel/log/";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::nullopt;
    return WithSlash(home) + ".local/state/tendrel/log/";
}

std::optional<std::string> LogPathOf(std::string_view section) {
    auto dir = LogDirectory();
    if (!dir) return std::nullopt;
    return *dir + SafeFileName(section) + ".log";
}

std::optional<std::string> EndRecordDirectory() {
    auto dir = fileio::EnvDirectory();
    if (!dir) return std::nullopt;
    return *dir + "ends/";
}

std::optional<std::string> EndRecordPathOf(std::string_view section) {
    auto dir = EndRecordDirectory();
    if (!dir) return std::nullopt;
    return *dir + SafeFileName(section);
}

std::vector<EndRecordFile> ListEndRecords() {
    std::vector<EndRecordFile> files;
    const auto dir = EndRecordDirectory();
    if (!dir) return files;
    const fileio::UniqueDir stream(::opendir(dir->c_str()));
    if (!stream) return files;
    while (const dirent* entry = ::readdir(stream.get())) {
        if (entry->d_name[0] == '.') continue;  // ".", "..", and the writer's temporaries
        files.push_back({entry->d_name, entry->d_ino});
    }
    return files;
}

std::optional<ServiceEnd> ReadServiceEnd(std::string_view section) {
    const auto path = EndRecordPathOf(section);
    if (!path) return std::nullopt;
    return ReadServiceEndAt(*path);
}

}  // namespace supervision
