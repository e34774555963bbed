// One reading of the caller's tasks from /proc, asked by name as often as needed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fileio/UniqueFd.h"
#include "tasklist/DescriptorBudget.h"
#include "tasklist/ProcFiles.h"
#include "tasklist/StartedTasks.h"

namespace tasklist {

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
    // Whether Tendrel started it under the name: it carries the name's mark, or the record
    // of started tasks names it. Otherwise it only bears the name (argv[0]), started
    // outside Tendrel.
    bool started = false;
};

// How many whole seconds the task has run; none when its start time is not known.
std::optional<std::uint64_t> SecondsRunning(const TaskInfo& task);

// Task names that are looked up together, again and again (the service table's), each
// hashed once. Equal names share one id: their place among the distinct names.
class TaskNames {
public:
    // The id of the name, which is added when it is new.
    std::uint32_t Add(std::string_view name);
    // The id of the name; none when it was never added.
    std::optional<std::uint32_t> Find(std::string_view name) const;
    const std::string& Name(std::uint32_t id) const { return *names_[id]; }
    std::size_t size() const { return names_.size(); }
    void Clear();

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>()(name);
        }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
    std::vector<const std::string*> names_;  // the keys of ids_, which stay where they are
};

// A task that TaskList::FindTasks found: the id of the name it was found under, and what
// TaskList::FindTask gives for that name.
struct FoundTask {
    std::uint32_t name = 0;
    TaskInfo task;
};

// What stopping a task reaches (TaskBreak).
struct ServiceProcesses {
    TaskInfo task;
    // Set when the task bears the name because the record of started tasks says so: the
    // start time that the record and the task share.
    std::optional<std::uint64_t> recordedStart;
    // The caller's other processes of the service: every one that carries the name's mark
    // or that the record names under it, the members of the process groups and sessions
    // those lead, and the members of each session that Start created for the name whose
    // leader has ended, as long as a member carries the mark.
    struct Member {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
        pid_t session = 0;
    };
    std::vector<Member> others;
    // The supervisors of the name's launches that still run: each leads its service's
    // session and process group, which Stop signals first, as a whole.
    struct Leader {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
    };
    std::vector<Leader> supervisors;
};

// One reading of the task list: the processes of the calling user (same real user id),
// in ascending process id, without kernel threads, without zombies and without the
// calling process itself. A process bears the name N when its argv[0] is N, when its
// environment carries TENDREL_TASK=N (what ExecuteCmd gives the programs it starts, and
// their children inherit), or when the record of started tasks (StartedTasks.h) holds its
// pid with its start time under N: a program that rewrites its title overwrites its argv[0]
// and the environment behind it, but Tendrel still knows what it started.
// A process that ended after the reading can still be reported; that is the nature of a
// reading. Lookups learn what they need as they go and keep it, which is why they are not
// const, and why one TaskList must not be used by two threads at once.
class TaskList {
public:
    // Reads /proc. A reading that cannot open /proc is empty.
    static TaskList Read();
    // Read(), and what the first lookup learns (the marks of every process and the record
    // of started tasks) learnt at once: for a reading made on a thread of its own, whose
    // lookups come later (TaskListReading.h).
    static TaskList ReadWithNames();

    TaskList() = default;
    TaskList(TaskList&&) noexcept = default;
    TaskList& operator=(TaskList&&) noexcept = default;
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    // Reads /proc again in place, keeping what was learnt of every process that lives on
    // (whether it is the caller's, its mark, its start time, group and session) while its
    // argv[0] stays the same. The command line of each process is read through a
    // descriptor kept open from one reading to the next, as far as the descriptor budget
    // allows (DescriptorBudget.h); the caller raises the limit first.
    void ReadAgain();

    // True when a task of the calling user bears the name in this reading, or when the
    // program that the record of started tasks names under it is alive.
    bool Contains(const std::string& name);
    // The process that the name stands for, with what the reading knows of it: the one with
    // the lowest id among those that Tendrel started under the name, or, when none of them
    // runs, the one with the lowest id that bears the name.
    std::optional<TaskInfo> FindTask(const std::string& name);
    // For every name of `names` that a task bears, the task that FindTask gives for it, in
    // no particular order: each process of the reading is looked up once, by the names it
    // bears, in the names' hash, whatever the number of names. With `startTimes` false no
    // start time is read, and each TaskInfo::startTime is 0.
    std::vector<FoundTask> FindTasks(const TaskNames& names, bool startTimes = true);
    // The same process and what else stopping it reaches (ServiceProcesses::others); reads
    // the start time, group and session of every process.
    std::optional<ServiceProcesses> FindService(const std::string& name);

