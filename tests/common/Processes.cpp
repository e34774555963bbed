// Test helpers for real processes.
#include "tests/common/Processes.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/common/Files.h"

extern char** environ;

namespace testsupport {

// Null until RunIsolatedTests stores argv here.
char** SavedArgv = nullptr;

// The condition is tested before the clock, so it runs at least once even with a zero deadline,
// and once more after the last sleep. The steady clock keeps changes of the system time out of it.
// A condition that blocks can overrun the deadline.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Child::Child(const std::function<void()>& body) {
    pid_ = ::fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) {
        // The body is expected to exec or exit. If it returns, the child leaves with 126 through
        // _exit, which skips the exit handlers and stdio buffers inherited from the parent.
        body();
        ::_exit(126);
    }
}

Child::~Child() {
    // Once the child is reaped its pid may belong to another process, so it must not be signalled
    // again.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

int Child::wait() {
    int status = 0;
    // A signal handler may interrupt the wait, which is then simply repeated. The result is the
    // raw wait status, to be taken apart with WIFEXITED and its like.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

OwnedPid::~OwnedPid() {
    // Zero and negative values own nothing; passed to kill they would address a process group or
    // every process in reach.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Returns as fork does: 0 in the child, the pid in the parent, -1 with errno set on failure, for
// instance when `wanted` is taken or the caller lacks the privilege to choose a pid.
long ForkAtPid(pid_t wanted) {
    // The arguments of clone3(2); glibc has no wrapper for it.
    struct CloneArgs {
        std::uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls, setTid,
            setTidSize;
    };
    CloneArgs args{};
    // SIGCHLD makes the child one that a plain waitpid can reap. The stack fields stay 0, so the
    // child goes on with its copy of the caller's stack.
    args.exitSignal = SIGCHLD;
    // The kernel takes an array of pids, one for each nested pid namespace; a size of 1 sets only
    // the innermost.
    args.setTid = reinterpret_cast<std::uintptr_t>(&wanted);
    args.setTidSize = 1;
    return ::syscall(SYS_clone3, &args, sizeof args);
}

ExecStrings::ExecStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
    // The pointers lead into strings_, so they are taken after the move, and strings_ must not
    // change while they are in use.
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
    // True when a change names this entry's variable. The "=" must follow the name directly: "A=1"
    // replaces "A=0" but leaves "AB=0" alone.
    const auto changed = [&](std::string_view entry) {
        for (const std::string& change : changes) {
            const std::string_view name = std::string_view(change).substr(0, change.find('='));
            if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                entry[name.size()] == '=') {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!changed(*e)) env.emplace_back(*e);
    }
    for (const std::string& change : changes) {
        // A change without "=" has already removed its variable above and adds nothing.
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
}

void ExecWith(const std::string& program, const std::vector<std::string>& argv,
              const std::vector<std::string>& envChanges) {
    const ExecStrings args(argv);
    const ExecStrings env(EnvironmentWith(envChanges));
    ::execve(program.c_str(), args.get(), env.get());
    // execve returns only when it failed. 127 is the status shells use for a command that was not
    // found.
    std::perror("execve");
    ::_exit(127);
}

std::vector<pid_t> ProcessesCarrying(const std::string& entry) {
    // Entries in /proc/PID/environ end in a null byte. With it included, "X=1" does not match
    // "X=10".
    const std::string wanted = entry + '\0';
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = dir.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        // The caller is left out so that EndProcessesCarrying cannot kill it. A zombie counts as
        // ended, since it remains only until its parent reaps it.
        if (pid == ::getpid() || !IsAlive(pid)) continue;
        const std::string environment = ReadFileOrEmpty(dir.path() / "environ");
        // The first entry has no null byte before it; any later one must have, so that "X=1" is
        // not found inside "MAX=1".
        if (environment.rfind(wanted, 0) == 0 ||
            environment.find('\0' + wanted) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

void EndProcessesCarrying(const std::string& entry) {
    // A supervisor may start its service again between two readings; kill until none is left.
    WaitUntil([&] {
        const std::vector<pid_t> found = ProcessesCarrying(entry);
        for (const pid_t pid : found) ::kill(pid, SIGKILL);
        // Judged on the list from before the kills, so success takes a further pass that finds
        // nothing. At the deadline this gives up silently.
        return found.empty();
    });
}

void CopySleep(const std::string& to) {
    // Throws when `to` already exists, as this overload does not overwrite.
    std::filesystem::copy_file("/bin/sleep", to);
    if (::chmod(to.c_str(), 0755) != 0) Fail("chmod " + to);
}

std::optional<ProcState> ReadProcState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return std::nullopt;
    ProcState state;
    std::string line;
    bool sawState = false;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0) {
            // The search starts behind the six characters of "State:", so "State:\tS (sleeping)"
            // gives 'S'.
            const auto pos = line.find_first_not_of(" \t", 6);
            if (pos != std::string::npos) state.state = line[pos];
            sawState = true;
        } else if (line.rfind("PPid:", 0) == 0) {
            state.ppid = static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
        } else if (line.rfind("ShdPnd:", 0) == 0) {
            // The kernel prints this mask of signals pending for the whole process in hexadecimal,
            // without a prefix.
            state.shdPnd = std::strtoull(line.c_str() + 7, nullptr, 16);
        }
    }
    // The process can end between the opening and the reading; without a State line the result is
    // none rather than default values.
    if (!sawState) return std::nullopt;
    return state;
}

bool IsAlive(pid_t pid) {
    const auto state = ReadProcState(pid);
    return state && state->state != 'Z' && state->state != 'X';
}

bool IsInState(pid_t pid, char state) {
    const auto now = ReadProcState(pid);
    return now && now->state == state;
}

unsigned long long BreakSignalBits() {
    // Signal n is bit n-1, as in the mask ReadProcState reads: SIGINT, 2, is 0x2 and SIGTERM, 15,
    // is 0x4000.
    return (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGCONT - 1));
}

ChildOutcome RunInChild(const std::function<std::string()>& body, Privileges privileges,
                        const std::string& handOver) {
    int fds[2];
    if (::pipe(fds) != 0) Fail("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        ::close(fds[0]);
        // The first byte sent tells the parent how to read the rest: 'R' when the body ran, 'S'
        // when it was skipped.
        std::string message = "R";
        if (privileges == Privileges::DropRoot && ::geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            // The order matters: chown, setgroups and setgid all need root, which setuid gives up
            // for good, so it comes last.
            if ((!handOver.empty() && ::chown(handOver.c_str(), kNobody, kNobody) != 0) ||
                ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                message =
                    std::string("Scannot become an unprivileged user: ") + std::strerror(errno);
            }
        }
        if (message == "R") {
            try {
                message += body();
            } catch (const std::exception& e) {
                // An exception must not leave this block, or the child would unwind into its copy
                // of the caller's code and carry on as a second test process.
                message += std::string("uncaught exception: ") + e.what();
            }
        }
        const char* p = message.data();
        size_t left = message.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buffer[4096];
    // Reading to the end comes before waitpid, because a child whose message overfills the pipe
    // blocks until it is drained. The end arrives only when every copy of the write end is closed,
    // those of processes the body started included.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        message.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An empty message means that not even the leading byte arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty()) {
        return ChildOutcome{false, "child ended abnormally, status " + std::to_string(status)};
    }
    // "R" alone becomes not skipped with empty text; "Sno root" would become skipped with "no
    // root".
    return ChildOutcome{message[0] == 'S', message.substr(1)};
}

bool LimitFileSize(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes, so it can be raised again up to the hard one. With SIGXFSZ
    // ignored, a write past the limit fails with EFBIG instead of killing the process.
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

namespace {

// Installs a seccomp filter for this process and its children: on any other architecture
// than the build's every call is allowed; otherwise `rules` decide, run with the call's
// number loaded. False when the system refuses the filter or the architecture is unknown.
bool InstallSyscallFilter(std::vector<sock_filter> rules) {
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // Jump offsets count from the next instruction: a matching architecture skips one, the ALLOW,
    // and goes on to load the call number.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    // The rules start with the call number in the accumulator, and each path through them must end
    // in a return.
    program.insert(program.end(), rules.begin(), rules.end());
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Without no_new_privs an unprivileged process may not install a filter. Neither step can be
    // undone, so this belongs in a process that is about to end, such as a child.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#endif
}

}  // namespace

bool RefuseUnnamedFiles() {
    // O_TMPFILE holds O_DIRECTORY; its own bit is enough to tell it.
    constexpr unsigned kTmpFileBit = O_TMPFILE & ~O_DIRECTORY;
    constexpr unsigned kErrno = SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA);
    // A call other than openat jumps three ahead to the ALLOW. For openat the flags are loaded and
    // tested: with the bit set the next line returns the error, without it that line is skipped.
    return InstallSyscallFilter({
        // openat(dirfd, path, flags, mode): flags are argument 2.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kErrno),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

bool RefuseSignalling() {
    constexpr unsigned kErrno = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    // SYS_kill jumps two ahead and SYS_pidfd_send_signal one, both landing on the EPERM return;
    // other calls fall through to the ALLOW. tgkill is among those, so a thread can still signal
    // itself with raise.
    return InstallSyscallFilter({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, kErrno),
    });
}

}  // namespace testsupport
