// Starts a program in the background from the words of a launch line, without any shell.
#include "support/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/Bytes.h"
#include "fileio/ProcFile.h"
#include "fileio/System.h"
#include "fileio/UniqueFd.h"
#include "supervise/Environment.h"
#include "supervise/LaunchReport.h"
#include "support/Programs.h"
#include "tasklist/DescriptorBudget.h"
#include "tasklist/ProcText.h"

extern char** environ;

namespace srvsupport {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Whether the path is a regular file, and whether the caller may execute it.
struct FileCheck {
    bool regular = false;
    bool executable = false;
};

FileCheck CheckFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {true, ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0};
}

std::string DefaultPath() {
    const size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0) return "/bin:/usr/bin";
    std::string path(n, '\0');
    ::confstr(_CS_PATH, path.data(), n);
    path.resize(n - 1);
    return path;
}

// Moves fd to a number of 3 or more, so that setting up 0, 1 and 2 in the child cannot
// overwrite it. Keeps close-on-exec set.
bool MoveAboveStandardFds(fileio::UniqueFd& fd) {
    if (fd.get() > 2) return true;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    fd.reset(moved);
    return true;
}

// Writes one whole message into the report pipe; the reader tells a short report from a
// whole one, so a failure here needs no handling.
void Report(int fd, std::uint32_t kind, std::int32_t value, std::uint64_t startTime) {
    const supervision::LaunchReport report{kind, value, startTime};
    [[maybe_unused]] const auto written = common::WriteAll(
        fd, std::string_view(reinterpret_cast<const char*>(&report), sizeof report));
}

// The start time of the calling process, read with nothing but async-signal-safe calls;
// 0 when /proc cannot tell.
std::uint64_t OwnStartTime() {
    const auto stat = fileio::ReadStat(fileio::kProcByName, ::getpid());
    return stat ? stat->startTime : 0;
}

// Runs in the forked grandchild, where only async-signal-safe calls are allowed: every
// buffer was prepared before the fork. It reports its pid and start time through reportFd
// (read here, before anything can have ended), becomes a session leader with nothing of
// the caller's but its environment, current directory and first descriptor limit, and
// execs the supervisor, which inherits the report pipe; when something fails, the errno
// follows.
[[noreturn]] void ExecInChild(const char* program, char* const* argv, char* const* envp, int nullFd,
                              int reportFd, int maxFd, const rlimit* descriptorLimit) {
    Report(reportFd, supervision::kSupervisorStarted, ::getpid(), OwnStartTime());
    // The C library refuses the signals it keeps for itself (EINVAL); they are not the
    // caller's to pass on anyway.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    if (::setsid() < 0 || ::dup2(nullFd, 0) < 0 || ::dup2(nullFd, 1) < 0 || ::dup2(nullFd, 2) < 0 ||
        ::fcntl(reportFd, F_SETFD, 0) != 0) {
        const int error = errno;
        Report(reportFd, supervision::kLaunchFailed, error, 0);
        ::_exit(127);
    }
    // Keep nothing of the caller's but the report pipe, which the supervisor closes once
    // the service is started. Without close_range (Linux before 5.9) every possible
    // descriptor is closed in turn.
    const bool belowClosed =
        reportFd == 3 || ::close_range(3, static_cast<unsigned>(reportFd) - 1, 0) == 0;
    const bool aboveClosed = ::close_range(static_cast<unsigned>(reportFd) + 1, ~0U, 0) == 0;
    if (!belowClosed || !aboveClosed) {
        for (int fd = 3; fd < maxFd; ++fd) {
            if (fd != reportFd) ::close(fd);
        }
    }
    // The limit the caller started with, not the one its task list raised (a plain
    // system call, as safe here as the others).
    if (descriptorLimit != nullptr) ::setrlimit(RLIMIT_NOFILE, descriptorLimit);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    const int error = errno;
    Report(reportFd, supervision::kLaunchFailed, error, 0);
    ::_exit(127);
}

}  // namespace

std::optional<std::string> FirstBadEnvironmentWord(std::string_view env) {
    for (std::string& word : LaunchWords(env)) {
        if (!supervision::IsEnvironmentEntry(word)) return std::move(word);
    }
    return std::nullopt;
}

