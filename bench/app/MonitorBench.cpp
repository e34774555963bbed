// Benchmark of the running-service monitor at about 300 processes (an ordinary desktop)
// and at 2,000, each over 10 to 10,000 services, a tenth of them running. Every case runs
// its contestants in turn in one process (A B A B ..., Interleaved.h) and times them by the
// CPU time of the measuring thread, with wall time beside:
//   pass     one pass of the real window (populateService), store reads, the refill of the
//            running list and its descriptions included;
//   lookups  one reading of the task watch and the lookup of the table's task names (the
//            pass without the window);
//   limit    a loop that reads every /proc/*/cmdline through descriptors kept open (one
//            pread per process): the least it costs to learn every process's argv[0] afresh;
//   bare     the same loop opening, reading and closing each file;
//   ps+grep  `ps -eo pid,args | grep -Fwf NAMES`, what a user would script, its CPU time
//            that of its processes;
//   psutil   a long-lived python3-psutil process that iterates every command line and
//            matches argv[0] against the names, its CPU time its own.
// Then two cases of pass against limit: with processes that end and start between the
// turns (churn: the new ones are learnt, environments included), and with passes 1 s
// apart and the window shown, as the timer runs them. Last, 1,000 services that all run,
// each under its supervisor, as Start leaves them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/TForm1.h"
#include "bench/common/Interleaved.h"
#include "bench/support/ProcFloor.h"
#include "bench/support/SleeperFleet.h"
#include "support/srvsupport.h"
#include "tasklist/TaskList.h"
#include "tasklist/TaskWatch.h"

extern char** environ;

namespace {

using benchcommon::Contestant;
using benchcommon::Ratio;
using benchcommon::RatioOf;
using benchcommon::RatioText;
using benchcommon::Rounds;
using benchcommon::Schedule;
using benchcommon::Times;

constexpr int kProcessCounts[] = {300, 2000};
constexpr int kServiceCounts[] = {10, 100, 1000, 10000};
constexpr int kRounds = 9;
// How many sleepers end and start again before each turn of the churn case.
constexpr std::size_t kChurnPerTurn = 20;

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
        benchsupport::BareLoop("cmdline");
        benchsupport::BareLoop("environ");
    }
}

// The task name of service i: every tenth is a sleeper of the fleet, the rest run nowhere.
std::string TaskName(std::size_t i) {
    if (fleet && i % 10 == 0 && i / 10 < fleet->size()) return fleet->names()[i / 10];
    return "tendrel-bench-absent-" + std::to_string(i);
}

std::size_t Running(std::size_t n) {
    return std::min((n + 9) / 10, fleet ? fleet->size() : 0);
}

// The real window on the services.ini in `dir`, its first pass made (which learns every
// process), its timer off.
std::unique_ptr<TForm1> OpenWindowOn(const std::filesystem::path& dir) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    auto form = std::make_unique<TForm1>();
    std::filesystem::current_path(previous);
    form->tmr.SetEnabled(false);
    return form;
}

// A directory holding a services.ini of n services and a file of their task names, one a
// line; removed with the object.
class Table {
public:
    explicit Table(std::size_t n) : dir_(workDir / ("table-" + std::to_string(n))) {
        std::filesystem::create_directories(dir_);
        std::ofstream out(dir_ / "services.ini", std::ios::binary);
        std::ofstream names(NamesFile(), std::ios::binary);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = "Service " + std::to_string(i);
            out << "[" << name << "]\nDisplayName=" << name << "\nPath=\nCommand=" << TaskName(i)
                << "\nArgs=\nCDToPath=1\nAutoStart=0\n\n";
            names << TaskName(i) << '\n';
            taskNames_.push_back(TaskName(i));
        }
    }
    ~Table() { std::filesystem::remove_all(dir_); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::string NamesFile() const { return (dir_ / "names").string(); }
    const std::vector<std::string>& taskNames() const { return taskNames_; }

    // The real window on this table, its first pass made (which learns every process).
    std::unique_ptr<TForm1> OpenWindow() const { return OpenWindowOn(dir_); }

private:
    std::filesystem::path dir_;
    std::vector<std::string> taskNames_;
};

// The CPU time of the children reaped so far, in seconds.
double ChildrenCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// `ps -eo pid,args | grep -Fwf NAMES > /dev/null`, both run without a shell; returns their
// CPU time. It matches names anywhere on the command line and cannot see marks: a yardstick
// of speed only.
double PsGrep(const std::string& namesFile) {
    char* ps[] = {const_cast<char*>("ps"), const_cast<char*>("-eo"), const_cast<char*>("pid,args"),
                  nullptr};
    char* grep[] = {const_cast<char*>("grep"), const_cast<char*>("-Fwf"),
                    const_cast<char*>(namesFile.c_str()), nullptr};
    const double before = ChildrenCpu();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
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
    for (const pid_t pid : {psPid, grepPid}) {
        if (pid <= 0) continue;
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!started) throw std::runtime_error("cannot run ps and grep");
    return ChildrenCpu() - before;
}

