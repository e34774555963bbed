// Benchmark of one reading of the task list against a bare loop that reads every
// /proc/*/cmdline, with the machine's processes and with 2,000 extra sleeping ones, followed
// by the ratios between them. The task watch, which the monitor reads at every pass, is
// measured against the same loop and against the loop over descriptors kept open.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/RecordingReporter.h"
#include "bench/support/ProcFloor.h"
#include "bench/support/SleeperFleet.h"
#include "support/TaskList.h"
#include "support/TaskWatch.h"

namespace {

using benchcommon::RecordingReporter;
using benchsupport::BareLoop;
using benchsupport::Walk;

constexpr int kExtra = 2000;
constexpr int kFleetSizes[] = {0, kExtra};
constexpr int kRounds = 5;

// The fleet for the benchmark that runs now; rebuilt only when the wanted size changes.
std::unique_ptr<benchsupport::SleeperFleet> fleet;

void UseFleet(std::size_t size) {
    if ((fleet ? fleet->size() : 0) == size) return;
    fleet.reset();
    if (size == 0) return;
    fleet = std::make_unique<benchsupport::SleeperFleet>(size);
    // The first walks over new processes cost more than later ones (the kernel builds
    // the /proc entries on first use); what is measured is the settled state.
    for (int pass = 0; pass < 20; ++pass) {
        benchmark::DoNotOptimize(BareLoop("cmdline"));
        benchmark::DoNotOptimize(BareLoop("environ"));
    }
}

void BM_BareCmdlineLoop(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    Walk walk;
    for (auto _ : state) {
        walk = BareLoop("cmdline");
        benchmark::DoNotOptimize(walk);
    }
    state.counters["processes"] = static_cast<double>(walk.processes);
}

// The least it costs to learn every process's argv[0] afresh: one pread per process of a
// descriptor kept open.
void BM_HeldCmdlineLoop(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    benchsupport::HeldLoop loop;
    loop();
    Walk walk;
    for (auto _ : state) {
        walk = loop();
        benchmark::DoNotOptimize(walk);
    }
    state.counters["processes"] = static_cast<double>(walk.processes);
}

// For reference: what reading every environment as well would cost.
void BM_BareCmdlineAndEnvironLoop(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    Walk walk;
    for (auto _ : state) {
        walk = BareLoop("cmdline");
        benchmark::DoNotOptimize(walk);
        benchmark::DoNotOptimize(BareLoop("environ"));
    }
    state.counters["processes"] = static_cast<double>(walk.processes);
}

void BM_TaskListRead(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto tasks = srvsupport::TaskList::Read();
        benchmark::DoNotOptimize(tasks);
    }
}

// One reading of the task watch after the first: argv[0] of every process afresh, the
// marks and the record of started tasks for the processes it has not seen before.
void BM_WatchRead(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    srvsupport::TaskWatch watch;
    watch.Read();
    for (auto _ : state) {
        srvsupport::TaskList& tasks = watch.Read();
        benchmark::DoNotOptimize(tasks);
    }
}

// A monitor pass over 100 services: one reading of the watch, then one lookup per service.
// Half of them run (sleepers of the fleet, some found only by their mark), half do not.
void BM_MonitorPass(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    std::vector<std::string> names;
    for (std::size_t i = 0; fleet && i < 50 && i < fleet->size(); ++i) {
        names.push_back(fleet->names()[i]);
    }
    while (names.size() < 100) names.push_back("tendrel-absent-" + std::to_string(names.size()));
    srvsupport::TaskWatch watch;
    watch.Read();
    int running = 0;
    for (auto _ : state) {
        srvsupport::TaskList& tasks = watch.Read();
        running = 0;
        for (const std::string& name : names) running += tasks.Contains(name) ? 1 : 0;
        benchmark::DoNotOptimize(running);
    }
    state.counters["running"] = running;
}

// One line of the table: the median of the per-round ratios, in CPU and real time, and
// the range of the CPU ratios.
void PrintRoundRatio(const RecordingReporter& r, const std::string& what, const std::string& name,
                     const std::string& base) {
    const auto& a = r.Runs(name);
    const auto& b = r.Runs(base);
    std::vector<double> cpu;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        cpu.push_back(a[i].cpuTime / b[i].cpuTime);
    }
    if (cpu.empty()) return;
    std::printf("  %-48s %6.2f  %6.2f  %6.2f-%.2f\n", what.c_str(),
                r.RoundRatio(name, base, &RecordingReporter::Figure::cpuTime),
                r.RoundRatio(name, base), *std::min_element(cpu.begin(), cpu.end()),
                *std::max_element(cpu.begin(), cpu.end()));
}

}  // namespace

int main(int argc, char** argv) {
    // A runtime directory of its own: readings take the record of started tasks in env:,
    // and a watch may prune it; neither may touch the user's.
    char runtime[] = "/tmp/tendrel-tasks-bench-XXXXXX";
    if (::mkdtemp(runtime) == nullptr) return 2;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    // Registered by fleet size, so that each fleet is started once, and in rounds of all
    // of them, so that each reading runs right after the yardsticks it is compared with.
    for (const int n : kFleetSizes) {
        for (int round = 0; round < kRounds; ++round) {
            benchmark::RegisterBenchmark("BM_BareCmdlineLoop", BM_BareCmdlineLoop)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_HeldCmdlineLoop", BM_HeldCmdlineLoop)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_TaskListRead", BM_TaskListRead)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_WatchRead", BM_WatchRead)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_MonitorPass", BM_MonitorPass)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_BareCmdlineAndEnvironLoop",
                                         BM_BareCmdlineAndEnvironLoop)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fleet.reset();
    std::filesystem::remove_all(runtime);

    std::printf(
        "\nRatios to the bare cmdline loop, median of %d rounds (target for one reading: "
        "1.5 or less)\n",
        kRounds);
    std::printf("  %-48s %6s  %6s  %s\n", "", "cpu", "real", "cpu range");
    for (const int n : kFleetSizes) {
        const std::string size = "/" + std::to_string(n);
        const std::string bare = "BM_BareCmdlineLoop" + size;
        const std::string extra = " (" + std::to_string(n) + " extra processes)";
        PrintRoundRatio(reporter, "TaskList::Read()" + extra, "BM_TaskListRead" + size, bare);
        PrintRoundRatio(reporter, "held-descriptor loop" + extra, "BM_HeldCmdlineLoop" + size,
                        bare);
        PrintRoundRatio(reporter, "TaskWatch::Read()" + extra, "BM_WatchRead" + size, bare);
        PrintRoundRatio(reporter, "pass over 100 services" + extra, "BM_MonitorPass" + size, bare);
        PrintRoundRatio(reporter, "bare cmdline+environ loop" + extra,
                        "BM_BareCmdlineAndEnvironLoop" + size, bare);
    }
    std::printf("\nRatios to the held-descriptor loop, median of %d rounds\n", kRounds);
    std::printf("  %-48s %6s  %6s  %s\n", "", "cpu", "real", "cpu range");
    for (const int n : kFleetSizes) {
        const std::string size = "/" + std::to_string(n);
        const std::string held = "BM_HeldCmdlineLoop" + size;
        const std::string extra = " (" + std::to_string(n) + " extra processes)";
        PrintRoundRatio(reporter, "TaskWatch::Read()" + extra, "BM_WatchRead" + size, held);
        PrintRoundRatio(reporter, "pass over 100 services" + extra, "BM_MonitorPass" + size, held);
    }
    return 0;
}
