// Which services run, and the running list's model.
#include "services/RunningList.h"

#include <algorithm>
#include <unordered_map>

#include "servicetable/ServiceRecord.h"
#include "support/PathOps.h"

namespace services {

ServiceTasks::ServiceTasks(const std::vector<std::string_view>& taskNames) {
    nameOf_.reserve(taskNames.size());
    for (const std::string_view name : taskNames) nameOf_.push_back(names_.Add(name));
    // The services of each name, grouped by name id in the list's order (a counting sort).
    firstOfName_.assign(names_.size() + 1, 0);
    for (const std::uint32_t id : nameOf_) ++firstOfName_[id + 1];
    for (std::size_t id = 0; id < names_.size(); ++id) firstOfName_[id + 1] += firstOfName_[id];
    servicesByName_.resize(taskNames.size());
    std::vector<std::size_t> next(firstOfName_.begin(), firstOfName_.end() - 1);
    for (std::size_t i = 0; i < taskNames.size(); ++i) servicesByName_[next[nameOf_[i]]++] = i;
}

std::vector<ServiceTasks::Found> ServiceTasks::Running(
    const std::vector<tasklist::FoundTask>& tasks) const {
    std::vector<Found> found;
    for (const tasklist::FoundTask& task : tasks) {
        for (std::size_t k = firstOfName_[task.name]; k < firstOfName_[task.name + 1]; ++k) {
            found.push_back(Found{servicesByName_[k], &task.task});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.service < b.service; });
    return found;
}

std::vector<const tasklist::TaskInfo*> ServiceTasks::TaskOfEach(
    const std::vector<tasklist::FoundTask>& tasks) const {
    std::vector<const tasklist::TaskInfo*> taskOfName(names_.size(), nullptr);
    for (const tasklist::FoundTask& task : tasks) taskOfName[task.name] = &task.task;
    std::vector<const tasklist::TaskInfo*> taskOf;
    taskOf.reserve(nameOf_.size());
    for (const std::uint32_t id : nameOf_) taskOf.push_back(taskOfName[id]);
    return taskOf;
}

void RunningList::SetServices(const servicetable::TIniFile& store, std::vector<std::string> names) {
    // The table changes only through a write or a reload, and each sets the services anew,
    // so the task names the passes look up are worked out here, once, and hashed once.
    std::vector<std::string> taskNames;
    taskNames.reserve(names.size());
    for (const std::string& name : names)
        taskNames.push_back(servicetable::TaskNameOf(store, name));
    tasks_ = ServiceTasks(std::vector<std::string_view>(taskNames.begin(), taskNames.end()));

    // What the passes found stays with the names that stay. Only the services that were
    // ever started have anything to keep, so only their names are looked up.
    std::vector<ServiceState> states(names.size(), ServiceState::NeverStarted);
    std::vector<std::string> shownEnds(names.size());
    std::vector<std::size_t> everStarted;
    if (!everStarted_.empty()) {
        std::unordered_map<std::string_view, std::size_t> kept;
        kept.reserve(everStarted_.size());
        for (const std::size_t i : everStarted_) kept.emplace(services_[i], i);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto it = kept.find(names[i]);
            if (it == kept.end()) continue;
            states[i] = states_[it->second];
            shownEnds[i] = shownEnds_[it->second];
            everStarted.push_back(i);
        }
    }
    services_ = std::move(names);
    lastEnds_.SetServices(services_);
    states_ = std::move(states);
    shownEnds_ = std::move(shownEnds);
    everStarted_ = std::move(everStarted);
}

RunningList::Changes RunningList::Refresh() {
    Changes changes;
    // One reading of the task list answers for every service, taken only when there is
    // something to look up: each process is looked up once among the table's task names.
    // A service runs when its name finds the process Tendrel started under it, or else the
    // lowest pid that bears it, as this reading saw it: what Stop would signal.
    std::vector<tasklist::FoundTask> tasks;
    if (!services_.empty()) tasks = taskWatch_.Read().FindTasks(tasks_.Names());
    const std::vector<ServiceTasks::Found> found = tasks_.Running(tasks);
    ShowRunning(found, changes);
    ShowStates(found, changes);
    return changes;
}

