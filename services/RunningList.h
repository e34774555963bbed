// Which services run: the lookup of a list of services among the processes, and the model
// of a running list that follows them from one pass to the next and tells a view what
// changed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "services/ServiceState.h"
#include "servicetable/TIniFile.h"
#include "supervise/LastEnds.h"
#include "tasklist/TaskList.h"
#include "tasklist/TaskWatch.h"

namespace services {

// The task names of a list of services, each distinct name once, and the services that go
// by each, so that one lookup of the distinct names answers for the whole list.
class ServiceTasks {
public:
    ServiceTasks() = default;
    // From the task name of each service of the list, in the list's order.
    explicit ServiceTasks(const std::vector<std::string_view>& taskNames);

    // The distinct names, to look up with TaskList::FindTasks.
    const tasklist::TaskNames& Names() const { return names_; }

    // A running service: its place in the list and its task.
    struct Found {
        std::size_t service = 0;
        const tasklist::TaskInfo* task = nullptr;
    };
    // Every service whose name `tasks` (what FindTasks gave for Names()) found, in the list's
    // order; services that share a name share its task. Valid as long as `tasks`.
    std::vector<Found> Running(const std::vector<tasklist::FoundTask>& tasks) const;
    // The task that `tasks` found for each service of the list, in the list's order; null
    // for a service that does not run. Valid as long as `tasks`.
    std::vector<const tasklist::TaskInfo*> TaskOfEach(
        const std::vector<tasklist::FoundTask>& tasks) const;

private:
    tasklist::TaskNames names_;
    // The name id of each service of the list.
    std::vector<std::uint32_t> nameOf_;
    // The services of name id n are servicesByName_[firstOfName_[n]] up to
    // servicesByName_[firstOfName_[n + 1]], in the list's order.
    std::vector<std::size_t> servicesByName_;
    std::vector<std::size_t> firstOfName_;
};

// What the running list tells of a service's task, as the last pass found it.
struct RunningTask {
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    std::string commandLine;  // as TaskInfo::commandLine, kept
    bool complete = false;
    bool started = false;
};

// The running list of a list of services (the available list): the services whose task
// is alive, in the list's order, names that differ only in letter case once (the first),
// the state of every service of the list, and the words for the last end of each service
// that does not run. Each pass reads the task list once (through a task watch kept from
// pass to pass) and the end records that changed, and tells what a view must change:
// nothing, in the usual pass.
class RunningList {
public:
    struct Entry {
        std::string name;
        // Shared with the view, which may tell the task's description later; a pass that
        // finds the task changed updates it in place.
        std::shared_ptr<RunningTask> task;
    };
    // A process whose end a view watches: a running entry's task.
    struct Process {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
        bool operator==(const Process&) const = default;
    };
    // What a pass changed.
    struct Changes {
        // The running services are others than the view shows: it shows Entries() anew.
        bool rebuilt = false;
        // Otherwise the entries (places in Entries()) whose task changed (another pid,
        // another command line): their descriptions are told again.
        std::vector<std::size_t> retold;
        // The services of the list whose words for their last end changed (EndWords).
        std::vector<std::size_t> endsRetold;
        // The services of the list whose state changed (State), in the list's order.
        std::vector<std::size_t> statesChanged;
        // The processes to watch from now on, when they changed or the last watch could
        // not watch them all (the view then tells Watched how it went).
        std::optional<std::vector<Process>> watch;
    };

    // The services to follow, in the list's order, their task names read from `store`. A
    // service whose name the earlier list had keeps the state and the words the passes
    // found for it, which a view refilled with the new list shows at once (EverStarted);
    // the others start as never started, without words. The next pass tells what changed
    // from there.
    void SetServices(const servicetable::TIniFile& store, std::vector<std::string> names);
    const std::vector<std::string>& Services() const { return services_; }

    // One pass over the processes and the end records.
    Changes Refresh();

    const std::vector<Entry>& Entries() const { return running_; }
    // The words for service `service`'s last end: empty while it runs or has no end.
    const std::string& EndWords(std::size_t service) const { return shownEnds_[service]; }
    // Where service `service` stands, as the last pass found it: from whether it runs and
    // from its last end, as StateOf tells it.
    ServiceState State(std::size_t service) const { return states_[service]; }
    // The services whose state is other than never started, in the list's order: the only
    // ones with words for an end.
    const std::vector<std::size_t>& EverStarted() const { return everStarted_; }
    // Whether the running list holds `name`, letter case of a to z aside.
    bool Contains(std::string_view name) const;
    // Whether the view's watch of Changes::watch watched every process.
    void Watched(bool all) { allWatched_ = all; }

private:
    void ShowRunning(const std::vector<ServiceTasks::Found>& found, Changes& changes);
    void ShowStates(const std::vector<ServiceTasks::Found>& found, Changes& changes);

    std::vector<std::string> services_;
    ServiceTasks tasks_;
    tasklist::TaskWatch taskWatch_;
    std::vector<Entry> running_;
    // UpperCase of every name in the running list.
    std::unordered_set<std::string> runningKeys_;
    std::vector<Process> watched_;
    bool allWatched_ = true;
    // The last end of each service, the words shown for it, the state of each, and the
    // services whose state is not NeverStarted (all that show words among them).
    supervision::LastEnds lastEnds_;
    std::vector<std::string> shownEnds_;
    std::vector<ServiceState> states_;
    std::vector<std::size_t> everStarted_;
};

}  // namespace services
