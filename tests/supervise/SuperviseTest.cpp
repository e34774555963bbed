// Tests of tendrel-supervise, run as the launcher runs it: in a new session, fds 0-2 on
// /dev/null and a report pipe, with real services written as shell scripts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ProcStat.h"
#include "fileio/ProcFile.h"
#include "fileio/UniqueFd.h"
#include "supervise/LaunchReport.h"
#include "supervise/ServiceLife.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Tasks.h"

namespace {

using namespace supervision;
using namespace testsupport;

// The supervisor in a libexec/tendrel/ of its own, so that the notifier it looks for
// beside itself is the one a test puts there, or none at all.
class SupervisorCopy {
public:
    // `notifier`: the text of a tendrel-notify script to put beside it; empty for none.
    explicit SupervisorCopy(const std::string& notifier = std::string()) {
        std::filesystem::create_directories(dir_ / "libexec/tendrel");
        path_ = dir_ / "libexec/tendrel/tendrel-supervise";
        std::filesystem::copy_file(SUPERVISE_PROGRAM, path_);
        if (!notifier.empty()) {
            WriteFile(dir_ / "libexec/tendrel/tendrel-notify", notifier, 0755);
        }
    }
    const std::string& path() const { return path_; }

private:
    TempDir dir_{"tendrel-supervise"};
    std::string path_;
};

// The copy without a notifier that most tests use, made once.
const std::string& Supervisor() {
    static const SupervisorCopy copy;
    return copy.path();
}

// Writes an executable shell script.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n", 0755);
    return path;
}

// How a supervisor is started.
struct Launch {
    std::string supervisor = Supervisor();
    std::string section = "Ticker";
    std::string mark = "ticker-task";
    std::string endPath;
    std::optional<std::string> logPath;
    std::string program;
    std::vector<std::string> argv;  // argv[0] first
    std::string cwd;                // empty: the test's own
    std::optional<rlim_t> descriptorLimit;
    // More options: --restart, --stop-timeout, --notify, --env, --env-file, --workdir.
    std::vector<std::string> settings;
};

// The report pipe's number in the supervisor.
constexpr int kReportFd = 5;

// A supervisor started as the launcher starts one; killed with its group and reaped at
// the end of the scope when the test has not waited for it.
class Supervised {
public:
    explicit Supervised(const Launch& launch) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
        report_.reset(fds[0]);
        const fileio::UniqueFd write(fds[1]);
        std::vector<std::string> args{launch.supervisor, "--section", launch.section, "--mark",
                                      launch.mark,       "--end",     launch.endPath};
        if (launch.logPath) {
            args.push_back("--log");
            args.push_back(*launch.logPath);
        }
        args.insert(args.end(), launch.settings.begin(), launch.settings.end());
        args.insert(args.end(), {"--report-fd", std::to_string(kReportFd), "--", launch.program});
        args.insert(args.end(), launch.argv.begin(), launch.argv.end());
        child_ = std::make_unique<Child>([&] {
            const int null = ::open("/dev/null", O_RDWR);
            const int moved = ::fcntl(write.get(), F_DUPFD, 100);
            if (::setsid() < 0 || null < 0 || moved < 0 || ::dup2(null, 0) < 0 ||
                ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::dup2(moved, kReportFd) < 0 ||
                ::close_range(3, kReportFd - 1, 0) != 0 ||
                ::close_range(kReportFd + 1, ~0U, 0) != 0) {
                ::_exit(126);
            }
            if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
            if (launch.descriptorLimit) {
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = *launch.descriptorLimit;
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
            }
            ExecWith(launch.supervisor, args);
        });
    }
    ~Supervised() {
        if (!waited_) ::kill(-child_->pid(), SIGKILL);
    }

    pid_t pid() const { return child_->pid(); }

    // Every message up to the pipe's end: the end comes once the service's exec happened
    // or failed.
    std::vector<LaunchReport> reports() {
        std::vector<LaunchReport> all;
        for (;;) {
            pollfd ready{report_.get(), POLLIN, 0};
            if (!WaitUntil([&] { return ::poll(&ready, 1, 0) > 0; })) {
                ADD_FAILURE() << "the report pipe did not end";
                return all;
            }
            LaunchReport report;
            ssize_t n;
            do {
                n = ::read(report_.get(), &report, sizeof report);
            } while (n < 0 && errno == EINTR);
            if (n == 0) return all;
            if (n != static_cast<ssize_t>(sizeof report)) {
                ADD_FAILURE() << "a report of " << n << " bytes";
                return all;
            }
            all.push_back(report);
        }
    }

    // The pid of the started service, from the reports; fails the test when the start
    // was not reported as it should be.
    pid_t servicePid() {
        const auto all = reports();
        if (all.size() != 1 || all[0].kind != kServiceStarted || all[0].value <= 0) {
            ADD_FAILURE() << "no single report of a started service (" << all.size() << " reports)";
            return -1;
        }
        startTime_ = all[0].startTime;
        return all[0].value;
    }
    std::uint64_t serviceStartTime() const { return startTime_; }

    // Waits for the supervisor to end and returns its exit status; -1 when a signal
    // ended it. One that does not end within a generous deadline fails the test and is
    // killed with its group, so that a fault shows as a failure, not as a hang.
    int wait(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        waited_ = true;
        const bool ended = WaitUntil(
            [&] {
                siginfo_t info{};
                return ::waitid(P_PID, static_cast<id_t>(pid()), &info,
                                WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == pid();
            },
            deadline);
        if (!ended) {
            ADD_FAILURE() << "the supervisor did not end";
            ::kill(-pid(), SIGKILL);
        }
        const int status = child_->wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fileio::UniqueFd report_;
    std::unique_ptr<Child> child_;
    bool waited_ = false;
    std::uint64_t startTime_ = 0;
};

// A test's files: services, the end record and the log.
struct Scene {
    TempDir dir{"tendrel-supervise-test"};
    std::string end = dir / "run/ends/Ticker";
    std::string log = dir / "state/log/Ticker.log";
    // The service's mark, a test's own: a Stop's kill reaches every process that carries
    // the mark, and other tests run beside this one.
    std::string mark = "ticker-task" + dir.path();

    Launch launch(const std::string& script, bool withLog = true) const {
        Launch l;
        l.mark = mark;
        l.endPath = end;
        if (withLog) l.logPath = log;
        l.program = script;
        l.argv = {script};
        return l;
    }
};

// Sends what Stop sends: the break signals to the supervisor's whole process group.
void StopGroup(pid_t supervisor) {
    for (const int sig : {SIGINT, SIGTERM, SIGCONT}) ::kill(-supervisor, sig);
}

// True while a process with this pid and start time exists, zombie or not.
bool Exists(pid_t pid, std::uint64_t startTime) {
    const auto stat = fileio::ReadStat(fileio::kProcByName, pid);
    return stat && stat->startTime == startTime;
}

std::vector<std::string> EnvironmentOf(pid_t pid) {
    const std::string bytes = ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\0', at);
        entries.push_back(bytes.substr(at, end - at));
        at = end == std::string::npos ? bytes.size() : end + 1;
    }
    return entries;
}

