// The assigns env: and envarc: and the directories that stand behind them on Linux.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace srvsupport {

// The live copy: "$XDG_RUNTIME_DIR/tendrel/". With XDG_RUNTIME_DIR unset (or empty, or not
// absolute) it is "/tmp/tendrel-UID/", which is created with mode 0700 when missing and
// refused (none) when it is not a directory of the caller's own or is open to others.
// Always ends in "/".
std::optional<std::string> EnvDirectory();

// The permanent copy: "$XDG_CONFIG_HOME/tendrel/", or "$HOME/.config/tendrel/" when
// XDG_CONFIG_HOME is unset (or empty, or not absolute); none without a HOME. Always ends
// in "/".
std::optional<std::string> EnvarcDirectory();

// Where the desktop starts programs at login (freedesktop autostart):
// "$XDG_CONFIG_HOME/autostart/", or "$HOME/.config/autostart/" as for envarc:; none without
// a HOME. Always ends in "/".
std::optional<std::string> AutostartDirectory();

// "<parent>/tendrel-UID/" (UID the caller's effective user id), created with mode 0700 when
// missing. None when it cannot be created, or when it is not a directory (a symbolic link
// counts as none), belongs to another user or grants any access to group or others.
// EnvDirectory uses it with "/tmp".
std::optional<std::string> PrivateDirectory(std::string_view parent);

// Prepares the live directory for a run of the program and makes it the current
// directory: makes env: (mode 0700) when it is missing, makes envarc: when it is missing,
// and copies envarc:<tableName> into env: when env: holds no entry of that name. env: is
// used only when it is a directory of the caller's own, closed to group and others, and
// not a symbolic link. On failure the error's text says why, as a sentence for the user,
// and nothing has been copied and the current directory is unchanged.
common::Result<void> EnterLiveDirectory(const std::string& tableName);

// The name as the file system takes it: "env:" or "envarc:" at its start, in any letter
// case, becomes its directory; any other name stays as it is. None when the assign has no
// directory, and for a name holding a NUL byte, which no file name can hold.
std::optional<std::string> ResolveAssigns(std::string_view name);

}  // namespace srvsupport
