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
// entry from being written or removed.
common::Result<void> KeepLoginEntryInStep(const std::string& program);

// The entry's text for that program.
std::string LoginEntryText(const std::string& program);

}  // namespace srvsupport
