// The commands that look at services: list, status and log.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cli/Listing.h"
#include "cli/Live.h"
#include "cli/Verbs.h"
#include "fileio/System.h"
#include "services/RunningList.h"
#include "services/ServiceState.h"
#include "servicetable/ServiceRecord.h"
#include "supervise/ServiceLife.h"
#include "tasklist/TaskList.h"
#include "tasklist/TaskListReading.h"

namespace cli {
namespace {

void Write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// How often log -f looks for new output.
constexpr long kFollowIntervalMs = 200;

// How many lines of the log status shows.
constexpr std::size_t kStatusLines = 10;

// The last ends of services, read only for those that have a record: the directory of the
// records is listed once, at the first question, and a service whose file is not there (one
// that never started) costs no more than a look-up.
class RecordedEnds {
public:
    std::optional<supervision::ServiceEnd> Of(std::string_view section) {
        if (!listed_) List();
        if (files_.empty()) return std::nullopt;
        const std::string fileName = supervision::SafeFileName(section);
        if (files_.count(fileName) == 0) return std::nullopt;
        return supervision::ReadServiceEndAt(*directory_ + fileName);
    }

private:
    void List() {
        listed_ = true;
        directory_ = supervision::EndRecordDirectory();
        if (!directory_) return;
        for (supervision::EndRecordFile& file : supervision::ListEndRecords()) {
            files_.insert(std::move(file.fileName));
        }
    }

    bool listed_ = false;
    std::optional<std::string> directory_;
    std::unordered_set<std::string> files_;
};

// The exit status of status for the service's state.
int StatusExit(services::ServiceState state) {
    switch (state) {
        case services::ServiceState::Running:
            return kOk;
        case services::ServiceState::Restarting:
            return kRestarting;
        case services::ServiceState::Failed:
            return kServiceFailed;
        case services::ServiceState::Exited:
            return kExited;
        case services::ServiceState::Stopped:
            return kNotRunning;
        case services::ServiceState::NeverStarted:
            return kNeverStarted;
    }
    return kNotRunning;
}

}  // namespace

int List(bool json) {
    // The processes are read on a thread of their own while the table is read here.
    tasklist::TaskListReading reading;
    auto sections = ReadLiveList();
    if (!sections) return kNoTable;
    std::vector<std::string_view> taskNames;
    taskNames.reserve(sections->size());
    for (const servicetable::ListedSection& section : *sections) {
        taskNames.push_back(section.taskName);
    }
    const services::ServiceTasks lookup(taskNames);
    // One reading of the task list answers for every service, each process looked up once
    // among the table's task names. The pid is all the list tells of a task: no start time.
    tasklist::TaskList tasks = reading.Take();
    const std::vector<tasklist::FoundTask> found = tasks.FindTasks(lookup.Names(), false);
    const std::vector<const tasklist::TaskInfo*> taskOf = lookup.TaskOfEach(found);

    std::vector<ListedService> listed;
    listed.reserve(sections->size());
    RecordedEnds ends;
    for (std::size_t i = 0; i < sections->size(); ++i) {
        ListedService service;
        service.name = std::move((*sections)[i].name);
        const tasklist::TaskInfo* task = taskOf[i];
        if (task != nullptr) {
            service.pid = task->pid;
            service.started = task->started;
        }
        // The state of a service that does not run comes from its last end; the last end of
        // one that runs only the JSON form tells.
        if (task == nullptr || json) service.lastEnd = ends.Of(service.name);
        service.state = services::StateOf(task != nullptr, service.lastEnd);
        listed.push_back(std::move(service));
    }
    Write(json                           ? ListAsJson(listed)
          : ::isatty(STDOUT_FILENO) != 0 ? ListAsColumns(listed)
                                         : ListAsTabs(listed));
    return kOk;
}

int Status(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        tasklist::TaskList tasks = tasklist::TaskList::Read();
        const auto service = tasks.FindService(servicetable::TaskNameOf(store, name));
        // The supervisor keeps the end and the log under the record's own name.
        const std::string record = RecordName(store, name);
        const auto end = supervision::ReadServiceEnd(record);
        const services::ServiceState state = services::StateOf(service.has_value(), end);
        const std::int64_t now = supervision::RealtimeNow();
        std::string text;
        if (service) {
            const tasklist::TaskInfo& task = service->task;
            text += name + ": running, " +
                    (task.started ? "started by Tendrel"
                                  : "started outside Tendrel (it only bears the service's name)") +
                    "\npid: " + std::to_string(task.pid);
            for (const auto& supervisor : service->supervisors) {
                text += ", supervisor " + std::to_string(supervisor.pid);
            }
            if (!service->others.empty()) {
                text += ", with";
                for (const auto& other : service->others) text += " " + std::to_string(other.pid);
            }
            text += '\n';
            if (const auto seconds = tasklist::SecondsRunning(task)) {
                const auto since = now - static_cast<std::int64_t>(*seconds) * 1000000000;
                text += "since: " + supervision::MomentText(since, now) + ", " +
                        supervision::RunTimeText(*seconds) + " ago\n";
            }
        } else if (state == services::ServiceState::Restarting) {
            text += name + ": restarting, next try " +
                    supervision::MomentText(end->restartAt, now) + " (restart " +
                    std::to_string(end->restarts) + ")\n";
        } else {
            text += name + ": " + std::string(services::StateWord(state)) + "\n";
        }
        // The restarts of this supervisor's care: while the service runs, the record counts
        // only when the supervisor that wrote it still runs (a record of an earlier run that
        // gave up is no restart of this one).
        // The record counts the restart it announces, which is made only once the service
        // runs again: not while it waits, nor when it was cancelled or cannot come.
        const bool announcedOnly =
            end && end->restartAt > 0 && state != services::ServiceState::Running;
        const std::uint32_t made = end ? end->restarts - (announcedOnly ? 1 : 0) : 0;
        if (made > 0 && (!service || services::SupervisorLives(*end))) {
            text += "restarts: " + std::to_string(made) +
                    (end->gaveUp ? ", then gave up after " : ", the last after ") +
                    supervision::HowItEnded(*end) + " at " +
                    supervision::MomentText(end->endedAt, now) + "\n";
        }
        text += "last end: " + (end ? supervision::DescribeEnd(*end) : "none recorded") + "\n";
        const auto log = supervision::LogPathOf(record);
        if (!servicetable::ReadFlag(store, name, servicetable::RecordKey::Log)) {
            text += "log: none kept (Log=0)\n";
        } else if (!log) {
            text += "log: none (HOME is not set)\n";
        } else {
            text += "log: " + *log + "\n";
            if (const auto lines = supervision::LastLogLines(*log, kStatusLines);
                lines && !lines->empty()) {
                text += '\n';
                for (const std::string& line : *lines) text += line + '\n';
            }
        }
        Write(text);
        return StatusExit(state);
    });
}

