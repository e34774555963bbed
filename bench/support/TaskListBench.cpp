// Benchmark of one reading of the task list against a bare loop that reads every
// /proc/*/cmdline, with the machine's processes and with 2,000 extra sleeping ones, followed
// by the ratios between them.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SleeperFleet.h"
#include "TaskList.h"

namespace {

constexpr int kExtra = 2000;
constexpr int kFleetSizes[] = {0, kExtra};

// The fleet for the benchmark that runs now; rebuilt only when the wanted size changes.
std::unique_ptr<benchsupport::SleeperFleet> fleet;

void UseFleet(std::size_t size) {
    if ((fleet ? fleet->size() : 0) == size) return;
    fleet.reset();
    if (size > 0) fleet = std::make_unique<benchsupport::SleeperFleet>(size);
}

bool IsPidEntry(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

// The yardstick: open, read to the end and close /proc/PID/<file> of every process.
std::size_t BareLoop(const char* file) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return 0;
    const int procFd = ::dirfd(dir);
    std::size_t bytes = 0;
    char path[sizeof(dirent::d_name) + 16];
    char buf[4096];
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsPidEntry(entry->d_name)) continue;
        std::snprintf(path, sizeof path, "%s/%s", entry->d_name, file);
        const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes += static_cast<std::size_t>(n);
        ::close(fd);
    }
    ::closedir(dir);
    return bytes;
}

void BM_BareCmdlineLoop(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(BareLoop("cmdline"));
}

// For reference: what reading every environment as well would cost.
void BM_BareCmdlineAndEnvironLoop(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(BareLoop("cmdline"));
        benchmark::DoNotOptimize(BareLoop("environ"));
    }
}

void BM_TaskListRead(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    std::size_t indexed = 0;
    for (auto _ : state) {
        const auto tasks = srvsupport::TaskList::Read();
        indexed = tasks.indexedCount();
        benchmark::DoNotOptimize(indexed);
    }
    state.counters["processes"] = static_cast<double>(indexed);
}

// A monitor pass over 100 services: one reading, then one lookup per service. Half of them
// run (sleepers of the fleet, some found only by their mark), half do not; a name that is
// not found by argv[0] makes the reading take the environments too.
void BM_MonitorPass(benchmark::State& state) {
    UseFleet(static_cast<std::size_t>(state.range(0)));
    std::vector<std::string> names;
    for (std::size_t i = 0; fleet && i < 50 && i < fleet->size(); ++i) {
        names.push_back(fleet->names()[i]);
    }
    while (names.size() < 100) names.push_back("tendrel-absent-" + std::to_string(names.size()));
    int running = 0;
    for (auto _ : state) {
        const auto tasks = srvsupport::TaskList::Read();
        running = 0;
        for (const std::string& name : names) running += tasks.Contains(name) ? 1 : 0;
        benchmark::DoNotOptimize(running);
    }
    state.counters["running"] = running;
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions the median stands for the benchmark; otherwise its one run.
            if (run.run_type == Run::RT_Iteration ? !figures_.count(run.run_name.str())
                                                  : run.aggregate_name == "median") {
                figures_[run.run_name.str()] = {run.GetAdjustedCPUTime(),
                                                run.GetAdjustedRealTime()};
            }
        }
    }

    struct Figure {
        double cpu = -1;
        double real = -1;
    };
    Figure Get(const std::string& name) const {
        const auto it = figures_.find(name);
        return it == figures_.end() ? Figure{} : it->second;
    }

private:
    std::map<std::string, Figure> figures_;
};

void PrintRatio(const RecordingReporter& r, const char* what, const std::string& name,
                const std::string& base) {
    const auto a = r.Get(name);
    const auto b = r.Get(base);
    if (a.cpu <= 0 || b.cpu <= 0) return;
    std::printf("  %-44s %6.2f  %6.2f\n", what, a.cpu / b.cpu, a.real / b.real);
}

}  // namespace

int main(int argc, char** argv) {
    // Registered by fleet size, so that each fleet is started once and every benchmark of
    // one size runs against the same processes.
    for (const int n : kFleetSizes) {
        benchmark::RegisterBenchmark("BM_BareCmdlineLoop", BM_BareCmdlineLoop)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_TaskListRead", BM_TaskListRead)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_MonitorPass", BM_MonitorPass)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_BareCmdlineAndEnvironLoop", BM_BareCmdlineAndEnvironLoop)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fleet.reset();

    std::printf("\nRatios to the bare cmdline loop (target for one reading: 1.5 or less)\n");
    std::printf("  %-44s %6s  %6s\n", "", "cpu", "real");
    for (const int n : kFleetSizes) {
        const std::string size = "/" + std::to_string(n);
        const std::string bare = "BM_BareCmdlineLoop" + size;
        const std::string extra = " (" + std::to_string(n) + " extra processes)";
        PrintRatio(reporter, ("TaskList::Read()" + extra).c_str(), "BM_TaskListRead" + size, bare);
        PrintRatio(reporter, ("monitor pass" + extra).c_str(), "BM_MonitorPass" + size, bare);
        PrintRatio(reporter, ("bare cmdline+environ loop" + extra).c_str(),
                   "BM_BareCmdlineAndEnvironLoop" + size, bare);
    }
    return 0;
}
