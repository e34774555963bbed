// Starting a service from its record.
#include "services/ServiceControl.h"

#include <cerrno>
#include <optional>

#include "support/Assigns.h"
#include "support/PathOps.h"
#include "support/srvsupport.h"

namespace services {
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

StartOutcome Refused(StartFailure::Reason reason, std::string name = {},
                     common::Error error = common::Error(0)) {
    return StartOutcome{std::nullopt, StartFailure{reason, std::move(name), std::move(error)}};
}

}  // namespace

StartOutcome StartService(const servicetable::ServiceRecord& record, const std::string& taskName,
                          const std::function<void()>& afterLaunch) {
    using Reason = StartFailure::Reason;
    std::string path = record.path;
    if (path.empty()) path = srvsupport::ExtractFileDir(record.command);
    const std::string command = srvsupport::ExtractFileName(record.command);

    if (record.displayName.empty()) return Refused(Reason::NoDisplayName);
    if (command.empty()) return Refused(Reason::NoCommand);
    const std::optional<std::string> directory = FixPathEnd(path);
    if (!directory || !srvsupport::DirectoryExists(*directory)) {
        return Refused(Reason::NoDirectory, directory.value_or(""));
    }
    path = *directory;
    const std::string file = path + command;
    if (!srvsupport::FileExists(file)) return Refused(Reason::NoFile, file);

    std::string savedDir;
    if (record.changeToPath) {
        savedDir = srvsupport::GetCurrentDir();
        if (!srvsupport::SetCurrentDir(path)) savedDir.clear();
        path.clear();
    }
    auto launched = srvsupport::ExecuteCmd(path, command, record.arguments,
                                           {record.displayName, taskName, record.log});
    afterLaunch();
    if (!savedDir.empty()) srvsupport::SetCurrentDir(savedDir);
    if (!launched) return Refused(Reason::CannotLaunch, file, launched.error());
    return StartOutcome{*launched, {}};
}

common::Result<fileio::FileLock> LockStarts() {
    const auto path = srvsupport::ResolveAssigns("env:start.lock");
    if (!path) return common::Error(ENOENT, "the live directory cannot be used");
    auto lock = fileio::FileLock::OnFile(*path);
    if (!lock)
        return common::Error(lock.error().code(),
                             "cannot lock " + *path + ": " + lock.error().text());
    return lock;
}

}  // namespace services
