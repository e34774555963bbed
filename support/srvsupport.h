// The operations on services by task name: whether a task of that name runs, the break
// signals to it and its service, starting a program in the background under a supervisor,
// and making a file's copy permanent.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Launcher.h"
#include "support/PathOps.h"
#include "tasklist/TaskList.h"

namespace srvsupport {

// A process that TaskBreak found.
struct TaskRef {
    pid_t pid = 0;
};

// The task that the most recent TaskBreak found; none at start and after a TaskBreak that
// found none. Written only by TaskBreak.
extern std::optional<TaskRef> ATask;

// True when a task of that name (TaskList.h says what bears a name) exists now. Reads the
// task list afresh on every call; a TaskWatch keeps what it can from one reading to the next.
bool TaskExists(const std::string& name);

// What TaskBreak found and signalled.
struct BreakReport {
    // The processes that received the break signals (a group leader stands for its group).
    std::vector<pid_t> signalled;
    // Processes of the service that were found but could not be signalled, with why. One
    // that ended in the meantime, or no longer bears the name, is in neither list.
    std::vector<std::pair<pid_t, common::Error>> refused;
    // Whether the task found is one Tendrel started; then a process outside Tendrel that
    // only bears the name was left alone.
    bool started = false;
    // When no task ran: the supervisors of the name that got the signals, each waiting to
    // start its service again.
    std::vector<tasklist::ServiceProcesses::Leader> waitingSupervisors;

    bool found() const { return !signalled.empty() || !refused.empty(); }
};

// Drops the stale entries of the record of started tasks (DropStaleStartedTasks), finds
// the task of that name (the lowest pid, on a fresh reading), stores it in ATask and sends
// it SIGINT, SIGTERM and SIGCONT (BreakSignal.h), and then the rest of its service: every
// process that carries the name's mark or that the record names, in whatever session, and
// the members of the groups and sessions those lead (TaskList::FindService). When no task
// runs, the supervisors of the name's launches that still run (waiting to start their
// service again) get the signals instead. Never the caller, never another user's process.
// Does not wait for the processes to end.
BreakReport TaskBreak(const std::string& name);

// The launch line: "RUN " + Trim(path) + Trim(command + " " + Trim(arguments)) + " >NIL:".
std::string LaunchLine(const std::string& path, const std::string& command,
                       const std::string& arguments);

// Which service a launch is for.
struct LaunchFor {
    // The service's record: its log and its end record are the section's. Empty: the task
    // name stands for it.
    std::string section;
    // The name its task goes by (TENDREL_TASK). Empty: the launch line's first word.
    std::string taskName;
    // How it is kept: restarts, the stop's timeout, notifications, its own environment and
    // directory, and whether its output is kept in its log (ServiceLife.h; else it goes to
    // /dev/null).
    servicetable::KeptAs kept;
};

// Starts the launch line's command in the background and returns without waiting for it.
// The text between "RUN " and " >NIL:" is split into words (Launcher.h) and never given to
// a shell: its first word is the program and argv[0], the rest its arguments. The program
// carries its task name (TENDREL_TASK), runs in its own session under a supervisor in the
// current directory, its output kept in the section's log, and outlives the caller; the
// supervisor records how it ended (ServiceLife.h). Its pid, start time and task name go
// into the record of started tasks (StartedTasks.h). Fails with the errno of the step that
// failed (no such file, not executable, no interpreter, not a program...); a line without
// words starts nothing (EINVAL).
common::Result<Launched> ExecuteCmd(const std::string& path, const std::string& command,
                                    const std::string& arguments, const LaunchFor& service = {});

// Copies "env:" + name over "envarc:" + name, holding the table lock (the flock on env:'s
// directory that every rewrite of the live table holds) from the reading of the env: file
// to the rename of the copy: the copy is of the table as the last rewrite left it, and no
// copy of an older table can finish after it. Fails when the env: file is missing or is a
// directory (envarc: untouched), or when the copy fails; succeeds only when the whole file
// is in place. The old permanent copy stays whole on any failure (CopyFile). The error's
// text says which file failed and why.
common::Result<void> SaveFile(const std::string& name);

}  // namespace srvsupport
