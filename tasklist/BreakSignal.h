// Delivers the break signals to the processes of a service found by name, through pidfds,
// so that a process that no longer is what the lookup found is never signalled.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"

namespace tasklist {

// Where the break signals went.
enum class Delivered {
    Process,  // to the process alone
    Group,    // to the whole process group it leads
    Already,  // nowhere: the process is in a group that got the signals already
};

// SendBreak and SendBreakToMember fail, having sent nothing, with ESRCH when the process
// had ended and with ESTALE when it no longer is what the lookup found (it exec'd, the pid
// was reused, it is not the caller's, or it is the caller); with the errno of a system
// call that failed (no pidfd support, permission), having sent nothing or not every signal.

// Sends SIGINT, then SIGTERM, then SIGCONT (which wakes a stopped process so that it
// handles the other two) to process `pid`, which a task list found under `name`. The pid is
// opened as a pidfd first and the process behind it is checked again afterwards: it must
// still be alive, be the caller's (real user id), not be the caller, and bear `name`: by
// argv[0], by TENDREL_TASK, or, when `recordedStart` is given (the record of started tasks
// named it), by still having that start time. When it leads a session that Start created
// (its pid is its session id and it carries TENDREL_TASK or the record names it), the
// signals go to its whole process group, so that the processes the service started stop
// with it; unless the caller is in that group, which then gets nothing but the process.
// Sends nothing, and answers Already, when it is in one of `signalledGroups`, which got the
// signals already.
common::Result<Delivered> SendBreak(pid_t pid, const std::string& name,
                                    std::optional<std::uint64_t> recordedStart = std::nullopt,
                                    const std::vector<pid_t>& signalledGroups = {});

// Sends the same three signals, at once, to the whole process group that process `pid`
// leads: the group of a supervisor (tendrel-supervise), which leads its service's session
// and group, so that the supervisor learns of the Stop no later than its service. Checked
// again after opening its pidfd: the same process (its start time `startTime`, from the
// record of started tasks), still the leader of its group, the caller's, and neither the
// caller nor the leader of the caller's group.
common::Result<Delivered> SendBreakToGroup(pid_t pid, std::uint64_t startTime);

// Sends the same three signals to one more process of a service being stopped, which a
// task list found in session `session` with start time `startTime`. Checked again after
// opening its pidfd: the same process (its start time), still in that session, the
// caller's and not the caller. Sends nothing, and answers Already, when it is in one of
// `signalledGroups`, which got the signals already.
common::Result<Delivered> SendBreakToMember(pid_t pid, std::uint64_t startTime, pid_t session,
                                            const std::vector<pid_t>& signalledGroups);

}  // namespace tasklist