common::Result<void> CheckEnvironment(std::string_view env) {
    if (const auto bad = FirstBadEnvironmentWord(env)) {
        return common::Error(EINVAL, "Env: " + *bad + " is not NAME=VALUE");
    }
    return {};
}

std::string_view LaunchText(std::string_view line) {
    constexpr std::string_view kRun = "RUN ";
    constexpr std::string_view kNil = " >NIL:";
    if (line.size() >= kRun.size() + kNil.size() && line.substr(0, kRun.size()) == kRun &&
        line.substr(line.size() - kNil.size()) == kNil) {
        return line.substr(kRun.size(), line.size() - kRun.size() - kNil.size());
    }
    return line;
}

std::vector<std::string> LaunchWords(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && IsBlank(text[i])) ++i;
        if (i == n) break;
        std::string word;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                const char c = text[i];
                if (c == '*' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '*')) {
                    word += text[i + 1];
                    i += 2;
                } else if (c == '"') {
                    ++i;
                    break;
                } else {
                    word += c;
                    ++i;
                }
            }
        } else {
            while (i < n && !IsBlank(text[i])) word += text[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

common::Result<std::string> FindProgram(const std::string& word) {
    if (word.empty()) return common::Error(ENOENT);
    if (word.find('/') != std::string::npos) return word;

    if (CheckFile(word).regular) return "./" + word;

    bool sawFile = false;
    const char* pathVariable = std::getenv("PATH");
    const std::string path = pathVariable != nullptr ? pathVariable : DefaultPath();
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(path.find(':', start), path.size());
        // An empty PATH entry stands for the current directory.
        const std::string_view dir = std::string_view(path).substr(start, end - start);
        std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
        candidate += '/';
        candidate += word;
        const FileCheck check = CheckFile(candidate);
        if (check.executable) return candidate;
        sawFile = sawFile || check.regular;
        if (end == path.size()) break;
        start = end + 1;
    }
    return common::Error(sawFile ? EACCES : ENOENT);
}

namespace {

// Everything the supervisor's exec needs, built before the fork: after it, the child may
// not allocate.
struct Exec {
    std::string supervisor;
    std::vector<std::string> args;  // the supervisor's arguments, argv[0] included
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// The supervisor's command line: who the service is, where its output and its end go,
// where to report, and then the program with its words.
void BuildArguments(Exec& exec, const std::string& program, const std::vector<std::string>& words,
                    const std::string& taskName, const Supervision& supervision, int reportFd) {
    std::vector<std::string>& args = exec.args;
    const servicetable::KeptAs& kept = supervision.kept;
    args = {exec.supervisor, "--section", supervision.section, "--mark", taskName};
    if (supervision.endPath) args.insert(args.end(), {"--end", *supervision.endPath});
    if (supervision.logPath) args.insert(args.end(), {"--log", *supervision.logPath});
    args.insert(args.end(), {"--restart", std::string(servicetable::RestartWord(kept.restart)),
                             "--stop-timeout", std::to_string(kept.stopTimeout), "--notify",
                             std::string(servicetable::NotifyWord(kept.notify))});
    for (std::string& pair : LaunchWords(kept.env)) {
        args.insert(args.end(), {"--env", std::move(pair)});
    }
    if (!kept.envFile.empty()) args.insert(args.end(), {"--env-file", kept.envFile});
    if (!kept.workDir.empty()) args.insert(args.end(), {"--workdir", kept.workDir});
    args.insert(args.end(), {"--report-fd", std::to_string(reportFd), "--", program});
    args.insert(args.end(), words.begin(), words.end());
    for (const std::string& a : args) exec.argv.push_back(const_cast<char*>(a.c_str()));
    exec.argv.push_back(nullptr);
}

// The caller's environment without any TENDREL_TASK: the supervisor bears no task name;
// it gives the service its mark.
void BuildEnvironment(Exec& exec) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!common::EnvironmentValue(*e, tasklist::proc::kTaskMarkVariable))
            exec.envp.push_back(*e);
    }
    exec.envp.push_back(nullptr);
}

