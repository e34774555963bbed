// One reading of the caller's tasks from /proc, asked by name as often as needed.
#include "tasklist/TaskList.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tasklist/ProcFiles.h"
#include "tasklist/ProcText.h"

// Read() takes the command line of every process; lookups by name go through a hash of the
// names every process bears, built at the first of them, and FindTasks looks each process
// up in a hash of the names asked for. Everything else is learnt only when a lookup needs
// it, once per process: the
// real user id of a process that bears a name asked for; the marks of every process and
// the record once a name is not found by argv[0] alone (Find always needs them, to be sure
// of the lowest process id), and those of a session's members when an entry of the record
// is judged; start times, groups and sessions for the record and for TaskBreak. A
// TaskWatch keeps all of it from one reading to the next.

namespace tasklist {

std::uint32_t TaskNames::Add(std::string_view name) {
    const auto known = ids_.find(name);
    if (known != ids_.end()) return known->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    const auto added = ids_.emplace(std::string(name), id).first;
    names_.push_back(&added->first);
    return id;
}

std::optional<std::uint32_t> TaskNames::Find(std::string_view name) const {
    const auto it = ids_.find(name);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

void TaskNames::Clear() {
    ids_.clear();
    names_.clear();
}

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
    return list;
}

TaskList TaskList::ReadWithNames() {
    TaskList list = Read();
    list.LearnNames();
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
    indexed_ = false;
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

void TaskList::EnsureIndex() {
    if (!indexed_) BuildIndex();
}

void TaskList::BuildIndex() {
    indexed_ = true;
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

    // The mark of every process: a started program's descendants inherit it wherever
    // they go.
    for (Process& p : processes_) LearnMark(p);

    started_ = LoadStartedTasks();
    for (Process& p : processes_) p.recorded = nullptr;
    for (const StartedTask& entry : started_) {
        Process* p = ProcessOf(entry.pid);
        if (p != nullptr && p->hasArgv0() && LearnStat(*p) && p->startTime == entry.startTime) {
            p->recorded = &entry.name;
        }
    }
    indexed_ = false;
}

void TaskList::LearnMark(Process& p) {
    // Read once per process; a watch keeps it until the process execs.
    if (!p.hasArgv0() || p.markRead) return;
    p.markRead = true;
    p.hasMark = false;
    // No environment to read: the process ended, is a zombie, or belongs to another user
    // (and the caller is not root).
    const auto environ = proc::ReadWhole(procFd_.get(), p.pid, "environ");
    if (!environ) return;
    if (const auto mark = proc::TaskMark(*environ)) {
        p.hasMark = true;
        p.mark.assign(mark->data(), mark->size());
    }
}

bool TaskList::LearnStat(Process& p) {
    if (!p.statRead) {
        p.statRead = true;
        if (const auto stat = fileio::ReadStat(procFd_.get(), p.pid)) {
            p.statKnown = true;
            p.startTime = stat->startTime;
            p.group = stat->processGroup;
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
    EnsureIndex();
    const auto it = index_.find(std::string_view(name));
    if (it == index_.end()) return kNone;
    for (auto b = it->second; b != kNone; b = bearings_[b].next) {
        if (IsTask(processes_[bearings_[b].process])) return bearings_[b].process;
    }
    return kNone;
}

std::uint32_t TaskList::Chosen(const std::string& name) {
    EnsureIndex();
    const auto it = index_.find(std::string_view(name));
    if (it == index_.end()) return kNone;
    std::uint32_t outside = kNone;
    for (auto b = it->second; b != kNone; b = bearings_[b].next) {
        Process& p = processes_[bearings_[b].process];
        if (!IsTask(p)) continue;
        if (CarriesName(p, name)) return bearings_[b].process;
        if (outside == kNone) outside = bearings_[b].process;
    }
    return outside;
}

bool TaskList::AnyTask(const std::string& name) {
    return Lowest(name) != kNone;
}

TaskList::Process* TaskList::ProcessOf(pid_t pid) {
    const auto it = std::lower_bound(processes_.begin(), processes_.end(), pid,
                                     [](const Process& p, pid_t value) { return p.pid < value; });
    return it != processes_.end() && it->pid == pid ? &*it : nullptr;
}

bool TaskList::SessionHasMarked(pid_t session, const std::string& name) {
    for (Process& p : processes_) {
        if (!p.hasArgv0() || !LearnStat(p) || p.session != session) continue;
        LearnMark(p);
        if (p.hasMark && p.mark == name && IsTask(p)) return true;
    }
    return false;
}

bool TaskList::BearsRecorded(const Process& p, std::string_view name) const {
    return p.recorded != nullptr && *p.recorded == name;
}

bool TaskList::CarriesName(const Process& p, std::string_view name) const {
    return (p.hasMark && p.mark == name) || BearsRecorded(p, name);
}

std::optional<std::uint64_t> SecondsRunning(const TaskInfo& task) {
    static const long hz = ::sysconf(_SC_CLK_TCK);
    const std::uint64_t now = proc::TicksSinceBoot();
    if (task.startTime == 0 || hz <= 0 || now < task.startTime) return std::nullopt;
    return (now - task.startTime) / static_cast<std::uint64_t>(hz);
}

TaskInfo TaskList::InfoOf(std::uint32_t index, std::string_view name, bool startTime) {
    Process& p = processes_[index];
    if (startTime) LearnStat(p);
    return TaskInfo{p.pid, p.statKnown ? p.startTime : 0, p.cmdline, p.complete,
                    CarriesName(p, name)};
}

bool TaskList::Contains(const std::string& name) {
    if (AnyTask(name)) return true;
    if (!namesLearnt_) {
        LearnNames();
        if (AnyTask(name)) return true;
    }
    // A program in the middle of an exec (a script that execs its daemon) shows no command
    // line for that moment, and the reading left it out; the program that Start launched
    // under the name is still there, by its pid and start time.
    for (const StartedTask& entry : started_) {
        if (entry.name != name || ProcessOf(entry.pid) != nullptr) continue;
        const auto stat = fileio::ReadStat(procFd_.get(), entry.pid);
        if (stat && stat->startTime == entry.startTime && proc::IsLiveState(stat->state) &&
            proc::IsCallers(procFd_.get(), entry.pid)) {
            return true;
        }
    }
    return false;
}

std::optional<TaskInfo> TaskList::FindTask(const std::string& name) {
    LearnNames();
    const auto i = Chosen(name);
    if (i == kNone) return std::nullopt;
    return InfoOf(i, name);
}

std::vector<FoundTask> TaskList::FindTasks(const TaskNames& names, bool startTimes) {
    LearnNames();
    if (slots_.size() < names.size()) slots_.resize(names.size());
    // A new generation makes every slot empty at once; when the count wraps, they are
    // emptied by hand.
    if (++generation_ == 0) {
        for (Slot& slot : slots_) slot.generation = 0;
        generation_ = 1;
    }
    std::vector<std::uint32_t> hit;
    // Processes come in ascending pid, so the first of each kind a name meets is its
    // lowest: the rule of Chosen, met from the side of the processes.
    const auto meet = [&](std::uint32_t i, std::string_view name) {
        const auto id = names.Find(name);
        if (!id) return;
        Slot& slot = slots_[*id];
        if (slot.generation != generation_) {
            slot = Slot{generation_, kNone, kNone};
            hit.push_back(*id);
        }
        if (slot.carrier != kNone) return;
        Process& p = processes_[i];
        const bool carries = CarriesName(p, name);
        if (!carries && slot.outside != kNone) return;
        if (!IsTask(p)) return;
        (carries ? slot.carrier : slot.outside) = i;
    };
    for (auto i = std::uint32_t{0}; i < processes_.size(); ++i) {
        const Process& p = processes_[i];
        if (!p.hasArgv0()) continue;
        // The names it bears, each once, as BuildIndex enters them.
        const std::string_view argv0 = p.argv0();
        meet(i, argv0);
        if (p.hasMark && p.mark != argv0) meet(i, p.mark);
        if (p.recorded != nullptr && *p.recorded != argv0 &&
            !(p.hasMark && *p.recorded == p.mark)) {
            meet(i, *p.recorded);
        }
    }
    std::vector<FoundTask> found;
    for (const std::uint32_t id : hit) {
        const Slot& slot = slots_[id];
        const std::uint32_t chosen = slot.carrier != kNone ? slot.carrier : slot.outside;
        if (chosen != kNone) found.push_back({id, InfoOf(chosen, names.Name(id), startTimes)});
    }
    return found;
}

std::optional<ServiceProcesses> TaskList::FindService(const std::string& name) {
    LearnNames();
    const auto i = Chosen(name);
    if (i == kNone) return std::nullopt;
    ServiceProcesses service;
    service.task = InfoOf(i, name);
    const pid_t taskPid = processes_[i].pid;
    if (BearsRecorded(processes_[i], name)) service.recordedStart = processes_[i].startTime;

    const auto add = [](std::vector<pid_t>& ids, pid_t id) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    // Every process that carries the service's mark, or that the record says Start
    // launched under the name, is the service's wherever it went: a worker that made a
    // session of its own and whose parent ended is still one. So are the process groups
    // and the sessions such processes lead, unmarked members included.
    std::vector<pid_t> sessions;
    std::vector<pid_t> groups;
    for (Process& p : processes_) {
        if (!p.hasArgv0() || !CarriesName(p, name) || !LearnStat(p) || !IsTask(p)) continue;
        if (p.session == p.pid) add(sessions, p.pid);
        if (p.group == p.pid) add(groups, p.pid);
    }
    // The sessions that Start made for the name: while the supervisor that leads one lives
    // (its pid with its recorded start time), the session is the service's, and its group
    // is signalled first, as a whole. Once the leader has ended, the session's id stayed
    // reserved while it had members, but once it had none the pid could be taken by a
    // process of anyone's, with a session of its own under the same id: only a member
    // that carries the service's mark shows that the session is still the service's.
    for (const StartedTask& entry : started_) {
        if (entry.name != name) continue;
        if (SupervisorStands(entry)) {
            add(sessions, entry.supervisorPid);
            service.supervisors.push_back({entry.supervisorPid, entry.supervisorStartTime});
        } else if (SessionHasMarked(entry.session(), name)) {
            add(sessions, entry.session());
        }
    }
    const auto in = [](const std::vector<pid_t>& ids, pid_t id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    // A supervisor is signalled with its group, not as a member on its own.
    const auto isSupervisor = [&](pid_t pid) {
        return std::any_of(service.supervisors.begin(), service.supervisors.end(),
                           [pid](const ServiceProcesses::Leader& l) { return l.pid == pid; });
    };
    for (Process& p : processes_) {
        if (p.pid == taskPid || isSupervisor(p.pid) || !p.hasArgv0() || !LearnStat(p)) continue;
        const bool reached = CarriesName(p, name) || in(sessions, p.session) || in(groups, p.group);
        if (reached && IsTask(p)) service.others.push_back({p.pid, p.startTime, p.session});
    }
    return service;
}

std::vector<ServiceProcesses::Leader> TaskList::StandingSupervisors(const std::string& name) {
    LearnNames();
    std::vector<ServiceProcesses::Leader> leaders;
    for (const StartedTask& entry : started_) {
        if (entry.name == name && SupervisorStands(entry)) {
            leaders.push_back({entry.supervisorPid, entry.supervisorStartTime});
        }
    }
    return leaders;
}

bool TaskList::SupervisorStands(const StartedTask& entry) {
    if (entry.supervisorPid <= 0) return false;
    Process* p = ProcessOf(entry.supervisorPid);
    return p != nullptr && p->hasArgv0() && LearnStat(*p) &&
           p->startTime == entry.supervisorStartTime;
}

bool TaskList::StillStands(const StartedTask& entry) {
    Process* p = ProcessOf(entry.pid);
    if (p != nullptr && p->hasArgv0() && LearnStat(*p) && p->startTime == entry.startTime) {
        return true;
    }
    // One tick of slack: the reading's clock and the start times round down alike.
    if (entry.startTime + 1 >= readAt_) return true;
    // The program has ended. Its supervisor may still read what the program left writing;
    // after that, the session's members keep the entry only while one of them carries the
    // mark of the entry's name: a session under the same id may be a new one of an
    // unrelated process that took the pid.
    return SupervisorStands(entry) || SessionHasMarked(entry.session(), entry.name);
}

void DropStaleStartedTasks(TaskList& tasks) {
    const auto stale = [&](const StartedTask& entry) { return !tasks.StillStands(entry); };
    const std::vector<StartedTask>& entries = tasks.StartedEntries();
    if (std::none_of(entries.begin(), entries.end(), stale)) return;
    UpdateStartedTasks([&](std::vector<StartedTask>& record) { std::erase_if(record, stale); });
}

const std::vector<StartedTask>& TaskList::StartedEntries() {
    LearnNames();
    return started_;
}

}  // namespace tasklist
