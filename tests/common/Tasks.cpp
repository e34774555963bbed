// Test helpers for processes as the task list sees them.
#include "tests/common/Tasks.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "tasklist/ProcFiles.h"
#include "tasklist/ProcText.h"
#include "tasklist/StartedTasks.h"
#include "tasklist/TaskList.h"
#include "tests/common/Files.h"

namespace testsupport {

std::optional<std::string> ArgvZeroOf(pid_t pid) {
    const std::string cmdline = ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/cmdline");
    const auto argv0 = tasklist::proc::ArgvZero(cmdline);
    if (!argv0) return std::nullopt;
    return std::string(*argv0);
}

std::optional<std::uint64_t> StartTimeOf(pid_t pid) {
    const auto stat = fileio::ReadStat(fileio::kProcByName, pid);
    if (!stat) return std::nullopt;
    return stat->startTime;
}

TaskCleanup::~TaskCleanup() {
    // Each pass deals with one pid and returns false even after a kill, so only a later reading
    // that finds no process of the name ends the wait early.
    WaitUntil([&] {
        const auto pid = LowestPidOf(name_);
        // A session leader also leads its process group: pid 500 in session 500 is signalled as
        // -500, its whole group, while pid 501 in that session is signalled alone.
        if (!pid) return true;
        ::kill(::getsid(*pid) == *pid ? -*pid : *pid, SIGKILL);
        WaitUntil([&] { return !IsAlive(*pid); }, std::chrono::seconds(5));
        return false;
    });
}

NamedProcess::NamedProcess(std::string name) : name_(std::move(name)) {
    // Made before the fork: the child only execs.
    char* const argv[] = {name_.data(), const_cast<char*>("600"), nullptr};
    // Between fork and exec the child still shows the test program's own argv[0].
    process_.emplace([&argv] { ::execv("/bin/sleep", argv); });
}

bool NamedProcess::WaitUntilVisible() const {
    if (!process_) return false;
    const pid_t pid = process_->pid();
    // The pid's own argv[0] is compared as well, because another process of the same name would
    // satisfy Contains.
    return WaitUntil(
        [&] { return ArgvZeroOf(pid) == name_ && tasklist::TaskList::Read().Contains(name_); },
        std::chrono::seconds(10));
}

std::string UniqueTaskName(const std::string& stem) {
    static int counter = 0;
    // The pid separates test processes running together, the counter calls within one: "job" in
    // process 812 gives "job-812-1", then "job-812-2".
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::optional<pid_t> LowestPidOf(const std::string& name) {
    const auto task = tasklist::TaskList::Read().FindTask(name);
    if (!task) return std::nullopt;
    return task->pid;
}

}  // namespace testsupport

namespace tasklist {

// Start times accompany both pids because the kernel reuses pid numbers.
void PrintTo(const StartedTask& task, std::ostream* out) {
    *out << "{pid " << task.pid << ", start " << task.startTime << ", name \"" << task.name
         << "\", supervisor " << task.supervisorPid << " started " << task.supervisorStartTime
         << "}";
}

}  // namespace tasklist
