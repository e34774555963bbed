// Starting a service from its record, as the window's Start does with the record its fields
// show and the command line does with a record of the table.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/Result.h"
#include "fileio/FileLock.h"
#include "servicetable/ServiceRecord.h"
#include "support/Launcher.h"

namespace services {

// Why Start launched nothing, or what the system said when it would not start the program.
// The caller words it for its user.
struct StartFailure {
    enum class Reason {
        NoDisplayName,  // no record is loaded
        NoCommand,      // the command holds no file name
        NoDirectory,    // `name` (the directory, its end fixed) is no directory
        NoFile,         // `name` (the directory and the file name) is no file
        CannotLaunch,   // the system would not start `name`; `error` says why
    };
    Reason reason = Reason::NoDisplayName;
    std::string name;
    common::Error error{0};
};

// What Start did: the launched program, or why there is none.
struct StartOutcome {
    std::optional<srvsupport::Launched> launched;
    StartFailure failure;  // when nothing was launched
    explicit operator bool() const { return launched.has_value(); }
};

// Start: checks the record in order (a display name, a command file name, the directory,
// the file in it), fixes the end of the path, changes into the directory when
// changeToPath says so, launches (ExecuteCmd) with `taskName` as the program's task name,
// runs `afterLaunch` there and changes back. A directory part of the command stands in for
// an empty path. `afterLaunch` runs after a launch that the system refused too.
StartOutcome StartService(const servicetable::ServiceRecord& record, const std::string& taskName,
                          const std::function<void()>& afterLaunch);

// The lock that the command line's start and autostart hold from "does it run" to "start
// it", so that two of them at once (two sessions logging in) cannot both find a service
// stopped and both start it: an exclusive flock on "env:start.lock", made with mode 0600
// when missing. Waits while another holds it. Fails when env: has no directory or the
// file cannot be made there; the error's text names the file.
common::Result<fileio::FileLock> LockStarts();

}  // namespace services