// The value of a "Name:\tvalue" line of /proc/PID/status.
std::string StatusField(pid_t pid, const std::string& name) {
    const std::string status = ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) return std::string();
    const std::size_t value = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(value, status.find('\n', value) - value);
}

TEST(Supervise, KeepsBothStreamsAndRecordsTheExit) {
    const Scene scene;
    const std::string script =
        Script(scene.dir, "fails", "echo starting; echo 'fatal: config missing' >&2; exit 3");
    Supervised supervised(scene.launch(script));
    const pid_t service = supervised.servicePid();
    EXPECT_GT(supervised.serviceStartTime(), 0u);
    EXPECT_EQ(supervised.wait(), 0);

    EXPECT_EQ(ReadFile(scene.log), "starting\nfatal: config missing\n");
    EXPECT_EQ(ModeOf(scene.log), 0600u);
    EXPECT_EQ(ModeOf(scene.dir / "state/log"), 0700u);
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->section, "Ticker");
    EXPECT_EQ(end->pid, service);
    EXPECT_EQ(end->exitStatus, 3);
    EXPECT_EQ(end->signal, 0);
    EXPECT_FALSE(end->stopped);
    EXPECT_EQ(end->lastLine, "fatal: config missing");
    EXPECT_GT(end->startedAt, 0);
    EXPECT_GE(end->endedAt, end->startedAt);
    EXPECT_NE(DescribeEnd(*end).find("with exit status 3 after"), std::string::npos);
}

TEST(Supervise, StopOfTheGroupIsRecordedAsStopped) {
    const Scene scene;
    const std::string script = Script(scene.dir, "waits", "echo ready; exec sleep 1000");
    Supervised supervised(scene.launch(script));
    const pid_t service = supervised.servicePid();
    ASSERT_TRUE(WaitUntil([&] { return ReadFileOrEmpty(scene.log) == "ready\n"; }));
    // The shell's line comes before its exec of sleep; a shell that got the signals would
    // take SIGINT for itself.
    ASSERT_TRUE(WaitUntil([&] {
        return ReadFileOrEmpty("/proc/" + std::to_string(service) + "/cmdline").rfind("sleep", 0) ==
               0;
    }));

    StopGroup(supervised.pid());
    // The supervisor takes the signals for news of the Stop and ends only after its
    // service.
    EXPECT_EQ(supervised.wait(), 0);
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->pid, service);
    EXPECT_TRUE(end->stopped);
    EXPECT_EQ(end->signal, SIGINT);
    EXPECT_EQ(end->lastLine, "ready");
    EXPECT_EQ(DescribeEnd(*end).rfind("stopped ", 0), 0u);
}

