// Delivers the break signals to the processes of a service found by name, through pidfds,
// so that a process that no longer is what the lookup found is never signalled.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace srvsupport {

// What SendBreak did.
enum class BreakOutcome {
    Sent,         // SIGINT, SIGTERM and SIGCONT went to the process
    SentToGroup,  // ... to the whole process group it leads
    Gone,         // the process had ended: nothing sent
    NotTheTask,   // the process no longer bears the name (it exec'd, or the pid was
                  // reused), or is not the caller's: nothing sent
    Failed,       // a system call failed (no pidfd support, permission): nothing or not
                  // every signal sent
};

// Sends SIGINT, then SIGTERM, then SIGCONT (which wakes a stopped process so that it
// handles the other two) to process `pid`, which a task list found under `name`. The pid is
// opened as a pidfd first and the process behind it is checked again afterwards: it must
// still be alive, be the caller's (real user id), not be the caller, and bear `name`: by
// argv[0], by TENDREL_TASK, or, when `recordedStart` is given (the record of started tasks
// named it), by still having that start time. When it leads a session that Start created
// (its pid is its session id and it carries TENDREL_TASK or the record names it), the
// signals go to its whole process group, so that the processes the service started stop
// with it; unless the caller is in that group, which then gets nothing but the process.
BreakOutcome SendBreak(pid_t pid, const std::string& name,
                       std::optional<std::uint64_t> recordedStart = std::nullopt);

// Sends the same three signals to one more process of a service being stopped, which a
// task list found in session `session` with start time `startTime`. Checked again after
// opening its pidfd: the same process (its start time), still in that session, the
// caller's and not the caller. Sends nothing, and answers SentToGroup, when it is in
// process group `signalledGroup` (0 for none), which SendBreak signalled already.
BreakOutcome SendBreakToMember(pid_t pid, std::uint64_t startTime, pid_t session,
                               pid_t signalledGroup);

// Test seam: a function called by SendBreak with the pid before anything else, i.e.
// between the lookup and the opening of the pidfd. An empty function removes it.
void SetBreakSeamForTesting(std::function<void(pid_t)> seam);

}  // namespace srvsupport
