// The three forms in which `tendrel list` prints the services.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "supervise/ServiceLife.h"

namespace cli {

// One line of the list: a service's name; while it runs, the pid of its task and whether
// Tendrel started it; and how it ended last.
struct ListedService {
    std::string name;
    std::optional<pid_t> pid;
    bool started = false;  // the task is one Tendrel started, not one that bears the name
    std::optional<supervision::ServiceEnd> lastEnd = std::nullopt;
};

// "NAME<TAB>running<TAB>PID" or "NAME<TAB>stopped", one line each: for scripts. In NAME a
// backslash, tab, line feed and carriage return are written as \\, \t, \n and \r.
std::string ListAsTabs(const std::vector<ListedService>& services);
// The same fields in aligned columns, for a person at a terminal.
std::string ListAsColumns(const std::vector<ListedService>& services);
// A JSON array of {"name", "name_bytes", "state", "pid", "origin", "last_exit"} objects.
// name is the name as text, each byte that is not part of valid UTF-8 replaced by U+FFFD;
// name_bytes is every byte of the name exactly, in padded base64 (RFC 4648). pid and
// origin ("tendrel" or "outside") are null while stopped. last_exit is null, or
// {"status", "signal", "time", "stopped"}: the exit status or the signal (the other null),
// the end's time in UTC as "2026-12-15T17:03:04Z", and whether Stop ended it.
std::string ListAsJson(const std::vector<ListedService>& services);

}  // namespace cli
