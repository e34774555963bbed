// The operations through which the window acts on the system.
#include "support/srvsupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fileio/FileLock.h"
#include "support/Assigns.h"
#include "support/BreakSignal.h"
#include "support/Launcher.h"
#include "support/ProcFiles.h"
#include "support/StartedTasks.h"
#include "support/TaskList.h"

namespace srvsupport {
namespace {

// Adds a launch to the record of started tasks and drops the entries that no longer stand
// for anything. A program that still runs answers for its own entry; the task list, which
// costs a walk over /proc, is read only when some entry's program has ended.
void RememberLaunch(const Launched& launch, const std::string& name) {
    std::optional<TaskList> tasks;
    UpdateStartedTasks([&](std::vector<StartedTask>& entries) {
        std::erase_if(entries, [&](const StartedTask& entry) {
            if (entry.pid == launch.pid) return true;  // its process ended: the pid is reused
            const auto stat = fileio::ReadStat(fileio::kProcByName, entry.pid);
            if (stat && proc::IsLiveState(stat->state)) return stat->startTime != entry.startTime;
            if (!tasks) tasks = TaskList::Read();
            return !tasks->StillStands(entry);
        });
        entries.push_back(StartedTask{launch.pid, launch.startTime, name});
    });
}

}  // namespace

std::optional<TaskRef> ATask;

bool TaskExists(const std::string& name) {
    return TaskList::Read().Contains(name);
}

namespace {

// Notes where the signals went. A process that ended or changed in between is gone from
// the service, and so is neither signalled nor refused.
void Note(BreakReport& report, pid_t pid, const common::Result<Delivered>& sent) {
    if (sent) {
        report.signalled.push_back(pid);
    } else if (sent.error().code() != ESRCH && sent.error().code() != ESTALE) {
        report.refused.emplace_back(pid, sent.error());
    }
}

}  // namespace

BreakReport TaskBreak(const std::string& name) {
    BreakReport report;
    auto tasks = TaskList::Read();
    const auto service = tasks.FindService(name);
    ATask = service ? std::optional<TaskRef>(TaskRef{service->task.pid}) : std::nullopt;
    if (!service) return report;
    const auto sent = SendBreak(service->task.pid, name, service->recordedStart);
    Note(report, service->task.pid, sent);
    const pid_t group = sent && *sent == Delivered::Group ? service->task.pid : 0;
    // Each member is signalled, or not, on its own.
    for (const ServiceProcesses::Member& m : service->others) {
        const auto member = SendBreakToMember(m.pid, m.startTime, m.session, group);
        // A member of the group just signalled got the signals with it.
        if (member && *member == Delivered::Group) continue;
        Note(report, m.pid, member);
    }
    return report;
}

std::string LaunchLine(const std::string& path, const std::string& command,
                       const std::string& arguments) {
    return "RUN " + Trim(path) + Trim(command + " " + Trim(arguments)) + " >NIL:";
}

common::Result<Launched> ExecuteCmd(const std::string& path, const std::string& command,
                                    const std::string& arguments, const std::string& taskName) {
    const std::string line = LaunchLine(path, command, arguments);
    const std::vector<std::string> words = LaunchWords(LaunchText(line));
    if (words.empty()) return common::Error(EINVAL);
    const std::string& name = taskName.empty() ? words.front() : taskName;
    auto launched = StartDetached(words, name);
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
