// Programs run to their end, and interactive programs on a pseudo-terminal.
#include "tests/cli/Programs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"

namespace testsupport {
namespace {

// The arrays that execvpe takes, pointing into the strings.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    // The strings must outlive the result and stay unchanged while it is in use, since only their
    // addresses are stored.
    std::vector<char*> pointers;
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    // execvpe finds the end of an array by its null pointer, so an empty environment still needs
    // this one entry.
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// Output goes to files and not pipes, so a program that writes a lot cannot block while the parent
// sits in waitpid. A name without a slash is looked up in the PATH of the test process, not the
// one in `env`.
ProgramOutcome RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& directory) {
    const std::string out = directory + "/program.out";
    const std::string err = directory + "/program.err";
    // Built before the fork, so the child allocates no memory between fork and exec, where a lock
    // held by another thread would stay locked.
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        // The child cannot throw into the test: a failed setup ends as exit status 126, a failed
        // exec as 127.
        if (o < 0 || e < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) Fail("waitpid");
    }
    // The files are read only after the program has been reaped. Exit status 3 gives 3; death by
    // SIGKILL gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

PtyProgram::PtyProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& directory) {
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 250;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) Fail("forkpty");
    if (pid_ == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // Without O_NONBLOCK, Drain would hang in read once the output so far is used up, instead of
    // returning on EAGAIN.
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) < 0) Fail("fcntl");
}

PtyProgram::~PtyProgram() {
    // The program leads a session of its own on the terminal, and so its process group.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Reaping the killed child keeps it from staying behind as a zombie.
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
            // The wait ends after 100 ms even if the terminal stays full, so the loop drains again
            // and a program stuck on its own output can get back to reading.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n < 0) Fail("write to the terminal");
        // A write may take only part of the keys: if 4 of 10 go in, the next turn sends the other
        // 6.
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
    // Draining first puts output that is already waiting before the mark, so a later WaitFor does
    // not take it for new text.
    Drain();
    return output_.size();
}

bool PtyProgram::WaitFor(std::string_view text, std::size_t from) {
    return WaitUntil([&] {
        Drain();
        // The search starts at `from` again each time, so text split between two reads is still
        // found. Output is only ever appended, which keeps earlier marks valid.
        return output_.find(text, from) != std::string::npos;
    });
}

const std::string& PtyProgram::Output() {
    Drain();
    return output_;
}

}  // namespace testsupport
