// The assigns env: and envarc:, which name the live and the permanent directory
// (fileio/Places.h), and entering the live directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace srvsupport {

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
