// A reading of the task list made on a thread of its own.
#include "tasklist/TaskListReading.h"

#include <system_error>

namespace tasklist {

TaskListReading::TaskListReading() {
    try {
        reading_ = std::async(std::launch::async, &TaskList::ReadWithNames);
    } catch (const std::system_error&) {
        // No thread to be had: Take() reads.
    }
}

TaskList TaskListReading::Take() {
    // A future of std::async waits for its thread when it is destroyed, so whatever happens
    // to the caller, the thread has ended before the reading's storage goes.
    return reading_.valid() ? reading_.get() : TaskList::ReadWithNames();
}

}  // namespace tasklist
