// Benchmark of the running-service monitor at about 300 processes (an ordinary desktop)
// and at 2,000, each over 10 to 10,000 services, a tenth of them running. Measured in
// rounds, each against baselines of the same round:
//   pass     one pass of the real window (populateService), store reads included;
//   lookups  one reading of the task watch and a lookup of each of N task names computed
//            beforehand: the pass without the store;
//   bare     a bare loop that opens, reads and closes every /proc/*/cmdline;
//   limit    the same loop over descriptors kept open (one pread per process): the least
//            it costs to learn every process's argv[0] afresh;
//   ps+grep  `ps -eo pid,args | grep -Fwf NAMES`, what a user would script.
// Prints a table of medians and ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/TForm1.h"
#include "bench/common/RecordingReporter.h"
#include "bench/support/ProcFloor.h"
#include "bench/support/SleeperFleet.h"
#include "support/TaskWatch.h"

extern char** environ;

namespace {

using benchcommon::Median;
using benchcommon::RecordingReporter;

constexpr int kProcessCounts[] = {300, 2000};
constexpr int kServiceCounts[] = {10, 100, 1000, 10000};
constexpr int kRounds = 5;

std::size_t machineProcesses = 0;  // /proc entries before any sleeper starts
std::unique_ptr<benchsupport::SleeperFleet> fleet;
std::filesystem::path workDir;

// Tops the machine's processes up to `total` with sleepers; rebuilt only when that changes.
void UseProcesses(int total) {
    const std::size_t wanted =
        static_cast<std::size_t>(total) > machineProcesses ? total - machineProcesses : 0;
    if ((fleet ? fleet->size() : 0) == wanted) return;
    fleet.reset();
    if (wanted == 0) return;
    fleet = std::make_unique<benchsupport::SleeperFleet>(wanted);
    // The first walks over new processes cost more than later ones (the kernel builds
    // their /proc entries on first use); what is measured is the settled state.
    for (int walk = 0; walk < 20; ++walk) {
        benchmark::DoNotOptimize(benchsupport::BareLoop("cmdline"));
        benchmark::DoNotOptimize(benchsupport::BareLoop("environ"));
    }
}

// The task name of service i: every tenth is a sleeper of the fleet, the rest run nowhere.
std::string TaskName(std::size_t i) {
    if (fleet && i % 10 == 0 && i / 10 < fleet->size()) return fleet->names()[i / 10];
    return "tendrel-bench-absent-" + std::to_string(i);
}

std::vector<std::string> TaskNames(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back(TaskName(i));
    return names;
}

std::size_t Running(std::size_t n) {
    return std::min((n + 9) / 10, fleet ? fleet->size() : 0);
}

// A directory holding a services.ini of n services, removed with the object.
class Table {
public:
    explicit Table(std::size_t n) : dir_(workDir / ("table-" + std::to_string(n))) {
        std::filesystem::create_directories(dir_);
        std::ofstream out(dir_ / "services.ini", std::ios::binary);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = "Service " + std::to_string(i);
            out << "[" << name << "]\nDisplayName=" << name << "\nPath=\nCommand=" << TaskName(i)
                << "\nArgs=\nCDToPath=1\nAutoStart=0\n\n";
        }
    }
    ~Table() { std::filesystem::remove_all(dir_); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

void BM_Bare(benchmark::State& state) {
    UseProcesses(static_cast<int>(state.range(0)));
    benchsupport::Walk walk;
    for (auto _ : state) {
        walk = benchsupport::BareLoop("cmdline");
        benchmark::DoNotOptimize(walk);
    }
    state.counters["processes"] = static_cast<double>(walk.processes);
}

void BM_Limit(benchmark::State& state) {
    UseProcesses(static_cast<int>(state.range(0)));
    benchsupport::HeldLoop loop;
    loop();  // opens every descriptor; the walks measured only read
    benchsupport::Walk walk;
    for (auto _ : state) {
        walk = loop();
        benchmark::DoNotOptimize(walk);
    }
    state.counters["processes"] = static_cast<double>(walk.processes);
}

void BM_Pass(benchmark::State& state) {
    UseProcesses(static_cast<int>(state.range(0)));
    const auto n = static_cast<std::size_t>(state.range(1));
    const Table table(n);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(table.dir());
    const auto form = std::make_unique<TForm1>();  // its first pass learns every process
    std::filesystem::current_path(previous);
    form->tmr.SetEnabled(false);
    for (auto _ : state) form->populateService();
    if (static_cast<std::size_t>(form->ui.lbRunning->Count()) != Running(n)) {
        state.SkipWithError("the running list does not show the running tenth");
    }
    state.counters["running"] = form->ui.lbRunning->Count();
}

void BM_Lookups(benchmark::State& state) {
    UseProcesses(static_cast<int>(state.range(0)));
    const auto n = static_cast<std::size_t>(state.range(1));
    const std::vector<std::string> names = TaskNames(n);
    srvsupport::TaskWatch watch;
    watch.Read();  // the first reading learns every process, as the window's first pass does
    std::size_t running = 0;
    for (auto _ : state) {
        srvsupport::TaskList& tasks = watch.Read();
        running = 0;
        for (const std::string& name : names) running += tasks.Contains(name) ? 1 : 0;
        benchmark::DoNotOptimize(running);
    }
    if (running != Running(n)) state.SkipWithError("the lookups miss the running tenth");
    state.counters["running"] = static_cast<double>(running);
}

// `ps -eo pid,args | grep -Fwf NAMES > /dev/null`, both run without a shell. It matches
// names anywhere on the command line and cannot see marks: a yardstick of speed only.
void BM_PsGrep(benchmark::State& state) {
    UseProcesses(static_cast<int>(state.range(0)));
    const auto n = static_cast<std::size_t>(state.range(1));
    std::string names = (workDir / ("names-" + std::to_string(n))).string();
    {
        std::ofstream out(names);
        for (const std::string& name : TaskNames(n)) out << name << '\n';
    }
    char* ps[] = {const_cast<char*>("ps"), const_cast<char*>("-eo"), const_cast<char*>("pid,args"),
                  nullptr};
    char* grep[] = {const_cast<char*>("grep"), const_cast<char*>("-Fwf"), names.data(), nullptr};
    for (auto _ : state) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        posix_spawn_file_actions_t toPipe;
        posix_spawn_file_actions_t fromPipe;
        posix_spawn_file_actions_init(&toPipe);
        posix_spawn_file_actions_adddup2(&toPipe, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_init(&fromPipe);
        posix_spawn_file_actions_adddup2(&fromPipe, pipeFds[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&fromPipe, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t psPid = -1;
        pid_t grepPid = -1;
        const bool started = posix_spawnp(&psPid, "ps", &toPipe, nullptr, ps, environ) == 0 &&
                             posix_spawnp(&grepPid, "grep", &fromPipe, nullptr, grep, environ) == 0;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        posix_spawn_file_actions_destroy(&toPipe);
        posix_spawn_file_actions_destroy(&fromPipe);
        if (psPid > 0) ::waitpid(psPid, nullptr, 0);
        if (grepPid > 0) ::waitpid(grepPid, nullptr, 0);
        if (!started) {
            state.SkipWithError("cannot run ps and grep");
            break;
        }
    }
    std::filesystem::remove(names);
}

// The median over rounds of a benchmark's real time, in ms, and of its ratio to another
// of the same round.
double Ms(const RecordingReporter& r, const std::string& name) {
    std::vector<double> times;
    for (const auto& run : r.Runs(name)) times.push_back(run.realTime * 1000);
    return Median(times);
}

void PrintTable(const RecordingReporter& r) {
    std::printf(
        "\nMonitor pass: medians of %d rounds, real time in ms; each ratio is the median of the "
        "ratios\nof one round (a baseline runs in the same round, just before or after).\n"
        "  pass    = one pass of the real window, store reads included\n"
        "  lookups = the task watch's reading + a lookup of each precomputed task name\n"
        "  limit   = /proc/*/cmdline through descriptors kept open (pread), the least possible\n"
        "  bare    = /proc/*/cmdline opened, read and closed\n"
        "Targets: pass <= 2x limit at 300 processes and <= 1.5x at 2,000; ps+grep >= 3x pass.\n",
        kRounds);
    for (const int total : kProcessCounts) {
        const std::string t = "/" + std::to_string(total);
        const std::size_t extra =
            static_cast<std::size_t>(total) > machineProcesses ? total - machineProcesses : 0;
        std::printf(
            "\n%d processes (%zu of the machine's, %zu sleepers): bare %.2f ms, limit %.2f ms, "
            "limit/bare %.2f\n",
            total, machineProcesses, extra, Ms(r, "BM_Bare" + t), Ms(r, "BM_Limit" + t),
            r.RoundRatio("BM_Limit" + t, "BM_Bare" + t));
        std::printf("  %8s %8s %8s %8s | %10s %10s %9s | %12s %12s\n", "services", "pass",
                    "lookups", "ps+grep", "pass/limit", "look/limit", "pass/bare", "ps+grep/pass",
                    "ps+grep/look");
        for (const int n : kServiceCounts) {
            const std::string tn = t + "/" + std::to_string(n);
            std::printf("  %8d %8.2f %8.2f %8.2f | %9.2fx %9.2fx %8.2fx | %11.1fx %11.1fx\n", n,
                        Ms(r, "BM_Pass" + tn), Ms(r, "BM_Lookups" + tn), Ms(r, "BM_PsGrep" + tn),
                        r.RoundRatio("BM_Pass" + tn, "BM_Limit" + t),
                        r.RoundRatio("BM_Lookups" + tn, "BM_Limit" + t),
                        r.RoundRatio("BM_Pass" + tn, "BM_Bare" + t),
                        r.RoundRatio("BM_PsGrep" + tn, "BM_Pass" + tn),
                        r.RoundRatio("BM_PsGrep" + tn, "BM_Lookups" + tn));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A runtime directory of its own: the passes read (and may prune) the record of started
    // tasks in env:, which must not be the user's.
    std::string work = (std::filesystem::temp_directory_path() / "tendrel-monitor-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) return 2;
    workDir = work;
    std::filesystem::create_directory(workDir / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (workDir / "runtime").c_str(), 1);
    QApplication application(argc, argv);
    machineProcesses = benchsupport::BareLoop("cmdline").processes;

    // By process count, so that each fleet starts once; in rounds, so that each case runs
    // close to the baselines it is compared with.
    for (const int total : kProcessCounts) {
        for (int round = 0; round < kRounds; ++round) {
            benchmark::RegisterBenchmark("BM_Bare", BM_Bare)
                ->Arg(total)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_Limit", BM_Limit)
                ->Arg(total)
                ->Unit(benchmark::kMillisecond);
            for (const int n : kServiceCounts) {
                using Case = std::pair<const char*, void (*)(benchmark::State&)>;
                for (const auto& [name, fn] :
                     {Case{"BM_Pass", BM_Pass}, Case{"BM_Lookups", BM_Lookups},
                      Case{"BM_PsGrep", BM_PsGrep}}) {
                    benchmark::RegisterBenchmark(name, fn)
                        ->Args({total, n})
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fleet.reset();
    std::filesystem::remove_all(workDir);

    PrintTable(reporter);
    return 0;
}
