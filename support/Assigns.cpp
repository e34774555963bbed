// The assigns env: and envarc: and the directories that stand behind them on Linux.
#include "Assigns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace srvsupport {
namespace {

// An XDG base directory variable counts only when it holds an absolute path.
std::optional<std::string> AbsoluteVariable(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

bool StartsWithNoCase(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// /tmp is shared with every user: the directory is only trusted when it is a real
// directory (not a link someone planted), owned by the caller and closed to others.
std::optional<std::string> PrivateDirectory(std::string_view parent) {
    const uid_t uid = ::geteuid();
    std::string dir(parent);
    if (dir.empty() || dir.back() != '/') dir += '/';
    dir += "tendrel-" + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return std::nullopt;
    return dir + "/";
}

std::optional<std::string> EnvDirectory() {
    if (const auto runtime = AbsoluteVariable("XDG_RUNTIME_DIR")) {
        return WithSlash(*runtime) + "tendrel/";
    }
    return PrivateDirectory("/tmp");
}

std::optional<std::string> EnvarcDirectory() {
    if (const auto config = AbsoluteVariable("XDG_CONFIG_HOME")) {
        return WithSlash(*config) + "tendrel/";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::nullopt;
    return WithSlash(home) + ".config/tendrel/";
}

std::optional<std::string> ResolveAssigns(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    constexpr std::string_view kEnv = "env:";
    constexpr std::string_view kEnvarc = "envarc:";
    if (StartsWithNoCase(name, kEnvarc)) {
        auto dir = EnvarcDirectory();
        if (!dir) return std::nullopt;
        return *dir + std::string(name.substr(kEnvarc.size()));
    }
    if (StartsWithNoCase(name, kEnv)) {
        auto dir = EnvDirectory();
        if (!dir) return std::nullopt;
        return *dir + std::string(name.substr(kEnv.size()));
    }
    return std::string(name);
}

}  // namespace srvsupport
