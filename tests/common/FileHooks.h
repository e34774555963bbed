// Test helpers that act at a chosen moment of another process's file work: while a read or
// an open of a file waits (fanotify permission events), and once a process waits for a
// file lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// What OnAccess waits for: a read of the file, or an open of it (for a directory, an open
// of the directory itself).
enum class Access { Read, Open };

// Runs `action` at the `nth` (from 1) read or open of the file or directory `path` names
// (the one there now, links followed) after this object was made, while that read or open
// waits for it to finish: a fanotify permission event holds it until the listener answers.
// The action runs on a thread of its own, and every other access goes on at once
// meanwhile, so the action may start processes that use the file too. Needs
// CAP_SYS_ADMIN; error() says when no event can be had here. The destructor waits for the
// action to finish.
class OnAccess {
public:
    OnAccess(const std::string& path, Access access, int nth, std::function<void()> action);
    ~OnAccess();
    OnAccess(const OnAccess&) = delete;
    OnAccess& operator=(const OnAccess&) = delete;

    // The errno of what kept the hook from being set; 0 when it is set.
    int error() const { return error_; }
    // True once the action has run to its end.
    bool done() const { return done_; }

private:
    void Listen();
    void Answer(int eventFd);

    std::function<void()> action_;
    int nth_;
    int fan_ = -1;
    int stop_[2] = {-1, -1};
    int finished_[2] = {-1, -1};
    int error_ = 0;
    std::atomic<bool> done_{false};
    std::thread listener_;
    std::thread worker_;  // runs the action; only the listener touches it
};

// True when the process waits for a flock or a POSIX lock that someone else holds: /proc/locks
// lists it behind "->".
bool WaitsForLock(pid_t pid);

}  // namespace testsupport
