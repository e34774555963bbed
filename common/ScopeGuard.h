// Runs a function when the scope ends, however it ends: the one guard outside the window,
// where Qt's qScopeGuard serves.
#pragma once

#include <utility>

namespace common {

template <typename F>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    ~ScopeGuard() { f_(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    F f_;
};

}  // namespace common
