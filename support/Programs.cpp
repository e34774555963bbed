// Where Tendrel's own programs are.
#include "support/Programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace srvsupport {
namespace {

constexpr std::string_view kHelperDirectory = "/libexec/tendrel";

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

common::Result<std::string> OwnProgramDirectory() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0) return common::Error(errno);
    if (static_cast<std::size_t>(n) >= sizeof buf) return common::Error(ENAMETOOLONG);
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return common::Error(ENOENT);
    path.resize(slash);
    return path;
}

common::Result<std::string> HelperProgram(std::string_view name) {
    auto dir = OwnProgramDirectory();
    if (!dir) return dir.error();
    std::string path = *dir;
    if (!EndsWith(path, kHelperDirectory)) path += "/.." + std::string(kHelperDirectory);
    path += '/';
    path += name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return common::Error(errno);
    if (!S_ISREG(st.st_mode)) return common::Error(ENOENT);
    return path;
}

}  // namespace srvsupport
