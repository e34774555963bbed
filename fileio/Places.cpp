// Where Tendrel keeps its files: the live and the permanent directory, the desktop's
// autostart directory, and private directories made for one user.
#include "fileio/Places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fileio {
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

std::string PrivateName(std::string_view parent) {
    return WithSlash(std::string(parent)) + "tendrel-" + std::to_string(::geteuid());
}

// The refusal of a directory that another user owns.
common::Error OwnedByAnother(const struct stat& st) {
    return common::Error(EPERM,
                         "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
}

}  // namespace

common::Result<UniqueFd> OpenPrivateDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return common::Error(errno);
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        struct stat st {};
        const bool found = ::lstat(dir.c_str(), &st) == 0;
        if (found && S_ISLNK(st.st_mode)) return common::Error(ELOOP, "it is a symbolic link");
        if (error == ENOTDIR) return common::Error(ENOTDIR, "it is not a directory");
        // Another user's directory closed to others cannot even be opened; what stands in
        // the way is its owner, not a permission the caller could mend.
        if (found && st.st_uid != ::geteuid()) return OwnedByAnother(st);
        return common::Error(error);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return common::Error(errno);
    if (st.st_uid != ::geteuid()) return OwnedByAnother(st);
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return common::Error(EPERM, std::string("it is open to other users (mode ") + mode +
                                        "); chmod 700 " + dir + " closes it");
    }
    return fd;
}

std::string LiveDirectoryName() {
    if (const auto runtime = AbsoluteVariable("XDG_RUNTIME_DIR")) {
        return WithSlash(*runtime) + "tendrel";
    }
    return PrivateName("/tmp");
}

std::optional<std::string> PrivateDirectory(std::string_view parent) {
    const std::string dir = PrivateName(parent);
    if (!OpenPrivateDirectory(dir)) return std::nullopt;
    return dir + "/";
}

std::optional<std::string> EnvDirectory() {
    if (AbsoluteVariable("XDG_RUNTIME_DIR")) return LiveDirectoryName() + "/";
    return PrivateDirectory("/tmp");
}

namespace {

// The user's configuration directory: $XDG_CONFIG_HOME, or $HOME/.config when it is unset
// (or empty, or not absolute); none without a HOME. Ends in "/".
std::optional<std::string> ConfigDirectory() {
    if (const auto config = AbsoluteVariable("XDG_CONFIG_HOME")) return WithSlash(*config);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::nullopt;
    return WithSlash(home) + ".config/";
}

}  // namespace

std::optional<std::string> EnvarcDirectory() {
    const auto config = ConfigDirectory();
    if (!config) return std::nullopt;
    return *config + "tendrel/";
}

std::optional<std::string> AutostartDirectory() {
    const auto config = ConfigDirectory();
    if (!config) return std::nullopt;
    return *config + "autostart/";
}

}  // namespace fileio
