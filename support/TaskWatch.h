// The monitor's memory of the system's processes from one pass to the next.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "fileio/UniqueFd.h"
#include "support/TaskList.h"

namespace srvsupport {

// Reads the task list again and again, as the monitor does at every pass, and keeps what
// it learnt of each process for as long as that process lives: whether it is the caller's,
// its mark, its start time and its session. Only argv[0] is read afresh at every reading.
//
// A process is known by its instance, not by its pid alone: by the descriptor of its
// /proc/PID/cmdline, which the watch keeps open and reads again with pread (it reports the
// process gone once that process has ended, even when another one took its pid), or, past
// the descriptor budget (DescriptorBudget.h), by the inode of its /proc/PID entry, which a
// new process under the same pid never shares. What was learnt of a process is learnt
// again when it is new or its argv[0] changed (it exec'd). An exec that keeps argv[0] as it
// was keeps the mark that was read before it.
//
// Each reading also drops from the record of started tasks the entries that no longer
// stand for anything (TaskList::StillStands). The first watch of the process raises the
// descriptor limit (RaiseDescriptorLimit); the descriptors are closed with the watch.
class TaskWatch {
public:
    TaskWatch();
    ~TaskWatch();
    TaskWatch(const TaskWatch&) = delete;
    TaskWatch& operator=(const TaskWatch&) = delete;

    // Reads /proc again. The reading is valid until the next Read or the end of the watch.
    const TaskList& Read();

private:
    struct Listed {
        pid_t pid;
        ino_t inode;
    };

    static TaskList::Process NewProcess(pid_t pid);
    void Refresh(TaskList::Process& p, ino_t inode, int procFd);
    void DropEndedRecords();

    fileio::UniqueDir proc_;
    TaskList list_;
    std::vector<Listed> listed_;
    std::vector<TaskList::Process> spare_;  // the previous reading's vector, reused
};

}  // namespace srvsupport