TEST(Supervise, AKillOfTheServiceAloneIsNoStop) {
    const Scene scene;
    const std::string script = Script(scene.dir, "waits", "echo ready; exec sleep 1000");
    Supervised supervised(scene.launch(script));
    const pid_t service = supervised.servicePid();
    ASSERT_TRUE(WaitUntil([&] { return ReadFileOrEmpty(scene.log) == "ready\n"; }));

    ASSERT_EQ(::kill(service, SIGKILL), 0);
    EXPECT_EQ(supervised.wait(), 0);
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, 9);
    EXPECT_FALSE(end->stopped);
    EXPECT_NE(DescribeEnd(*end).find("killed by signal 9"), std::string::npos);
}

TEST(Supervise, KeepsTheLogWithinItsBounds) {
    const Scene scene;
    // Some 2.7 MB of numbered lines.
    constexpr int kLines = 400000;
    const std::string script = Script(scene.dir, "chatty", "seq 1 " + std::to_string(kLines));
    Supervised supervised(scene.launch(script));
    supervised.servicePid();
    const std::string older = RotatedLogPath(scene.log);
    std::uint64_t largest = 0;
    std::uint64_t largestTotal = 0;
    ASSERT_TRUE(WaitUntil([&] {
        struct stat a {};
        struct stat b {};
        const bool hasNewer = ::stat(scene.log.c_str(), &a) == 0;
        const bool hasOlder = ::stat(older.c_str(), &b) == 0;
        const auto newer = static_cast<std::uint64_t>(hasNewer ? a.st_size : 0);
        const auto old = static_cast<std::uint64_t>(hasOlder ? b.st_size : 0);
        largest = std::max({largest, newer, old});
        largestTotal = std::max(largestTotal, newer + old);
        return PathExists(scene.end);
    }));
    EXPECT_EQ(supervised.wait(), 0);

    EXPECT_LE(largest, kLogLimit);
    EXPECT_LE(largestTotal, 2 * kLogLimit);
    EXPECT_LE(ReadFile(scene.log).size(), kLogLimit);
    EXPECT_LE(ReadFile(older).size(), kLogLimit);
    // What is kept is the end of the output, in order.
    std::string all;
    for (int i = 1; i <= kLines; ++i) all += std::to_string(i) + "\n";
    const std::string kept = ReadFile(older) + ReadFile(scene.log);
    EXPECT_GT(kept.size(), kLogLimit);
    EXPECT_TRUE(all.size() >= kept.size() &&
                all.compare(all.size() - kept.size(), kept.size(), kept) == 0);
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->lastLine, std::to_string(kLines));
    EXPECT_EQ(end->exitStatus, 0);
}

TEST(Supervise, WithoutALogWritesNothingButTheEnd) {
    const Scene scene;
    const std::string script =
        Script(scene.dir, "quiet", "echo out; echo err >&2; exec sleep 1000");
    Supervised supervised(scene.launch(script, false));
    const pid_t service = supervised.servicePid();
    const std::string fd = "/proc/" + std::to_string(service) + "/fd/";
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(service) == "sleep"; }));
    EXPECT_EQ(LinkText(fd + "1"), "/dev/null");
    EXPECT_EQ(LinkText(fd + "2"), "/dev/null");
    ASSERT_EQ(::kill(service, SIGTERM), 0);
    EXPECT_EQ(supervised.wait(), 0);

    EXPECT_FALSE(PathExists(scene.dir / "state"));
    EXPECT_EQ(ListDir(scene.dir / "run/ends"), std::vector<std::string>{"Ticker"});
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, SIGTERM);
    EXPECT_EQ(end->lastLine, "");
}

TEST(Supervise, AFailedExecIsReportedAndLeavesNothing) {
    const Scene scene;
    WriteFile(scene.dir / "not-executable", "#!/bin/sh\necho hi\n", 0644);
    WriteFile(scene.dir / "no-interpreter", "echo hi\n", 0755);
    const struct {
        std::string program;
        int error;
    } cases[] = {
        {scene.dir / "missing", ENOENT},
        {scene.dir / "not-executable", EACCES},
        {scene.dir / "no-interpreter", ENOEXEC},
    };
    for (const auto& c : cases) {
        Supervised supervised(scene.launch(c.program));
        const auto reports = supervised.reports();
        ASSERT_EQ(reports.size(), 2u) << c.program;
        EXPECT_EQ(reports[0].kind, kServiceStarted);
        EXPECT_GT(reports[0].value, 0);
        EXPECT_EQ(reports[1].kind, kLaunchFailed);
        EXPECT_EQ(reports[1].value, c.error)
            << c.program << ": " << std::strerror(reports[1].value);
        EXPECT_EQ(supervised.wait(), 127);
        EXPECT_FALSE(PathExists(scene.end)) << c.program;
        EXPECT_FALSE(PathExists(scene.log)) << c.program;
    }
}