// python3-psutil as a long-lived process, asked to go over every process again and again:
// at each "go" it iterates every command line (psutil.process_iter, which keeps what it
// knows of each process between calls) and counts those whose argv[0] is one of the names.
class PsutilPeer {
public:
    PsutilPeer() {
        static const char* const kScript = R"(
import sys, time, psutil
names = set()
for line in sys.stdin:
    line = line.rstrip('\n')
    if line.startswith('names '):
        with open(line[6:], encoding='utf-8', errors='surrogateescape') as f:
            names = set(f.read().split('\n'))
        print('ok', flush=True)
    elif line == 'go':
        start = time.process_time()
        running = 0
        for p in psutil.process_iter(['cmdline']):
            cmdline = p.info['cmdline']
            if cmdline and cmdline[0] in names:
                running += 1
        print(f'{time.process_time() - start:.9f} {running}', flush=True)
)";
        int toPeer[2];
        int fromPeer[2];
        if (::pipe2(toPeer, O_CLOEXEC) != 0 || ::pipe2(fromPeer, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
        // The system's python3, which Debian's python3-psutil is installed for.
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"),
                        const_cast<char*>(kScript), nullptr};
        const int spawned =
            posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toPeer[0]);
        ::close(fromPeer[1]);
        if (spawned != 0) {
            ::close(toPeer[1]);
            ::close(fromPeer[0]);
            throw std::runtime_error("cannot run /usr/bin/python3");
        }
        in_ = ::fdopen(toPeer[1], "w");
        out_ = ::fdopen(fromPeer[0], "r");
    }
    ~PsutilPeer() {
        if (in_ != nullptr) std::fclose(in_);  // the peer ends at the end of its input
        if (out_ != nullptr) std::fclose(out_);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    PsutilPeer(const PsutilPeer&) = delete;
    PsutilPeer& operator=(const PsutilPeer&) = delete;

    void LoadNames(const std::string& file) {
        if (Ask("names " + file) != "ok") throw std::runtime_error("psutil peer: no names");
    }
    // One iteration; the peer's CPU time.
    double Go() {
        const std::string answer = Ask("go");
        double cpu = 0;
        unsigned long running = 0;
        if (std::sscanf(answer.c_str(), "%lf %lu", &cpu, &running) != 2) {
            throw std::runtime_error("psutil peer: " + answer);
        }
        return cpu;
    }

private:
    std::string Ask(const std::string& line) {
        std::fprintf(in_, "%s\n", line.c_str());
        std::fflush(in_);
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, out_) == nullptr) {
            throw std::runtime_error("the psutil peer ended (is python3-psutil installed?)");
        }
        std::string answer = buffer;
        while (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return answer;
    }

    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

Contestant Pass(TForm1& form) {
    return {"pass", [&form] {
                form.populateService();
                return 0.0;
            }};
}

Contestant Limit(benchsupport::HeldLoop& loop) {
    return {"limit", [&loop] {
                loop();
                return 0.0;
            }};
}

double Ms(const Rounds& r, double Times::*field) {
    return r.Median(field) * 1000;
}

// One row of a table: the services, then for each of `shown` its CPU time, and then each
// ratio to the named baseline, CPU and wall.
struct Column {
    const char* name;
    std::size_t contestant;
    std::size_t base;
};

void PrintRow(const std::string& label, const std::vector<Rounds>& r,
              const std::vector<std::size_t>& shown, const std::vector<Column>& ratios) {
    std::printf("  %-10s", label.c_str());
    for (const std::size_t i : shown) {
        std::printf(" %8.3f %8.3f |", Ms(r[i], &Times::cpu), Ms(r[i], &Times::wall));
    }
    for (const Column& c : ratios) {
        const Ratio cpu = RatioOf(r[c.contestant], r[c.base], &Times::cpu);
        const Ratio wall = RatioOf(r[c.contestant], r[c.base], &Times::wall);
        std::printf(" %-19s %6.2fx |", RatioText(cpu).c_str(), wall.median);
    }
    std::printf("\n");
}

void PrintHeading(const std::vector<std::string>& shown, const std::vector<Column>& ratios) {
    std::printf("  %-10s", "");
    for (const std::string& name : shown) std::printf(" %-17s |", (name + " cpu/wall ms").c_str());
    for (const Column& c : ratios) std::printf(" %-19s %7s |", c.name, "wall");
    std::printf("\n");
}

