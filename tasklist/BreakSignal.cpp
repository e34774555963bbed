// Delivers the break signals to the processes of a service found by name, through pidfds.
#include "tasklist/BreakSignal.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "fileio/System.h"
#include "fileio/UniqueFd.h"
#include "tasklist/ProcFiles.h"
#include "tasklist/ProcText.h"

namespace tasklist {
namespace {

// pidfd_send_signal: the signal goes to the process group that the pidfd's process leads
// (Linux 6.9 and later; older kernels answer EINVAL).
constexpr unsigned kSignalProcessGroup = 1u << 2;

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
    std::optional<common::Stat> stat;
};

Recheck Examine(pid_t pid, int pidfd, const std::string& name,
                std::optional<std::uint64_t> recordedStart) {
    Recheck result;
    const fileio::UniqueFd procFd = proc::OpenProcDirectory();
    if (!procFd.valid()) return result;

    const fileio::UniqueFd cmdline = fileio::OpenProcFile(procFd.get(), pid, "cmdline");
    if (cmdline.valid()) {
        const auto line = proc::ReadCommandLine(cmdline.get());
        if (line && proc::ArgvZero(line->bytes) == name) result.bearsName = true;
    }
    if (const auto environ = proc::ReadWhole(procFd.get(), pid, "environ")) {
        if (const auto mark = proc::TaskMark(*environ)) {
            result.hasMark = true;
            if (*mark == name) result.bearsName = true;
        }
    }
    result.stat = fileio::ReadStat(procFd.get(), pid);
    if (recordedStart && result.stat && result.stat->startTime == *recordedStart) {
        result.bearsName = true;
        result.hasMark = true;  // as good as the mark: Start launched it
    }
    result.isCallers = proc::IsCallers(procFd.get(), pid, pidfd);
    return result;
}

// SIGINT, SIGTERM and SIGCONT to the process alone.
common::Result<Delivered> SignalProcess(int pidfd) {
    for (const int sig : {SIGINT, SIGTERM, SIGCONT}) {
        if (PidfdSendSignal(pidfd, sig, 0) != 0) return common::Error(errno);
    }
    return Delivered::Process;
}

// A process held by a pidfd, with what /proc showed of it while the pidfd vouched that it
// still lived: its stat (none when unreadable) and whether it is the caller's.
struct Held {
    fileio::UniqueFd pidfd;
    std::optional<common::Stat> stat;
    bool isCallers = false;
};

// Holds the process `pid` and reads its stat and owner; fails with pidfd_open's errno, or
// with ESRCH when the process exited before the reading was done.
common::Result<Held> Hold(pid_t pid) {
    auto opened = fileio::PidfdOpen(pid);
    if (!opened) return opened.error();
    Held held{std::move(*opened), fileio::ReadStat(fileio::kProcByName, pid), false};
    held.isCallers = proc::IsCallers(fileio::kProcByName, pid, held.pidfd.get());
    if (HasExited(held.pidfd.get())) return common::Error(ESRCH);
    return held;
}

const common::Error kNotTheTask(ESTALE, "the process is no longer the task that was found");

}  // namespace

namespace {

bool In(const std::vector<pid_t>& groups, pid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// SIGINT, SIGTERM and SIGCONT to the whole process group that the pidfd's process leads.
common::Result<Delivered> SignalGroup(int pidfd, pid_t pid) {
    bool groupByPidfd = true;
    for (const int sig : {SIGINT, SIGTERM, SIGCONT}) {
        if (groupByPidfd) {
            if (PidfdSendSignal(pidfd, sig, kSignalProcessGroup) == 0) continue;
            if (errno != EINVAL) return common::Error(errno);
            groupByPidfd = false;  // a kernel before 6.9: the group goes by its id below
        }
        // The leader's pid is its group's id. While the leader lives (the pidfd says so)
        // that id cannot name any other group.
        if (HasExited(pidfd)) return common::Error(ESRCH);
        if (::kill(-pid, sig) != 0) return common::Error(errno);
    }
    return Delivered::Group;
}

}  // namespace

common::Result<Delivered> SendBreak(pid_t pid, const std::string& name,
                                    std::optional<std::uint64_t> recordedStart,
                                    const std::vector<pid_t>& signalledGroups) {
    if (pid <= 0 || pid == ::getpid()) return kNotTheTask;

    const auto opened = fileio::PidfdOpen(pid);
    if (!opened) return opened.error();
    const fileio::UniqueFd& pidfd = *opened;

    // The pidfd holds on to the process that had this pid when it was opened. What /proc
    // shows afterwards is about that same process only if it is still alive once the
    // reading is done: a pid is not reused while its process lives.
    const Recheck now = Examine(pid, pidfd.get(), name, recordedStart);
    // A group that holds the caller is not signalled as a whole: the caller would stop too.
    const bool leadsStartedSession =
        now.hasMark && now.stat && now.stat->session == pid && ::getpgrp() != pid;
    if (HasExited(pidfd.get())) return common::Error(ESRCH);
    if (!now.bearsName || !now.isCallers) return kNotTheTask;
    if (now.stat && In(signalledGroups, now.stat->processGroup)) return Delivered::Already;
    if (!leadsStartedSession) return SignalProcess(pidfd.get());
    return SignalGroup(pidfd.get(), pid);
}

common::Result<Delivered> SendBreakToGroup(pid_t pid, std::uint64_t startTime) {
    if (pid <= 0 || pid == ::getpid() || pid == ::getpgrp()) return kNotTheTask;
    const auto held = Hold(pid);
    if (!held) return held.error();
    const auto& stat = held->stat;
    if (!stat || stat->startTime != startTime || stat->processGroup != pid || !held->isCallers) {
        return kNotTheTask;
    }
    return SignalGroup(held->pidfd.get(), pid);
}

common::Result<Delivered> SendBreakToMember(pid_t pid, std::uint64_t startTime, pid_t session,
                                            const std::vector<pid_t>& signalledGroups) {
    if (pid <= 0 || pid == ::getpid()) return kNotTheTask;
    const auto held = Hold(pid);
    if (!held) return held.error();
    const auto& stat = held->stat;
    if (!stat || stat->startTime != startTime || stat->session != session || !held->isCallers) {
        return kNotTheTask;
    }
    if (In(signalledGroups, stat->processGroup)) return Delivered::Already;
    return SignalProcess(held->pidfd.get());
}

}  // namespace tasklist
