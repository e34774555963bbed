// The path and file operations: the string rules for names, and the file-system queries and
// copy on which Start, Stop, the monitor and the editor rely.
#include "support/PathOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/Bytes.h"
#include "fileio/AtomicFile.h"
#include "fileio/System.h"
#include "fileio/UniqueFd.h"
#include "support/Assigns.h"

namespace srvsupport {
namespace {

common::Result<fileio::UniqueFd> OpenSource(const std::string& path) {
    constexpr int kAttempts = 3;
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.valid()) {
            error = errno;
        } else {
            // Only a regular file is copied: a directory cannot be read, and a FIFO or a
            // device would block or never end.
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) {
                error = errno;
            } else if (S_ISREG(st.st_mode)) {
                return fd;
            } else {
                error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            }
        }
        fileio::SleepMs(10);
    }
    return common::Error(error);
}

// The error of a step of the copy, with the file it failed on.
common::Error CopyError(const char* what, const std::string& path, const common::Error& error) {
    return common::Error(error.code(), std::string(what) + " " + path + ": " + error.text());
}

}  // namespace

std::string Trim(std::string_view text) {
    return std::string(common::TrimControls(text));
}

std::string UpperCase(std::string_view text) {
    return common::AsciiUpperCase(text);
}

bool FileExists(std::string_view name) {
    const auto path = ResolveAssigns(name);
    if (!path) return false;
    struct stat st {};
    return ::stat(path->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view name) {
    if (name.empty()) return false;
    const auto path = ResolveAssigns(name);
    if (!path) return false;
    struct stat st {};
    return ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string GetCurrentDir() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
        if (errno != ERANGE || buf.size() >= (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

bool SetCurrentDir(std::string_view name) {
    if (name.empty()) return true;
    const auto path = ResolveAssigns(name);
    return path && ::chdir(path->c_str()) == 0;
}

common::Result<void> CopyFile(std::string_view source, std::string_view target) {
    const auto sourcePath = ResolveAssigns(source);
    if (!sourcePath) return common::Error(ENOENT, "no directory for " + std::string(source));
    const auto targetPath = ResolveAssigns(target);
    if (!targetPath) return common::Error(ENOENT, "no directory for " + std::string(target));

    const auto in = OpenSource(*sourcePath);
    if (!in) return CopyError("cannot read", *sourcePath, in.error());
    // The source was opened non-blocking only so that opening could not hang; a regular
    // file reads the same either way.
    const int flags = ::fcntl(in->get(), F_GETFL);
    if (flags < 0 || ::fcntl(in->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return CopyError("cannot read", *sourcePath, common::Error(errno));
    }

    // Temporary files of earlier copies that a crash cut short are of no use to anyone.
    fileio::RemoveStaleTemporaries(*targetPath);
    fileio::AtomicFile out(*targetPath);
    if (auto opened = out.open(); !opened) {
        return CopyError("cannot write", *targetPath, opened.error());
    }

    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(in->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // out is discarded: the target stays as it was
            return CopyError("cannot read", *sourcePath, common::Error(errno));
        }
        if (n == 0) break;
        if (auto written = out.write(std::string_view(buf, static_cast<size_t>(n))); !written) {
            return CopyError("cannot write", *targetPath, written.error());
        }
    }
    if (auto committed = out.commit(); !committed) {
        return CopyError("cannot write", *targetPath, committed.error());
    }
    return {};
}

}  // namespace srvsupport
