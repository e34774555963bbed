// Reading the service table's file as the store reads it: what counts as no file, as a file
// that cannot be used, and what tells one content of the file from another.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

#include "common/Result.h"

namespace servicetable {

// What tells one content of the table's file from another: a rewrite gives the file a new
// inode, an edit in place a new size or modification time. A missing file (or a directory
// in its place) has the empty stamp.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const FileStamp& other) const;
};

// The stamp of a file that stat or fstat described.
FileStamp StampOf(const struct stat& st);
// The stamp of the file as it is now (one stat, links followed).
FileStamp StampOfName(const std::string& name);

// One reading of the table's file.
struct TableFile {
    enum class Result {
        Loaded,      // `bytes` is what the file held
        NoFile,      // nothing of that name, a link to nowhere, a directory or a loop of links
        Unreadable,  // it is there but cannot be read, or is no ordinary file
    };
    Result result = Result::NoFile;
    std::string bytes;
    FileStamp stamp;
    // For NoFile: what holds the name although it is no file to read (EISDIR for a
    // directory, ELOOP for a loop of symbolic links); none when nothing is there.
    std::optional<common::Error> unusable;
};

// Reads the whole file as an ordinary file (fileio::ReadFile says what that keeps out).
TableFile ReadTableFile(const std::string& path);

// The message of the store's IniError for a file that is there but cannot be read.
std::string UnableToOpenText(const std::string& fileName);

// The name made absolute against the current directory of this moment; as it is when the
// current directory cannot be named.
std::string InCurrentDirectory(const std::string& name);

}  // namespace servicetable
