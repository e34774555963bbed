// The monitor's memory of the system's processes from one pass to the next.
#include "support/TaskWatch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/ProcFiles.h"
#include "support/ProcText.h"

// A process is known by its instance, not by its pid alone: by the descriptor of its
// /proc/PID/cmdline, which the watch keeps open and reads again with pread (it reports the
// process gone once that process has ended, even when another one took its pid), or, past
// the descriptor budget (DescriptorBudget.h), by the inode of its /proc/PID entry, which a
// new process under the same pid never shares. What was learnt of a process is learnt
// again when it is new or its argv[0] changed (it exec'd).

namespace srvsupport {

TaskList::Process TaskWatch::NewProcess(pid_t pid) {
    TaskList::Process p;
    p.pid = pid;
    return p;
}

TaskWatch::TaskWatch() {
    RaiseDescriptorLimit();
}

TaskWatch::~TaskWatch() = default;

const TaskList& TaskWatch::Read() {
    if (!proc_) {
        proc_.reset(::opendir("/proc"));
    } else {
        ::rewinddir(proc_.get());
    }
    list_.readAt_ = proc::TicksSinceBoot();
    list_.namesLearnt_ = false;
    if (!list_.procFd_.valid()) list_.procFd_ = proc::OpenProcDirectory();

    listed_.clear();
    if (proc_) {
        const pid_t self = ::getpid();
        while (const dirent* entry = ::readdir(proc_.get())) {
            const auto pid = proc::ParsePid(entry->d_name);
            if (pid && *pid != self) listed_.push_back(Listed{*pid, entry->d_ino});
        }
    }
    auto byPid = [](const Listed& a, const Listed& b) { return a.pid < b.pid; };
    if (!std::is_sorted(listed_.begin(), listed_.end(), byPid)) {
        std::sort(listed_.begin(), listed_.end(), byPid);
    }

    // Both lists ascend in pid: one merge carries every known process over to the new
    // reading. The ones no longer listed stay behind in `old` and are closed with it.
    std::vector<TaskList::Process>& old = list_.processes_;
    spare_.clear();
    spare_.reserve(listed_.size());
    const int procFd = proc_ ? ::dirfd(proc_.get()) : -1;
    std::size_t o = 0;
    for (const Listed& l : listed_) {
        while (o < old.size() && old[o].pid < l.pid) ++o;
        TaskList::Process& p = spare_.emplace_back();
        if (o < old.size() && old[o].pid == l.pid) {
            p = std::move(old[o++]);
        } else {
            p = NewProcess(l.pid);
        }
        Refresh(p, l.inode, procFd);
    }
    old.swap(spare_);
    spare_.clear();

    list_.LearnNames();
    DropEndedRecords();
    return list_;
}

void TaskWatch::Refresh(TaskList::Process& p, ino_t inode, int procFd) {
    if (p.cmdlineFd.valid()) {
        if (auto line = proc::ReadCommandLine(p.cmdlineFd.get(), std::move(scratch_))) {
            // Unchanged, as it mostly is, the reading goes back to scratch_ for the next.
            p.Update(*line);
            scratch_ = std::move(line->bytes);
            return;
        }
        // The process it was opened on has ended: the pid belongs to a new one.
        p = NewProcess(p.pid);
    } else if (p.inode != inode) {
        p = NewProcess(p.pid);
    }
    p.inode = inode;
    fileio::UniqueFd fd = fileio::OpenProcFile(procFd, p.pid, "cmdline");
    auto line = fd.valid() ? proc::ReadCommandLine(fd.get()) : common::Error(ENOENT);
    if (line) {
        p.cmdlineFd = HeldFd::TryHold(std::move(fd));
        p.Update(*line);
    } else {
        // Ended between the listing and the reading.
        proc::CommandLine none{std::string(), true};
        p.Update(none);
    }
}

void TaskWatch::DropEndedRecords() {
    const auto ended = [&](const StartedTask& entry) { return !list_.StillStands(entry); };
    if (std::none_of(list_.started_.begin(), list_.started_.end(), ended)) return;
    UpdateStartedTasks([&](std::vector<StartedTask>& entries) { std::erase_if(entries, ended); });
}

}  // namespace srvsupport
