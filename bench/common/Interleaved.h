// Runs the measured code and its baselines in turn in one process (A B A B ...), timing
// each turn by wall time and by the CPU time of the measuring thread, so that a busy
// machine, which stretches wall time far more than CPU time, weighs on every contestant
// alike; and reports medians and ranges of the ratios taken within each round.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/RecordingReporter.h"

namespace benchcommon {

// Wall time and CPU time, in seconds.
struct Times {
    double wall = 0;
    double cpu = 0;
};

inline double Seconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The monotonic clock and the calling thread's CPU clock, now.
inline Times Now() {
    return Times{Seconds(CLOCK_MONOTONIC), Seconds(CLOCK_THREAD_CPUTIME_ID)};
}

// One contestant. `run` does one iteration of its work and returns the CPU time that the
// iteration spent outside the measuring thread (child processes, a peer process), which
// counts as the iteration's too; 0 for work done in the thread itself.
struct Contestant {
    std::string name;
    std::function<double()> run;
};

// What a contestant took per iteration, round by round.
struct Rounds {
    std::string name;
    std::vector<Times> perIteration;

    double Median(double Times::*field) const {
        std::vector<double> values;
        for (const Times& t : perIteration) values.push_back(t.*field);
        return benchcommon::Median(values);
    }
};

// How the contestants take their turns.
struct Schedule {
    int rounds = 9;
    // Each turn runs a contestant's iterations back to back for about this long (at least
    // one iteration), as its first iteration took when it was sized.
    double turnSeconds = 0.03;
    // Run before every turn, untimed: work that the next contestant is to meet (processes
    // that end and start) or a pause.
    std::function<void()> beforeTurn = {};
};

// Runs one unmeasured iteration of each contestant (the first one warms caches and sizes
// the turns), then `rounds` rounds in which each contestant takes one turn, in order, the
// order turned by one place at each round.
inline std::vector<Rounds> RunInterleaved(const std::vector<Contestant>& contestants,
                                          const Schedule& schedule) {
    std::vector<int> iterations;
    for (const Contestant& c : contestants) {
        const Times before = Now();
        const double elsewhere = c.run();
        const Times after = Now();
        const double took = std::max(after.wall - before.wall, after.cpu - before.cpu + elsewhere);
        const int n = took > 0 ? static_cast<int>(schedule.turnSeconds / took) : 1;
        iterations.push_back(std::max(n, 1));
    }
    std::vector<Rounds> results;
    for (const Contestant& c : contestants) results.push_back(Rounds{c.name, {}});
    // The order of the turns changes from round to round so that no contestant always
    // follows the same one (whose work leaves the caches cold or warm for it): a Williams
    // sequence 0, k-1, 1, k-2, 2, ... of the k contestants, shifted by the round. For an
    // even k each contestant follows each other one in exactly one round of k; a plain
    // rotation would leave each behind the same one in all rounds but one.
    const std::size_t count = contestants.size();
    std::vector<std::size_t> sequence;
    for (std::size_t low = 0, high = count; sequence.size() < count;) {
        sequence.push_back(low++);
        if (sequence.size() < count) sequence.push_back(--high);
    }
    for (int round = 0; round < schedule.rounds; ++round) {
        for (std::size_t turn = 0; turn < count; ++turn) {
            const std::size_t i = (sequence[turn] + static_cast<std::size_t>(round)) % count;
            if (schedule.beforeTurn) schedule.beforeTurn();
            double elsewhere = 0;
            const Times before = Now();
            for (int k = 0; k < iterations[i]; ++k) elsewhere += contestants[i].run();
            const Times after = Now();
            const double n = iterations[i];
            results[i].perIteration.push_back(
                Times{(after.wall - before.wall) / n, (after.cpu - before.cpu + elsewhere) / n});
        }
    }
    return results;
}

// The median and the range of the ratios a / b taken round by round.
struct Ratio {
    double median = -1;
    double low = -1;
    double high = -1;
};

inline Ratio RatioOf(const Rounds& a, const Rounds& b, double Times::*field) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.perIteration.size(), b.perIteration.size()); ++i) {
        const double x = a.perIteration[i].*field;
        const double y = b.perIteration[i].*field;
        if (x > 0 && y > 0) ratios.push_back(x / y);
    }
    if (ratios.empty()) return {};
    return Ratio{Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                 *std::max_element(ratios.begin(), ratios.end())};
}

// "1.04x (0.98-1.12)": a ratio with its range, in a field of `width` characters.
inline std::string RatioText(const Ratio& r) {
    if (r.median <= 0) return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", r.median, r.low, r.high);
    return text;
}

}  // namespace benchcommon