TEST(Supervise, AWrongCommandLineIsReported) {
    const Scene scene;
    Launch launch = scene.launch(Script(scene.dir, "fine", "exit 0"));
    launch.argv.clear();  // no argv[0] after the program
    Supervised supervised(launch);
    const auto reports = supervised.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, kLaunchFailed);
    EXPECT_EQ(reports[0].value, EINVAL);
    EXPECT_EQ(supervised.wait(), 2);
    EXPECT_FALSE(PathExists(scene.end));
}

TEST(Supervise, TheServiceGetsTheMarkAndTheSupervisorsSetting) {
    const Scene scene;
    const std::string work = scene.dir / "work";
    std::filesystem::create_directory(work);
    // The program itself, not a script: a shell would pass on the environment in an
    // order of its own.
    Launch launch = scene.launch("/bin/sleep");
    launch.argv = {"sleep", "1000"};
    launch.cwd = work;
    launch.descriptorLimit = 200;
    Supervised supervised(launch);
    const pid_t service = supervised.servicePid();
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(service) == "sleep"; }));
    EXPECT_EQ(StartTimeOf(service), supervised.serviceStartTime());

    // The mark comes first, and once; the supervisor has none, and its argv[0] is its
    // own path.
    const auto environment = EnvironmentOf(service);
    ASSERT_FALSE(environment.empty());
    EXPECT_EQ(environment.front(), "TENDREL_TASK=" + scene.mark);
    EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                            [](const std::string& e) { return e.rfind("TENDREL_TASK=", 0) == 0; }),
              1);
    for (const std::string& e : EnvironmentOf(supervised.pid())) {
        EXPECT_NE(e.rfind("TENDREL_TASK=", 0), 0u) << e;
    }
    EXPECT_EQ(ArgvZeroOf(supervised.pid()), Supervisor());

    // The supervisor's directory, limits, session and group.
    const std::string proc = "/proc/" + std::to_string(service);
    EXPECT_EQ(LinkText(proc + "/cwd"), work);
    rlimit limit{};
    ASSERT_EQ(::prlimit(service, RLIMIT_NOFILE, nullptr, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, 200u);
    const auto stat = fileio::ReadStat(fileio::kProcByName, service);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->session, supervised.pid());
    EXPECT_EQ(stat->processGroup, supervised.pid());
    EXPECT_EQ(StatusField(service, "PPid"), std::to_string(supervised.pid()));

    // stdin on /dev/null, stdout and stderr one pipe, nothing else of the supervisor's.
    // (The loader of the dynamically linked sleep holds a library open for a moment.)
    const std::vector<std::string> standard{"0", "1", "2"};
    EXPECT_TRUE(WaitUntil([&] { return ListDir(proc + "/fd") == standard; }))
        << ::testing::PrintToString(ListDir(proc + "/fd"));
    EXPECT_EQ(LinkText(proc + "/fd/0"), "/dev/null");
    EXPECT_EQ(LinkText(proc + "/fd/1").rfind("pipe:", 0), 0u);
    EXPECT_EQ(LinkText(proc + "/fd/1"), LinkText(proc + "/fd/2"));
    // Signals as the launcher leaves them: none blocked, none ignored.
    EXPECT_EQ(StatusField(service, "SigBlk"), "0000000000000000");
    EXPECT_EQ(StatusField(service, "SigIgn"), "0000000000000000");

    StopGroup(supervised.pid());
    EXPECT_EQ(supervised.wait(), 0);
}

TEST(Supervise, ReapsTheServiceAndReadsWhatItLeftBehind) {
    const Scene scene;
    const std::string cue = scene.dir / "cue";
    ASSERT_EQ(::mkfifo(cue.c_str(), 0600), 0);
    // The service leaves a process behind that holds the output pipe and writes once cued.
    const std::string script =
        Script(scene.dir, "leaves",
               "(read x <'" + cue + "'; echo late; exec sleep 1000) & echo bye; exit 0");
    Supervised supervised(scene.launch(script));
    const pid_t service = supervised.servicePid();
    const std::uint64_t started = supervised.serviceStartTime();

    // The end is recorded at once, and the service is reaped, not left a zombie, while
    // the supervisor goes on.
    ASSERT_TRUE(WaitUntil([&] { return PathExists(scene.end); }));
    EXPECT_TRUE(WaitUntil([&] { return !Exists(service, started); }));
    EXPECT_TRUE(IsAlive(supervised.pid()));
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exitStatus, 0);
    EXPECT_EQ(end->lastLine, "bye");

    WriteFile(cue, "go\n");
    ASSERT_TRUE(WaitUntil([&] { return ReadFileOrEmpty(scene.log) == "bye\nlate\n"; }));
    EXPECT_TRUE(IsAlive(supervised.pid()));
    // A Stop now ends what was left; the record of the service's own end stays.
    StopGroup(supervised.pid());
    EXPECT_EQ(supervised.wait(), 0);
    EXPECT_EQ(ReadServiceEndAt(scene.end), end);
}

