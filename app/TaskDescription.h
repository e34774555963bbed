// What the running list says of a running service's task, as a tooltip and to screen
// readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

// Four lines: the pid, how long the task has run (left out when unknown), whether Tendrel
// started it or it only bears the service's task name, and its command line as /proc gives
// it, with the NULs between the arguments shown as blanks and "..." after a line that was
// cut short.
std::string TaskDescription(pid_t pid, std::optional<std::uint64_t> secondsRunning,
                            std::string_view commandLine, bool complete, bool started);
