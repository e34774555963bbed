// tendrel-supervise: runs one service as its child, keeps the service's output in the
// service's log, records how the service ended, starts it again when its Restart setting
// asks for it, kills what of it outlives a Stop's timeout, and tells the desktop of the
// ends its Notify setting asks for.
//
//   tendrel-supervise --section NAME --mark TASKNAME [--end FILE] [--log FILE]
//                     [--restart no|on-failure|always] [--stop-timeout SECONDS]
//                     [--notify failure|always|never] [--env NAME=VALUE]...
//                     [--env-file FILE] [--workdir DIR] [--time-unit-us N]
//                     --report-fd N -- PROGRAM ARG0 [ARG...]
//
// Without --log the service's output goes to /dev/null; without --end its end is recorded
// nowhere. The settings default as a record without them does (servicetable/
// ServiceDetails.h). The environment file is read again before every start.
// --time-unit-us makes the supervisor's seconds (the restarts' delays, what counts as a
// quick failure and as a settled run, how long an ignored Stop counts) that many
// microseconds long, for tests and benchmarks that cannot wait for real seconds; the
// launcher never gives it.
//
// The launcher starts it in a new session with fds 0-2 on /dev/null and no other
// descriptor but the report pipe N, and reads LaunchReport messages from that pipe until
// its end. Exit status: 0 once the service ended for good and its output was read to the
// end, 127 when the service could not be started, 2 for a wrong command line.
//
// What it does when is the table of states, events and actions of supervise/Supervisor.h;
// this file waits for the events and carries out the actions.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Bytes.h"
#include "fileio/ProcFile.h"
#include "fileio/ReadFile.h"
#include "fileio/System.h"
#include "fileio/UniqueFd.h"
#include "servicetable/ServiceDetails.h"
#include "supervise/Environment.h"
#include "supervise/LaunchReport.h"
#include "supervise/Leftovers.h"
#include "supervise/ServiceLife.h"
#include "supervise/Supervisor.h"
#include "support/Programs.h"
#include "tasklist/ProcText.h"

extern char** environ;

