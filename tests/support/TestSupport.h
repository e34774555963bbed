// Helpers of the support tests: temporary directories, scripts, child processes that are
// always cleaned up, and polling with a generous deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace supporttest {

// The argv of the test binary, kept by its main(): the test of the caller's own name
// rewrites argv[0] in place.
extern char** SavedArgv;

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
// Its path is unique, so names made from it cannot meet another test's processes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
// A copy of /bin/sleep under another name: a program whose argv[0] is a unique task name.
void CopySleep(const std::string& to);

// Polls every 10 ms until the condition holds; false when the deadline passes first.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));

// What /proc/PID/status says, for checks on a process the test knows by pid.
struct ProcState {
    char state = 0;
    pid_t ppid = 0;
    unsigned long long shdPnd = 0;  // process-wide pending signals
};
std::optional<ProcState> ReadProcState(pid_t pid);
// argv[0] of the process as /proc shows it now; none for no process or no argv[0].
std::optional<std::string> ArgvZeroOf(pid_t pid);
// The start time of the process (/proc/PID/stat); none when it has ended.
std::optional<std::uint64_t> StartTimeOf(pid_t pid);
// True while the process exists and is not a zombie.
bool IsAlive(pid_t pid);
// True when the process exists and is in that state ('T' stopped, 'Z' zombie, ...).
bool IsInState(pid_t pid, char state);
// The bits of pending-signal masks that SIGINT, SIGTERM and SIGCONT set.
unsigned long long BreakSignalBits();

// Ends every process that bears `name` at the end of the scope (the group, for session
// leaders) and waits until none is left, so a failed assertion leaves nothing running.
class TaskCleanup {
public:
    explicit TaskCleanup(std::string name) : name_(std::move(name)) {}
    ~TaskCleanup();
    TaskCleanup(const TaskCleanup&) = delete;
    TaskCleanup& operator=(const TaskCleanup&) = delete;

private:
    std::string name_;
};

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

// execve with the given argv (argv[0] free to differ from the program) and environment
// additions; for use inside a Child body. Never returns.
[[noreturn]] void ExecWith(const std::string& program, const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv = {});

// Sets or unsets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);  // value null: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Changes into a directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string old_;
};

}  // namespace supporttest