TEST(Supervise, TwoSupervisorsShareOneLog) {
    const Scene scene;
    constexpr int kLines = 1000;
    // Each service waits for its cue, so that both write at the same time.
    const auto script = [&](const std::string& tag) {
        const std::string cue = scene.dir / ("cue-" + tag);
        if (::mkfifo(cue.c_str(), 0600) != 0) Fail("mkfifo " + cue);
        return Script(scene.dir, tag,
                      "read x <'" + cue + "'; i=0; while [ $i -lt " + std::to_string(kLines) +
                          " ]; do i=$((i + 1)); echo " + tag + " $i; done");
    };
    Launch first = scene.launch(script("A"));
    Launch second = scene.launch(script("B"));
    second.endPath = scene.dir / "run/ends/Ticker-2";
    Supervised a(first);
    Supervised b(second);
    a.servicePid();
    b.servicePid();
    // Opening a FIFO for writing waits until its reader is there.
    WriteFile(scene.dir / "cue-A", "go\n");
    WriteFile(scene.dir / "cue-B", "go\n");
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);

    std::vector<int> seen[2];
    const std::string log = ReadFile(scene.log);
    std::size_t lines = 0;
    for (std::size_t at = 0; at < log.size(); ++lines) {
        const std::size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = log.substr(at, end - at);
        ASSERT_TRUE(line.size() > 2 && (line[0] == 'A' || line[0] == 'B') && line[1] == ' ')
            << line;
        seen[line[0] - 'A'].push_back(std::stoi(line.substr(2)));
        at = end + 1;
    }
    EXPECT_EQ(lines, 2u * kLines);
    for (const auto& numbers : seen) {
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kLines));
        for (std::size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
    }
}

// A notifier that writes its arguments (and who it is) into a file of the test's.
// A notifier that appends its words to `record`: "--service NAME SUMMARY [BODY]" as
// "NAME|SUMMARY|BODY".
std::string RecordingNotifier(const std::string& record) {
    return "#!/bin/sh\n[ \"$1\" = --service ] || exit 2\nprintf '%s|%s|%s\\n' \"$2\" \"$3\" \"$4\" "
           ">>'" +
           record + "'\n";
}

TEST(Supervise, TellsTheDesktopOnlyOfAnEndWithoutStop) {
    const Scene scene;
    const std::string record = scene.dir / "notified";
    const SupervisorCopy withNotifier(RecordingNotifier(record));

    Launch ends = scene.launch(Script(scene.dir, "fails", "echo 'fatal: config missing'; exit 3"));
    ends.supervisor = withNotifier.path();
    Supervised first(ends);
    first.servicePid();
    EXPECT_EQ(first.wait(), 0);
    // The supervisor waited for the notifier, so its record is complete.
    EXPECT_EQ(ReadFileOrEmpty(record),
              "Ticker|Ticker ended: exit status 3|fatal: config missing\n");

    Launch stopped = scene.launch(Script(scene.dir, "waits", "echo ready; exec sleep 1000"));
    stopped.supervisor = withNotifier.path();
    ::unlink(record.c_str());
    Supervised second(stopped);
    second.servicePid();
    ASSERT_TRUE(
        WaitUntil([&] { return ReadFileOrEmpty(scene.log).find("ready") != std::string::npos; }));
    StopGroup(second.pid());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_FALSE(PathExists(record));
}

TEST(Supervise, ANotifierThatHangsIsKilled) {
    const Scene scene;
    const std::string record = scene.dir / "notifier";
    // It tells who it is (pid and start time) and then never ends by itself.
    const SupervisorCopy withNotifier("#!/bin/sh\necho $$ $(cut -d' ' -f22 /proc/$$/stat) >'" +
                                      record + ".tmp'\nmv '" + record + ".tmp' '" + record +
                                      "'\nexec sleep 1000\n");
    Launch launch = scene.launch(Script(scene.dir, "ends", "exit 1"));
    launch.supervisor = withNotifier.path();
    Supervised supervised(launch);
    supervised.servicePid();
    ASSERT_TRUE(WaitUntil([&] { return PathExists(record); }));
    // Within its deadline of a few seconds the supervisor gives up on it and ends.
    EXPECT_EQ(supervised.wait(), 0);
    const std::string who = ReadFile(record);
    const pid_t notifier = std::stoi(who);
    const std::uint64_t started = std::stoull(who.substr(who.find(' ') + 1));
    EXPECT_FALSE(Exists(notifier, started));
}

// ---- A service that stays up

