// Delivers the break signals to the processes of a service found by name, through pidfds.
#include "support/BreakSignal.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "support/ProcFiles.h"
#include "support/ProcText.h"
#include "fileio/UniqueFd.h"

namespace srvsupport {
namespace {

// pidfd_send_signal: the signal goes to the process group that the pidfd's process leads
// (Linux 6.9 and later; older kernels answer EINVAL).
constexpr unsigned kSignalProcessGroup = 1u << 2;

std::function<void(pid_t)>& Seam() {
    static std::function<void(pid_t)> seam;
    return seam;
}

int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

int PidfdSendSignal(int pidfd, int sig, unsigned flags) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, flags));
}

// A pidfd polls readable once its process has exited. A failing poll cannot vouch for the
// process either, so it counts as exited.
bool HasExited(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r != 0;
}

// What /proc/PID shows about the process now.
struct Recheck {
    bool bearsName = false;
    bool hasMark = false;
    bool isCallers = false;
    std::optional<proc::Stat> stat;
};

// Whose the process is and whether it lives, from its status file.
bool IsCallers(int procFd, pid_t pid, std::string& text) {
    if (proc::ReadWhole(procFd, pid, "status", text) != proc::ReadResult::Read) return false;
    const auto status = proc::ParseStatus(text);
    return status && status->realUid == ::getuid() && proc::IsLiveState(status->state);
}

Recheck Examine(pid_t pid, const std::string& name, std::optional<std::uint64_t> recordedStart) {
    Recheck result;
    const fileio::UniqueFd procFd = proc::OpenProcDirectory();
    if (!procFd.valid()) return result;

    std::string text;
    bool hasArgvZero = false;
    if (proc::ReadArgvZero(procFd.get(), pid, text, hasArgvZero) == proc::ReadResult::Read &&
        hasArgvZero && text == name) {
        result.bearsName = true;
    }
    if (proc::ReadWhole(procFd.get(), pid, "environ", text) == proc::ReadResult::Read) {
        if (const auto mark = proc::TaskMark(text)) {
            result.hasMark = true;
            if (*mark == name) result.bearsName = true;
        }
    }
    result.stat = proc::ReadStat(procFd.get(), pid);
    if (recordedStart && result.stat && result.stat->startTime == *recordedStart) {
        result.bearsName = true;
        result.hasMark = true;  // as good as the mark: Start launched it
    }
    result.isCallers = IsCallers(procFd.get(), pid, text);
    return result;
}

// SIGINT, SIGTERM and SIGCONT to the process alone.
BreakOutcome SignalProcess(int pidfd) {
    for (const int sig : {SIGINT, SIGTERM, SIGCONT}) {
        if (PidfdSendSignal(pidfd, sig, 0) != 0) {
            return errno == ESRCH ? BreakOutcome::Gone : BreakOutcome::Failed;
        }
    }
    return BreakOutcome::Sent;
}

}  // namespace

void SetBreakSeamForTesting(std::function<void(pid_t)> seam) {
    Seam() = std::move(seam);
}

BreakOutcome SendBreak(pid_t pid, const std::string& name,
                       std::optional<std::uint64_t> recordedStart) {
    if (Seam()) Seam()(pid);
    if (pid <= 0 || pid == ::getpid()) return BreakOutcome::NotTheTask;

    const fileio::UniqueFd pidfd(PidfdOpen(pid));
    if (!pidfd.valid()) return errno == ESRCH ? BreakOutcome::Gone : BreakOutcome::Failed;

    // The pidfd holds on to the process that had this pid when it was opened. What /proc
    // shows afterwards is about that same process only if it is still alive once the
    // reading is done: a pid is not reused while its process lives.
    const Recheck now = Examine(pid, name, recordedStart);
    // A group that holds the caller is not signalled as a whole: the caller would stop too.
    const bool leadsStartedSession =
        now.hasMark && now.stat && now.stat->session == pid && ::getpgrp() != pid;
    if (HasExited(pidfd.get())) return BreakOutcome::Gone;
    if (!now.bearsName || !now.isCallers) return BreakOutcome::NotTheTask;
    if (!leadsStartedSession) return SignalProcess(pidfd.get());

    bool groupByPidfd = true;
    for (const int sig : {SIGINT, SIGTERM, SIGCONT}) {
        if (groupByPidfd) {
            if (PidfdSendSignal(pidfd.get(), sig, kSignalProcessGroup) == 0) continue;
            if (errno == ESRCH) return BreakOutcome::Gone;
            if (errno != EINVAL) return BreakOutcome::Failed;
            groupByPidfd = false;  // a kernel before 6.9: the group goes by its id below
        }
        // The leader's pid is its group's id. While the leader lives (the pidfd says so)
        // that id cannot name any other group.
        if (HasExited(pidfd.get())) return BreakOutcome::Gone;
        if (::kill(-pid, sig) != 0) return BreakOutcome::Failed;
    }
    return BreakOutcome::SentToGroup;
}

BreakOutcome SendBreakToMember(pid_t pid, std::uint64_t startTime, pid_t session,
                               pid_t signalledGroup) {
    if (pid <= 0 || pid == ::getpid()) return BreakOutcome::NotTheTask;
    const fileio::UniqueFd pidfd(PidfdOpen(pid));
    if (!pidfd.valid()) return errno == ESRCH ? BreakOutcome::Gone : BreakOutcome::Failed;

    std::string text;
    const auto stat = proc::ReadStat(proc::kProcByName, pid);
    const bool isCallers = IsCallers(proc::kProcByName, pid, text);
    if (HasExited(pidfd.get())) return BreakOutcome::Gone;
    if (!stat || stat->startTime != startTime || stat->session != session || !isCallers) {
        return BreakOutcome::NotTheTask;
    }
    if (signalledGroup > 0 && stat->processGroup == signalledGroup) {
        return BreakOutcome::SentToGroup;
    }
    return SignalProcess(pidfd.get());
}

}  // namespace srvsupport
