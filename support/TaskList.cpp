// One reading of the caller's tasks from /proc, asked by name as often as needed.
#include "support/TaskList.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/ProcFiles.h"
#include "support/ProcText.h"

// Read() takes the command line of every process and indexes argv[0]; lookups are hash
// lookups. Everything else is learnt only when a lookup needs it, once per process: the
// real user id of a process that bears a name asked for; the marks of every process and
// the record once a name is not found by argv[0] alone (Find always needs them, to be sure
// of the lowest process id); start times and sessions for the record and for TaskBreak. A
// TaskWatch keeps all of it from one reading to the next.

namespace srvsupport {
void TaskList::Process::Update(proc::CommandLine& line) {
    complete = line.complete;
    if (line.bytes == cmdline) return;
    const std::string_view fresh = proc::ArgvZero(line.bytes).value_or(std::string_view());
    const bool execd = line.bytes.empty() != cmdline.empty() || fresh != argv0();
    argv0Size = static_cast<std::uint32_t>(fresh.size());
    cmdline.swap(line.bytes);
    if (execd) {
        markRead = false;
        hasMark = false;
        mark.clear();
        verdict = Verdict::Unchecked;
    }
}

TaskList TaskList::Read() {
    TaskList list;
    list.readAt_ = proc::TicksSinceBoot();
    list.procFd_ = proc::OpenProcDirectory();
    const pid_t self = ::getpid();

    const fileio::UniqueDir dir(::opendir("/proc"));
    if (!dir) return list;
    const int procFd = ::dirfd(dir.get());

    // Only the command line is read here: one open, one read and one close per process.
    // Kernel threads and zombies have an empty one and drop out without more work.
    while (const dirent* entry = ::readdir(dir.get())) {
        const auto pid = proc::ParsePid(entry->d_name);
        if (!pid || *pid == self) continue;
        const fileio::UniqueFd fd = fileio::OpenProcFile(procFd, *pid, "cmdline");
        if (!fd.valid()) continue;
        auto line = proc::ReadCommandLine(fd.get());
        if (!line || line->bytes.empty()) continue;
        Process& added = list.processes_.emplace_back();
        added.pid = *pid;
        added.Update(*line);
    }

    // /proc lists processes in ascending id; sorting costs nothing when that holds.
    auto byPid = [](const Process& a, const Process& b) { return a.pid < b.pid; };
    if (!std::is_sorted(list.processes_.begin(), list.processes_.end(), byPid)) {
        std::sort(list.processes_.begin(), list.processes_.end(), byPid);
    }
    list.BuildIndex();
    return list;
}

void TaskList::ReadAgain() {
    if (!procDir_) {
        procDir_.reset(::opendir("/proc"));
    } else {
        ::rewinddir(procDir_.get());
    }
    readAt_ = proc::TicksSinceBoot();
    namesLearnt_ = false;
    if (!procFd_.valid()) procFd_ = proc::OpenProcDirectory();

    listed_.clear();
    if (procDir_) {
        const pid_t self = ::getpid();
        while (const dirent* entry = ::readdir(procDir_.get())) {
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
    std::vector<Process>& old = processes_;
    spare_.clear();
    spare_.reserve(listed_.size());
    const int procFd = procDir_ ? ::dirfd(procDir_.get()) : -1;
    std::size_t o = 0;
    for (const Listed& l : listed_) {
        while (o < old.size() && old[o].pid < l.pid) ++o;
        Process& p = spare_.emplace_back();
        if (o < old.size() && old[o].pid == l.pid) {
            p = std::move(old[o++]);
        } else {
            p.pid = l.pid;
        }
        Refresh(p, l.inode, procFd);
    }
    old.swap(spare_);
    spare_.clear();
    LearnNames();
}

// A process is known by its instance, not by its pid alone: by the descriptor of its
// /proc/PID/cmdline, which is kept open and read again with pread (it reports the process
// gone once that process has ended, even when another one took its pid), or, past the
// descriptor budget, by the inode of its /proc/PID entry, which a new process under the
// same pid never shares.
void TaskList::Refresh(Process& p, ino_t inode, int procFd) {
    const auto forget = [&p] {
        const pid_t pid = p.pid;
        p = Process{};
        p.pid = pid;
    };
    if (p.cmdlineFd.valid()) {
        if (auto line = proc::ReadCommandLine(p.cmdlineFd.get(), std::move(scratch_))) {
            // Unchanged, as it mostly is, the reading goes back to scratch_ for the next.
            p.Update(*line);
            scratch_ = std::move(line->bytes);
            return;
        }
        // The process it was opened on has ended: the pid belongs to a new one.
        forget();
    } else if (p.inode != inode) {
        forget();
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

void TaskList::BuildIndex() {
    index_.clear();
    bearings_.clear();
    index_.reserve(processes_.size());
    auto add = [&](std::string_view name, std::uint32_t process) {
        const auto bearing = static_cast<std::uint32_t>(bearings_.size());
        bearings_.push_back(Bearing{process, kNone});
        auto [it, inserted] = index_.try_emplace(name, bearing);
        if (!inserted) {
            bearings_[bearing].next = it->second;
            it->second = bearing;
        }
    };
    // Chains run in ascending pid: adding backwards puts the lowest at the head.
    for (auto i = static_cast<std::uint32_t>(processes_.size()); i-- > 0;) {
        const Process& p = processes_[i];
        if (!p.hasArgv0()) continue;
        const std::string_view argv0 = p.argv0();
        add(argv0, i);
        if (p.hasMark && p.mark != argv0) add(p.mark, i);
        if (p.recorded != nullptr && *p.recorded != argv0 &&
            !(p.hasMark && *p.recorded == p.mark)) {
            add(*p.recorded, i);
        }
    }
}

void TaskList::LearnNames() {
    if (namesLearnt_) return;
    namesLearnt_ = true;

    // A mark is read once per process (a watch keeps it until the process execs), from
    // every process: a started program's descendants inherit it wherever they go.
    for (Process& p : processes_) {
        if (!p.hasArgv0() || p.markRead) continue;
        p.markRead = true;
        p.hasMark = false;
        // No environment to read: the process ended, is a zombie, or belongs to another
        // user (and the caller is not root).
        const auto environ = proc::ReadWhole(procFd_.get(), p.pid, "environ");
        if (!environ) continue;
        if (const auto mark = proc::TaskMark(*environ)) {
            p.hasMark = true;
            p.mark.assign(mark->data(), mark->size());
        }
    }

    started_ = LoadStartedTasks();
    for (Process& p : processes_) p.recorded = nullptr;
    for (const StartedTask& entry : started_) {
        Process* p = ProcessOf(entry.pid);
        if (p != nullptr && p->hasArgv0() && LearnStat(*p) && p->startTime == entry.startTime) {
            p->recorded = &entry.name;
        }
    }
    BuildIndex();
}

bool TaskList::LearnStat(Process& p) {
    if (!p.statRead) {
        p.statRead = true;
        if (const auto stat = fileio::ReadStat(procFd_.get(), p.pid)) {
            p.statKnown = true;
            p.startTime = stat->startTime;
            p.session = stat->session;
        }
    }
    return p.statKnown;
}

bool TaskList::IsTask(Process& p) {
    // A process with an argv[0] was neither a zombie nor a kernel thread when it was read;
    // what is left to check is whose it is.
    if (p.verdict == Verdict::Unchecked) {
        p.verdict = proc::IsCallers(procFd_.get(), p.pid) ? Verdict::Task : Verdict::NotTask;
    }
    return p.verdict == Verdict::Task;
}

std::uint32_t TaskList::Lowest(const std::string& name) {
    const auto it = index_.find(std::string_view(name));
    if (it == index_.end()) return kNone;
    for (auto b = it->second; b != kNone; b = bearings_[b].next) {
        if (IsTask(processes_[bearings_[b].process])) return bearings_[b].process;
    }
    return kNone;
}

bool TaskList::AnyTask(const std::string& name) {
    return Lowest(name) != kNone;
}

TaskList::Process* TaskList::ProcessOf(pid_t pid) {
    const auto it = std::lower_bound(processes_.begin(), processes_.end(), pid,
                                     [](const Process& p, pid_t value) { return p.pid < value; });
    return it != processes_.end() && it->pid == pid ? &*it : nullptr;
}

bool TaskList::SessionHasMembers(pid_t session) {
    for (Process& p : processes_) {
        if (p.hasArgv0() && LearnStat(p) && p.session == session) return true;
    }
    return false;
}

bool TaskList::BearsRecorded(const Process& p, const std::string& name) const {
    return p.recorded != nullptr && *p.recorded == name;
}

std::optional<std::uint64_t> SecondsRunning(const TaskInfo& task) {
    static const long hz = ::sysconf(_SC_CLK_TCK);
    const std::uint64_t now = proc::TicksSinceBoot();
    if (task.startTime == 0 || hz <= 0 || now < task.startTime) return std::nullopt;
    return (now - task.startTime) / static_cast<std::uint64_t>(hz);
}

TaskInfo TaskList::InfoOf(std::uint32_t index) {
    Process& p = processes_[index];
    LearnStat(p);
    return TaskInfo{p.pid, p.statKnown ? p.startTime : 0, p.cmdline, p.complete};
}

bool TaskList::Contains(const std::string& name) {
    if (AnyTask(name)) return true;
    if (namesLearnt_) return false;
    LearnNames();
    return AnyTask(name);
}

std::optional<TaskInfo> TaskList::FindTask(const std::string& name) {
    LearnNames();
    const auto i = Lowest(name);
    if (i == kNone) return std::nullopt;
    return InfoOf(i);
}

std::optional<ServiceProcesses> TaskList::FindService(const std::string& name) {
    LearnNames();
    const auto i = Lowest(name);
    if (i == kNone) return std::nullopt;
    ServiceProcesses service;
    service.task = InfoOf(i);
    const Process& task = processes_[i];
    if (BearsRecorded(task, name)) service.recordedStart = task.startTime;

    // The sessions that Start created for the name. The task's own one when the record
    // says Start launched its leader under the name: that leader is alive with the
    // recorded start time, or has ended, in which case its session's id stayed reserved
    // for as long as the session had members, and the task, a member, came after it.
    std::vector<pid_t> sessions;
    if (task.statKnown) {
        for (const StartedTask& entry : started_) {
            if (entry.pid != task.session || entry.name != name) continue;
            Process* leader = ProcessOf(entry.pid);
            const bool started = leader != nullptr && leader->hasArgv0() && LearnStat(*leader)
                                     ? leader->startTime == entry.startTime
                                     : task.startTime >= entry.startTime;
            if (started) sessions.push_back(task.session);
            break;
        }
    }
    // ... and every session whose leader bears the name by its mark or by the record:
    // Start made it, or a process that carries the service's mark did.
    for (Process& p : processes_) {
        if (!p.hasArgv0() || !LearnStat(p) || p.session != p.pid) continue;
        const bool marked = (p.hasMark && p.mark == name) || BearsRecorded(p, name);
        if (marked && IsTask(p) &&
            std::find(sessions.begin(), sessions.end(), p.pid) == sessions.end()) {
            sessions.push_back(p.pid);
        }
    }
    if (sessions.empty()) return service;
    for (Process& p : processes_) {
        if (p.pid == task.pid || !p.hasArgv0() || !LearnStat(p)) continue;
        if (std::find(sessions.begin(), sessions.end(), p.session) != sessions.end() && IsTask(p)) {
            service.others.push_back({p.pid, p.startTime, p.session});
        }
    }
    return service;
}

bool TaskList::StillStands(const StartedTask& entry) {
    Process* p = ProcessOf(entry.pid);
    if (p != nullptr && p->hasArgv0() && LearnStat(*p)) return p->startTime == entry.startTime;
    // One tick of slack: the reading's clock and the start times round down alike.
    if (entry.startTime + 1 >= readAt_) return true;
    return SessionHasMembers(entry.pid);
}

const std::vector<StartedTask>& TaskList::StartedEntries() {
    LearnNames();
    return started_;
}

}  // namespace srvsupport