// The end record once `done` holds for it; none when it never does.
std::optional<ServiceEnd> RecordWhen(
    const Scene& scene, const std::function<bool(const ServiceEnd&)>& done,
    std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::optional<ServiceEnd> end;
    WaitUntil(
        [&] {
            end = ReadServiceEndAt(scene.end);
            return end && done(*end);
        },
        deadline);
    if (end && !done(*end)) end.reset();
    return end;
}

// A service that counts its runs in "runs" and leaves each run's pid in "pid.N"; the
// runs listed in `failing` fail with "fatal: crash N" and exit 3, the others keep running.
std::string CountingService(const Scene& scene, const std::string& failing) {
    const std::string dir = scene.dir.path();
    return Script(scene.dir, "counting",
                  "n=$(cat '" + dir + "/runs' 2>/dev/null || echo 0); n=$((n+1)); echo $n >'" +
                      dir + "/runs'\necho $$ >'" + dir + "/pid.'$n\necho \"run $n\"\ncase $n in " +
                      failing + ") echo \"fatal: crash $n\" >&2; exit 3;; esac\nexec sleep 1000");
}

TEST(Supervise, StartsACrashedServiceAgainAfterTheDelay) {
    const Scene scene;
    Launch launch = scene.launch(CountingService(scene, "1"));
    launch.settings = {"--restart", "on-failure"};
    Supervised supervised(launch);
    const pid_t first = supervised.servicePid();

    // The crash is recorded with the restart to come, one second after it.
    const auto crash = RecordWhen(scene, [](const ServiceEnd& e) { return e.restartAt > 0; });
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->pid, first);
    EXPECT_EQ(crash->exitStatus, 3);
    EXPECT_EQ(crash->lastLine, "fatal: crash 1");
    EXPECT_EQ(crash->restarts, 1u);
    EXPECT_EQ(crash->restartAt - crash->endedAt, 1000000000);
    EXPECT_EQ(crash->supervisorPid, supervised.pid());

    // The second run is the supervisor's child again, marked as the first was, and writes
    // to the same log.
    ASSERT_TRUE(WaitUntil([&] { return PathExists(scene.dir / "pid.2"); }));
    const pid_t second = std::stoi(ReadFile(scene.dir / "pid.2"));
    EXPECT_NE(second, first);
    const auto environment = EnvironmentOf(second);
    EXPECT_NE(std::find(environment.begin(), environment.end(), "TENDREL_TASK=" + scene.mark),
              environment.end());
    EXPECT_EQ(StatusField(second, "PPid"), std::to_string(supervised.pid()));
    ASSERT_TRUE(
        WaitUntil([&] { return ReadFileOrEmpty(scene.log) == "run 1\nfatal: crash 1\nrun 2\n"; }));

    StopGroup(supervised.pid());
    EXPECT_EQ(supervised.wait(), 0);
    const auto stopped = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->pid, second);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(stopped->restarts, 1u);
    EXPECT_EQ(stopped->restartAt, 0);
}

TEST(Supervise, RestartsWhatItsSettingAsksFor) {
    const struct {
        const char* restart;
        const char* body;  // how the service ends
        bool restarted;
    } cases[] = {
        {"no", "exit 3", false},        {"on-failure", "exit 0", false},
        {"on-failure", "exit 3", true}, {"on-failure", "kill -KILL $$", true},
        {"always", "exit 0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.restart) + ": " + c.body);
        const Scene scene;
        Launch launch = scene.launch(Script(scene.dir, "ends", c.body));
        launch.settings = {"--restart", c.restart};
        Supervised supervised(launch);
        supervised.servicePid();
        if (!c.restarted) {
            // It ends with its service, and the record announces nothing.
            EXPECT_EQ(supervised.wait(), 0);
            const auto end = ReadServiceEndAt(scene.end);
            ASSERT_TRUE(end);
            EXPECT_EQ(end->restartAt, 0);
            EXPECT_EQ(end->restarts, 0u);
            EXPECT_FALSE(end->gaveUp);
            continue;
        }
        ASSERT_TRUE(RecordWhen(scene, [](const ServiceEnd& e) { return e.restartAt > 0; }));
        StopGroup(supervised.pid());
        EXPECT_EQ(supervised.wait(), 0);
    }
}

TEST(Supervise, AStopWhileWaitingCancelsTheRestart) {
    const Scene scene;
    // Three quick crashes: the third restart waits 4 s, time enough to stop it.
    Launch launch = scene.launch(CountingService(scene, "1|2|3|4|5|6"));
    launch.settings = {"--restart", "on-failure"};
    Supervised supervised(launch);
    supervised.servicePid();
    const auto waiting =
        RecordWhen(scene, [](const ServiceEnd& e) { return e.restarts == 3 && e.restartAt > 0; });
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->restartAt - waiting->endedAt, 4000000000);

    StopGroup(supervised.pid());
    EXPECT_EQ(supervised.wait(), 0);
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->restartCancelled);
    EXPECT_EQ(end->restartAt, waiting->restartAt);
    EXPECT_FALSE(end->stopped);
    EXPECT_EQ(end->exitStatus, 3);
    EXPECT_EQ(ReadFile(scene.dir / "runs"), "3\n");
}

