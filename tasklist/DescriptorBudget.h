// How many descriptors the task list may keep open from one reading to the next, and
// the descriptor limit that the programs Tendrel starts get back.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <utility>

#include "fileio/UniqueFd.h"

namespace tasklist {

// Raises the soft limit of open descriptors to the hard one. From then on up to that
// limit less a reserve of 256 may be held (none when the limit is too small for that), so
// that the rest of the program always finds descriptors free. Until it is first called,
// none may be held.
void RaiseDescriptorLimit();

// The limit the process had before RaiseDescriptorLimit first raised it: what a program
// it starts is given, so that programs that walk every possible descriptor, or use
// select(), see what they would have seen. None while it was never raised.
std::optional<rlimit> InheritedDescriptorLimit();

// A descriptor kept open across readings, counted against the budget. Empty when the
// budget was spent: the caller then reads and closes.
class HeldFd {
public:
    HeldFd() = default;
    // Holds fd when the budget has room; otherwise closes it and is empty.
    static HeldFd TryHold(fileio::UniqueFd fd);
    ~HeldFd() { reset(); }
    HeldFd(HeldFd&& other) noexcept : fd_(std::move(other.fd_)) {}
    HeldFd& operator=(HeldFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::move(other.fd_);
        }
        return *this;
    }

    int get() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    void reset();

private:
    fileio::UniqueFd fd_;
};

}  // namespace tasklist
