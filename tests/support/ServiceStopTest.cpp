// Tests that one Stop ends the whole service: every process of the session that Start
// created for it, and of each session whose leader carries its mark, on real processes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StartedTasks.h"
#include "support/TaskList.h"
#include "support/TaskWatch.h"
#include "support/srvsupport.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Tasks.h"

namespace {

using namespace srvsupport;
using namespace testsupport;

TEST(TaskBreak, OneStopEndsEveryProcessOfTheService) {
    const struct {
        const char* what;
        const char* script;  // W1, W2, W3 stand for the workers' paths
        int workers;
        bool launcherEnds;
    } cases[] = {
        {"a launcher that started three workers and ended",
         "#!/bin/sh\nW1 1000 &\nW2 1000 &\nW3 1000 &\n", 3, true},
        {"a worker that made a session of its own",
         "#!/bin/sh\nW1 1000 &\nsetsid W2 1000 &\nwait\n", 2, false},
        {"workers in process groups of their own, one without the mark",
         "#!/bin/bash\nset -m\nW1 1000 &\nenv -i W2 1000 &\nwait\n", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string name = tmp / "svc";
        std::string script = c.script;
        std::vector<std::string> workers;
        std::vector<std::unique_ptr<TaskCleanup>> cleanups;
        cleanups.push_back(std::make_unique<TaskCleanup>(name));
        for (int i = 1; i <= c.workers; ++i) {
            const std::string worker = tmp / ("w" + std::to_string(i));
            CopySleep(worker);
            workers.push_back(worker);
            cleanups.push_back(std::make_unique<TaskCleanup>(worker));
            const std::string placeholder = "W" + std::to_string(i);
            script.replace(script.find(placeholder), placeholder.size(), "'" + worker + "'");
        }
        WriteFile(name, script, 0755);
        // Another service's program, in a session of its own: Stop must leave it alone.
        const std::string bystander = tmp / "bystander";
        CopySleep(bystander);
        cleanups.push_back(std::make_unique<TaskCleanup>(bystander));

        ASSERT_TRUE(ExecuteCmd(tmp.path() + "/", "bystander", "1000"));
        ASSERT_TRUE(ExecuteCmd(tmp.path() + "/", "svc", ""));
        for (const std::string& worker : workers) {
            ASSERT_TRUE(WaitUntil([&] { return TaskExists(worker); })) << worker;
        }
        ASSERT_TRUE(WaitUntil([&] { return TaskExists(bystander); }));
        if (c.launcherEnds) {
            pid_t launcher = 0;
            for (const StartedTask& entry : LoadStartedTasks()) {
                if (entry.name == name) launcher = entry.pid;
            }
            ASSERT_GT(launcher, 0);
            ASSERT_TRUE(WaitUntil([&] { return !IsAlive(launcher); }));
            // A pass keeps the entry of a program that ended while its session lives on.
            TaskWatch watch;
            watch.Read();
            bool kept = false;
            for (const StartedTask& entry : LoadStartedTasks()) kept |= entry.pid == launcher;
            EXPECT_TRUE(kept);
        }

        TaskBreak(name);
        for (const std::string& worker : workers) {
            EXPECT_TRUE(WaitUntil([&] { return !TaskExists(worker); })) << worker;
        }
        EXPECT_FALSE(TaskExists(name));
        EXPECT_TRUE(TaskExists(bystander));
    }
}

}  // namespace
