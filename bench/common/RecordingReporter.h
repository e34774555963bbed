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

// Passes everything on to the console and keeps, per benchmark, the figures of its runs.
// With repetitions the median is used: the reported median aggregate when there is one
// (as with --benchmark_report_aggregates_only), else the median of the runs.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that output sent to a file stays plain.
    RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            Figures& f = figures_[run.run_name.str()];
            if (run.run_type == Run::RT_Iteration) {
                f.runs.push_back(Figure{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(),
                                        BytesPerSecond(run)});
            } else if (run.aggregate_name == "median") {
                f.median = Figure{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(),
                                  BytesPerSecond(run)};
            }
        }
    }

    // Real and CPU time per iteration (in the run's time unit) and bytes per second (per
    // CPU second); negative when the benchmark did not run.
    double RealTime(const std::string& name) const { return Get(name).realTime; }
    double CpuTime(const std::string& name) const { return Get(name).cpuTime; }
    double Throughput(const std::string& name) const { return Get(name).bytesPerSecond; }

private:
    struct Figure {
        double realTime = -1;
        double cpuTime = -1;
        double bytesPerSecond = -1;
    };
    struct Figures {
        std::vector<Figure> runs;
        Figure median;
    };

    static double BytesPerSecond(const Run& run) {
        const auto it = run.counters.find("bytes_per_second");
        return it == run.counters.end() ? -1 : it->second.value;
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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

// Prints what / a:b as a ratio, or n/a when either side did not run.
inline void PrintRatio(const char* what, double a, double b, const char* target) {
    if (a < 0 || b < 0) {
        std::printf("  %-50s %10s\n", what, "n/a");
    } else {
        std::printf("  %-50s %9.2fx%s%s\n", what, a / b, *target ? "   " : "", target);
    }
}

}  // namespace benchcommon
