// The processes a Stop's SIGKILL reaches.
#include "supervise/Leftovers.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fileio/ProcFile.h"
#include "fileio/System.h"
#include "fileio/UniqueFd.h"
#include "tasklist/ProcFiles.h"
#include "tasklist/ProcText.h"

namespace supervision {
namespace {

// Calls `reached(pidfd)` for each process of the service, until it returns false.
template <typename Reached>
void ForEachServiceProcess(pid_t session, std::string_view mark, pid_t spared, Reached&& reached) {
    const fileio::UniqueFd procFd = tasklist::proc::OpenProcDirectory();
    if (!procFd.valid()) return;
    // The directory stream closes the descriptor it was given, so it gets a duplicate; procFd
    // stays open for the lookups below.
    const int listFd = ::dup(procFd.get());
    if (listFd < 0) return;
    const fileio::UniqueDir dir(::fdopendir(listFd));
    if (!dir) {
        ::close(listFd);
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir.get())) {
        const auto pid = tasklist::proc::ParsePid(entry->d_name);
        if (!pid || *pid == self || *pid == spared) continue;
        // Opened first: what is looked at below is then the process the pidfd stands for.
        auto pidfd = fileio::PidfdOpen(*pid);
        if (!pidfd) continue;
        const auto stat = fileio::ReadStat(procFd.get(), *pid);
        if (!stat || !tasklist::proc::IsLiveState(stat->state)) continue;
        if (!tasklist::proc::IsCallers(procFd.get(), *pid, pidfd->get())) continue;
        // The stat already read settles membership of the session; environ is read only for a
        // process outside it, such as one that called setsid but still carries the mark.
        bool ours = stat->session == session;
        if (!ours) {
            const auto environ = tasklist::proc::ReadWhole(procFd.get(), *pid, "environ");
            const auto carried = environ ? tasklist::proc::TaskMark(*environ) : std::nullopt;
            ours = carried && *carried == mark;
        }
        if (ours && !reached(pidfd->get())) return;
    }
}

}  // namespace

// The callback returns true each time, so the walk goes on to the end of the list. Only signals
// the kernel accepted count: for a process already gone the call fails and the count stays as it
// is.
std::size_t KillServiceProcesses(pid_t session, std::string_view mark, pid_t spared) {
    std::size_t killed = 0;
    ForEachServiceProcess(session, mark, spared, [&](int pidfd) {
        if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u) == 0) ++killed;
        return true;
    });
    return killed;
}

// Applies the same tests as KillServiceProcesses, but the callback's false ends the walk at the
// first match, so no further process is looked at.
bool AnyServiceProcess(pid_t session, std::string_view mark, pid_t spared) {
    bool any = false;
    ForEachServiceProcess(session, mark, spared, [&](int) {
        any = true;
        return false;
    });
    return any;
}

}  // namespace supervision
