// A reading of the task list made on a thread of its own while the caller does other work.
#pragma once

#include <future>

#include "tasklist/TaskList.h"

namespace tasklist {

// A fresh reading (TaskList::ReadWithNames) begun on a thread of its own when the object is
// made, so that the caller can do other work meanwhile; Take() waits for it. Where no
// thread can be started, Take() makes the reading itself. The destructor waits for a
// reading that was not taken.
class TaskListReading {
public:
    TaskListReading();
    ~TaskListReading() = default;
    TaskListReading(const TaskListReading&) = delete;
    TaskListReading& operator=(const TaskListReading&) = delete;

    // The reading; call it once.
    TaskList Take();

private:
    std::future<TaskList> reading_;
};

}  // namespace tasklist