namespace {

using fileio::UniqueFd;
using supervision::LaunchReport;

constexpr int kExitUsage = 2;
constexpr int kExitNotStarted = 127;

// The output is read in pieces of up to this size: every piece costs a lock, two stats and
// a write of the log, so a fast writer is best served by large ones, while a quiet
// service only ever touches the buffer's first page (its pages count as resident memory
// only once used). The pipe is enlarged so that a service that writes in bursts rarely
// waits for the supervisor; the kernel gives the pages only as they fill.
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr int kPipeSize = 1024 * 1024;
// The last bytes of each piece moved into the log that are read back for the service's
// last line: enough for a line cut to LastLine's bound that starts after some blanks.
constexpr std::size_t kTailBytes = 8 * 1024;
// After the service ended, at most this many pieces that are already waiting are read
// before the end is recorded, so that its last line is in the record; a process the
// service left behind cannot hold the record back by writing on.
constexpr int kChunksBeforeRecord = 16;
// How long, in the supervisor's seconds, a Stop that kills nothing (StopTimeout=0) counts:
// the end that comes after is the service's own. As long as a stop that waits waits.
constexpr std::int64_t kStopLapse = 10;
// How long the desktop notifier may take before it is killed.
constexpr std::int64_t kNotifyDeadlineMs = 5000;

char g_buffer[kReadChunk];

struct Options {
    std::optional<std::string> section;
    std::optional<std::string> mark;
    std::optional<std::string> endPath;
    std::optional<std::string> logPath;
    std::optional<std::string> restart;
    std::optional<std::string> stopTimeout;
    std::optional<std::string> notify;
    std::optional<std::string> envFile;
    std::optional<std::string> workDir;
    std::optional<std::string> timeUnit;
    std::vector<std::string> env;
    servicetable::KeptAs kept;
    // How long a second of the restarts' delays and run times is.
    std::int64_t secondUs = supervision::RestartPlan::kSecondUs;
    int reportFd = -1;
    std::string program;
    std::vector<std::string> argv;
};

// Writes a message to stderr, which is /dev/null under the launcher but shows when the
// supervisor is run by hand.
void Complain(std::string_view text) {
    const std::string line = "tendrel-supervise: " + std::string(text) + "\n";
    [[maybe_unused]] const auto written = common::WriteAll(2, line);
}

// One whole message into the report pipe. The launcher tells a short report from a whole
// one, so a failure here needs no handling. Allocates nothing: the forked child uses it.
void Report(int fd, std::uint32_t kind, std::int32_t value, std::uint64_t startTime) {
    if (fd < 0) return;
    const LaunchReport report{kind, value, startTime};
    [[maybe_unused]] const auto written = common::WriteAll(
        fd, std::string_view(reinterpret_cast<const char*>(&report), sizeof report));
}

// Reads the command line; none (after a complaint) when it is wrong. The report
// descriptor is taken as soon as it is known, so that even a wrong command line is
// reported through it.
std::optional<Options> ParseOptions(int argc, char** argv, int& reportFd) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // The options that take one value, each at most once.
        static constexpr std::pair<std::string_view, std::optional<std::string> Options::*>
            kValued[] = {
                {"--section", &Options::section}, {"--mark", &Options::mark},
                {"--end", &Options::endPath},     {"--log", &Options::logPath},
                {"--restart", &Options::restart}, {"--stop-timeout", &Options::stopTimeout},
                {"--notify", &Options::notify},   {"--env-file", &Options::envFile},
                {"--workdir", &Options::workDir}, {"--time-unit-us", &Options::timeUnit},
            };
        std::optional<std::string>* target = nullptr;
        for (const auto& [name, member] : kValued) {
            if (arg == name) target = &(options.*member);
        }
        if (target == nullptr && arg == "--env") {
            if (i + 1 == argc || !supervision::IsEnvironmentEntry(argv[i + 1])) {
                Complain("--env needs NAME=VALUE");
                return std::nullopt;
            }
            options.env.emplace_back(argv[++i]);
            continue;
        }
        if (target == nullptr && arg != "--report-fd") {
            Complain("unknown option " + std::string(arg));
            return std::nullopt;
        }
        if (i + 1 == argc) {
            Complain("option " + std::string(arg) + " needs a value");
            return std::nullopt;
        }
        const std::string_view value = argv[++i];
        if (target == nullptr) {
            const auto fd = common::ParseNumber<int>(value);
            // Descriptors 0-2 are the service's; the report pipe is another one.
            if (!fd || *fd < 3 || ::fcntl(*fd, F_GETFD) < 0 || options.reportFd >= 0) {
                Complain("--report-fd needs one open descriptor above 2");
                return std::nullopt;
            }
            options.reportFd = reportFd = *fd;
        } else if (*target) {
            Complain("option " + std::string(arg) + " given twice");
            return std::nullopt;
        } else {
            *target = std::string(value);
        }
    }
    if (!options.section || !options.mark || options.reportFd < 0) {
        Complain("--section, --mark and --report-fd are needed");
        return std::nullopt;
    }
    const auto restart = servicetable::ParseRestart(options.restart.value_or(""));
    const auto timeout = servicetable::ParseStopTimeout(options.stopTimeout.value_or(""));
    const auto notify = servicetable::ParseNotify(options.notify.value_or(""));
    if (!restart || !timeout || !notify) {
        Complain("--restart, --stop-timeout or --notify has a value that means nothing");
        return std::nullopt;
    }
    options.kept.restart = *restart;
    options.kept.stopTimeout = *timeout;
    options.kept.notify = *notify;
    if (options.timeUnit) {
        const auto unit = common::ParseNumber<std::int64_t>(*options.timeUnit);
        if (!unit || *unit <= 0) {
            Complain("--time-unit-us needs a positive number of microseconds");
            return std::nullopt;
        }
        options.secondUs = *unit;
    }
    options.kept.envFile = options.envFile.value_or("");
    options.kept.workDir = options.workDir.value_or("");
    if (argc - i < 2) {
        Complain("the program and its argv[0] are needed after --");
        return std::nullopt;
    }
    options.program = argv[i];
    for (++i; i < argc; ++i) options.argv.emplace_back(argv[i]);
    return options;
}

