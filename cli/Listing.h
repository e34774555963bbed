// The three forms in which `tendrel list` prints the services.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace cli {

// One line of the list: a service's name and, while it runs, the lowest pid of its task.
struct ListedService {
    std::string name;
    std::optional<pid_t> pid;
};

// "NAME<TAB>running<TAB>PID" or "NAME<TAB>stopped", one line each: for scripts.
std::string ListAsTabs(const std::vector<ListedService>& services);
// The same fields in aligned columns, for a person at a terminal.
std::string ListAsColumns(const std::vector<ListedService>& services);
// A JSON array of {"name", "state", "pid"} objects, pid null while stopped. A name's bytes
// that are not UTF-8 are written as the escapes \udc80 to \udcff, one per byte.
std::string ListAsJson(const std::vector<ListedService>& services);

}  // namespace cli
