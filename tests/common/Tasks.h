// Test helpers for processes as the task list sees them: their argv[0] and start time,
// processes that bear a chosen task name, and the cleanup of every process of a name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tests/common/Processes.h"

namespace testsupport {

// argv[0] of the process as /proc shows it now; none for no process or no argv[0].
std::optional<std::string> ArgvZeroOf(pid_t pid);
// The start time of the process (/proc/PID/stat); none when it has ended.
std::optional<std::uint64_t> StartTimeOf(pid_t pid);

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

// A real process that bears a chosen task name for as long as the object lives: /bin/sleep
// with `name` as its argv[0]. The destructor kills and reaps it.
class NamedProcess {
public:
    explicit NamedProcess(std::string name);
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    // Waits until this very process (not just any of the name) has exec'd and the task
    // list shows the name; false after a generous deadline.
    bool WaitUntilVisible() const;
    // Kills and reaps the process now.
    void Stop() { process_.reset(); }

    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::optional<Child> process_;
};

// The lowest pid that bears the name on a fresh reading of the task list; none when no task
// bears it.
std::optional<pid_t> LowestPidOf(const std::string& name);

// A name no other test or run can be using at the same time.
std::string UniqueTaskName(const std::string& stem);

}  // namespace testsupport

namespace tasklist {

struct StartedTask;

// How a failed check shows an entry of the record of started tasks (found by GoogleTest
// through the type's namespace).
void PrintTo(const StartedTask& task, std::ostream* out);

}  // namespace tasklist
