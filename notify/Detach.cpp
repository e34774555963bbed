// The split of tendrel-notify into the process its caller waits for and a detached part.
#include "notify/Detach.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/Bytes.h"

extern char** environ;

namespace notify {
namespace {

// The parent's side of Detach: reads the outcome from the pipe and exits with it.
[[noreturn]] void WaitForOutcome(int readEnd, void (*complain)(std::string_view line),
                                 const Outcome& silent) {
    // The child tells its outcome as one status byte and the line, and then closes its
    // end: everything up to the end of the pipe is the outcome.
    std::string told;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        told.append(buffer, static_cast<std::size_t>(n));
    }
    Outcome outcome = silent;
    if (!told.empty()) outcome = {static_cast<unsigned char>(told[0]), told.substr(1)};
    if (!outcome.line.empty()) complain(outcome.line);
    ::_exit(outcome.status);
}

}  // namespace

void ParentLink::Tell(const Outcome& outcome) {
    if (!fd_.valid()) return;
    std::string message(1, static_cast<char>(outcome.status));
    message += outcome.line;
    // A parent that is gone (killed at its caller's deadline) needs telling no more; the
    // write then fails with EPIPE, as SIGPIPE is ignored.
    static_cast<void>(common::WriteAll(fd_.get(), message));
    fd_.reset();
}

common::Result<ParentLink> Detach(void (*complain)(std::string_view line), const Outcome& silent) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return common::Error(errno);
    fileio::UniqueFd readEnd(fds[0]);
    fileio::UniqueFd writeEnd(fds[1]);
    // A parent killed before the child tells it anything must not take the child along.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return common::Error(errno);
    const pid_t pid = ::fork();
    if (pid < 0) return common::Error(errno);
    if (pid > 0) {
        writeEnd.reset();
        WaitForOutcome(readEnd.get(), complain, silent);
    }
    readEnd.reset();
    // The child of a fork is never a process group leader, so setsid cannot fail here.
    ::setsid();
    return ParentLink(std::move(writeEnd));
}

bool LeaveStandardFiles() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    bool moved = true;
    for (int fd = 0; fd <= 2; ++fd) moved = ::dup2(null, fd) == fd && moved;
    if (null > 2) ::close(null);
    return moved;
}

common::Result<void> StartProgram(const std::vector<std::string>& argv) {
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return common::Error(errno);
    if (pid > 0) return {};

    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(127);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(null, fd) != fd) ::_exit(127);
    }
    // The bus connection and whatever else this process holds stay here.
    static_cast<void>(::close_range(3, UINT_MAX, 0));
    // A disposition of SIG_IGN would outlive the exec (libdbus ignores SIGPIPE).
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) ::sigaction(number, &byDefault, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(args[0], args.data(), environ);
    ::_exit(127);
}

}  // namespace notify
