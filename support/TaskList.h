// One reading of the caller's tasks from /proc, asked by name as often as needed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace srvsupport {

// One reading of the task list: the processes of the calling user (same real user id),
// in ascending process id, without kernel threads, without zombies and without the
// calling process itself. A process bears the name N when its argv[0] is N or when its
// environment carries TENDREL_TASK=N (what ExecuteCmd gives the programs it starts).
//
// Read() takes argv[0] of every process and indexes it; lookups are hash lookups. What
// the lookups need beyond argv[0] is read once per process and reading, and only when
// needed: the real user id of a process that bears a name asked for, and the
// marks once a name is not found by argv[0] alone (Find always needs them, to be sure of
// the lowest process id). A mark is looked for only where a started program can have
// left it: in the programs, which lead sessions of their own, and in the members of
// sessions whose leader carries a mark, has ended or cannot be read. A process that ended
// after Read() can still be reported; that is the nature of a reading.
//
// Lookups fill those caches, so one TaskList must not be used by two threads at once.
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

    // How many processes Read() indexed: the caller's own ones and, until a lookup
    // checks them, other users' ones too.
    std::size_t indexedCount() const { return entries_.size(); }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    enum class Verdict : std::uint8_t { Unchecked, Task, NotTask };

    struct Entry {
        pid_t pid = 0;
        std::string argv0;
        std::uint32_t nextSameArgv0 = kNone;
        // Filled by lookups.
        mutable Verdict verdict = Verdict::Unchecked;
        mutable bool hasMark = false;
        mutable std::string mark;
        mutable std::uint32_t nextSameMark = kNone;
    };
    using Index = std::unordered_map<std::string_view, std::uint32_t>;

    TaskList() = default;
    bool IsTask(std::uint32_t index) const;
    void ReadMarks() const;
    static std::uint32_t Head(const Index& index, const std::string& name);

    uid_t uid_ = 0;
    std::vector<Entry> entries_;  // ascending pid; the index keys point into it
    Index byArgv0_;
    mutable bool marksRead_ = false;
    mutable Index byMark_;
};

}  // namespace srvsupport