TEST(Supervise, GivesUpAfterFiveQuickRestartsAndSaysSo) {
    const Scene scene;
    const std::string record = scene.dir / "notified";
    const SupervisorCopy withNotifier(RecordingNotifier(record));
    Launch launch = scene.launch(Script(scene.dir, "crasher", "echo boom >&2; exit 3"));
    launch.supervisor = withNotifier.path();
    launch.settings = {"--restart", "on-failure"};
    Supervised supervised(launch);
    supervised.servicePid();
    // 1 + 2 + 4 + 8 + 16 s of delays, then the supervisor gives up and ends.
    EXPECT_EQ(supervised.wait(std::chrono::seconds(90)), 0);
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->gaveUp);
    EXPECT_EQ(end->restarts, 5u);
    EXPECT_EQ(end->restartAt, 0);
    EXPECT_EQ(end->exitStatus, 3);
    // Only the give-up was told: a crash that a restart follows is not a failure yet.
    EXPECT_EQ(ReadFileOrEmpty(record),
              "Ticker|Ticker failed: gave up after 5 restarts (exit status 3)|boom\n");
}

TEST(Supervise, KillsWhatOutlivesTheStopTimeout) {
    const Scene scene;
    const std::string dir = scene.dir.path();
    // The service and a helper it left in a session of its own ignore the break signals.
    const std::string stubborn = Script(
        scene.dir, "stubborn",
        "trap '' INT TERM\nsetsid sh -c 'trap \"\" INT TERM; echo $$ >\"" + dir +
            "/helper\"; while :; do sleep 1; done' </dev/null >/dev/null 2>&1 &\necho ready\n"
            "while :; do sleep 1; done");
    Launch launch = scene.launch(stubborn);
    launch.settings = {"--stop-timeout", "1"};
    Supervised supervised(launch);
    const pid_t service = supervised.servicePid();
    ASSERT_TRUE(WaitUntil([&] {
        return ReadFileOrEmpty(scene.log) == "ready\n" && PathExists(scene.dir / "helper");
    }));
    const pid_t helper = std::stoi(ReadFile(scene.dir / "helper"));
    const auto helperStat = fileio::ReadStat(fileio::kProcByName, helper);
    ASSERT_TRUE(helperStat);

    StopGroup(supervised.pid());
    EXPECT_EQ(supervised.wait(), 0);
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->pid, service);
    EXPECT_TRUE(end->stopped);
    EXPECT_EQ(end->signal, SIGKILL);
    EXPECT_EQ(end->killedAfter, 1u);
    EXPECT_TRUE(WaitUntil([&] { return !Exists(helper, helperStat->startTime); }));
}

TEST(Supervise, AStopTimeoutOfZeroKillsNothing) {
    const Scene scene;
    Launch launch = scene.launch(
        Script(scene.dir, "stubborn", "trap '' INT TERM\necho ready\nwhile :; do sleep 1; done"));
    launch.settings = {"--stop-timeout", "0"};
    Supervised supervised(launch);
    const pid_t service = supervised.servicePid();
    const std::uint64_t started = supervised.serviceStartTime();
    ASSERT_TRUE(WaitUntil([&] { return ReadFileOrEmpty(scene.log) == "ready\n"; }));
    StopGroup(supervised.pid());
    // Past the 1 s that the test above gave: the break signals were all it got.
    ::sleep(2);
    EXPECT_TRUE(Exists(service, started));
    EXPECT_FALSE(PathExists(scene.end));
    ::kill(service, SIGKILL);
    EXPECT_EQ(supervised.wait(), 0);
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->killedAfter, 0u);
}

// A Stop counts for the end it causes: one that kills nothing and that the service ignored
// longer than a stop waits (10 s; a tenth of that here, its seconds shortened) caused none,
// and the crash that comes later is the service's own, told as such.
TEST(Supervise, AStopIgnoredLongerThanItCountsIsNoStop) {
    const Scene scene;
    const std::string record = scene.dir / "notified";
    const SupervisorCopy withNotifier(RecordingNotifier(record));
    Launch launch = scene.launch(
        Script(scene.dir, "stubborn", "trap '' INT TERM\necho ready\nwhile :; do sleep 1; done"));
    launch.supervisor = withNotifier.path();
    launch.settings = {"--stop-timeout", "0", "--time-unit-us", "100000"};
    Supervised supervised(launch);
    const pid_t service = supervised.servicePid();
    ASSERT_TRUE(WaitUntil([&] { return ReadFileOrEmpty(scene.log) == "ready\n"; }));
    StopGroup(supervised.pid());
    ::sleep(2);
    ::kill(service, SIGSEGV);
    EXPECT_EQ(supervised.wait(), 0);
    const auto end = ReadServiceEndAt(scene.end);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->stopped);
    EXPECT_EQ(end->signal, SIGSEGV);
    EXPECT_EQ(ReadFileOrEmpty(record), "Ticker|Ticker ended: killed by signal 11|ready\n");
}

