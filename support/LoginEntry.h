// The desktop's login entry that runs `tendrel autostart`, kept in step with the permanent
// service table.
#pragma once

#include <string>

#include "common/Result.h"

namespace srvsupport {

// The entry's file: "tendrel-autostart.desktop" in the freedesktop autostart directory.
std::string LoginEntryPath();

// Makes the login entry agree with the permanent table (envarc:services.ini): present
// while any record of it has AutoStart set, absent while none has. An entry that is there
// already is left as it is, so that a user's own changes to it stay. `program` is the
// command that the entry runs with the argument "autostart". Fails with what kept the
// entry from being written or removed (LoginEntryText's refusal included).
common::Result<void> KeepLoginEntryInStep(const std::string& program);

// The entry's text for that program, written so that a desktop runs exactly that path:
// quoted and escaped as the Exec key needs, a tab, line feed or carriage return as the
// escapes "\t", "\n", "\r", and a path holding "%" run through /usr/bin/env (GLib looks
// for the program before it turns "%%" into "%"). Fails with EILSEQ when the path is not
// UTF-8 or holds another control character, which no desktop entry can hold.
common::Result<std::string> LoginEntryText(const std::string& program);

}  // namespace srvsupport