// The round-robin churn: before each turn, the next sleepers of the fleet end and start
// again under their names (new pids, marks and all).
class Churn {
public:
    void operator()() {
        if (!fleet || fleet->size() == 0) return;
        for (std::size_t k = 0; k < kChurnPerTurn; ++k) {
            fleet->Restart(next_);
            next_ = (next_ + 1) % fleet->size();
        }
    }

private:
    std::size_t next_ = 0;
};

void MeasureProcesses(int total) {
    UseProcesses(total);
    const std::size_t extra =
        static_cast<std::size_t>(total) > machineProcesses ? total - machineProcesses : 0;
    std::printf(
        "\n%d processes (%zu of the machine's, %zu sleepers); per case %d interleaved rounds.\n"
        "Times are medians in ms (CPU time, then wall); ratios are medians of the per-round "
        "ratios,\nin CPU time with their range, and in wall time.\n",
        total, machineProcesses, extra, kRounds);
    const std::vector<Column> ratios = {{"pass/limit", 0, 2},
                                        {"lookups/limit", 1, 2},
                                        {"ps+grep/pass", 4, 0},
                                        {"psutil/pass", 5, 0}};
    PrintHeading({"pass", "lookups", "limit", "bare"}, ratios);

    PsutilPeer peer;
    for (const int n : kServiceCounts) {
        const Table table(static_cast<std::size_t>(n));
        const auto form = table.OpenWindow();
        tasklist::TaskWatch watch;
        tasklist::TaskNames names;
        for (const std::string& name : table.taskNames()) names.Add(name);
        watch.Read().FindTasks(names);  // the first reading learns every process
        benchsupport::HeldLoop held;
        peer.LoadNames(table.NamesFile());
        const std::vector<Contestant> contestants = {
            Pass(*form),
            {"lookups",
             [&] {
                 watch.Read().FindTasks(names);
                 return 0.0;
             }},
            Limit(held),
            {"bare",
             [] {
                 benchsupport::BareLoop("cmdline");
                 return 0.0;
             }},
            {"ps+grep", [&] { return PsGrep(table.NamesFile()); }},
            {"psutil", [&] { return peer.Go(); }},
        };
        const std::vector<Rounds> r = benchcommon::RunInterleaved(contestants, Schedule{kRounds});
        PrintRow(std::to_string(n), r, {0, 1, 2, 3}, ratios);
        if (static_cast<std::size_t>(form->ui.lbRunning->Count()) != Running(n)) {
            std::printf("  !! the running list shows %d services, not the running %zu\n",
                        form->ui.lbRunning->Count(), Running(n));
        }
    }

    // Processes end and start between the turns; each turn is one pass or one loop, which
    // meets every process that started since its last turn.
    {
        const Table table(1000);
        const auto form = table.OpenWindow();
        benchsupport::HeldLoop held;
        held();
        Churn churn;
        Schedule schedule{15, 0, [&churn] { churn(); }};
        const std::vector<Rounds> r =
            benchcommon::RunInterleaved({Pass(*form), Limit(held)}, schedule);
        std::printf("  churn: 1,000 services, %zu processes end and start before each turn\n",
                    kChurnPerTurn);
        PrintHeading({"pass", "limit"}, {{"pass/limit", 0, 1}});
        PrintRow("1000", r, {0, 1}, {{"pass/limit", 0, 1}});
    }

    // The window shown, a pass (or a loop) every second, as the timer makes them: the
    // caches are cold by then.
    std::printf("  passes 1 s apart, the window shown\n");
    PrintHeading({"pass", "limit"}, {{"pass/limit", 0, 1}});
    for (const int n : {10, 10000}) {
        const Table table(static_cast<std::size_t>(n));
        const auto form = table.OpenWindow();
        form->show();
        QApplication::processEvents();
        benchsupport::HeldLoop held;
        held();
        Schedule schedule{7, 0, [] {
                              QApplication::processEvents();
                              std::this_thread::sleep_for(std::chrono::milliseconds(500));
                          }};
        const std::vector<Rounds> r =
            benchcommon::RunInterleaved({Pass(*form), Limit(held)}, schedule);
        PrintRow(std::to_string(n), r, {0, 1}, {{"pass/limit", 0, 1}});
    }
}

// ---- 1,000 services, each running under its supervisor

