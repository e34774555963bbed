// Test helpers that act while another process reads a file or waits for a lock.
#include "tests/common/FileHooks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <sstream>

#include "tests/common/Files.h"

namespace testsupport {

// A failure does not throw: it leaves its errno in error_ and no listener running.
OnAccess::OnAccess(const std::string& path, Access access, int nth, std::function<void()> action)
    : action_(std::move(action)), nth_(nth) {
    // Permission events hold the accessing process in the kernel until they are answered.
    // FAN_ONDIR is needed for opens of a directory to be reported too.
    const uint64_t mask = access == Access::Read ? FAN_ACCESS_PERM : FAN_OPEN_PERM | FAN_ONDIR;
    fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fan_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0 || ::pipe2(finished_, O_CLOEXEC) != 0 ||
        ::fanotify_mark(fan_, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) != 0) {
        error_ = errno;
        return;
    }
    listener_ = std::thread([this] { Listen(); });
}

OnAccess::~OnAccess() {
    // The listener waits for the action before it answers the held access and ends.
    if (listener_.joinable()) {
        [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
        listener_.join();
    }
    // Closed only after the join, since the listener polls and answers on these descriptors.
    // Negative ones were never opened.
    for (const int fd : {fan_, stop_[0], stop_[1], finished_[0], finished_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void OnAccess::Answer(int eventFd) {
    // The kernel matches the answer to the held access by the event's descriptor, so that is
    // closed only afterwards.
    const fanotify_response allow{eventFd, FAN_ALLOW};
    [[maybe_unused]] const ssize_t w = ::write(fan_, &allow, sizeof allow);
    ::close(eventFd);
}

void OnAccess::Listen() {
    int seen = 0;
    int held = -1;  // the event of the chosen access, answered when the action is done
    for (;;) {
        pollfd fds[3] = {{fan_, POLLIN, 0}, {stop_[0], POLLIN, 0}, {finished_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Handled before the stop request, so an action that has finished is answered here, and
        // clearing `held` prevents a second answer below.
        if (fds[2].revents != 0 && held >= 0) {
            char c;
            [[maybe_unused]] const ssize_t r = ::read(finished_[0], &c, 1);
            Answer(held);
            held = -1;
        }
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t n = ::read(fan_, buffer, sizeof buffer);
        if (n <= 0) continue;
        for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
             FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
            if (event->fd < 0) continue;
            // With nth_ = 2 the first access is allowed at once, the second is held, and later
            // ones pass, as `seen` has moved on.
            if ((event->mask & (FAN_ACCESS_PERM | FAN_OPEN_PERM)) == 0) {
                ::close(event->fd);
            } else if (++seen == nth_) {
                held = event->fd;
                // The action has its own thread so that this loop can go on answering. If it ran
                // here and touched the watched path itself, it would wait for an answer that
                // nobody gives.
                worker_ = std::thread([this] {
                    action_();
                    done_ = true;
                    [[maybe_unused]] const ssize_t w = ::write(finished_[1], "x", 1);
                });
            } else {
                Answer(event->fd);
            }
        }
    }
    // On a stop in mid-action, the join comes first so that the held access still goes on only
    // after the action.
    if (worker_.joinable()) worker_.join();
    if (held >= 0) Answer(held);
}

bool WaitsForLock(pid_t pid) {
    std::istringstream locks(ReadFileOrEmpty("/proc/locks"));
    const std::string wanted = std::to_string(pid);
    for (std::string line; std::getline(locks, line);) {
        // "1: -> FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE START END"
        std::istringstream fields(line);
        // A held lock has no arrow, so its fields shift by one and `arrow` reads "FLOCK".
        // Comparing `who` as a whole word keeps process 12 from matching 123.
        std::string number, arrow, kind, mode, access, who;
        fields >> number >> arrow >> kind >> mode >> access >> who;
        if (arrow == "->" && who == wanted) return true;
    }
    return false;
}

}  // namespace testsupport
