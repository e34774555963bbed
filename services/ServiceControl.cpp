// Starting, stopping, restarting and autostarting services.
#include "services/ServiceControl.h"

#include <cerrno>
#include <optional>

#include "fileio/AtomicFile.h"
#include "fileio/System.h"
#include "services/ServiceState.h"
#include "support/Assigns.h"
#include "support/PathOps.h"
#include "tasklist/ProcFiles.h"
#include "tasklist/TaskList.h"

namespace services {
namespace {

// The directory as the launch joins it to the file name: ending in "/", or in ":" for the
// root of a volume (":" alone becomes ":/"). None for the empty path, which names no
// directory.
std::optional<std::string> FixPathEnd(std::string path) {
    if (path.empty()) return std::nullopt;
    if (path.back() != '/') path += '/';
    if (path.size() > 2 && path.compare(path.size() - 2, 2, ":/") == 0) path.pop_back();
    return path;
}

StartOutcome Refused(StartFailure::Reason reason, std::string name = {},
                     common::Error error = common::Error(0)) {
    return StartOutcome{std::nullopt, StartFailure{reason, std::move(name), std::move(error)}};
}

// How often, and how far apart, autostart looks whether the marked services run.
constexpr int kRunningLooks = 3;
constexpr long kRunningLookMs = 100;

// How far apart a stop that waits looks whether the service's tasks have ended.
constexpr int kStopStepMs = 20;

}  // namespace

StartOutcome StartService(const servicetable::ServiceRecord& record,
                          const servicetable::ServiceDetails& details, const std::string& taskName,
                          const std::function<void()>& afterLaunch) {
    using Reason = StartFailure::Reason;
    std::string path = record.path;
    if (path.empty()) path = srvsupport::ExtractFileDir(record.command);
    const std::string command = srvsupport::ExtractFileName(record.command);

    if (record.displayName.empty()) return Refused(Reason::NoDisplayName);
    if (command.empty()) return Refused(Reason::NoCommand);
    const std::optional<std::string> directory = FixPathEnd(path);
    if (!directory || !srvsupport::DirectoryExists(*directory)) {
        return Refused(Reason::NoDirectory, directory.value_or(""));
    }
    path = *directory;
    const std::string file = path + command;
    if (!srvsupport::FileExists(file)) return Refused(Reason::NoFile, file);
    auto kept = servicetable::Interpret(details);
    if (!kept) return Refused(Reason::BadSetting, file, kept.error());
    if (!kept->workDir.empty() && kept->workDir.front() != '/') {
        kept->workDir.insert(0, path);
    }

    std::string savedDir;
    if (record.changeToPath && kept->workDir.empty()) {
        savedDir = srvsupport::GetCurrentDir();
        if (!srvsupport::SetCurrentDir(path)) savedDir.clear();
        path.clear();
    }
    auto launched = srvsupport::ExecuteCmd(path, command, record.arguments,
                                           {record.displayName, taskName, std::move(*kept)});
    afterLaunch();
    if (!savedDir.empty()) srvsupport::SetCurrentDir(savedDir);
    if (!launched) return Refused(Reason::CannotLaunch, file, launched.error());
    return StartOutcome{*launched, {}};
}

StartOutcome StartFields(const servicetable::ServiceRecord& fields,
                         const servicetable::ServiceDetails& details,
                         const std::function<void()>& afterLaunch) {
    const std::string taskName = servicetable::TaskName(servicetable::StoredForm(fields));
    return StartService(fields, details, taskName, afterLaunch);
}

StartOutcome StartRecord(const servicetable::TIniFile& store, const std::string& name) {
    servicetable::ServiceRecord record = servicetable::LoadRecord(store, name);
    record.displayName = name;
    return StartService(record, servicetable::LoadDetails(store, name),
                        servicetable::TaskNameOf(store, name), [] {});
}

common::Result<fileio::FileLock> LockStarts() {
    const auto path = srvsupport::ResolveAssigns("env:start.lock");
    if (!path) return common::Error(ENOENT, "the live directory cannot be used");
    // Whatever took the lock file's place (a directory, a FIFO, a link) gives way to it.
    if (auto cleared = fileio::ClearNameForFile(*path); !cleared) {
        return common::Error(cleared.error().code(),
                             "cannot lock " + *path + ": " + cleared.error().text());
    }
    auto lock = fileio::FileLock::OnFile(*path);
    if (!lock)
        return common::Error(lock.error().code(),
                             "cannot lock " + *path + ": " + lock.error().text());
    return lock;
}

namespace {

// Starts the record under a lock of the starts that the caller holds.
NamedStart Started(const servicetable::TIniFile& store, const std::string& name) {
    NamedStart outcome;
    outcome.start = StartRecord(store, name);
    outcome.result = outcome.start ? NamedStart::Result::Started : NamedStart::Result::Failed;
    return outcome;
}

// Whether the service's supervisor waits to start it again, as its end record says.
bool WaitsToRestart(const std::string& name) {
    const auto end = supervision::ReadServiceEnd(name);
    return end && RestartComing(*end);
}

NamedStart NoLock(common::Error error) {
    NamedStart outcome;
    outcome.result = NamedStart::Result::NoLock;
    outcome.lockError = std::move(error);
    return outcome;
}

}  // namespace

NamedStart StartUnlessRunning(const servicetable::TIniFile& store, const std::string& name) {
    const auto lock = LockStarts();
    if (!lock) return NoLock(lock.error());
    const bool runs = srvsupport::TaskExists(servicetable::TaskNameOf(store, name));
    if (runs || WaitsToRestart(name)) {
        NamedStart outcome;
        outcome.result = NamedStart::Result::RunsAlready;
        outcome.restarting = !runs;
        return outcome;
    }
    return Started(store, name);
}

srvsupport::BreakReport Stop(const std::string& taskName) {
    return srvsupport::TaskBreak(taskName);
}

int StopWaitMs(const servicetable::TIniFile& store, const std::string& name) {
    const auto kept = servicetable::Interpret(servicetable::LoadDetails(store, name));
    if (!kept || kept->stopTimeout == 0) return kStopWaitMs;
    return static_cast<int>(kept->stopTimeout) * 1000 + kKillMarginMs;
}

WaitedStop StopAndWait(const servicetable::TIniFile& store, const std::string& name,
                       std::optional<int> waitLimit) {
    const std::string taskName = servicetable::TaskNameOf(store, name);
    const int waitMs = waitLimit.value_or(StopWaitMs(store, name));
    WaitedStop outcome;
    outcome.waitedMs = waitMs;
    outcome.report = Stop(taskName);
    if (!outcome.report.refused.empty()) {
        outcome.result = WaitedStop::Result::Refused;
        return outcome;
    }
    // Done once nothing of what Stop aimed at runs: when it aimed at what Tendrel started, a
    // process outside Tendrel that only bears the name does not count.
    const auto ended = [](const tasklist::ServiceProcesses::Leader& leader) {
        return !tasklist::proc::OpenPidfd(leader.pid, leader.startTime).valid();
    };
    for (int waited = 0;; waited += kStopStepMs) {
        const auto task = tasklist::TaskList::Read().FindTask(taskName);
        std::erase_if(outcome.report.waitingSupervisors, ended);
        const bool gone = !task || (outcome.report.started && !task->started);
        if (gone && outcome.report.waitingSupervisors.empty()) return outcome;
        if (waited >= waitMs) {
            outcome.result = WaitedStop::Result::StillRuns;
            outcome.stillRunning = task ? task->pid : outcome.report.waitingSupervisors.front().pid;
            return outcome;
        }
        fileio::SleepMs(kStopStepMs);
    }
}

Restarted Restart(const servicetable::TIniFile& store, const std::string& name) {
    Restarted outcome;
    // The stop and the start are one step: another restart or start waits for both, so
    // that it finds the service that this one started, not the gap between.
    const auto lock = LockStarts();
    if (!lock) {
        outcome.start = NoLock(lock.error());
        return outcome;
    }
    outcome.stop = StopAndWait(store, name);
    if (outcome.stop.result != WaitedStop::Result::Stopped) return outcome;
    outcome.start = Started(store, name);
    return outcome;
}

Autostarted Autostart(
    const servicetable::TIniFile& store, const std::vector<std::string>& names,
    const std::function<void(const std::string& name, const StartOutcome&)>& started) {
    Autostarted outcome;
    std::vector<std::string> marked;
    for (const std::string& name : names) {
        if (servicetable::ReadFlag(store, name, servicetable::RecordKey::AutoStart)) {
            marked.push_back(name);
        }
    }
    const auto lock = LockStarts();
    if (!lock) {
        outcome.lockError = lock.error();
        return outcome;
    }
    // Each service is asked for on a fresh reading, so that two records of one task name
    // start it once.
    for (const std::string& name : marked) {
        // A supervisor that waits to start the service again keeps it up already.
        if (srvsupport::TaskExists(servicetable::TaskNameOf(store, name)) || WaitsToRestart(name)) {
            continue;
        }
        started(name, StartRecord(store, name));
    }
    // A program caught in the middle of an exec (a script that execs its daemon) shows no
    // command line for that moment: what is not seen is looked for again, a little later.
    std::vector<std::string> unseen = std::move(marked);
    for (int look = 0; look < kRunningLooks && !unseen.empty(); ++look) {
        if (look > 0) fileio::SleepMs(kRunningLookMs);
        tasklist::TaskList after = tasklist::TaskList::Read();
        std::erase_if(unseen, [&](const std::string& name) {
            return after.Contains(servicetable::TaskNameOf(store, name));
        });
    }
    outcome.notRunning = std::move(unseen);
    return outcome;
}

}  // namespace services
