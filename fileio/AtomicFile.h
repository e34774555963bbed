// Replaces a file's content all at once: the new bytes go to a temporary file beside it,
// are flushed to disk, and take the old file's place by rename.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "fileio/UniqueFd.h"

namespace fileio {

// One replacement of one file. Nothing visible changes until commit() succeeds; a
// replacement that is destroyed uncommitted drops its temporary file and leaves the
// target as it was.
//
// The temporary file is made without a name (O_TMPFILE) where the file system allows it,
// so a crash while it is written leaves nothing behind; it gets a name beside the target
// only once its bytes are on disk, just before the rename. Elsewhere it is a named file
// from the start. Either name has the form ".NAME.tendrel-tmp-XXXXXX" (NAME the target's
// file name, X six letters or digits; where that would pass 255 bytes, NAME is the file
// name's first bytes, "~" and the hash of all of it); RemoveStaleTemporaries clears those
// a crash left.
//
// A symbolic link is written through: the file it points at is replaced and the link
// stays. The replaced file keeps its permission bits (and, where allowed, its owner);
// a new file gets 0666 less the umask, as open(2) would give it. Only an ordinary file is
// replaced: a FIFO, socket or device of that name (or behind the link) is refused.
class AtomicFile {
public:
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file. Fails when it cannot be made (directory missing or not
    // writable, ...), when the target is no ordinary file (EISDIR for a directory, EINVAL
    // for a FIFO, socket or device), when its symbolic links form a loop (ELOOP), or when
    // the target exists and may not be written (EACCES, as open(2) would refuse it).
    // Nothing has been written then.
    common::Result<void> open();
    // Appends bytes. A short or failed write drops the temporary file, and commit() fails.
    common::Result<void> write(std::string_view bytes);
    // Flushes the bytes to disk and renames the temporary file over the target. When
    // `mayReplace` is given, it is asked once the new file is complete, right before the
    // rename; when it answers false nothing is replaced and commit fails with EAGAIN. On
    // a failure the target is unchanged.
    common::Result<void> commit(const std::function<bool()>& mayReplace = {});
    // Drops the temporary file; the target is unchanged.
    void discard();

    // The file that is replaced: the target with symbolic links resolved.
    const std::string& resolvedTarget() const { return resolved_; }
    // What fstat said of the new file once its bytes were on disk. After a successful
    // commit it describes the file in the target's place: the rename keeps its inode, size
    // and modification time, so a reader can tell it from a file someone put there later.
    const struct stat& committedStatus() const { return committed_; }

private:
    std::string target_;
    std::string resolved_;
    std::string temp_;  // the temporary file's name, once it has one
    UniqueFd fd_;
    bool unnamed_ = false;  // fd_ is an O_TMPFILE file without a name yet
    int error_ = 0;         // of a write that dropped the temporary file
    struct stat committed_ {};
};

// Writes `bytes` as the whole new content of `target` through an AtomicFile.
common::Result<void> ReplaceFileContents(const std::string& target, std::string_view bytes);

// ---- Files in a directory that is the caller's alone (env:, the logs' directory)

// Makes room for an ordinary file at `path` by removing whatever else sits there: a
// symbolic link (itself, never what it points at), a FIFO, socket or device node, an empty
// directory. A directory that holds something is moved aside, into a fresh directory
// "NAME.displaced-XXXXXX" beside it, since its content may be someone's. Only for a name
// in the caller's own private directory, where nothing is another user's to keep.
common::Result<void> ClearNameForFile(const std::string& path);
// Makes room for a directory at `path`, and makes it (mode 0700) when missing: whatever
// sits there that is no directory, a symbolic link to one included, is removed first.
common::Result<void> ClearNameForDirectory(const std::string& path);
// Replaces the file at `path` with `bytes` as ReplaceFileContents does, with an ordinary
// file in the place of whatever else is there (ClearNameForFile). The write never goes
// through a symbolic link: a link that appears meanwhile makes it fail (ELOOP) instead.
common::Result<void> ReplacePrivateFile(const std::string& path, std::string_view bytes);

// Removes the temporary files that an AtomicFile of `target` left behind when its process
// died: ordinary files beside the target (symbolic links resolved as open() resolves them)
// whose name has the temporary form for the target's name and that were last modified
// before this process started, so none that a running writer still fills. Anything else
// stays, and so does everything when the directory cannot be read. Returns how many
// were removed.
int RemoveStaleTemporaries(const std::string& target);

}  // namespace fileio
