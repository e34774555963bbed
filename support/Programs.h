// Where Tendrel's own programs are: the front command in bin/, the programs it runs (the
// window, the supervisor, the notifier) in libexec/tendrel/, in the build tree as once
// installed.
#pragma once

#include <string>
#include <string_view>

#include "common/Result.h"

namespace srvsupport {

// The directory that holds the running program's file (/proc/self/exe), without a final
// "/". Fails when the kernel cannot tell.
common::Result<std::string> OwnProgramDirectory();

// The program `name` of libexec/tendrel/ that belongs to the running program: beside it
// when the running program is itself in libexec/tendrel/, else in libexec/tendrel/ beside
// the running program's folder (bin/). Found through /proc/self/exe only, never through the current
// directory, PATH or the environment, so that nobody can put another program in its
// place. Fails with ENOENT when no such file is there.
common::Result<std::string> HelperProgram(std::string_view name);

// The front command `tendrel` of the running program's installation: the running program
// itself when it is not in libexec/tendrel/, else bin/tendrel beside that libexec/. Fails as
// OwnProgramDirectory does.
common::Result<std::string> FrontProgram();

// What `tendrel` and the window program say when the window has no display to open on, and
// the status they exit with then (EX_UNAVAILABLE of sysexits.h), the same whichever of
// them finds it out.
inline constexpr const char* kNoDisplay =
    "no display: set DISPLAY or WAYLAND_DISPLAY, or use a command (tendrel --help)";
inline constexpr int kNoDisplayStatus = 69;

}  // namespace srvsupport