std::int64_t MonotonicUs() {
    return fileio::ClockNanoseconds(CLOCK_MONOTONIC) / 1000;
}

std::int64_t MonotonicMs() {
    return MonotonicUs() / 1000;
}

// In a forked child before its exec: the signals the supervisor ignores or blocks get
// their defaults back, as the launcher's preconditions gave them to the supervisor.
void RestoreSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGHUP, &dfl, nullptr);
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Reaps a child: its wait status.
int Reap(pid_t pid) {
    const auto status = fileio::WaitForChild(pid);
    return status ? *status : 0;
}

// Reports a start that failed, and gives the exit status for it.
int NotStarted(int reportFd, std::uint32_t kind, int error) {
    Report(reportFd, kind, error, 0);
    Complain(std::string("cannot start the service: ") + std::strerror(error));
    return kExitNotStarted;
}

int NotStarted(const Options& options, int error) {
    return NotStarted(options.reportFd, supervision::kLaunchFailed, error);
}

// Everything the service's exec needs, built before each fork: the child may not allocate.
struct ServiceExec {
    std::vector<char*> argv;
    std::vector<std::string> environment;
    std::vector<char*> envp;
};

// The argv as given, and the service's environment (supervision::ServiceEnvironment): its
// mark TENDREL_TASK=<mark> first, then the supervisor's own without any other mark, its
// Env and the entries of its EnvFile.
void PrepareExec(const Options& options, const std::vector<std::string>& fromFile,
                 ServiceExec& exec) {
    exec.argv.reserve(options.argv.size() + 1);
    for (const std::string& arg : options.argv) exec.argv.push_back(const_cast<char*>(arg.c_str()));
    exec.argv.push_back(nullptr);
    std::vector<std::string_view> inherited;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
    exec.environment = supervision::ServiceEnvironment(
        std::string(tasklist::proc::kTaskMarkVariable) + "=" + *options.mark, inherited,
        options.env, fromFile);
    for (std::string& entry : exec.environment) exec.envp.push_back(entry.data());
    exec.envp.push_back(nullptr);
}

// Why the service's exec did not happen, as the child tells it through its pipe.
struct ExecProblem {
    std::uint32_t kind = supervision::kLaunchFailed;  // or kWorkDirFailed, kEnvFileFailed
    int error = 0;
};

// The forked child that becomes the service, making only async-signal-safe calls. It
// reports who it is (when the launcher still listens), enters the working directory, puts
// stdout and stderr on the output pipe (when there is one) and execs; when that fails, or
// the supervisor `known` already why the start cannot happen, what failed goes to the
// supervisor and to the launcher: every start that fails is a run that ended, with a pid.
[[noreturn]] void BecomeService(const Options& options, const ServiceExec& exec,
                                const std::optional<ExecProblem>& known, int reportFd, int outputFd,
                                int execErrorFd) {
    if (reportFd >= 0) {
        const auto stat = fileio::ReadStat(fileio::kProcByName, ::getpid());
        Report(reportFd, supervision::kServiceStarted, ::getpid(), stat ? stat->startTime : 0);
    }
    ExecProblem problem;
    if (known) {
        problem = *known;
    } else if (!options.kept.workDir.empty() && ::chdir(options.kept.workDir.c_str()) != 0) {
        problem = {supervision::kWorkDirFailed, errno};
    } else if (outputFd >= 0 && (::dup2(outputFd, 1) < 0 || ::dup2(outputFd, 2) < 0)) {
        problem.error = errno;
    } else {
        RestoreSignals();
        ::execve(options.program.c_str(), exec.argv.data(), exec.envp.data());
        problem.error = errno;
    }
    [[maybe_unused]] const auto told = common::WriteAll(
        execErrorFd, std::string_view(reinterpret_cast<const char*>(&problem), sizeof problem));
    Report(reportFd, problem.kind, problem.error, 0);
    ::_exit(kExitNotStarted);
}

// The words for a start that failed, for the end record's last line.
std::string ProblemText(const Options& options, const ExecProblem& problem) {
    if (auto text = supervision::SettingProblemText(problem.kind, problem.error,
                                                    options.kept.workDir, options.kept.envFile)) {
        return std::move(*text);
    }
    return "cannot start " + options.program + ": " + std::strerror(problem.error);
}

