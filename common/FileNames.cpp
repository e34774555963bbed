// The string rules that split a name into its path and its file name.
#include "common/FileNames.h"

namespace common {
namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\' || c == ':';
}
bool IsDirectorySeparator(char c) {
    return c == '/' || c == '\\';
}

// One past the last separator, or 0 when there is none.
std::size_t FileNameStart(std::string_view name) {
    for (std::size_t i = name.size(); i > 0; --i) {
        if (IsSeparator(name[i - 1])) return i;
    }
    return 0;
}

}  // namespace

std::string ExtractFilePath(std::string_view name) {
    return std::string(name.substr(0, FileNameStart(name)));
}

std::string ExtractFileName(std::string_view name) {
    return std::string(name.substr(FileNameStart(name)));
}

std::string ExtractFileDir(std::string_view name) {
    std::string dir = ExtractFilePath(name);
    const std::size_t n = dir.size();
    if (n >= 2 && IsDirectorySeparator(dir[n - 1]) && !IsSeparator(dir[n - 2])) dir.pop_back();
    return dir;
}

}  // namespace common