namespace {

bool SameTask(const RunningTask& shown, const tasklist::TaskInfo& task) {
    return shown.pid == task.pid && shown.startTime == task.startTime &&
           shown.started == task.started && shown.complete == task.commandLineComplete &&
           shown.commandLine == task.commandLine;
}

void Take(RunningTask& shown, const tasklist::TaskInfo& task) {
    shown.pid = task.pid;
    shown.startTime = task.startTime;
    shown.commandLine.assign(task.commandLine);
    shown.complete = task.commandLineComplete;
    shown.started = task.started;
}

}  // namespace

void RunningList::ShowRunning(const std::vector<ServiceTasks::Found>& found, Changes& changes) {
    const auto sameName = [&](const ServiceTasks::Found* f, const Entry& e) {
        return services_[f->service] == e.name;
    };
    std::vector<const ServiceTasks::Found*> shown;
    shown.reserve(found.size());
    for (const ServiceTasks::Found& f : found) shown.push_back(&f);
    // The list names each service once, whatever the letter case. When the services found
    // are those it shows, in its order, they are as distinct as its entries, and the usual
    // pass ends here without a key made for any of them.
    std::unordered_set<std::string> keys;
    bool sameServices =
        std::equal(shown.begin(), shown.end(), running_.begin(), running_.end(), sameName);
    if (!sameServices) {
        shown.clear();
        for (const ServiceTasks::Found& f : found) {
            if (keys.insert(srvsupport::UpperCase(services_[f.service])).second) {
                shown.push_back(&f);
            }
        }
        sameServices =
            std::equal(shown.begin(), shown.end(), running_.begin(), running_.end(), sameName);
    }
    if (sameServices) {
        for (std::size_t k = 0; k < shown.size(); ++k) {
            Entry& entry = running_[k];
            if (SameTask(*entry.task, *shown[k]->task)) continue;
            Take(*entry.task, *shown[k]->task);
            changes.retold.push_back(k);
        }
    } else {
        changes.rebuilt = true;
        running_.clear();
        for (const ServiceTasks::Found* f : shown) {
            auto task = std::make_shared<RunningTask>();
            Take(*task, *f->task);
            running_.push_back(Entry{services_[f->service], std::move(task)});
        }
        runningKeys_ = std::move(keys);
    }

    std::vector<Process> watched;
    watched.reserve(running_.size());
    for (const Entry& entry : running_) watched.push_back({entry.task->pid, entry.task->startTime});
    if (watched != watched_ || !allWatched_) {
        changes.watch = watched;
        watched_ = std::move(watched);
    }
}

namespace {

// The words for an end whose announced restart will not come, its supervisor gone: without
// the restart.
std::string EndWithoutRestart(supervision::ServiceEnd end) {
    end.restartAt = 0;
    return supervision::DescribeEnd(end);
}

}  // namespace

void RunningList::ShowStates(const std::vector<ServiceTasks::Found>& found, Changes& changes) {
    lastEnds_.Refresh();
    // Only a service that runs, has a last end, or was found started by an earlier pass can
    // stand otherwise than never started, or show words: the others are left alone, however
    // many there are. `found` is in the list's order.
    std::vector<std::size_t> running;
    running.reserve(found.size());
    for (const ServiceTasks::Found& f : found) {
        if (running.empty() || running.back() != f.service) running.push_back(f.service);
    }
    std::vector<std::size_t> entries = lastEnds_.WithEnds();
    entries.insert(entries.end(), running.begin(), running.end());
    entries.insert(entries.end(), everStarted_.begin(), everStarted_.end());
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());

    everStarted_.clear();
    for (const std::size_t i : entries) {
        if (i >= services_.size()) continue;
        const bool runs = std::binary_search(running.begin(), running.end(), i);
        const auto& end = lastEnds_.End(i);
        // StateOf reads /proc only for a record that announces a restart, to learn whether
        // its supervisor still waits to make it.
        const ServiceState state = StateOf(runs, end);
        if (state != states_[i]) {
            states_[i] = state;
            changes.statesChanged.push_back(i);
        }
        std::string words;
        if (!runs && end) {
            words = state == ServiceState::Failed && end->restartAt > 0 && !end->gaveUp
                        ? EndWithoutRestart(*end)
                        : supervision::DescribeEnd(*end);
        }
        if (words != shownEnds_[i]) {
            shownEnds_[i] = std::move(words);
            changes.endsRetold.push_back(i);
        }
        if (state != ServiceState::NeverStarted) everStarted_.push_back(i);
    }
}

bool RunningList::Contains(std::string_view name) const {
    return runningKeys_.count(srvsupport::UpperCase(name)) != 0;
}

}  // namespace services
