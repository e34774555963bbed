// A benchmark reporter that also keeps each benchmark's figures, so that a benchmark
// binary can print the ratios that matter after the normal output.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchcommon {

inline double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Passes everything on to the console and keeps, per benchmark name, the figures of its
// runs in the order they ran. A benchmark registered several times under one name (in
// rounds) has one run per round. With repetitions the median stands for the benchmark:
// the reported median aggregate when there is one (as with
// --benchmark_report_aggregates_only), else the median of the runs.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Real and CPU time per iteration in seconds, whatever unit the run prints in, and
    // bytes per second (per CPU second); negative when the benchmark did not run or did
    // not count bytes.
    struct Figure {
        double realTime = -1;
        double cpuTime = -1;
        double bytesPerSecond = -1;
    };

    // Colours only on a terminal, so that output sent to a file stays plain.
    RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            Figures& f = figures_[run.run_name.str()];
            const double perSecond = benchmark::GetTimeUnitMultiplier(run.time_unit);
            const Figure figure{run.GetAdjustedRealTime() / perSecond,
                                run.GetAdjustedCPUTime() / perSecond, BytesPerSecond(run)};
            if (run.run_type == Run::RT_Iteration) {
                f.runs.push_back(figure);
            } else if (run.aggregate_name == "median") {
                f.median = figure;
            }
        }
    }

    // Every run of the benchmark, in the order they ran.
    const std::vector<Figure>& Runs(const std::string& name) const {
        static const std::vector<Figure> none;
        const auto it = figures_.find(name);
        return it == figures_.end() ? none : it->second.runs;
    }

    double RealTime(const std::string& name) const { return Get(name).realTime; }
    double CpuTime(const std::string& name) const { return Get(name).cpuTime; }
    double Throughput(const std::string& name) const { return Get(name).bytesPerSecond; }

    // The median over rounds of name's run divided by base's run of the same round, which
    // ran right before it: the machine's load changes less between the two than over the
    // whole benchmark. Negative when either did not run.
    double RoundRatio(const std::string& name, const std::string& base,
                      double Figure::*field = &Figure::realTime) const {
        const auto& a = Runs(name);
        const auto& b = Runs(base);
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i].*field > 0 && b[i].*field > 0) ratios.push_back(a[i].*field / b[i].*field);
        }
        return Median(ratios);
    }

private:
    struct Figures {
        std::vector<Figure> runs;
        Figure median;
    };

    static double BytesPerSecond(const Run& run) {
        const auto it = run.counters.find("bytes_per_second");
        return it == run.counters.end() ? -1 : it->second.value;
    }
    Figure Get(const std::string& name) const {
        const auto it = figures_.find(name);
        if (it == figures_.end()) return Figure{};
        const Figures& f = it->second;
        if (f.median.realTime >= 0 || f.runs.empty()) return f.median;
        std::vector<double> real;
        std::vector<double> cpu;
        std::vector<double> rates;
        for (const Figure& r : f.runs) {
            real.push_back(r.realTime);
            cpu.push_back(r.cpuTime);
            rates.push_back(r.bytesPerSecond);
        }
        return Figure{Median(real), Median(cpu), Median(rates)};
    }

    std::map<std::string, Figures> figures_;
};

// Prints one line: what, the ratio a / b, and the target it is held against; n/a when
// either side did not run.
inline void PrintRatio(const char* what, double a, double b, const char* target) {
    if (a <= 0 || b <= 0) {
        std::printf("  %-50s %10s\n", what, "n/a");
    } else {
        std::printf("  %-50s %9.2fx%s%s\n", what, a / b, *target ? "   " : "", target);
    }
}

// The same for a ratio already taken.
inline void PrintRatio(const char* what, double ratio, const char* target) {
    PrintRatio(what, ratio, ratio > 0 ? 1.0 : -1.0, target);
}

}  // namespace benchcommon
