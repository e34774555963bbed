// Starting and stopping a service from the six fields of its record, as the window's Start
// and Stop do and the command line does for a record loaded by name.
#pragma once

#include <functional>
#include <string>

#include "common/Result.h"
#include "support/Launcher.h"

namespace srvsupport {

// A service record as the editor shows it.
struct ServiceFields {
    std::string display;
    std::string path;
    std::string command;
    std::string arguments;
    bool changeToPath = false;
};

// The error of a Start whose command field holds no file name: nothing is launched and
// nothing is said.
inline constexpr int kNoCommand = ENODATA;

// Start: checks the fields in order (a display name, a command file name, the directory,
// the file in it), fixes the end of the path, changes into the directory when
// changeToPath says so, launches (ExecuteCmd), runs `afterLaunch` there and changes back.
// A directory part of the command stands in for an empty path. Fails, having launched
// nothing, with the message for the user as the error's text: "nothing to start, please
// select an available service by doubleclick", "directory does not exists [PATH]", "file
// does not exist [PATH+COMMAND]", or "cannot start [PATH+COMMAND]: REASON" when the system
// would not start it (afterLaunch has run then too); with kNoCommand for an empty command.
common::Result<Launched> StartService(const ServiceFields& fields,
                                      const std::function<void()>& afterLaunch);

// The name Stop signals: the command field alone when the service changes to its path,
// otherwise the path field and the command field joined, exactly as typed.
std::string StopTaskName(const ServiceFields& fields);

}  // namespace srvsupport