// Reads the launch's messages until the pipe ends: the supervisor's, the service's, and
// an error when the start failed.
common::Result<Launched> ReadReport(int fd, const servicetable::KeptAs& kept) {
    Launched launched;
    bool serviceStarted = false;
    supervision::LaunchReport report;
    while (common::ReadExactly(fd, &report, sizeof report)) {
        switch (report.kind) {
            case supervision::kSupervisorStarted:
                launched.supervisorPid = report.value;
                launched.supervisorStartTime = report.startTime;
                break;
            case supervision::kServiceStarted:
                launched.pid = report.value;
                launched.startTime = report.startTime;
                serviceStarted = true;
                break;
            case supervision::kLaunchFailed:
                return common::Error(report.value);
            case supervision::kWorkDirFailed:
            case supervision::kEnvFileFailed:
                return common::Error(report.value,
                                     *supervision::SettingProblemText(report.kind, report.value,
                                                                      kept.workDir, kept.envFile));
            default:
                return common::Error(EPROTO);
        }
    }
    if (!serviceStarted || launched.supervisorPid <= 0) return common::Error(ECHILD);
    return launched;
}

// Forks the intermediate process, which forks the supervisor and ends; reports how the
// service's start went.
common::Result<Launched> ForkAndReport(Exec& exec, const std::string& program,
                                       const std::vector<std::string>& words,
                                       const std::string& taskName,
                                       const Supervision& supervision) {
    fileio::UniqueFd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!nullFd.valid() || !MoveAboveStandardFds(nullFd)) return common::Error(errno);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return common::Error(errno);
    fileio::UniqueFd reportRead(pipeFds[0]);
    fileio::UniqueFd reportWrite(pipeFds[1]);
    if (!MoveAboveStandardFds(reportWrite)) return common::Error(errno);
    BuildArguments(exec, program, words, taskName, supervision, reportWrite.get());

    const std::optional<rlimit> descriptorLimit = tasklist::InheritedDescriptorLimit();
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const int maxFd = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : 65536;
    // With every signal blocked across the forks, no handler of the caller can run in a
    // child before the grandchild has reset them all.
    sigset_t all;
    sigset_t old;
    ::sigfillset(&all);
    if (const int error = ::pthread_sigmask(SIG_SETMASK, &all, &old); error != 0) {
        return common::Error(error);
    }
    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        // This child of a possibly threaded caller may only make async-signal-safe calls:
        // _Fork, unlike fork, runs no atfork handlers.
        const pid_t child = ::_Fork();
        if (child == 0) {
            ExecInChild(exec.supervisor.c_str(), exec.argv.data(), exec.envp.data(), nullFd.get(),
                        reportWrite.get(), maxFd, descriptorLimit ? &*descriptorLimit : nullptr);
        }
        if (child < 0) Report(reportWrite.get(), supervision::kLaunchFailed, errno, 0);
        ::_exit(0);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (intermediate < 0) return common::Error(forkError);

    reportWrite.reset();
    nullFd.reset();
    // Its status tells nothing: the report says how the start went.
    (void)fileio::WaitForChild(intermediate);
    // This read waits until the service has been exec'd or has failed to be.
    return ReadReport(reportRead.get(), supervision.kept);
}

}  // namespace

common::Result<Launched> StartDetached(const std::vector<std::string>& words,
                                       const std::string& taskName,
                                       const Supervision& supervision) {
    if (words.empty() || words.front().empty()) return common::Error(EINVAL);
    for (const std::string& w : words) {
        if (w.find('\0') != std::string::npos) return common::Error(EINVAL);
    }
    const servicetable::KeptAs& kept = supervision.kept;
    for (const std::string* text :
         {&taskName, &supervision.section, &kept.env, &kept.envFile, &kept.workDir}) {
        if (text->find('\0') != std::string::npos) return common::Error(EINVAL);
    }
    if (auto env = CheckEnvironment(kept.env); !env) return env.error();

    auto program = FindProgram(words.front());
    if (!program) return program.error();
    auto supervisor = HelperProgram("tendrel-supervise");
    if (!supervisor) {
        return common::Error(supervisor.error().code(),
                             "cannot find tendrel-supervise: " + supervisor.error().text());
    }
    Exec exec;
    exec.supervisor = std::move(*supervisor);
    BuildEnvironment(exec);
    return ForkAndReport(exec, *program, words, taskName, supervision);
}

}  // namespace srvsupport
