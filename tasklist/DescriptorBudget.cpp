// How many descriptors the task list may keep open from one reading to the next.
#include "tasklist/DescriptorBudget.h"

#include <atomic>
#include <mutex>

namespace tasklist {
namespace {

// Descriptors left for everything else the program opens.
constexpr rlim_t kReserve = 256;

std::mutex raising;
rlimit inherited{};
std::atomic<bool> wasRaised{false};  // published after `inherited` is set
std::atomic<long> allowed{0};
std::atomic<long> held{0};

}  // namespace

void RaiseDescriptorLimit() {
    const std::lock_guard<std::mutex> lock(raising);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlimit before = limit;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            if (!wasRaised.load(std::memory_order_relaxed)) {
                inherited = before;
                wasRaised.store(true, std::memory_order_release);
            }
        } else {
            limit = before;
        }
    }
    // The hard limit can be "unlimited" in name only: the kernel caps descriptors at
    // fs.nr_open, at most a little over a billion.
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 30 : limit.rlim_cur;
    allowed.store(usable > 2 * kReserve ? static_cast<long>(usable - kReserve) : 0,
                  std::memory_order_relaxed);
}

std::optional<rlimit> InheritedDescriptorLimit() {
    if (!wasRaised.load(std::memory_order_acquire)) return std::nullopt;
    return inherited;
}

HeldFd HeldFd::TryHold(fileio::UniqueFd fd) {
    HeldFd result;
    if (!fd.valid()) return result;
    long now = held.load(std::memory_order_relaxed);
    while (now < allowed.load(std::memory_order_relaxed)) {
        if (held.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
            result.fd_ = std::move(fd);
            break;
        }
    }
    return result;
}

void HeldFd::reset() {
    if (!fd_.valid()) return;
    fd_.reset();
    held.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace tasklist
