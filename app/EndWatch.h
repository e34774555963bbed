// Tells the window at once when a running service's process ends, so that the running
// list changes then and not at the next refresh.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fileio/UniqueFd.h"
#include "services/RunningList.h"

// Holds a pidfd for each watched process, with a notifier on it: a pidfd becomes readable
// once its process has ended.
class EndWatch : public QObject {
    Q_OBJECT

public:
    // A process as a reading of the task list found it: its pid and start time.
    using Process = services::RunningList::Process;

    explicit EndWatch(QObject* parent = nullptr) : QObject(parent) {}

    // Watches exactly these processes from now on. A process already watched keeps its
    // pidfd; one that ended before it could be watched is reported at once. False when a
    // process that still lives could not be watched (its end is then seen only by the
    // next refresh), so that the caller tries again.
    bool Watch(const std::vector<Process>& processes);

signals:
    // A watched process has ended (emitted once per process).
    void Ended();

private:
    struct Watched {
        std::uint64_t startTime = 0;
        fileio::UniqueFd pidfd;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    std::unordered_map<pid_t, Watched> watched_;
};
