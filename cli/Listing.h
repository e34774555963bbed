// The three forms in which `tendrel list` prints the services.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "services/ServiceState.h"
#include "supervise/ServiceLife.h"

namespace cli {

// One line of the list: a service's name and state; while it runs, the pid of its task and
// whether Tendrel started it; and how it ended last.
struct ListedService {
    std::string name;
    // services::StateOf the service; Running exactly when there is a pid.
    services::ServiceState state = services::ServiceState::NeverStarted;
    std::optional<pid_t> pid = std::nullopt;
    bool started = false;  // the task is one Tendrel started, not one that bears the name
    std::optional<supervision::ServiceEnd> lastEnd = std::nullopt;
};

// "NAME<TAB>STATE<TAB>PID" or "NAME<TAB>STATE", one line each, the state as its
// services::StateToken ("running", "never-started"): for scripts. In NAME a backslash, tab,
// line feed and carriage return are written as \\, \t, \n and \r.
std::string ListAsTabs(const std::vector<ListedService>& services);
// The same fields in aligned columns, the state in services::StateWord ("never started"),
// for a person at a terminal.
std::string ListAsColumns(const std::vector<ListedService>& services);
// A JSON array of {"name", "name_bytes", "state", "pid", "origin", "last_exit"} objects.
// name is the name as text, each byte that is not part of valid UTF-8 replaced by U+FFFD;
// name_bytes is every byte of the name exactly, in padded base64 (RFC 4648). state is the
// services::StateToken. pid and origin ("tendrel" or "outside") are null while it does not
// run. last_exit is null, or {"status", "signal", "time", "stopped"}: the exit status or
// the signal (the other null), the end's time in UTC as "2026-12-15T17:03:04Z", and whether
// Stop ended it.
std::string ListAsJson(const std::vector<ListedService>& services);

}  // namespace cli
