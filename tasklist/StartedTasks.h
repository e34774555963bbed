// The record of started tasks: which processes Start launched, when, and under which task
// name, kept in env: so that a program that hides its name is still known as the task.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tasklist {

// One launch: the program's pid, its start time (clock ticks after boot, from
// /proc/PID/stat: with the pid it names one process instance), its task name, and the
// supervisor that runs it and leads its session (0 for both when not known).
struct StartedTask {
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    std::string name;
    pid_t supervisorPid = 0;
    std::uint64_t supervisorStartTime = 0;

    // The session that Start made for the program: the supervisor's, or the program's own
    // when no supervisor is known.
    pid_t session() const { return supervisorPid > 0 ? supervisorPid : pid; }
    bool operator==(const StartedTask&) const = default;
};

// The file's bytes. A header "tendrel-started-tasks 2 BOOT_ID" and one entry
// "PID START_TIME SUPERVISOR_PID SUPERVISOR_START_TIME NAME" per launch, each ended by a
// NUL, as a task name can hold any byte but NUL. Start times count from boot, so a record
// of another boot means nothing.
std::string FormatStartedTasks(const std::vector<StartedTask>& tasks, std::string_view bootId);
// The entries of a record of this boot; none for another boot, another format or no
// record. A malformed entry is skipped.
std::vector<StartedTask> ParseStartedTasks(std::string_view bytes, std::string_view bootId);

// This boot's id (/proc/sys/kernel/random/boot_id), read once.
const std::string& BootId();

// The record "env:started-tasks" (Assigns.h); none when env: has no directory. Only an
// ordinary file at that very name is read, without blocking and up to a bound no real
// record reaches; anything else there (a link, a FIFO, a device, a directory, a file too
// large) reads as an empty record, at once.
std::vector<StartedTask> LoadStartedTasks();

// Loads the record under an exclusive lock (flock on "env:started-tasks.lock", so two
// Tendrels cannot lose each other's entries), lets `change` edit the entries and, when they
// changed, replaces the file atomically. Whatever else sits at the record's name or the
// lock's is removed first and never written through (a directory that holds something is
// moved aside to "NAME.displaced-XXXXXX"). False when the record cannot be locked or
// written.
bool UpdateStartedTasks(const std::function<void(std::vector<StartedTask>&)>& change);

}  // namespace tasklist
