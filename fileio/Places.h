// Where Tendrel keeps its files: the live and the permanent directory, the desktop's
// autostart directory, and private directories made for one user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "fileio/UniqueFd.h"

namespace fileio {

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

// The live directory's name without a final "/": "$XDG_RUNTIME_DIR/tendrel", or
// "/tmp/tendrel-UID" as for EnvDirectory. Nothing is made or checked.
std::string LiveDirectoryName();

// Makes `dir` with mode 0700 when it is missing and opens it. It is used only when it is
// a real directory (not a link someone planted), owned by the caller and closed to group
// and others; otherwise the error says why. Opening it without following links and
// checking what was opened leaves no moment in which it could be swapped for something
// else between the check and the use.
common::Result<UniqueFd> OpenPrivateDirectory(const std::string& dir);

}  // namespace fileio
