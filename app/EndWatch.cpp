// Tells the window at once when a running service's process ends.
#include "app/EndWatch.h"

#include <QMetaObject>

#include "tasklist/ProcFiles.h"

bool EndWatch::Watch(const std::vector<Process>& processes) {
    std::unordered_map<pid_t, Watched> next;
    next.reserve(processes.size());
    bool endedAlready = false;
    bool allWatched = true;
    for (const Process& process : processes) {
        auto known = watched_.find(process.pid);
        if (known != watched_.end() && known->second.startTime == process.startTime) {
            next.emplace(process.pid, std::move(known->second));
            continue;
        }
        Watched watched;
        watched.startTime = process.startTime;
        tasklist::proc::EndWatchStart start =
            tasklist::proc::WatchForEnd(process.pid, process.startTime);
        if (!start.pidfd.valid()) {
            // It ended between the reading and now, and a refresh shows that at once; or it
            // lives and cannot be watched, and the timer's refreshes will see its end.
            if (start.ended) {
                endedAlready = true;
            } else {
                allWatched = false;
            }
            continue;
        }
        watched.pidfd = std::move(start.pidfd);
        watched.notifier =
            std::make_unique<QSocketNotifier>(watched.pidfd.get(), QSocketNotifier::Read);
        QSocketNotifier* notifier = watched.notifier.get();
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            // The pidfd stays readable from now on: one report is enough.
            notifier->setEnabled(false);
            emit Ended();
        });
        next.emplace(process.pid, std::move(watched));
    }
    watched_.swap(next);
    // What is no longer watched goes after this call's caller is done with it: a
    // notifier may be the one whose signal led here.
    for (auto& [pid, old] : next) {
        if (!old.notifier) continue;
        // Off before its descriptor closes, with `next`.
        old.notifier->setEnabled(false);
        old.notifier.release()->deleteLater();
    }
    if (endedAlready) QMetaObject::invokeMethod(this, &EndWatch::Ended, Qt::QueuedConnection);
    return allWatched;
}