// The desktop notifier, while it runs.
struct Notifier {
    pid_t pid = -1;
    UniqueFd pidfd;
    bool running() const { return pid > 0; }
};

// Runs the notifier tendrel-notify beside this program. Nothing runs when
// there is no such program or it cannot be started.
Notifier StartNotifier(const std::string& section, const std::string& summary,
                       const std::string& body) {
    Notifier notifier;
    const auto program = srvsupport::HelperProgram("tendrel-notify");
    if (!program) return notifier;
    // "tendrel-notify --service NAME SUMMARY [BODY]": a service that said nothing gets no
    // body.
    std::vector<char*> argv{const_cast<char*>(program->c_str()), const_cast<char*>("--service"),
                            const_cast<char*>(section.c_str()), const_cast<char*>(summary.c_str())};
    if (!body.empty()) argv.push_back(const_cast<char*>(body.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        RestoreSignals();
        ::execve(program->c_str(), argv.data(), environ);
        ::_exit(kExitNotStarted);
    }
    if (pid < 0) return notifier;
    auto pidfd = fileio::PidfdOpen(pid);
    if (!pidfd) {
        // Without a way to wait for it with a deadline, it is not waited for at all.
        ::kill(pid, SIGKILL);
        Reap(pid);
        return notifier;
    }
    notifier.pidfd = std::move(*pidfd);
    notifier.pid = pid;
    return notifier;
}

// Reads what the signal descriptor holds; true when a SIGINT or SIGTERM was among it,
// which means that Stop is underway.
bool TakeSignals(int fd) {
    bool stop = false;
    signalfd_siginfo info{};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) stop = true;
    }
    return stop;
}

using supervision::Action;
using supervision::Event;
using supervision::State;

// The events that one wait brought, in the order in which the table takes them.
struct Events {
    std::array<Event, 12> list{};
    std::size_t count = 0;
    void push(Event event) { list[count++] = event; }
    const Event* begin() const { return list.data(); }
    const Event* end() const { return list.data() + count; }
};

// A moment on the monotonic clock, in milliseconds, at which an event comes; none while
// negative.
struct Deadline {
    std::int64_t at = -1;
    bool armed() const { return at >= 0; }
    void Arm(std::int64_t inMs) { at = MonotonicMs() + inMs; }
    void Clear() { at = -1; }
};

// One supervision of the service, over all its runs: the system's side of the table of
// supervise/Supervisor.h. It starts the service, waits for the events that the state
// waits for, and carries out the actions of each transition.
class ServiceRun {
public:
    explicit ServiceRun(const Options& options) : options_(options), plan_(options.secondUs) {}

    // Prepares the descriptors and forks the service, which leaves the run in Starting.
    // Returns the exit status when the service could not be forked, after reporting it.
    std::optional<int> Start();
    // Applies the table to the events until the supervisor's work is over; the exit status.
    int Supervise();

private:
    Events Wait(State state);
    State Apply(State state, Event event);
    std::optional<Event> Do(Action action);
    std::optional<ExecProblem> Launch();
    Event Judge();
    bool ReadOutput();
    void RecordEnd();
    void WriteEnd();
    void Tell();
    bool Wanted() const;
    bool Failed() const;

    const Options& options_;
    int reportFd_ = -1;  // the launcher's pipe, until the first exec happened or failed
    UniqueFd signals_;
    UniqueFd output_;      // the output pipe's read end, while it is open
    UniqueFd outputKeep_;  // its write end, held while another run may come
    UniqueFd execResult_;  // the exec's problem, or its end once the exec happened
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    std::int64_t startedAt_ = 0;      // CLOCK_REALTIME nanoseconds, for the record
    std::int64_t startedAtMono_ = 0;  // MonotonicUs, for how long the run lasted
    std::int64_t endedAtMono_ = 0;    // MonotonicUs, when the run was reaped
    int status_ = 0;                  // the service's wait status, once reaped
    std::string startProblem_;        // why the last start failed, for the record
    supervision::ServiceEnd end_;
    bool endRecorded_ = false;
    supervision::RestartPlan plan_;
    Event judged_ = Event::StaysDown;
    bool killed_ = false;
    Notifier notifier_;
    Deadline notifierLate_;
    Deadline restartDue_;
    Deadline stopTimedOut_;
    Deadline stopLapses_;
    std::uint64_t ownStartTime_ = 0;