// A table of `n` services whose programs are links to sleep in a directory of their own,
// started the way Start starts them: each under a tendrel-supervise of this build, logged,
// recorded in env:started-tasks. Everything ends with the object.
class SupervisedServices {
public:
    explicit SupervisedServices(std::size_t n) : dir_(workDir / "supervised") {
        std::filesystem::create_directories(dir_ / "bin");
        std::ofstream out(dir_ / "services.ini", std::ios::binary);
        const std::string path = (dir_ / "bin").string() + "/";
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = "Supervised " + std::to_string(i);
            const std::string command = "tendrel-supervised-" + std::to_string(i);
            std::filesystem::create_symlink("/bin/sleep", dir_ / "bin" / command);
            out << "[" << name << "]\nDisplayName=" << name << "\nPath=" << path
                << "\nCommand=" << command << "\nArgs=3600\nCDToPath=0\nAutoStart=0\n\n";
            auto launched =
                srvsupport::ExecuteCmd(path, command, "3600", {name, path + command, {}});
            if (!launched) {
                throw std::runtime_error("cannot start " + name + ": " + launched.error().text());
            }
            launched_.push_back(*launched);
            taskNames_.push_back(path + command);
        }
    }
    ~SupervisedServices() {
        // The supervisor leads its service's process group; both go at once.
        for (const srvsupport::Launched& l : launched_) ::kill(-l.supervisorPid, SIGKILL);
        for (const srvsupport::Launched& l : launched_) {
            for (const pid_t pid : {l.supervisorPid, l.pid}) {
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
        }
        std::filesystem::remove_all(dir_);
    }
    SupervisedServices(const SupervisedServices&) = delete;
    SupervisedServices& operator=(const SupervisedServices&) = delete;

    std::size_t size() const { return launched_.size(); }
    const std::vector<std::string>& taskNames() const { return taskNames_; }
    std::unique_ptr<TForm1> OpenWindow() const { return OpenWindowOn(dir_); }

private:
    std::filesystem::path dir_;
    std::vector<srvsupport::Launched> launched_;
    std::vector<std::string> taskNames_;
};

// 1,000 services, every one running under its supervisor: twice the processes of the
// services, the record of started tasks holding an entry for each, every name found
// through Tendrel's own start. The same contestants as above, at this size.
void MeasureSupervised() {
    fleet.reset();
    constexpr std::size_t kServices = 1000;
    const SupervisedServices services(kServices);
    const auto form = services.OpenWindow();
    tasklist::TaskWatch watch;
    tasklist::TaskNames names;
    for (const std::string& name : services.taskNames()) names.Add(name);
    watch.Read().FindTasks(names);
    benchsupport::HeldLoop held;
    held();
    const std::size_t processes = benchsupport::BareLoop("cmdline").processes;
    std::printf(
        "\n%zu services, all running, each under tendrel-supervise (%zu processes); %d "
        "interleaved rounds\n",
        kServices, processes, kRounds);
    const std::vector<Column> ratios = {{"pass/limit", 0, 2}, {"lookups/limit", 1, 2}};
    PrintHeading({"pass", "lookups", "limit"}, ratios);
    const std::vector<Rounds> r = benchcommon::RunInterleaved({Pass(*form),
                                                               {"lookups",
                                                                [&] {
                                                                    watch.Read().FindTasks(names);
                                                                    return 0.0;
                                                                }},
                                                               Limit(held)},
                                                              Schedule{kRounds});
    PrintRow(std::to_string(kServices), r, {0, 1, 2}, ratios);
    if (static_cast<std::size_t>(form->ui.lbRunning->Count()) != kServices) {
        std::printf("  !! the running list shows %d services, not the running %zu\n",
                    form->ui.lbRunning->Count(), kServices);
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
    std::filesystem::permissions(workDir / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (workDir / "runtime").c_str(), 1);
    // env: (the record of started tasks), and the logs of the services it starts.
    std::filesystem::create_directory(workDir / "runtime/tendrel");
    std::filesystem::permissions(workDir / "runtime/tendrel", std::filesystem::perms::owner_all);
    ::setenv("XDG_STATE_HOME", (workDir / "state").c_str(), 1);
    QApplication application(argc, argv);
    machineProcesses = benchsupport::BareLoop("cmdline").processes;

    int status = 0;
    std::printf(
        "Monitor pass. Targets: pass/limit at most 1.1x in CPU time, at 300 and 2,000 processes, "
        "for 10 to 10,000 services.\n");
    try {
        for (const int total : kProcessCounts) MeasureProcesses(total);
        MeasureSupervised();
    } catch (const std::exception& error) {
        std::printf("bench_monitor: %s\n", error.what());
        status = 1;
    }
    fleet.reset();
    std::filesystem::remove_all(workDir);
    return status;
}
