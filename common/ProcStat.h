// The parser of /proc/PID/stat: a process's state, parent, group, session and start time
// from the bytes of that file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

// What is read from /proc/PID/stat.
struct Stat {
    char state = 0;  // 'R', 'S', 'Z', ...
    pid_t processGroup = 0;
    pid_t session = 0;
    // When the process started, in clock ticks after boot. It does not change while the
    // process lives, an exec included, so with the pid it names one process instance.
    std::uint64_t startTime = 0;
};

// None when the text is cut short or a field is malformed. The command name in
// parentheses may hold anything, parentheses and blanks included: the fields are counted
// from the last ")". Allocates nothing, so a freshly forked child may call it.
std::optional<Stat> ParseStat(std::string_view stat);

}  // namespace common
