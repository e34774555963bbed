// An exclusive advisory lock (flock) that Tendrel processes take before they change a file
// that others may change at the same time.
#pragma once

#include <string>

#include "common/Result.h"
#include "fileio/UniqueFd.h"

namespace fileio {

// Holds an exclusive flock for its lifetime; the lock goes with the descriptor. Waiting
// for it goes on across interrupting signals.
class FileLock {
public:
    // Locks the directory that holds `path` (DirectoryOf), for changes to files in it that
    // are replaced by rename and so cannot carry a lock of their own.
    static common::Result<FileLock> OnDirectoryOf(const std::string& path);
    // Locks the file `path`, made empty with mode 0600 when it is missing; a symbolic link
    // at `path` is not followed (ELOOP).
    static common::Result<FileLock> OnFile(const std::string& path);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    static common::Result<FileLock> Take(UniqueFd fd);

    UniqueFd fd_;
};

}  // namespace fileio