// An end that cannot be recorded (the place is full, or no directory can be made there)
// is not lost without a word: the log, where people look next, says so.
TEST(Supervise, SaysInTheLogWhenItCannotRecordAnEnd) {
    const Scene scene;
    Launch launch = scene.launch(Script(scene.dir, "ends", "echo bye; exit 3"));
    launch.endPath = "/proc/version/ends/Ticker";
    Supervised supervised(launch);
    supervised.servicePid();
    EXPECT_EQ(supervised.wait(), 0);
    const std::string log = ReadFile(scene.log);
    EXPECT_EQ(log.rfind("bye\ntendrel-supervise: cannot record how this run ended in "
                        "/proc/version/ends/Ticker: ",
                        0),
              0u)
        << log;
}

TEST(Supervise, GivesTheServiceItsOwnEnvironmentAndDirectory) {
    const Scene scene;
    const std::string home = scene.dir / "home";
    std::filesystem::create_directories(home);
    WriteFile(scene.dir / "env",
              "# settings\n\nexport BAR=\"two  words\"\nBAZ='from file'\nTENDREL_TASK=forged\n");
    Launch launch = scene.launch(Script(
        scene.dir, "show", "echo \"FOO=$FOO BAR=$BAR BAZ=$BAZ TASK=$TENDREL_TASK PWD=$(pwd)\""));
    launch.settings = {"--env",      "FOO=one",         "--env",     "BAZ=own",
                       "--env-file", scene.dir / "env", "--workdir", home};
    Supervised supervised(launch);
    supervised.servicePid();
    EXPECT_EQ(supervised.wait(), 0);
    EXPECT_EQ(ReadFile(scene.log),
              "FOO=one BAR=two  words BAZ=from file TASK=" + scene.mark + " PWD=" + home + "\n");
}

TEST(Supervise, AMissingEnvironmentFileOrDirectoryIsAFailedStart) {
    const Scene scene;
    const std::string script = Script(scene.dir, "never", "echo ran");
    const struct {
        std::vector<std::string> settings;
        std::uint32_t kind;
    } cases[] = {
        {{"--env-file", scene.dir / "missing.env"}, kEnvFileFailed},
        {{"--workdir", scene.dir / "missing-dir"}, kWorkDirFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.front());
        Launch launch = scene.launch(script);
        launch.settings = c.settings;
        Supervised supervised(launch);
        const auto reports = supervised.reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().kind, c.kind);
        EXPECT_EQ(reports.back().value, ENOENT);
        EXPECT_EQ(supervised.wait(), 127);
        EXPECT_FALSE(PathExists(scene.end));
        EXPECT_EQ(ReadFileOrEmpty(scene.log), "");
    }
}

TEST(Supervise, ARestartThatCannotStartIsAFailedRunWithTheReason) {
    const Scene scene;
    const std::string env = scene.dir / "service.env";
    WriteFile(env, "A=1\n");
    // The first run takes its file of variables away and crashes.
    Launch launch = scene.launch(Script(scene.dir, "takes", "rm '" + env + "'\nexit 3"));
    launch.settings = {"--restart", "on-failure", "--env-file", env};
    Supervised supervised(launch);
    supervised.servicePid();
    const auto failed = RecordWhen(scene, [](const ServiceEnd& e) { return e.restarts == 2; });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exitStatus, 127);
    EXPECT_EQ(failed->lastLine,
              "cannot read the environment file " + env + ": No such file or directory");
    EXPECT_GT(failed->restartAt, 0);
    StopGroup(supervised.pid());
    EXPECT_EQ(supervised.wait(), 0);
}

TEST(Supervise, TellsTheDesktopWhatItsNotifySettingAsksFor) {
    const struct {
        const char* notify;  // empty: the default
        const char* body;
        const char* told;
    } cases[] = {
        {"", "exit 0", ""},
        {"", "echo bad >&2; exit 3", "Ticker|Ticker ended: exit status 3|bad\n"},
        {"always", "echo done; exit 0", "Ticker|Ticker ended: exit status 0|done\n"},
        {"never", "exit 3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.notify) + ": " + c.body);
        const Scene scene;
        const std::string record = scene.dir / "notified";
        const SupervisorCopy withNotifier(RecordingNotifier(record));
        Launch launch = scene.launch(Script(scene.dir, "ends", c.body));
        launch.supervisor = withNotifier.path();
        if (*c.notify != '\0') launch.settings = {"--notify", c.notify};
        Supervised supervised(launch);
        supervised.servicePid();
        EXPECT_EQ(supervised.wait(), 0);
        EXPECT_EQ(ReadFileOrEmpty(record), c.told);
    }
}

}  // namespace
