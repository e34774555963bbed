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

// "NAME<TAB>running<TAB>PID" or "NAME<TAB>stopped", one line each: for scripts. In NAME a
// backslash, tab, line feed and carriage return are written as \\, \t, \n and \r.
std::string ListAsTabs(const std::vector<ListedService>& services);
// The same fields in aligned columns, for a person at a terminal.
std::string ListAsColumns(const std::vector<ListedService>& services);
// A JSON array of {"name", "name_bytes", "state", "pid"} objects, pid null while stopped.
// name is the name as text, each byte that is not part of valid UTF-8 replaced by U+FFFD;
// name_bytes is every byte of the name exactly, in padded base64 (RFC 4648).
std::string ListAsJson(const std::vector<ListedService>& services);

}  // namespace cli
