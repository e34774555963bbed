// Test helpers for real processes: children that are always cleaned up, the arguments and
// environment of an exec, code run in a forked child (optionally with root's privileges
// dropped, a file size limit, or on a kernel that refuses unnamed temporary files), what
// /proc tells of a process, and polling with a generous deadline.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The argv of the test binary, kept by its main() where a test needs it (the test of the
// caller's own name rewrites argv[0] in place).
extern char** SavedArgv;

// Polls every 10 ms until the condition holds; false when the deadline passes first.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));

// A child of the test process, killed and reaped at the end of the scope.
class Child {
public:
    // Forks; the child runs `body`, which must not return (it execs or _exits).
    explicit Child(const std::function<void()>& body);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // Waits for the child to end and returns its wait status.
    int wait();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A child the test made without fork() (by clone3, say), killed and reaped at the end of
// the scope when it is set.
struct OwnedPid {
    pid_t pid = -1;
    ~OwnedPid();
};

// A child under the chosen pid (clone3 with set_tid), for tests of a pid that a new
// process takes over. Returns as fork does: 0 in the child, its pid in the parent, and -1
// with errno set when the pid cannot be chosen here (it is taken, or no privilege).
long ForkAtPid(pid_t wanted);

// The strings of an argv or envp and the array execve takes, made before fork: the child
// of a process that may run threads (Qt's, say) must do nothing but exec, so nothing is
// allocated there.
class ExecStrings {
public:
    explicit ExecStrings(std::vector<std::string> strings);
    ExecStrings(const ExecStrings&) = delete;
    ExecStrings& operator=(const ExecStrings&) = delete;
    char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// The environment of this process with `changes` made: "NAME=VALUE" sets a variable in
// place of the one there was, "NAME" alone takes it away.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// execve with the given argv (argv[0] free to differ from the program) and this process's
// environment with `envChanges` made (EnvironmentWith); for use inside a Child body. Never
// returns.
[[noreturn]] void ExecWith(const std::string& program, const std::vector<std::string>& argv,
                           const std::vector<std::string>& envChanges = {});

// The live processes (but the caller) whose environment holds `entry` ("NAME=VALUE"): what
// a test started with that entry, and what those started in turn.
std::vector<pid_t> ProcessesCarrying(const std::string& entry);

// Kills every process (but the caller) whose environment holds `entry` ("NAME=VALUE") and
// waits until none is left: what a test started through Tendrel, supervisors and their
// services' children included, which inherit the test's scratch XDG_RUNTIME_DIR. For the
// end of a test, so that nothing it started outlives it, also when an assertion failed.
void EndProcessesCarrying(const std::string& entry);

// A copy of /bin/sleep under another name: a program whose argv[0] is a unique task name.
void CopySleep(const std::string& to);

// What /proc/PID/status says, for checks on a process the test knows by pid.
struct ProcState {
    char state = 0;
    pid_t ppid = 0;
    unsigned long long shdPnd = 0;  // process-wide pending signals
};
std::optional<ProcState> ReadProcState(pid_t pid);
// True while the process exists and is not a zombie.
bool IsAlive(pid_t pid);
// True when the process exists and is in that state ('T' stopped, 'Z' zombie, ...).
bool IsInState(pid_t pid, char state);
// The bits of pending-signal masks that SIGINT, SIGTERM and SIGCONT set.
unsigned long long BreakSignalBits();

enum class Privileges { Keep, DropRoot };

struct ChildOutcome {
    bool skipped = false;  // the child could not take the wanted identity; output says why
    std::string output;    // what the body returned, or why the child failed
};

// Runs `body` in a forked child and returns the text it returned. Changes the child makes
// to its process (resource limits, signal dispositions, identity) end with it. With
// DropRoot, a child running as root first hands `handOver` (when not empty) to the user
// "nobody" (65534) and becomes that user, so permission checks apply to it as they do to
// an ordinary user; a child that cannot do so is reported as skipped.
ChildOutcome RunInChild(const std::function<std::string()>& body,
                        Privileges privileges = Privileges::Keep,
                        const std::string& handOver = std::string());

// Stops every file of this process at `bytes`: a write past it fails with EFBIG (SIGXFSZ is
// ignored, so it does not kill the process). For a forked child only.
bool LimitFileSize(rlim_t bytes);

// Makes every later open of an unnamed file (O_TMPFILE) in this process fail with
// EOPNOTSUPP, as on a file system that has none, through a seccomp filter. For a forked
// child only: the filter cannot be taken away again. False when it cannot be installed.
bool RefuseUnnamedFiles();

// Makes every later kill() and pidfd_send_signal() of this process and of what it execs
// fail with EPERM, as when a security module refuses the signal, through a seccomp filter.
// For a forked child only. False when it cannot be installed.
bool RefuseSignalling();

}  // namespace testsupport
