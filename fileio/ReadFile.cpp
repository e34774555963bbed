// Reads a whole file into memory.
#include "fileio/ReadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/UniqueFd.h"

namespace fileio {
namespace {

// The kind of an Ordinary file's stat: none when it may be read, else the error.
int Refusal(const struct stat& st) {
    // A directory is not a regular file either, so it is tested first to get an error of its own.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    return 0;
}

// Repeats a read that a signal interrupted before any byte was moved. The result may still be less
// than `size`, so callers must handle short reads.
ssize_t ReadSome(int fd, char* buf, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Kernel files are read in pages; most fit in one.
constexpr std::size_t kChunk = 4096;

}  // namespace

common::Result<FileContents> ReadFile(int dirFd, const char* name, FileKind kind,
                                      std::size_t maxBytes, std::string buffer) {
    buffer.clear();
    FileContents contents{std::move(buffer), {}};
    struct stat& st = contents.status;
    if (kind == FileKind::Ordinary) {
        if (::fstatat(dirFd, name, &st, 0) != 0) return common::Error(errno);
        if (const int refused = Refusal(st)) return common::Error(refused);
    }
    // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal of this
    // process.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | (kind == FileKind::Ordinary ? O_NONBLOCK : 0);
    const UniqueFd fd(::openat(dirFd, name, flags));
    if (!fd.valid()) return common::Error(errno);

    std::string& bytes = contents.bytes;
    if (kind == FileKind::Ordinary) {
        // Overwrites what fstatat stored, so the size used below and the status returned both
        // describe the opened file.
        if (::fstat(fd.get(), &st) != 0) return common::Error(errno);
        if (const int refused = Refusal(st)) return common::Error(refused);
        const auto size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
        if (size > maxBytes) return common::Error(EFBIG);
        bytes.resize(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ReadSome(fd.get(), bytes.data() + got, size - got);
            if (n < 0) return common::Error(errno);
            if (n == 0) break;  // the file shrank
            got += static_cast<std::size_t>(n);
        }
        // Drops the zeros that the first resize left past the last byte read: with 10000 expected
        // and 6000 read, 6000 remain.
        bytes.resize(got);
        return contents;
    }

    // For 5000 bytes, the first read fills 4096 and the second returns 904, which ends the loop.
    // For exactly 4096, a second read that returns 0 ends it.
    for (;;) {
        const std::size_t old = bytes.size();
        bytes.resize(old + kChunk);
        const ssize_t n = ReadSome(fd.get(), bytes.data() + old, kChunk);
        if (n < 0) return common::Error(errno);
        bytes.resize(old + static_cast<std::size_t>(n));
        // Checked after each chunk, so the string can pass maxBytes by up to kChunk before it is
        // refused.
        if (bytes.size() > maxBytes) return common::Error(EFBIG);
        if (static_cast<std::size_t>(n) < kChunk) return contents;
    }
}

common::Result<FileContents> ReadFile(const std::string& path, FileKind kind,
                                      std::size_t maxBytes) {
    return ReadFile(AT_FDCWD, path.c_str(), kind, maxBytes);
}

}  // namespace fileio
