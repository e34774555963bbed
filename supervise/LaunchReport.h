// The messages that a started service's launch writes into the launcher's report pipe:
// who was started, and why a start failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace supervision {

enum LaunchReportKind : std::uint32_t {
    // The service's process was forked: value is its pid, startTime its start time (clock
    // ticks after boot, from /proc/self/stat, read by the process itself; 0 when /proc
    // could not tell). Its exec follows.
    kServiceStarted = 1,
    // The start failed: value is the errno of the step that failed (the exec's own, or the
    // supervisor's pipe or fork).
    kLaunchFailed = 2,
    // The supervisor itself runs: value is its pid, startTime its start time. Written by
    // the launcher's side before the supervisor is executed.
    kSupervisorStarted = 3,
    // The start failed because the service's working directory could not be entered, or
    // its file of environment variables could not be read: value is the errno.
    kWorkDirFailed = 4,
    kEnvFileFailed = 5,
};

// One message, written whole by one write(2) of 16 bytes (less than PIPE_BUF, so a
// message never mixes with another writer's). The reader reads until end of file: the pipe
// closes once the service's exec happened or failed.
struct LaunchReport {
    std::uint32_t kind = 0;
    std::int32_t value = 0;
    std::uint64_t startTime = 0;
};
static_assert(sizeof(LaunchReport) == 16, "the report is 16 bytes on every platform");

// The words for a start that a setting of the service kept from happening: for
// kWorkDirFailed "cannot enter the working directory DIR: REASON", for kEnvFileFailed
// "cannot read the environment file FILE: REASON"; none for another kind.
std::optional<std::string> SettingProblemText(std::uint32_t kind, int error,
                                              std::string_view workDir, std::string_view envFile);

}  // namespace supervision
