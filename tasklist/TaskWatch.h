// The monitor's memory of the system's processes from one pass to the next.
#pragma once

#include "tasklist/TaskList.h"

namespace tasklist {

// Reads the task list again and again, as a running list does at every pass, keeping what it
// learnt of each process for as long as that process lives (TaskList::ReadAgain).
//
// Each reading also drops from the record of started tasks the entries that no longer
// stand for anything (DropStaleStartedTasks). The first watch of the process raises the
// descriptor limit (RaiseDescriptorLimit): the watch keeps descriptors open, and closes
// them with itself.
class TaskWatch {
public:
    TaskWatch();
    TaskWatch(const TaskWatch&) = delete;
    TaskWatch& operator=(const TaskWatch&) = delete;

    // Reads /proc again. The reading is valid until the next Read or the end of the watch.
    TaskList& Read();

private:
    TaskList list_;
};

}  // namespace tasklist