    // The supervisors of the name's launches that still run, from the record of started
    // tasks: also those whose service does not run now (one waiting to start it again).
    std::vector<ServiceProcesses::Leader> StandingSupervisors(const std::string& name);

    // The entries of the record of started tasks that this reading loaded.
    const std::vector<StartedTask>& StartedEntries();
    // Whether an entry of the record of started tasks still stands for something: its
    // process is alive with the same start time, or has ended but a member of the session
    // it led still carries the mark of the entry's name, or it started after this reading
    // began, which cannot judge it.
    bool StillStands(const StartedTask& entry);

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    enum class Verdict : std::uint8_t { Unchecked, Task, NotTask };

    // What a reading knows of one process.
    struct Process {
        pid_t pid = 0;
        ino_t inode = 0;      // of /proc/PID: names the instance while nothing is held
        HeldFd cmdlineFd;     // /proc/PID/cmdline, kept open by ReadAgain
        std::string cmdline;  // empty for kernel threads and zombies
        std::uint32_t argv0Size = 0;
        bool complete = false;
        // Learnt when first needed; ReadAgain keeps them while the instance lives, and the
        // mark and the verdict while its argv[0] stays the same.
        bool markRead = false;
        bool hasMark = false;
        bool statRead = false;
        bool statKnown = false;
        Verdict verdict = Verdict::Unchecked;
        std::string mark;
        std::uint64_t startTime = 0;
        pid_t group = 0;
        pid_t session = 0;
        // The name the record gives it in this reading, or null.
        const std::string* recorded = nullptr;

        bool hasArgv0() const { return !cmdline.empty(); }
        std::string_view argv0() const { return {cmdline.data(), argv0Size}; }
        // Takes a fresh reading of the command line; when argv[0] changed, the process
        // exec'd and what was learnt of it is forgotten. `line` is left with storage to
        // reuse.
        void Update(proc::CommandLine& line);
    };
    struct Bearing {
        std::uint32_t process;
        std::uint32_t next;  // the next bearing of the same name, in ascending pid
    };
    // A /proc entry of the listing that ReadAgain merges with what it knew.
    struct Listed {
        pid_t pid;
        ino_t inode;
    };

    // Where FindTasks keeps what it found for a name: the lowest process that carries it,
    // and the lowest that only bears it. Valid in the call whose generation it holds.
    struct Slot {
        std::uint32_t generation = 0;
        std::uint32_t carrier = kNone;
        std::uint32_t outside = kNone;
    };

    void Refresh(Process& p, ino_t inode, int procFd);
    void BuildIndex();
    void EnsureIndex();
    void LearnNames();
    void LearnMark(Process& p);
    bool LearnStat(Process& p);
    bool IsTask(Process& p);
    std::uint32_t Lowest(const std::string& name);
    std::uint32_t Chosen(const std::string& name);
    bool SupervisorStands(const StartedTask& entry);
    bool AnyTask(const std::string& name);
    Process* ProcessOf(pid_t pid);
    bool SessionHasMarked(pid_t session, const std::string& name);
    bool BearsRecorded(const Process& p, std::string_view name) const;
    bool CarriesName(const Process& p, std::string_view name) const;
    TaskInfo InfoOf(std::uint32_t index, std::string_view name, bool startTime = true);

    std::uint64_t readAt_ = 0;  // clock ticks after boot when the reading began
    fileio::UniqueFd procFd_;
    std::vector<Process> processes_;  // ascending pid; the index points into it
    std::vector<StartedTask> started_;
    bool namesLearnt_ = false;
    // The index of the names every process bears, built when a lookup by name first needs
    // it after the reading or its names changed.
    bool indexed_ = false;
    std::vector<Bearing> bearings_;
    std::unordered_map<std::string_view, std::uint32_t> index_;
    std::vector<Slot> slots_;  // FindTasks', by name id
    std::uint32_t generation_ = 0;

    // Kept by ReadAgain from one reading to the next, so that it allocates little.
    fileio::UniqueDir procDir_;
    std::vector<Listed> listed_;
    std::vector<Process> spare_;  // the previous reading's vector, reused
    std::string scratch_;         // storage for reading a command line, reused
};

// Drops from the record of started tasks the entries that no longer stand for anything in
// this reading (TaskList::StillStands); writes nothing when every entry stands. A task
// watch's every reading does it (TaskWatch.h), and so does every Stop, so that a stale
// entry never outlives the next look at the processes.
void DropStaleStartedTasks(TaskList& tasks);

}  // namespace tasklist