int Log(const std::string& name, std::size_t lines, bool follow) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        const auto log = supervision::LogPathOf(RecordName(store, name));
        if (!log) {
            PrintError("there is no place for logs: HOME is not set");
            return kFailed;
        }
        if (!servicetable::ReadFlag(store, name, servicetable::RecordKey::Log)) {
            PrintError(name + " keeps no log (Log=0): its output goes to /dev/null");
        }
        supervision::LogFollower follower(*log);
        // From here on, what comes is followed; the lines before are shown first.
        if (follow) {
            if (auto skipped = follower.SkipToEnd(); !skipped) {
                PrintError("cannot read " + *log + ": " + skipped.error().text());
                return kFailed;
            }
        }
        const auto last = supervision::LastLogLines(*log, lines);
        if (!last) {
            PrintError("cannot read " + *log + ": " + last.error().text());
            return kFailed;
        }
        for (const std::string& line : *last) Write(line + '\n');
        std::fflush(stdout);
        if (!follow) return kOk;
        // Until interrupted, or until nobody reads what is written.
        for (;;) {
            const auto bytes = follower.Read();
            if (!bytes) {
                PrintError("cannot read " + *log + ": " + bytes.error().text());
                return kFailed;
            }
            if (bytes->empty()) {
                fileio::SleepMs(kFollowIntervalMs);
                continue;
            }
            Write(*bytes);
            if (std::fflush(stdout) != 0) return kFailed;
        }
    });
}

}  // namespace cli
