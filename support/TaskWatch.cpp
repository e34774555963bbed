// The monitor's memory of the system's processes from one pass to the next.
#include "support/TaskWatch.h"

#include <algorithm>

#include "support/DescriptorBudget.h"
#include "support/StartedTasks.h"

namespace srvsupport {

TaskWatch::TaskWatch() {
    RaiseDescriptorLimit();
}

TaskList& TaskWatch::Read() {
    list_.ReadAgain();
    DropEndedRecords();
    return list_;
}

void TaskWatch::DropEndedRecords() {
    const auto ended = [&](const StartedTask& entry) { return !list_.StillStands(entry); };
    const std::vector<StartedTask>& entries = list_.StartedEntries();
    if (std::none_of(entries.begin(), entries.end(), ended)) return;
    UpdateStartedTasks([&](std::vector<StartedTask>& record) { std::erase_if(record, ended); });
}

}  // namespace srvsupport
