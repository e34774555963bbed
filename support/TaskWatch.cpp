// The monitor's memory of the system's processes from one pass to the next.
#include "support/TaskWatch.h"

#include "support/DescriptorBudget.h"

namespace srvsupport {

TaskWatch::TaskWatch() {
    RaiseDescriptorLimit();
}

TaskList& TaskWatch::Read() {
    list_.ReadAgain();
    DropStaleStartedTasks(list_);
    return list_;
}

}  // namespace srvsupport
