// The desktop's login entry that runs `tendrel autostart`, kept in step with the permanent
// service table.
#pragma once

#include <string>

#include "common/Result.h"

namespace srvsupport {

// The entry's file: "tendrel-autostart.desktop" in the freedesktop autostart directory.
std::string LoginEntryPath();

// Makes the login entry agree with the permanent table (envarc:services.ini): present
// while any record of it has AutoStart set, absent while none has. While it is present its
// Exec line runs `program` with the argument "autostart": a missing entry is written whole,
// and in one that is there already only the Exec line of its [Desktop Entry] group is
// written again (added when it has none), so that the user's other lines (Hidden=true, a
// changed Name, ...) stay; a file without that group is replaced by a whole entry. Fails
// with what kept the entry from being read, written or removed (LoginEntryText's refusal
// included); a file of over 1 MiB there fails with EFBIG.
common::Result<void> KeepLoginEntryInStep(const std::string& program);

// The program that a login entry written now runs: CommandAsPathFindsIt of this
// installation's front command (FrontProgram) under the current PATH. Fails as
// FrontProgram does.
common::Result<std::string> LoginEntryProgram();

// `program` (an absolute path) by its file name alone when that is what a search of
// `searchPath` (a PATH value; null for none) finds: the first executable file of that name
// in its absolute directories is the same file as `program` (a link to it included).
// Otherwise `program` itself.
std::string CommandAsPathFindsIt(const std::string& program, const char* searchPath);

// The entry's text for that program, written so that a desktop runs exactly that path:
// quoted and escaped as the Exec key needs, a tab, line feed or carriage return as the
// escapes "\t", "\n", "\r", and a path holding "%" run through /usr/bin/env (GLib looks
// for the program before it turns "%%" into "%"). Fails with EILSEQ when the path is not
// UTF-8 or holds another control character, which no desktop entry can hold.
common::Result<std::string> LoginEntryText(const std::string& program);

}  // namespace srvsupport
