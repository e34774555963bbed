// Starting and stopping a service from the fields of its record.
#include "support/ServiceControl.h"

#include <cerrno>
#include <optional>

#include "support/PathOps.h"
#include "support/srvsupport.h"

namespace srvsupport {
namespace {

// The directory as the launch joins it to the file name: ending in "/", or in ":" for the
// root of a volume (":" alone becomes ":/"). None for the empty path, which names no
// directory.
std::optional<std::string> FixPathEnd(std::string path) {
    if (path.empty()) return std::nullopt;
    if (path.back() != '/') path += '/';
    if (path.size() > 2 && path.compare(path.size() - 2, 2, ":/") == 0) path.pop_back();
    return path;
}

}  // namespace

common::Result<Launched> StartService(const ServiceFields& fields,
                                      const std::function<void()>& afterLaunch) {
    std::string path = fields.path;
    if (path.empty()) path = ExtractFileDir(fields.command);
    const std::string command = ExtractFileName(fields.command);

    if (fields.display.empty()) {
        return common::Error(EINVAL,
                             "nothing to start, please select an available service by doubleclick");
    }
    if (command.empty()) return common::Error(kNoCommand);
    const std::optional<std::string> directory = FixPathEnd(path);
    if (!directory || !DirectoryExists(*directory)) {
        return common::Error(ENOTDIR, "directory does not exists [" + directory.value_or("") + "]");
    }
    path = *directory;
    const std::string file = path + command;
    if (!FileExists(file)) return common::Error(ENOENT, "file does not exist [" + file + "]");

    std::string savedDir;
    if (fields.changeToPath) {
        savedDir = GetCurrentDir();
        if (!SetCurrentDir(path)) savedDir.clear();
        path.clear();
    }
    auto launched = ExecuteCmd(path, command, fields.arguments);
    afterLaunch();
    if (!savedDir.empty()) SetCurrentDir(savedDir);
    if (!launched) {
        return common::Error(launched.error().code(),
                             "cannot start [" + file + "]: " + launched.error().text());
    }
    return launched;
}

std::string StopTaskName(const ServiceFields& fields) {
    return fields.changeToPath ? fields.command : fields.path + fields.command;
}

}  // namespace srvsupport
