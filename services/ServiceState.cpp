// Where a service stands.
#include "services/ServiceState.h"

#include "fileio/ProcFile.h"
#include "tasklist/ProcText.h"

namespace services {

std::string_view StateWord(ServiceState state) {
    switch (state) {
        case ServiceState::Running:
            return "running";
        case ServiceState::Restarting:
            return "restarting";
        case ServiceState::Failed:
            return "failed";
        case ServiceState::Exited:
            return "exited";
        case ServiceState::Stopped:
            return "stopped";
        case ServiceState::NeverStarted:
            return "never started";
    }
    // Reached only by a value that no case above names.
    return "stopped";
}

// Differs from StateWord in one state alone, so that every token is a single word without spaces.
std::string_view StateToken(ServiceState state) {
    return state == ServiceState::NeverStarted ? "never-started" : StateWord(state);
}

// A pid can be reused once its process is gone, so the start time must match the recorded one too.
bool SupervisorLives(const supervision::ServiceEnd& end) {
    if (end.supervisorPid <= 0) return false;
    const auto stat = fileio::ReadStat(fileio::kProcByName, end.supervisorPid);
    return stat && stat->startTime == end.supervisorStart &&
           tasklist::proc::IsLiveState(stat->state);
}

// The process is read last, only when the record's own fields still allow a restart; restartAt is
// not compared with the clock.
bool RestartComing(const supervision::ServiceEnd& end) {
    return end.restartAt > 0 && !end.gaveUp && !end.restartCancelled && SupervisorLives(end);
}

// The order decides: a service ended by signal 15 with `stopped` set is Stopped, not Failed, and
// one that exited with 0 but awaits its restart is Restarting, not Exited.
ServiceState StateOf(bool running, const std::optional<supervision::ServiceEnd>& end) {
    if (running) return ServiceState::Running;
    if (!end) return ServiceState::NeverStarted;
    if (RestartComing(*end)) return ServiceState::Restarting;
    if (end->stopped || end->restartCancelled) return ServiceState::Stopped;
    if (end->signal == 0 && end->exitStatus == 0) return ServiceState::Exited;
    return ServiceState::Failed;
}

}  // namespace services
