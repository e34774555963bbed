// One reading of the caller's tasks from /proc, asked by name as often as needed.
#include "TaskList.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>

#include "ProcFiles.h"
#include "ProcText.h"

namespace srvsupport {

TaskList TaskList::Read() {
    TaskList list;
    list.uid_ = ::getuid();
    const pid_t self = ::getpid();

    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return list;
    const int procFd = ::dirfd(dir);

    // Only argv[0] is read here: it is one open, one read and one close per process.
    // Kernel threads and zombies have an empty cmdline and drop out without more work.
    // Everything else a lookup needs is read later, and only for the processes it needs.
    std::string argv0;
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = proc::ParsePid(entry->d_name);
        if (!pid || *pid == self) continue;
        bool hasArgvZero = false;
        if (proc::ReadArgvZero(procFd, *pid, argv0, hasArgvZero) != proc::ReadResult::Read ||
            !hasArgvZero) {
            continue;
        }
        Entry& added = list.entries_.emplace_back();
        added.pid = *pid;
        added.argv0 = argv0;
    }
    ::closedir(dir);

    // /proc lists processes in ascending id; sorting costs nothing when that holds.
    auto byPid = [](const Entry& a, const Entry& b) { return a.pid < b.pid; };
    if (!std::is_sorted(list.entries_.begin(), list.entries_.end(), byPid)) {
        std::sort(list.entries_.begin(), list.entries_.end(), byPid);
    }

    // Chains run in ascending pid: walking backwards puts the lowest at the head.
    list.byArgv0_.reserve(list.entries_.size());
    for (auto i = static_cast<std::uint32_t>(list.entries_.size()); i-- > 0;) {
        Entry& e = list.entries_[i];
        auto [it, inserted] = list.byArgv0_.try_emplace(e.argv0, i);
        if (!inserted) {
            e.nextSameArgv0 = it->second;
            it->second = i;
        }
    }
    return list;
}

std::uint32_t TaskList::Head(const Index& index, const std::string& name) {
    const auto it = index.find(std::string_view(name));
    return it == index.end() ? kNone : it->second;
}

bool TaskList::IsTask(std::uint32_t index) const {
    // Whether this kernel answers the pidfd query; once it has not, the status file is read.
    static std::atomic<bool> pidfdQuery{true};

    const Entry& e = entries_[index];
    if (e.verdict == Verdict::Unchecked) {
        // A process with an argv[0] was neither a zombie nor a kernel thread when it was
        // read; what is left to check is whose it is.
        std::optional<bool> task;
        if (pidfdQuery.load(std::memory_order_relaxed)) {
            uid_t uid = 0;
            switch (proc::RealUidOf(e.pid, uid)) {
                case proc::UidQuery::Answered:
                    task = uid == uid_;
                    break;
                case proc::UidQuery::Gone:
                    task = false;
                    break;
                case proc::UidQuery::Unsupported:
                    pidfdQuery.store(false, std::memory_order_relaxed);
                    break;
            }
        }
        if (!task) {
            std::string text;
            std::optional<proc::Status> status;
            if (proc::ReadWhole(proc::kProcByName, e.pid, "status", text) ==
                proc::ReadResult::Read) {
                status = proc::ParseStatus(text);
            }
            task = status && status->realUid == uid_ && proc::IsLiveState(status->state);
        }
        e.verdict = *task ? Verdict::Task : Verdict::NotTask;
    }
    return e.verdict == Verdict::Task;
}

void TaskList::ReadMarks() const {
    if (marksRead_) return;
    marksRead_ = true;

    const UniqueFd procFd = proc::OpenProcDirectory();
    if (!procFd.valid()) return;

    // Reads the mark of one process. Unknown when there is no environment to read: the
    // process ended, is a zombie, belongs to another user (and the caller is not root), or
    // was started with an empty one.
    enum class Mark : std::uint8_t { Marked, Unmarked, Unknown };
    std::string environ;
    std::string mark;
    auto readMark = [&](pid_t pid) {
        if (proc::ReadWhole(procFd.get(), pid, "environ", environ) != proc::ReadResult::Read ||
            environ.empty()) {
            return Mark::Unknown;
        }
        const auto found = proc::TaskMark(environ);
        if (!found) return Mark::Unmarked;
        mark.assign(found->data(), found->size());
        return Mark::Marked;
    };

    // A mark comes only from ExecuteCmd, which starts each program as the leader of a
    // session of its own. Its descendants inherit the mark and stay in that session, or
    // lead a new one of their own. So a process whose session leader is alive and carries
    // no mark cannot carry one from a started program, and its environment is not read:
    // that spares reading the environment of nearly every process of a desktop session.
    // When the leader has ended, or its environment cannot be read, the members are read.
    std::unordered_map<pid_t, Mark> leaders;
    for (const Entry& e : entries_) {
        const pid_t sid = ::getsid(e.pid);
        if (sid < 0) continue;  // ended since the reading
        if (sid != e.pid) {
            auto [it, inserted] = leaders.try_emplace(sid, Mark::Unknown);
            if (inserted && ::getsid(sid) == sid) it->second = readMark(sid);
            if (it->second == Mark::Unmarked) continue;
        }
        const Mark own = readMark(e.pid);
        if (sid == e.pid) leaders[sid] = own;
        if (own == Mark::Marked) {
            e.hasMark = true;
            e.mark = mark;
        }
    }
    for (auto i = static_cast<std::uint32_t>(entries_.size()); i-- > 0;) {
        const Entry& e = entries_[i];
        if (!e.hasMark) continue;
        auto [it, inserted] = byMark_.try_emplace(e.mark, i);
        if (!inserted) {
            e.nextSameMark = it->second;
            it->second = i;
        }
    }
}

bool TaskList::Contains(const std::string& name) const {
    for (auto i = Head(byArgv0_, name); i != kNone; i = entries_[i].nextSameArgv0) {
        if (IsTask(i)) return true;
    }
    ReadMarks();
    for (auto i = Head(byMark_, name); i != kNone; i = entries_[i].nextSameMark) {
        if (IsTask(i)) return true;
    }
    return false;
}

std::optional<pid_t> TaskList::Find(const std::string& name) const {
    ReadMarks();
    auto a = Head(byArgv0_, name);
    auto b = Head(byMark_, name);
    // Both chains ascend in pid, as the entries do: merge them and take the first task.
    while (a != kNone || b != kNone) {
        std::uint32_t next;
        if (b == kNone || (a != kNone && a <= b)) {
            next = a;
            if (a == b) b = entries_[b].nextSameMark;
            a = entries_[a].nextSameArgv0;
        } else {
            next = b;
            b = entries_[b].nextSameMark;
        }
        if (IsTask(next)) return entries_[next].pid;
    }
    return std::nullopt;
}

}  // namespace srvsupport
