// The path and file operations: the string rules for names, and the file-system queries and
// the copy of a file.
#pragma once

#include <string>
#include <string_view>

#include "common/FileNames.h"
#include "common/Result.h"

namespace srvsupport {

// ExtractFilePath, ExtractFileName and ExtractFileDir: the pure rules of common/FileNames.h,
// which the store's record code uses too.
using common::ExtractFileDir;
using common::ExtractFileName;
using common::ExtractFilePath;

// The text without its leading and trailing bytes of value 32 or less.
std::string Trim(std::string_view text);
// The text with a to z turned into A to Z; every other byte stays.
std::string UpperCase(std::string_view text);

// The file operations below take names in which "env:" and "envarc:" stand for their
// directories (Assigns.h); a name whose assign cannot be resolved fails like a missing
// one. None of them throws; each reports failure only through its result.

// True for an existing object that is not a directory (symbolic links followed).
bool FileExists(std::string_view name);
// True for an existing directory (symbolic links followed); false for the empty name.
bool DirectoryExists(std::string_view name);
// The absolute name of the current directory; empty when it cannot be determined.
std::string GetCurrentDir();
// Makes the named directory the process's current directory. True on success, and for the
// empty name, which changes nothing; false leaves the current directory as it was.
bool SetCurrentDir(std::string_view name);

// Copies the bytes of the regular file `source` over `target`, through one 4096-byte
// buffer. The source is opened in up to three attempts, 10 ms apart. The target is
// replaced atomically (AtomicFile): success only when all of the new content is in place;
// on failure the target is as it was, and the error's text says which file failed and
// why ("cannot write TARGET: Not a directory"). Missing directories are not created; an
// existing target keeps its permission bits; a symbolic link as target is written
// through. A target that is no ordinary file (a FIFO, socket or device, also behind a
// link) or whose links form a loop fails before anything is written. Temporary files that
// earlier copies to the same target left when they crashed are removed first.
common::Result<void> CopyFile(std::string_view source, std::string_view target);

}  // namespace srvsupport
