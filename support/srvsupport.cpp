// The operations on services by task name.
#include "support/srvsupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fileio/FileLock.h"
#include "supervise/ServiceLife.h"
#include "support/Assigns.h"
#include "support/Launcher.h"
#include "tasklist/BreakSignal.h"
#include "tasklist/ProcFiles.h"
#include "tasklist/StartedTasks.h"
#include "tasklist/TaskList.h"

namespace srvsupport {
namespace {

// Adds a launch to the record of started tasks and drops the entries that no longer stand
// for anything. A program that still runs answers for its own entry; the task list, which
// costs a walk over /proc, is read only when some entry's program has ended.
void RememberLaunch(const Launched& launch, const std::string& name) {
    std::optional<tasklist::TaskList> tasks;
    tasklist::UpdateStartedTasks([&](std::vector<tasklist::StartedTask>& entries) {
        std::erase_if(entries, [&](const tasklist::StartedTask& entry) {
            if (entry.pid == launch.pid) return true;  // its process ended: the pid is reused
            const auto stat = fileio::ReadStat(fileio::kProcByName, entry.pid);
            if (stat && tasklist::proc::IsLiveState(stat->state))
                return stat->startTime != entry.startTime;
            if (!tasks) tasks = tasklist::TaskList::Read();
            return !tasks->StillStands(entry);
        });
        entries.push_back(tasklist::StartedTask{launch.pid, launch.startTime, name,
                                                launch.supervisorPid, launch.supervisorStartTime});
    });
}

}  // namespace

std::optional<TaskRef> ATask;

bool TaskExists(const std::string& name) {
    return tasklist::TaskList::Read().Contains(name);
}

namespace {

// Notes where the signals went. A process that ended or changed in between is gone from
// the service, and so is neither signalled nor refused; one whose group got the signals is
// counted with the group's leader.
void Note(BreakReport& report, pid_t pid, const common::Result<tasklist::Delivered>& sent) {
    if (sent) {
        if (*sent != tasklist::Delivered::Already) report.signalled.push_back(pid);
    } else if (sent.error().code() != ESRCH && sent.error().code() != ESTALE) {
        report.refused.emplace_back(pid, sent.error());
    }
}

}  // namespace

BreakReport TaskBreak(const std::string& name) {
    BreakReport report;
    auto tasks = tasklist::TaskList::Read();
    // An entry whose program ended and whose pid went to someone else must not outlive
    // this Stop, whether a window's pass would have dropped it or no window is open.
    tasklist::DropStaleStartedTasks(tasks);
    const auto service = tasks.FindService(name);
    ATask = service ? std::optional<TaskRef>(TaskRef{service->task.pid}) : std::nullopt;
    if (!service) {
        // No task runs, but a supervisor may wait to start one again: its Stop cancels that.
        for (const tasklist::ServiceProcesses::Leader& leader : tasks.StandingSupervisors(name)) {
            Note(report, leader.pid, tasklist::SendBreakToGroup(leader.pid, leader.startTime));
            report.started = true;
            report.waitingSupervisors.push_back(leader);
        }
        return report;
    }
    report.started = service->task.started;
    // The supervisors' groups first, each at once: a supervisor learns of the Stop no later
    // than its service, and so records the end as stopped.
    std::vector<pid_t> signalledGroups;
    for (const tasklist::ServiceProcesses::Leader& leader : service->supervisors) {
        const auto sent = tasklist::SendBreakToGroup(leader.pid, leader.startTime);
        Note(report, leader.pid, sent);
        if (sent) signalledGroups.push_back(leader.pid);
    }
    const auto sent =
        tasklist::SendBreak(service->task.pid, name, service->recordedStart, signalledGroups);
    Note(report, service->task.pid, sent);
    if (sent && *sent == tasklist::Delivered::Group) signalledGroups.push_back(service->task.pid);
    // Each member is signalled, or not, on its own.
    for (const tasklist::ServiceProcesses::Member& m : service->others) {
        Note(report, m.pid,
             tasklist::SendBreakToMember(m.pid, m.startTime, m.session, signalledGroups));
    }
    return report;
}

std::string LaunchLine(const std::string& path, const std::string& command,
                       const std::string& arguments) {
    return "RUN " + Trim(path) + Trim(command + " " + Trim(arguments)) + " >NIL:";
}

common::Result<Launched> ExecuteCmd(const std::string& path, const std::string& command,
                                    const std::string& arguments, const LaunchFor& service) {
    const std::string line = LaunchLine(path, command, arguments);
    const std::vector<std::string> words = LaunchWords(LaunchText(line));
    if (words.empty()) return common::Error(EINVAL);
    const std::string& name = service.taskName.empty() ? words.front() : service.taskName;
    Supervision supervision;
    supervision.section = service.section.empty() ? name : service.section;
    supervision.kept = service.kept;
    if (service.kept.log) supervision.logPath = supervision::LogPathOf(supervision.section);
    supervision.endPath = supervision::EndRecordPathOf(supervision.section);
    auto launched = StartDetached(words, name, supervision);
    if (launched && launched->startTime > 0) RememberLaunch(*launched, name);
    return launched;
}

common::Result<void> SaveFile(const std::string& name) {
    const std::string source = "env:" + name;
    const auto live = ResolveAssigns(source);
    if (!live) return common::Error(ENOENT, "the live directory cannot be used");
    // Without the lock, a copy that read the table before another Tendrel's rewrite could
    // finish after that Tendrel's own copy, and put the older table in place for good.
    const auto lock = fileio::FileLock::OnDirectoryOf(*live);
    struct stat st {};
    // A directory that cannot be locked (it is missing, say) holds no file to read either.
    const int error = !lock                             ? lock.error().code()
                      : ::stat(live->c_str(), &st) != 0 ? errno
                      : S_ISDIR(st.st_mode)             ? EISDIR
                                                        : 0;
    if (error != 0)
        return common::Error(error, "cannot read " + *live + ": " + std::strerror(error));
    return CopyFile(source, "envarc:" + name);
}

}  // namespace srvsupport
