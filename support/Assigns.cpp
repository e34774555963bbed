// The assigns env: and envarc: and the directories that stand behind them on Linux.
#include "support/Assigns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/PathOps.h"
#include "fileio/UniqueFd.h"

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

std::string PrivateName(std::string_view parent) {
    return WithSlash(std::string(parent)) + "tendrel-" + std::to_string(::geteuid());
}

// A directory opened by OpenPrivateDirectory, or why it is not used.
struct PrivateDirectoryResult {
    fileio::UniqueFd fd;
    std::string refusal;
};

// Makes `dir` with mode 0700 when it is missing and opens it. It is used only when it is
// a real directory (not a link someone planted), owned by the caller and closed to group
// and others. Opening it without following links and checking what was opened leaves no
// moment in which it could be swapped for something else between the check and the use.
PrivateDirectoryResult OpenPrivateDirectory(const std::string& dir) {
    PrivateDirectoryResult result;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        result.refusal = std::strerror(errno);
        return result;
    }
    fileio::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            result.refusal = "it is a symbolic link";
        } else if (error == ENOTDIR) {
            result.refusal = "it is not a directory";
        } else {
            result.refusal = std::strerror(error);
        }
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        result.refusal = std::strerror(errno);
    } else if (st.st_uid != ::geteuid()) {
        result.refusal = "it belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        result.refusal = std::string("it is open to other users (mode ") + mode + ")";
    } else {
        result.fd = std::move(fd);
    }
    return result;
}

// The live directory's name, without a final "/".
std::string LiveDirectoryName() {
    if (const auto runtime = AbsoluteVariable("XDG_RUNTIME_DIR")) {
        return WithSlash(*runtime) + "tendrel";
    }
    return PrivateName("/tmp");
}

}  // namespace

std::optional<std::string> PrivateDirectory(std::string_view parent) {
    const std::string dir = PrivateName(parent);
    if (!OpenPrivateDirectory(dir).fd.valid()) return std::nullopt;
    return dir + "/";
}

std::optional<std::string> EnvDirectory() {
    if (AbsoluteVariable("XDG_RUNTIME_DIR")) return LiveDirectoryName() + "/";
    return PrivateDirectory("/tmp");
}

std::optional<std::string> EnterLiveDirectory(const std::string& tableName) {
    const std::string live = LiveDirectoryName();
    const PrivateDirectoryResult opened = OpenPrivateDirectory(live);
    if (!opened.fd.valid()) {
        return "cannot use " + live + " as the live service directory: " + opened.refusal;
    }

    // The permanent copy needs its directory when the first Save comes; a failure to make
    // it shows then, as a failed Save.
    const std::optional<std::string> envarc = EnvarcDirectory();
    if (envarc) {
        std::error_code ignored;
        std::filesystem::create_directories(*envarc, ignored);
    }

    struct stat st {};
    const bool holdsTable =
        ::fstatat(opened.fd.get(), tableName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!holdsTable && envarc && FileExists(*envarc + tableName)) {
        // Starting on an empty table in place of the permanent one would let the next Save
        // overwrite it; better not to start at all.
        const std::string from = *envarc + tableName;
        const std::string to = live + "/" + tableName;
        if (!CopyFile(from, to)) return "cannot copy " + from + " to " + to;
    }

    if (::fchdir(opened.fd.get()) != 0) {
        return "cannot change into " + live + ": " + std::strerror(errno);
    }
    return std::nullopt;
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
