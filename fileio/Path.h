// The directory and the file name of a path, as the file system reads them.
#pragma once

#include <string>
#include <string_view>

namespace fileio {

// Everything before the last "/": "." for a name without one, "/" for a name in the root.
std::string DirectoryOf(std::string_view path);
// Everything after the last "/"; the whole name when it holds none.
std::string FileNameOf(std::string_view path);

}  // namespace fileio
