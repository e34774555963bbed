// One reading of the caller's tasks from /proc, asked by name as often as needed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fileio/UniqueFd.h"
#include "support/DescriptorBudget.h"
#include "support/ProcFiles.h"
#include "support/StartedTasks.h"

namespace srvsupport {

// What a reading knows of a process that it found under a name.
struct TaskInfo {
    pid_t pid = 0;
    // When the process started, in clock ticks after boot (/proc/PID/stat); 0 when it ended
    // before that could be read.
    std::uint64_t startTime = 0;
    // /proc/PID/cmdline as the reading got it, each argument ended by a NUL: its first 4 KiB,
    // and more only where argv[0] runs longer. Valid as long as the reading.
    std::string_view commandLine;
    bool commandLineComplete = false;  // whether commandLine is all of it
};

// How many whole seconds the task has run; none when its start time is not known.
std::optional<std::uint64_t> SecondsRunning(const TaskInfo& task);

// What stopping a task reaches (TaskBreak).
struct ServiceProcesses {
    TaskInfo task;
    // Set when the task bears the name because the record of started tasks says so: the
    // start time that the record and the task share.
    std::optional<std::uint64_t> recordedStart;
    // The caller's other processes in the sessions that Start created for the name: the
    // task's own session when Start created it, and every session whose leader bears the
    // name by its mark or by the record.
    struct Member {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
        pid_t session = 0;
    };
    std::vector<Member> others;
};

// One reading of the task list: the processes of the calling user (same real user id),
// in ascending process id, without kernel threads, without zombies and without the
// calling process itself. A process bears the name N when its argv[0] is N, when its
// environment carries TENDREL_TASK=N (what ExecuteCmd gives the programs it starts, and
// their children inherit), or when the record of started tasks (StartedTasks.h) holds its
// pid with its start time under N: a program that rewrites its title overwrites its argv[0]
// and the environment behind it, but Tendrel still knows what it started.
// A process that ended after the reading can still be reported; that is the nature of a
// reading. Lookups learn what they need as they go, so one TaskList must not be used by two
// threads at once.
class TaskList {
public:
    // Reads /proc. A reading that cannot open /proc is empty.
    static TaskList Read();

    TaskList(TaskList&&) noexcept = default;
    TaskList& operator=(TaskList&&) noexcept = default;
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    // True when a task of the calling user bears the name in this reading.
    bool Contains(const std::string& name) const;
    // The lowest process id that bears the name in this reading, or none.
    std::optional<pid_t> Find(const std::string& name) const;
    // The same process with what the reading knows of it.
    std::optional<TaskInfo> FindTask(const std::string& name) const;
    // The same process and what else stopping it reaches; reads the start time and the
    // session of every process.
    std::optional<ServiceProcesses> FindService(const std::string& name) const;

    // Whether an entry of the record of started tasks still stands for something: its
    // process is alive with the same start time, or has ended but left members in the
    // session it led (that session's id cannot be taken by another one while it has
    // members), or it started after this reading began, which cannot judge it.
    bool StillStands(const StartedTask& entry) const;

    // How many processes with an argv[0] this reading holds: the caller's own ones and,
    // until a lookup checks them, other users' ones too.
    std::size_t indexedCount() const;

private:
    friend class TaskWatch;

    static constexpr std::uint32_t kNone = UINT32_MAX;
    enum class Verdict : std::uint8_t { Unchecked, Task, NotTask };

    // What a reading knows of one process.
    struct Process {
        pid_t pid = 0;
        ino_t inode = 0;      // of /proc/PID: names the instance while nothing is held
        HeldFd cmdlineFd;     // /proc/PID/cmdline, kept open by a watch
        std::string cmdline;  // empty for kernel threads and zombies
        std::uint32_t argv0Size = 0;
        bool complete = false;
        // Learnt when first needed; a watch keeps them while the instance lives, and the
        // mark and the verdict while its argv[0] stays the same.
        bool markRead = false;
        bool hasMark = false;
        bool statRead = false;
        bool statKnown = false;
        Verdict verdict = Verdict::Unchecked;
        std::string mark;
        std::uint64_t startTime = 0;
        pid_t session = 0;
        // The name the record gives it in this reading, or null.
        const std::string* recorded = nullptr;

        bool hasArgv0() const { return !cmdline.empty(); }
        std::string_view argv0() const { return {cmdline.data(), argv0Size}; }
        // Takes a fresh reading of the command line; when argv[0] changed, the process
        // exec'd and what was learnt of it is forgotten.
        // Takes a fresh reading of the command line; `line` is left with storage to reuse.
        void Update(proc::CommandLine& line);
    };
    struct Bearing {
        std::uint32_t process;
        std::uint32_t next;  // the next bearing of the same name, in ascending pid
    };

    TaskList() = default;
    void BuildIndex() const;
    void LearnNames() const;
    bool LearnStat(Process& p) const;
    bool IsTask(Process& p) const;
    std::uint32_t Lowest(const std::string& name) const;
    bool AnyTask(const std::string& name) const;
    Process* ProcessOf(pid_t pid) const;
    bool SessionHasMembers(pid_t session) const;
    bool BearsRecorded(const Process& p, const std::string& name) const;
    TaskInfo InfoOf(std::uint32_t index) const;

    std::uint64_t readAt_ = 0;  // clock ticks after boot when the reading began
    fileio::UniqueFd procFd_;
    mutable std::vector<Process> processes_;  // ascending pid; the index points into it
    mutable std::vector<StartedTask> started_;
    mutable bool namesLearnt_ = false;
    mutable std::vector<Bearing> bearings_;
    mutable std::unordered_map<std::string_view, std::uint32_t> index_;
};

}  // namespace srvsupport
