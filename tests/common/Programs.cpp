// Programs run to their end or in the background, and interactive programs on a
// pseudo-terminal.
#include "tests/common/Programs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/common/Processes.h"

namespace testsupport {
namespace {

// The end of a started child: into `directory` (when given), then the program that
// argv[0] names, looked up in PATH when it holds no "/".
[[noreturn]] void ExecIn(const std::string& directory, const ExecStrings& argv,
                         const ExecStrings& env) {
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execvpe(argv.get()[0], argv.get(), env.get());
    ::_exit(127);
}

// Waits for the child to end and gives its wait status.
int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) Fail("waitpid");
    }
    return status;
}

}  // namespace

StartedProgram::StartedProgram(const ProgramRun& run) : deadline_(run.deadline) {
    const std::string inPath = run.input ? files_ / "in" : "/dev/null";
    if (run.input) WriteFile(inPath, *run.input);
    const ExecStrings argv(run.argv);
    const ExecStrings env(run.inheritEnv ? EnvironmentWith(run.env) : run.env);
    pid_ = ::fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        for (const int fd : {in, out, err}) {
            if (fd > 2) ::close(fd);
        }
        if (run.prepare) run.prepare();
        ExecIn(run.directory, argv, env);
    }
}

StartedProgram::~StartedProgram() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

ProgramOutcome StartedProgram::Finish() {
    ProgramOutcome outcome;
    int status = 0;
    outcome.ended =
        !deadline_ ||
        WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, *deadline_);
    if (!outcome.ended) ::kill(pid_, SIGKILL);
    if (!deadline_ || !outcome.ended) status = Reap(pid_);
    reaped_ = true;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFileOrEmpty(outPath_);
    outcome.err = ReadFileOrEmpty(errPath_);
    return outcome;
}

ProgramOutcome RunProgram(const ProgramRun& run) {
    return StartedProgram(run).Finish();
}

PtyProgram::PtyProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& directory) {
    const ExecStrings args(argv);
    const ExecStrings envp(env);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 250;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) Fail("forkpty");
    if (pid_ == 0) ExecIn(directory, args, envp);
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) < 0) Fail("fcntl");
}

PtyProgram::~PtyProgram() {
    // The program leads a session of its own on the terminal, and so its process group.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(master_);
}

void PtyProgram::Type(std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The terminal's input is full until the program reads; meanwhile take its output.
            Drain();
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n < 0) Fail("write to the terminal");
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PtyProgram::Drain() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN: nothing more for now; EIO or 0: the program has ended.
            return;
        }
    }
}

std::size_t PtyProgram::Mark() {
    Drain();
    return output_.size();
}

bool PtyProgram::WaitFor(std::string_view text, std::size_t from) {
    return WaitUntil([&] {
        Drain();
        return output_.find(text, from) != std::string::npos;
    });
}

const std::string& PtyProgram::Output() {
    Drain();
    return output_;
}

}  // namespace testsupport
