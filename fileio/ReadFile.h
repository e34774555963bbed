// Reads a whole file into memory, with the rules that keep a reader from hanging on what
// someone put in a file's place or from reading forever.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <limits>
#include <string>

#include "common/Result.h"

namespace fileio {

enum class FileKind {
    // A file on disk. Only an ordinary file is read: what stat shows first (symbolic links
    // followed) must be one, or it is not even opened, since opening a FIFO or a device can
    // block or act on the device. It is opened without blocking and checked again with
    // fstat, in case something else took its place in between, and read up to the size it
    // had then, so that a file that keeps growing cannot keep the read going.
    Ordinary,
    // A file of /proc or /sys, whose size stat does not tell: read until a read comes back
    // short. The kernel fills every read of these files as far as it can, so a short read
    // is their end and needs no further read to see it.
    Kernel,
};

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

struct FileContents {
    std::string bytes;
    // What fstat said of the opened file (Ordinary only; zero for Kernel files).
    struct stat status {};
};

// Reads `name`, a path relative to the directory `dirFd` (AT_FDCWD: the current directory)
// or absolute. Fails with ENOENT when nothing is there, EISDIR for a directory, EINVAL for
// an Ordinary file that is not one (a FIFO, socket or device, also behind a symbolic link),
// EFBIG when it holds more than maxBytes, and with the errno of an open or read that
// failed. `buffer` is storage to read into (cleared first), for callers that read often.
common::Result<FileContents> ReadFile(int dirFd, const char* name, FileKind kind,
                                      std::size_t maxBytes = kNoLimit, std::string buffer = {});
common::Result<FileContents> ReadFile(const std::string& path, FileKind kind,
                                      std::size_t maxBytes = kNoLimit);

}  // namespace fileio
