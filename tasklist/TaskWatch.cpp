// The monitor's memory of the system's processes from one pass to the next.
#include "tasklist/TaskWatch.h"

#include "tasklist/DescriptorBudget.h"

namespace tasklist {

TaskWatch::TaskWatch() {
    RaiseDescriptorLimit();
}

TaskList& TaskWatch::Read() {
    list_.ReadAgain();
    DropStaleStartedTasks(list_);
    return list_;
}

}  // namespace tasklist
