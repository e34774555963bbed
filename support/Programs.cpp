// Where Tendrel's own programs are.
#include "support/Programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace srvsupport {
namespace {

// Derives the paths of an installation's programs from the file that the running program was
// started from. FrontProgram and HelperProgram both branch on whether that file's directory ends
// in this suffix, whose leading slash makes it match whole directory names only.
constexpr std::string_view kHelperDirectory = "/libexec/tendrel";

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

namespace {

// The running program's file (/proc/self/exe).
common::Result<std::string> OwnProgram() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0) return common::Error(errno);
    // readlink cuts a long path silently and adds no NUL, so a full buffer may hold only part of
    // the path and is refused.
    if (static_cast<std::size_t>(n) >= sizeof buf) return common::Error(ENAMETOOLONG);
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

common::Result<std::string> OwnProgramDirectory() {
    auto path = OwnProgram();
    if (!path) return path.error();
    const auto slash = path->rfind('/');
    if (slash == std::string::npos) return common::Error(ENOENT);
    path->resize(slash);
    return path;
}

common::Result<std::string> FrontProgram() {
    auto dir = OwnProgramDirectory();
    if (!dir) return dir.error();
    if (!EndsWith(*dir, kHelperDirectory)) return OwnProgram();
    // For example, /usr/libexec/tendrel is cut to /usr and the answer is /usr/bin/tendrel; whether
    // that file exists is not checked here.
    dir->resize(dir->size() - kHelperDirectory.size());
    return *dir + "/bin/tendrel";
}

common::Result<std::string> HelperProgram(std::string_view name) {
    auto dir = OwnProgramDirectory();
    if (!dir) return dir.error();
    std::string path = std::move(*dir);
    if (!EndsWith(path, kHelperDirectory)) {
        // From bin/ (or any folder beside libexec/) to libexec/tendrel/.
        path.resize(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
        path += kHelperDirectory;
    }
    path += '/';
    path += name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return common::Error(errno);
    if (!S_ISREG(st.st_mode)) return common::Error(ENOENT);
    return path;
}

}  // namespace srvsupport
