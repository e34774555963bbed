// Parsers of the text that /proc gives about one process; they take bytes and touch no file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tasklist::proc {

// The environment variable that carries the name a task was started under.
inline constexpr std::string_view kTaskMarkVariable = "TENDREL_TASK";

// The process id that a /proc entry name stands for, or none for any other entry
// ("self", "sys", "1a", "", a number too large for pid_t).
std::optional<pid_t> ParsePid(std::string_view entryName);

// argv[0] from the bytes of /proc/PID/cmdline: everything up to the first NUL, or the whole
// text when it holds none. None for an empty cmdline, which is what kernel threads and
// zombies give: they have no argv[0] at all.
std::optional<std::string_view> ArgvZero(std::string_view cmdline);

// The value of the first TENDREL_TASK entry in the bytes of /proc/PID/environ, the way
// getenv() would pick it; none when the environment holds no such entry. The value may be
// empty.
std::optional<std::string_view> TaskMark(std::string_view environ);

// What the lookup needs from /proc/PID/status.
struct Status {
    uid_t realUid = 0;
    char state = 0;  // 'R', 'S', 'Z', ... as the State: line gives it
};

// None when either the State: or the Uid: line is missing or malformed.
std::optional<Status> ParseStatus(std::string_view status);

// A zombie ('Z') or a dead process ('X') is no task.
inline bool IsLiveState(char state) {
    return state != 'Z' && state != 'X' && state != 0;
}

}  // namespace tasklist::proc
