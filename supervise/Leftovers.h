// What is left of a service when its stop's timeout has passed: the processes that a
// Stop's SIGKILL reaches.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace supervision {

// The processes of a service: each live process of the caller's (its real user id) that
// is a member of session `session` (the supervisor's) or carries TENDREL_TASK=`mark`,
// neither the caller nor `spared` (the notifier, when one runs; 0 for none).

// Sends each of them SIGKILL, through a pidfd opened before it was looked at, so that no
// other process can get it; returns how many got it.
std::size_t KillServiceProcesses(pid_t session, std::string_view mark, pid_t spared);
// Whether any of them is left.
bool AnyServiceProcess(pid_t session, std::string_view mark, pid_t spared);

}  // namespace supervision
