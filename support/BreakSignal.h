// Delivers the break signals to one process found by name, through a pidfd, so that a
// process that no longer bears the name is never signalled.
#pragma once

#include <sys/types.h>

#include <functional>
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
// still be alive, be the caller's (real user id), not be the caller, and bear `name` (by
// argv[0] or by TENDREL_TASK). When it leads a session that Start created (its pid is its
// session id and it carries TENDREL_TASK), the signals go to its whole process group, so
// that the processes the service started stop with it.
BreakOutcome SendBreak(pid_t pid, const std::string& name);

// Test seam: a function called by SendBreak with the pid before anything else, i.e.
// between the lookup and the opening of the pidfd. An empty function removes it.
void SetBreakSeamForTesting(std::function<void(pid_t)> seam);

}  // namespace srvsupport
