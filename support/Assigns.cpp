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

#include "common/Bytes.h"
#include "fileio/Places.h"
#include "fileio/UniqueFd.h"
#include "support/PathOps.h"

namespace srvsupport {

common::Result<void> EnterLiveDirectory(const std::string& tableName) {
    const std::string live = fileio::LiveDirectoryName();
    const auto opened = fileio::OpenPrivateDirectory(live);
    if (!opened) {
        return common::Error(
            opened.error().code(),
            "cannot use " + live + " as the live service directory: " + opened.error().text());
    }

    // The permanent copy needs its directory when the first Save comes; a failure to make
    // it shows then, as a failed Save.
    const std::optional<std::string> envarc = fileio::EnvarcDirectory();
    if (envarc) {
        std::error_code ignored;
        std::filesystem::create_directories(*envarc, ignored);
    }

    struct stat st {};
    const bool holdsTable =
        ::fstatat(opened->get(), tableName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!holdsTable && envarc && FileExists(*envarc + tableName)) {
        // Starting on an empty table in place of the permanent one would let the next Save
        // overwrite it; better not to start at all.
        const std::string from = *envarc + tableName;
        const std::string to = live + "/" + tableName;
        if (!CopyFile(from, to)) return common::Error(EIO, "cannot copy " + from + " to " + to);
    }

    if (::fchdir(opened->get()) != 0) {
        return common::Error(errno, "cannot change into " + live + ": " + std::strerror(errno));
    }
    return {};
}

std::optional<std::string> ResolveAssigns(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    constexpr std::string_view kEnv = "env:";
    constexpr std::string_view kEnvarc = "envarc:";
    if (common::StartsWithIgnoringAsciiCase(name, kEnvarc)) {
        auto dir = fileio::EnvarcDirectory();
        if (!dir) return std::nullopt;
        return *dir + std::string(name.substr(kEnvarc.size()));
    }
    if (common::StartsWithIgnoringAsciiCase(name, kEnv)) {
        auto dir = fileio::EnvDirectory();
        if (!dir) return std::nullopt;
        return *dir + std::string(name.substr(kEnv.size()));
    }
    return std::string(name);
}

}  // namespace srvsupport
