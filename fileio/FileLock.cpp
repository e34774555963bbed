// Exclusive advisory locks on a file or on the directory of one.
#include "fileio/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "fileio/Path.h"

namespace fileio {

common::Result<FileLock> FileLock::Take(UniqueFd fd) {
    // errno still comes from the caller's open() here, so no call that may change it can go
    // between the two.
    if (!fd.valid()) return common::Error(errno);
    int locked;
    do {
        locked = ::flock(fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return common::Error(errno);
    return FileLock(std::move(fd));
}

common::Result<FileLock> FileLock::OnDirectoryOf(const std::string& path) {
    // flock accepts a read-only descriptor, and a directory cannot be opened for writing.
    return Take(UniqueFd(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

common::Result<FileLock> FileLock::OnFile(const std::string& path) {
    // Without O_EXCL, processes that race to create the file open the same one and contend for one
    // lock.
    return Take(
        UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600)));
}

}  // namespace fileio
