// Replaces a file's content all at once: the new bytes go to a temporary file beside it,
// are flushed to disk, and take the old file's place by rename.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fileio {

// One replacement of one file. Nothing visible changes until commit() succeeds; a
// replacement that is destroyed uncommitted removes its temporary file and leaves the
// target as it was.
//
// A symbolic link is written through: the file it points at is replaced and the link
// stays. The replaced file keeps its permission bits (and, where allowed, its owner);
// a new file gets 0666 less the umask, as open(2) would give it.
class AtomicFile {
public:
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file. False when it cannot be made (directory missing or
    // not writable, target is a directory, ...) or when the target exists and may not be
    // written (EACCES, as open(2) would refuse it); error() then holds the errno.
    bool open();
    // Appends bytes. False on a short or failed write; error() holds the errno, the
    // temporary file is dropped and commit() fails.
    bool write(std::string_view bytes);
    // Flushes the bytes to disk and renames the temporary file over the target.
    // False when any step fails; the target is then unchanged.
    bool commit();
    // Drops the temporary file; the target is unchanged.
    void discard();

    int error() const { return error_; }
    // The file that is replaced: the target with symbolic links resolved.
    const std::string& resolvedTarget() const { return resolved_; }

private:
    std::string target_;
    std::string resolved_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
};

// Writes `bytes` as the whole new content of `target` through an AtomicFile.
// False on any failure, with the errno in *error when error is not null.
bool ReplaceFileContents(const std::string& target, std::string_view bytes, int* error = nullptr);

}  // namespace fileio
