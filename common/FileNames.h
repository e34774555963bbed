// The string rules that split a name into its path and its file name. Names are byte
// strings; "/", "\\" and ":" all separate, and the last of any of them splits the name.
#pragma once

#include <string>
#include <string_view>

namespace common {

// The name up to and including its last separator; empty when it holds none.
std::string ExtractFilePath(std::string_view name);
// The part of the name after its last separator; the whole name when it holds none.
std::string ExtractFileName(std::string_view name);
// ExtractFilePath without a final "/" or "\\", unless that character is the first of the
// name or follows another separator. A final ":" always stays.
std::string ExtractFileDir(std::string_view name);

}  // namespace common
