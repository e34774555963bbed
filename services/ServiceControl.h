// Starting, stopping, restarting and autostarting services: which task name a start
// marks, the lock that makes "does it run, then start it" one step, and the wait for a
// stop to take effect. The window and the command line word the outcomes for their users.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "fileio/FileLock.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"
#include "support/Launcher.h"
#include "support/srvsupport.h"

namespace services {

// Why Start launched nothing, or what the system said when it would not start the program.
struct StartFailure {
    enum class Reason {
        NoDisplayName,  // no record is loaded
        NoCommand,      // the command holds no file name
        NoDirectory,    // `name` (the directory, its end fixed) is no directory
        NoFile,         // `name` (the directory and the file name) is no file
        CannotLaunch,   // the system would not start `name`; `error` says why
        BadSetting,     // a key of the record means nothing; `error` says which and why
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
// the file in it, the meaning of its details), fixes the end of the path, changes into the
// directory when changeToPath says so and no WorkDir is given, launches (ExecuteCmd) with
// `taskName` as the program's task name, runs `afterLaunch` there and changes back. A
// directory part of the command stands in for an empty path; a relative WorkDir is taken
// inside the path. `afterLaunch` runs after a launch that the system refused too. The
// record's own `log` is not used: the details' Log is.
StartOutcome StartService(const servicetable::ServiceRecord& record,
                          const servicetable::ServiceDetails& details, const std::string& taskName,
                          const std::function<void()>& afterLaunch);

// Start of the record as an editor's fields show it, with `details` (the keys the fields
// have no place for): its task is marked with the name that the running list will look it
// up by once the record is stored as shown.
StartOutcome StartFields(const servicetable::ServiceRecord& fields,
                         const servicetable::ServiceDetails& details,
                         const std::function<void()>& afterLaunch);

// Start of the table's record `name`, as Start with that record loaded, its task marked
// with the name that the list looks it up by. A record is found by its section name, so
// its DisplayName does not need to name anything.
StartOutcome StartRecord(const servicetable::TIniFile& store, const std::string& name);

// The lock held from "does it run" to "start it", so that two starts at once (two sessions
// logging in) cannot both find a service stopped and both start it: an exclusive flock on
// "env:start.lock", made with mode 0600 when missing. Waits while another holds it. Fails
// when env: has no directory or the file cannot be made there; the error's text names the
// file.
common::Result<fileio::FileLock> LockStarts();

// What a start by name did.
struct NamedStart {
    enum class Result {
        Started,
        RunsAlready,  // a task of the service's name runs, or its supervisor waits to start
                      // it again (`restarting`): nothing was started
        NoLock,       // the lock of the starts could not be had: `lockError` says why
        Failed,       // `start.failure` says why
    };
    Result result = Result::Started;
    StartOutcome start;
    common::Error lockError{0};
    bool restarting = false;
};

// Starts the table's record `name` under the lock of the starts, unless a task of its name
// runs already (as systemctl start does) or a supervisor of its name waits to start it
// again.
NamedStart StartUnlessRunning(const servicetable::TIniFile& store, const std::string& name);

// Stop: sends the task of that name (for an editor's fields, servicetable::StopTaskName), and the
// rest of its service, the break signals (srvsupport::TaskBreak); does not wait.
srvsupport::BreakReport Stop(const std::string& taskName);

// How long a stop that waits gives the service's tasks to end after the break signals,
// when its supervisor kills nothing (StopTimeout=0); and how much longer than the
// StopTimeout it waits otherwise, for the kill to take effect.
inline constexpr int kStopWaitMs = 10000;
inline constexpr int kKillMarginMs = 5000;

// What a stop that waits did.
struct WaitedStop {
    enum class Result {
        Stopped,    // nothing of what Stop aimed at runs (also when nothing ran)
        Refused,    // a process was found that could not be signalled: `report.refused`
        StillRuns,  // `stillRunning` still runs when the wait is over
    };
    Result result = Result::Stopped;
    srvsupport::BreakReport report;
    pid_t stillRunning = 0;
    int waitedMs = 0;  // how long it waited at most
};

// How long a stop of the record `name` waits: its StopTimeout and kKillMarginMs, or
// kStopWaitMs when the record turns the kill off (or its StopTimeout means nothing).
int StopWaitMs(const servicetable::TIniFile& store, const std::string& name);

// Stop of the table's record `name`, then a wait (up to `waitMs`, StopWaitMs when none)
// until none of what the break signals aimed at is left: when they aimed at what Tendrel
// started, a process outside Tendrel that only bears the name does not count; when they
// went to supervisors waiting to start the service again, until those have ended.
WaitedStop StopAndWait(const servicetable::TIniFile& store, const std::string& name,
                       std::optional<int> waitMs = std::nullopt);

// What a restart did: the stop, and the start when the stop ended the service.
struct Restarted {
    WaitedStop stop;
    std::optional<NamedStart> start;
};

// Under the lock of the starts, stops the table's record `name` and waits, then, when
// nothing of it is left, starts it: two restarts at once, or a restart and a start, leave
// one instance. Without the lock nothing is stopped (`start` says why).
Restarted Restart(const servicetable::TIniFile& store, const std::string& name);

// What autostart did: each marked service as it was tried, in the list's order.
struct Autostarted {
    std::optional<common::Error> lockError;  // nothing was tried
    // The marked services that did not run afterwards, when looked for again.
    std::vector<std::string> notRunning;
};

// Starts every service of `names` (in that order) whose record is marked AutoStart and
// that does not run yet, each asked for on a fresh reading under the lock of the starts
// (so that two records of one task name start it once). `started` hears of every start
// tried, as it happens. Then looks (a few times, a little apart) whether every marked
// service runs.
Autostarted Autostart(
    const servicetable::TIniFile& store, const std::vector<std::string>& names,
    const std::function<void(const std::string& name, const StartOutcome&)>& started);

}  // namespace services