    std::optional<supervision::LogWriter> log_;
    supervision::LastLine last_;
    // Output moves from the pipe into the log inside the kernel while the log's file system
    // takes it; only the last bytes of each move come here, for the last line.
    bool splicing_ = true;
    std::string tail_;
};

std::optional<int> ServiceRun::Start() {
    reportFd_ = options_.reportFd;
    // SIGINT and SIGTERM come through a descriptor instead of ending the supervisor; the
    // launcher left every signal at its default and none blocked.
    sigset_t stopSignals;
    ::sigemptyset(&stopSignals);
    ::sigaddset(&stopSignals, SIGINT);
    ::sigaddset(&stopSignals, SIGTERM);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0 ||
        ::sigaction(SIGHUP, &ignore, nullptr) != 0 || ::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        return NotStarted(options_, errno);
    }
    signals_.reset(::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals_.valid()) return NotStarted(options_, errno);

    if (options_.logPath) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return NotStarted(options_, errno);
        output_.reset(fds[0]);
        outputKeep_.reset(fds[1]);
        // Where the system's limit or the user's pipe budget refuses it, the pipe keeps its
        // size, which only costs speed.
        [[maybe_unused]] const int sized = ::fcntl(outputKeep_.get(), F_SETPIPE_SZ, kPipeSize);
        if (::fcntl(output_.get(), F_SETFL, O_NONBLOCK) != 0) return NotStarted(options_, errno);
    }
    if (const auto stat = fileio::ReadStat(fileio::kProcByName, ::getpid())) {
        ownStartTime_ = stat->startTime;
    }
    if (const auto problem = Launch()) return NotStarted(reportFd_, problem->kind, problem->error);
    // The launcher sees the pipe's end once the service's exec happened or failed.
    ::close(reportFd_);
    reportFd_ = -1;
    // Without a restart to come, the pipe ends with the service's last writer.
    if (options_.kept.restart == servicetable::RestartPolicy::No) outputKeep_.reset();
    if (options_.logPath) log_.emplace(*options_.logPath);
    return std::nullopt;
}

