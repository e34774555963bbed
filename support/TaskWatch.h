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
// its mark, its start time and its session. Only the command line is read afresh at every
// reading; an exec that keeps argv[0] as it was keeps the mark that was read before it.
//
// Each reading also drops from the record of started tasks the entries that no longer
// stand for anything (TaskList::StillStands). The first watch of the process raises the
// descriptor limit (RaiseDescriptorLimit): the watch keeps descriptors open, and closes
// them with itself.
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
    std::string scratch_;                   // storage for reading a command line, reused
};

}  // namespace srvsupport
