// Where a service's log and end record are, as the environment says: kept apart from
// ServiceLife.cpp so that the supervisor, which is given both paths, links none of the
// code behind the assigns.
#include <cstdlib>

#include "support/Assigns.h"
#include "support/ServiceLife.h"

namespace srvsupport {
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

std::optional<std::string> EndRecordPathOf(std::string_view section) {
    auto dir = EnvDirectory();
    if (!dir) return std::nullopt;
    return *dir + "ends/" + SafeFileName(section);
}

std::optional<ServiceEnd> ReadServiceEnd(std::string_view section) {
    const auto path = EndRecordPathOf(section);
    if (!path) return std::nullopt;
    return ReadServiceEndAt(*path);
}

}  // namespace srvsupport