// Forks the service for one run; what kept it from being forked, when it was not.
std::optional<ExecProblem> ServiceRun::Launch() {
    // The last run was reaped: whatever fails below leaves no process to reap.
    pid_ = -1;
    std::vector<std::string> fromFile;
    std::optional<ExecProblem> known;
    if (!options_.kept.envFile.empty()) {
        // A file of variables is a few lines; the bound keeps a wrong path from costing.
        constexpr std::size_t kMaxEnvFile = 1024 * 1024;
        const auto read =
            fileio::ReadFile(options_.kept.envFile, fileio::FileKind::Ordinary, kMaxEnvFile);
        if (read) {
            fromFile = supervision::ParseEnvironmentFile(read->bytes);
        } else {
            known = ExecProblem{supervision::kEnvFileFailed, read.error().code()};
        }
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return ExecProblem{supervision::kLaunchFailed, errno};
    execResult_.reset(fds[0]);
    UniqueFd execErrorWrite(fds[1]);

    ServiceExec exec;
    PrepareExec(options_, fromFile, exec);
    startedAt_ = supervision::RealtimeNow();
    startedAtMono_ = MonotonicUs();
    pid_ = ::fork();
    if (pid_ == 0) {
        BecomeService(options_, exec, known, reportFd_, outputKeep_.get(), execErrorWrite.get());
    }
    if (pid_ < 0) return ExecProblem{supervision::kLaunchFailed, errno};
    auto pidfd = fileio::PidfdOpen(pid_);
    if (!pidfd) {
        ::kill(pid_, SIGKILL);
        Reap(pid_);
        pid_ = -1;
        return ExecProblem{supervision::kLaunchFailed, pidfd.error().code()};
    }
    pidfd_ = std::move(*pidfd);
    return std::nullopt;
}

int ServiceRun::Supervise() {
    State state = State::Starting;
    const auto pending = [this] {
        return supervision::Pending{output_.valid(), notifier_.running(), stopTimedOut_.armed()};
    };
    while (!supervision::Over(state, pending())) {
        for (const Event event : Wait(state)) state = Apply(state, event);
    }
    return state == State::NotStarted ? kExitNotStarted : 0;
}

// Waits until something that `state` waits for happens; none when the wait was
// interrupted.
Events ServiceRun::Wait(State state) {
    pollfd polled[5];
    nfds_t count = 0;
    const auto watch = [&](Event event, int fd) {
        if (fd < 0 || !supervision::Hears(state, event)) return -1;
        polled[count] = {fd, POLLIN, 0};
        return static_cast<int>(count++);
    };
    const int execAt = watch(Event::Executed, execResult_.get());
    const int signalsAt = watch(Event::Stop, signals_.get());
    const int outputAt = watch(Event::OutputReady, output_.get());
    const int serviceAt = watch(Event::ServiceExit, pidfd_.get());
    const int notifierAt = watch(Event::NotifierExit, notifier_.pidfd.get());
    // The nearest of the deadlines that the state waits for.
    const std::array<std::pair<Event, const Deadline*>, 4> deadlines{{
        {Event::NotifierLate, &notifierLate_},
        {Event::RestartDue, &restartDue_},
        {Event::StopTimedOut, &stopTimedOut_},
        {Event::StopLapsed, &stopLapses_},
    }};
    std::int64_t nearest = -1;
    for (const auto& [event, deadline] : deadlines) {
        if (!deadline->armed() || !supervision::Hears(state, event)) continue;
        if (nearest < 0 || deadline->at < nearest) nearest = deadline->at;
    }
    const int timeout =
        nearest >= 0 ? static_cast<int>(std::max<std::int64_t>(nearest - MonotonicMs(), 0)) : -1;
    Events events;
    // poll fails only when interrupted or short of memory; both pass.
    if (::poll(polled, count, timeout) < 0) return events;
    const auto ready = [&](int at) { return at >= 0 && polled[at].revents != 0; };

    if (ready(execAt)) {
        // The problem of a failed exec, or the pipe's end once the exec closed it.
        ExecProblem problem;
        const bool failed = common::ReadExactly(execResult_.get(), &problem, sizeof problem);
        execResult_.reset();
        if (failed) startProblem_ = ProblemText(options_, problem);
        events.push(failed ? Event::ExecFailed : Event::Executed);
    }
    // Signals first: a Stop queues its signals for the whole group before the service can
    // have died of them, so they are read before the service's end is handled.
    if (signalsAt >= 0 && (ready(signalsAt) || ready(serviceAt)) && TakeSignals(signals_.get())) {
        events.push(Event::Stop);
    }
    if (ready(outputAt)) events.push(Event::OutputReady);
    if (ready(serviceAt)) events.push(Event::ServiceExit);
    if (ready(notifierAt)) events.push(Event::NotifierExit);
    const std::int64_t now = MonotonicMs();
    for (const auto& [event, deadline] : deadlines) {
        if (deadline->armed() && now >= deadline->at && supervision::Hears(state, event)) {
            if (event != Event::NotifierLate || !ready(notifierAt)) events.push(event);
        }
    }
    return events;
}

// Takes one transition of the table, and the one of an event that its actions gave rise to.
State ServiceRun::Apply(State state, Event event) {
    const supervision::Step step = supervision::Transition(state, event);
    std::optional<Event> followUp;
    for (const Action action : step.actions) {
        if (const auto caused = Do(action)) followUp = caused;
    }
    return followUp ? Apply(step.next, *followUp) : step.next;
}

// Carries out one action; returns the event that it gives rise to at once, if any.
std::optional<Event> ServiceRun::Do(Action action) {
    switch (action) {
        case Action::ReadOutput:
            if (output_.valid()) ReadOutput();
            break;
        case Action::DrainOutput:
            for (int i = 0; i < kChunksBeforeRecord && output_.valid() && ReadOutput(); ++i) {
            }
            break;
        case Action::ReapService:
            // A run that could not even be forked ended as a failed exec does.
            status_ = pid_ > 0 ? Reap(pid_) : kExitNotStarted << 8;
            endedAtMono_ = MonotonicUs();
            pidfd_.reset();
            execResult_.reset();
            break;
        case Action::Judge:
            return Judge();
        case Action::RecordEnd:
        case Action::RecordStoppedEnd:
            end_ = supervision::ServiceEnd();
            end_.stopped = action == Action::RecordStoppedEnd;
            RecordEnd();
            break;
        case Action::RecordCancelled:
            // When the restart would have come stays: the record counts it as announced.
            end_.restartCancelled = true;
            WriteEnd();
            break;
        case Action::Tell:
            Tell();
            break;
        case Action::ArmRestart:
            // The delay counts from the end, not from when the end was recorded.
            restartDue_.at = (endedAtMono_ + plan_.RestartDelayUs() + 999) / 1000;
            break;
        case Action::Relaunch:
            restartDue_.Clear();
            last_ = supervision::LastLine();
            startProblem_.clear();
            if (const auto problem = Launch()) {
                startProblem_ = ProblemText(options_, *problem);
                return Event::ExecFailed;
            }
            break;
        case Action::ArmKill:
            if (options_.kept.stopTimeout == 0) {
                // A Stop counts for the end it causes; one ignored this long caused none.
                stopLapses_.Arm((kStopLapse * options_.secondUs + 999) / 1000);
            } else if (!stopTimedOut_.armed()) {
                stopTimedOut_.Arm(static_cast<std::int64_t>(options_.kept.stopTimeout) * 1000);
            }
            break;
        case Action::KillRest:
            stopTimedOut_.Clear();
            if (supervision::KillServiceProcesses(::getpid(), *options_.mark, notifier_.pid) > 0) {
                killed_ = true;
                // An end recorded already says so too.
                if (endRecorded_) {
                    end_.killedAfter = options_.kept.stopTimeout;
                    WriteEnd();
                }
            }
            break;
        case Action::SettleStop:
            if (stopTimedOut_.armed() &&
                !supervision::AnyServiceProcess(::getpid(), *options_.mark, notifier_.pid)) {
                stopTimedOut_.Clear();
            }
            break;
        case Action::ReleaseOutput:
            outputKeep_.reset();
            break;
        case Action::KillNotifier:
            // Not reaped yet, so the pid is still the notifier's.
            if (notifier_.running()) ::kill(notifier_.pid, SIGKILL);
            break;
        case Action::ReapNotifier:
            if (notifier_.running()) Reap(notifier_.pid);
            notifier_ = Notifier();
            notifierLate_.Clear();
            break;
    }
    return std::nullopt;
}

bool ServiceRun::Failed() const {
    return WIFSIGNALED(status_) || WEXITSTATUS(status_) != 0;
}

// Whether the service's Restart setting asks for a restart after the end just reaped.
bool ServiceRun::Wanted() const {
    switch (options_.kept.restart) {
        case servicetable::RestartPolicy::No:
            return false;
        case servicetable::RestartPolicy::OnFailure:
            return Failed();
        case servicetable::RestartPolicy::Always:
            return true;
    }
    return false;
}

Event ServiceRun::Judge() {
    judged_ = plan_.Judge(Wanted(), endedAtMono_ - startedAtMono_);
    return judged_;
}

// One piece of output into the log; false when none was waiting. A log that cannot be
// written loses the piece, and the service goes on all the same.
bool ServiceRun::ReadOutput() {
    int waiting = 0;
    if (splicing_ && ::ioctl(output_.get(), FIONREAD, &waiting) == 0 && waiting > 0) {
        auto moved =
            log_->MoveFromPipe(output_.get(), static_cast<std::size_t>(waiting), tail_, kTailBytes);
        if (moved && *moved > 0) {
            // Bytes that did not come back start the last line afresh at the tail.
            if (*moved > tail_.size()) last_ = supervision::LastLine();
            last_.Feed(tail_);
            return true;
        }
        // Otherwise the piece is read and written as below, which reports any error.
        if (!moved && moved.error().code() == EINVAL) splicing_ = false;
    }
    const ssize_t n = ::read(output_.get(), g_buffer, sizeof g_buffer);
    if (n > 0) {
        const std::string_view bytes(g_buffer, static_cast<std::size_t>(n));
        last_.Feed(bytes);
        if (auto written = log_->Append(bytes); !written) Complain(written.error().text());
        return true;
    }
    // The end of the pipe, or an error that no later read would cure.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) output_.reset();
    return false;
}

// Fills the end record of the run just reaped and writes it, with the judgement of an end
// without Stop.
void ServiceRun::RecordEnd() {
    end_.section = *options_.section;
    end_.pid = pid_;
    end_.startedAt = startedAt_;
    end_.endedAt = supervision::RealtimeNow();
    if (WIFSIGNALED(status_)) {
        end_.signal = WTERMSIG(status_);
    } else {
        end_.exitStatus = WEXITSTATUS(status_);
    }
    end_.lastLine = startProblem_.empty() ? last_.Line() : startProblem_;
    end_.supervisorPid = ::getpid();
    end_.supervisorStart = ownStartTime_;
    end_.restarts = plan_.Restarts();
    if (end_.stopped) {
        end_.killedAfter = killed_ ? options_.kept.stopTimeout : 0;
    } else if (judged_ == Event::WillRestart) {
        end_.restartAt = end_.endedAt + plan_.RestartDelayUs() * 1000;
    } else {
        end_.gaveUp = judged_ == Event::GivesUp;
    }
    WriteEnd();
}

void ServiceRun::WriteEnd() {
    endRecorded_ = true;
    if (!options_.endPath) return;
    if (auto written = supervision::WriteServiceEnd(*options_.endPath, end_); !written) {
        // Where people look for the service's run: without the line, status would show the
        // run before as the last.
        const std::string line = "tendrel-supervise: cannot record how this run ended in " +
                                 *options_.endPath + ": " + written.error().text();
        Complain(line);
        if (log_) {
            // A log that cannot take the line either has nothing else to say it.
            [[maybe_unused]] const auto logged = log_->Append(line + "\n");
        }
    }
}

// Tells the desktop of the end just recorded, as the Notify setting asks: by default a
// failure and a give-up, not a clean exit nor an end that a restart follows.
void ServiceRun::Tell() {
    using servicetable::NotifyPolicy;
    const NotifyPolicy policy = options_.kept.notify;
    const bool failure = judged_ == Event::GivesUp || (judged_ == Event::StaysDown && Failed());
    if (policy == NotifyPolicy::Never || (policy == NotifyPolicy::Failure && !failure)) return;
    // One notifier at a time: one still under way from an earlier end gives way.
    if (notifier_.running()) {
        ::kill(notifier_.pid, SIGKILL);
        Reap(notifier_.pid);
        notifier_ = Notifier();
    }
    notifier_ =
        StartNotifier(end_.section, supervision::EndSummary(end_.section, end_), end_.lastLine);
    if (notifier_.running()) {
        notifierLate_.Arm(kNotifyDeadlineMs);
    } else {
        notifierLate_.Clear();
    }
}

int Run(const Options& options) {
    ServiceRun run(options);
    if (const auto notStarted = run.Start()) return *notStarted;
    return run.Supervise();
}

}  // namespace

int main(int argc, char** argv) {
    // Descriptors 0-2 are taken, so that nothing opened here can become the service's
    // stdout or stderr by chance.
    for (;;) {
        const int fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (fd < 0) break;
        if (fd > 2) {
            ::close(fd);
            break;
        }
    }
    int reportFd = -1;
    const auto options = ParseOptions(argc, argv, reportFd);
    if (!options) {
        Report(reportFd, supervision::kLaunchFailed, EINVAL, 0);
        return kExitUsage;
    }
    // The service and the notifier must not keep the launcher's pipe open.
    if (::fcntl(options->reportFd, F_SETFD, FD_CLOEXEC) != 0) return NotStarted(*options, errno);
    return Run(*options);
}
