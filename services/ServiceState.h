// Where a service stands, as a user tells the cases apart: it runs, it waits to be started
// again, it failed, it exited cleanly, it was stopped, or it never ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "supervise/ServiceLife.h"

namespace services {

enum class ServiceState : std::uint8_t {
    Running,       // a task of the service runs
    Restarting,    // its supervisor waits to start it again
    Failed,        // it ended without a Stop, not with status 0, and no restart is coming
    Exited,        // it ended with status 0, without a Stop
    Stopped,       // a Stop ended it, or cancelled its restart
    NeverStarted,  // no end of it is recorded, and it does not run
};

// Every state, in the order above.
inline constexpr ServiceState kAllStates[] = {ServiceState::Running, ServiceState::Restarting,
                                              ServiceState::Failed,  ServiceState::Exited,
                                              ServiceState::Stopped, ServiceState::NeverStarted};

// The state's words for people: "running", ..., "never started".
std::string_view StateWord(ServiceState state);
// The state as one token, for scripts: the words with "-" for the blank ("never-started").
std::string_view StateToken(ServiceState state);

// Whether the supervisor that wrote the record still runs: its pid with its start time.
bool SupervisorLives(const supervision::ServiceEnd& end);

// Whether the record announces a restart that is still to come: the supervisor that
// wrote it waits to start the service again.
bool RestartComing(const supervision::ServiceEnd& end);

// The state of a service from whether a task of it runs and its last end, as recorded.
ServiceState StateOf(bool running, const std::optional<supervision::ServiceEnd>& end);

}  // namespace services
