// Delivers the break signals to one process found by name, through a pidfd.
#include "BreakSignal.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "ProcFiles.h"
#include "ProcText.h"
#include "UniqueFd.h"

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
};

Recheck Examine(pid_t pid, const std::string& name) {
    Recheck result;
    const UniqueFd procFd = proc::OpenProcDirectory();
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
    if (proc::ReadWhole(procFd.get(), pid, "status", text) == proc::ReadResult::Read) {
        const auto status = proc::ParseStatus(text);
        result.isCallers =
            status && status->realUid == ::getuid() && proc::IsLiveState(status->state);
    }
    return result;
}

}  // namespace

void SetBreakSeamForTesting(std::function<void(pid_t)> seam) {
    Seam() = std::move(seam);
}

BreakOutcome SendBreak(pid_t pid, const std::string& name) {
    if (Seam()) Seam()(pid);
    if (pid <= 0 || pid == ::getpid()) return BreakOutcome::NotTheTask;

    const UniqueFd pidfd(PidfdOpen(pid));
    if (!pidfd.valid()) return errno == ESRCH ? BreakOutcome::Gone : BreakOutcome::Failed;

    // The pidfd holds on to the process that had this pid when it was opened. What /proc
    // shows afterwards is about that same process only if it is still alive once the
    // reading is done: a pid is not reused while its process lives.
    const Recheck now = Examine(pid, name);
    const bool leadsStartedSession = now.hasMark && ::getsid(pid) == pid;
    if (HasExited(pidfd.get())) return BreakOutcome::Gone;
    if (!now.bearsName || !now.isCallers) return BreakOutcome::NotTheTask;

    const int signals[] = {SIGINT, SIGTERM, SIGCONT};
    bool groupByPidfd = leadsStartedSession;
    for (const int sig : signals) {
        if (groupByPidfd) {
            if (PidfdSendSignal(pidfd.get(), sig, kSignalProcessGroup) == 0) continue;
            if (errno == ESRCH) return BreakOutcome::Gone;
            if (errno != EINVAL) return BreakOutcome::Failed;
            groupByPidfd = false;  // a kernel before 6.9: the group goes by its id below
        }
        if (leadsStartedSession) {
            // The leader's pid is its group's id. While the leader lives (the pidfd says
            // so) that id cannot name any other group.
            if (HasExited(pidfd.get())) return BreakOutcome::Gone;
            if (::kill(-pid, sig) != 0) return BreakOutcome::Failed;
        } else if (PidfdSendSignal(pidfd.get(), sig, 0) != 0) {
            return errno == ESRCH ? BreakOutcome::Gone : BreakOutcome::Failed;
        }
    }
    return leadsStartedSession ? BreakOutcome::SentToGroup : BreakOutcome::Sent;
}

}  // namespace srvsupport
