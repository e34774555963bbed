// Benchmark of the running-service monitor: one pass of the real window over generated
// tables of 10 to 10,000 services, against one bare reading of every /proc/*/cmdline (the
// floor) and against the naive way, one `pgrep -f` per service. 2,000 extra sleeping
// processes run throughout; a tenth of the services are running.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <QApplication>

#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ProcFloor.h"
#include "RecordingReporter.h"
#include "SleeperFleet.h"
#include "TForm1.h"

extern char** environ;

namespace {

constexpr std::size_t kSleepers = 2000;
constexpr int kServiceCounts[] = {10, 100, 1000, 10000};
constexpr int kRounds = 5;
benchsupport::SleeperFleet* fleet = nullptr;

// The task name of service i: every tenth is a sleeper of the fleet, the rest run nowhere.
std::string TaskName(std::size_t i) {
    if (i % 10 == 0 && i / 10 < fleet->size()) return fleet->names()[i / 10];
    return "tendrel-bench-absent-" + std::to_string(i);
}

// A directory holding a services.ini of n services, removed with the object.
class Table {
public:
    explicit Table(std::size_t n) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tendrel-monitor-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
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

// Opens the real window on a table of n services, from inside its directory.
std::unique_ptr<TForm1> OpenWindow(const Table& table) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(table.dir());
    auto form = std::make_unique<TForm1>();
    std::filesystem::current_path(previous);
    return form;
}

void BM_Pass(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Table table(n);
    const auto form = OpenWindow(table);
    form->tmr.SetEnabled(false);
    const std::size_t expected = std::min((n + 9) / 10, fleet->size());
    for (auto _ : state) form->populateService();
    if (static_cast<std::size_t>(form->ui.lbRunning->Count()) != expected) {
        state.SkipWithError("the running list does not show the running tenth");
    }
    state.counters["running"] = form->ui.lbRunning->Count();
}

void BM_Floor(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(benchsupport::BareLoop("cmdline"));
}

// One `pgrep -f '^NAME( |$)'` per service, waited for in turn: pgrep matches the whole
// command line, as a task name may be longer than the 15 bytes of a process name.
void BM_NaivePgrep(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back(TaskName(i));
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int running = 0;
    for (auto _ : state) {
        running = 0;
        for (std::string& name : names) {
            std::string pattern = "^" + name + "( |$)";
            char* argv[] = {const_cast<char*>("pgrep"), const_cast<char*>("-f"),
                            const_cast<char*>("--"), pattern.data(), nullptr};
            pid_t pid = -1;
            if (posix_spawnp(&pid, "pgrep", &quiet, nullptr, argv, environ) != 0) {
                state.SkipWithError("cannot run pgrep");
                break;
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            running += WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
    state.counters["found"] = running;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // In rounds, so that each pass runs right after the floor it is compared with.
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_Floor", BM_Floor)->Unit(benchmark::kMillisecond);
        for (const int n : kServiceCounts) {
            benchmark::RegisterBenchmark("BM_Pass", BM_Pass)->Arg(n)->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("BM_NaivePgrep", BM_NaivePgrep)
        ->Arg(10)
        ->Arg(100)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    benchsupport::SleeperFleet sleepers(kSleepers);
    fleet = &sleepers;
    // The first walks over new processes cost more than later ones (the kernel builds
    // their /proc entries on first use); what is measured is the settled state.
    for (int walk = 0; walk < 20; ++walk) {
        benchmark::DoNotOptimize(benchsupport::BareLoop("cmdline"));
        benchmark::DoNotOptimize(benchsupport::BareLoop("environ"));
    }
    benchcommon::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    using benchcommon::PrintRatio;
    std::printf("\nRatios in real time, median of %d rounds, %zu extra sleeping processes\n",
                kRounds, kSleepers);
    const struct {
        int services;
        const char* target;
    } passes[] = {{10, ""}, {100, ""}, {1000, "target <= 1.3"}, {10000, "target <= 2"}};
    for (const auto& p : passes) {
        const std::string what = "pass at " + std::to_string(p.services) + " services / floor";
        PrintRatio(what.c_str(),
                   reporter.RoundRatio("BM_Pass/" + std::to_string(p.services), "BM_Floor"),
                   p.target);
    }
    PrintRatio("naive pgrep / pass, 10 services", reporter.RealTime("BM_NaivePgrep/10"),
               reporter.RealTime("BM_Pass/10"), "");
    PrintRatio("naive pgrep / pass, 100 services", reporter.RealTime("BM_NaivePgrep/100"),
               reporter.RealTime("BM_Pass/100"), "target >= 50");
    return 0;
}
