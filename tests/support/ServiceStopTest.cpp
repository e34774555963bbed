// Tests that one Stop ends the whole service and nothing else: every process that carries
// its mark wherever it went, the sessions and groups those lead, the session Start created
// for it; never a session that only took over the id of one whose program ended. On real
// processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/srvsupport.h"
#include "tasklist/StartedTasks.h"
#include "tasklist/TaskList.h"
#include "tasklist/TaskWatch.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Tasks.h"

namespace {

using namespace srvsupport;
using namespace tasklist;
using namespace testsupport;

// A service's script in `tmp`, named "svc", whose placeholders W1 ... Wn name copies of
// sleep made beside it (the workers). Every one of them is ended when the object goes.
struct ScriptedService {
    std::string name;
    std::vector<std::string> workers;
    std::vector<std::unique_ptr<TaskCleanup>> cleanups;
};

ScriptedService WriteScriptedService(const TempDir& tmp, std::string script, int workers) {
    ScriptedService service;
    service.name = tmp / "svc";
    service.cleanups.push_back(std::make_unique<TaskCleanup>(service.name));
    for (int i = 1; i <= workers; ++i) {
        const std::string worker = tmp / ("w" + std::to_string(i));
        CopySleep(worker);
        service.workers.push_back(worker);
        service.cleanups.push_back(std::make_unique<TaskCleanup>(worker));
        const std::string placeholder = "W" + std::to_string(i);
        script.replace(script.find(placeholder), placeholder.size(), "'" + worker + "'");
    }
    WriteFile(service.name, script, 0755);
    return service;
}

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
        auto service = WriteScriptedService(tmp, c.script, c.workers);
        const std::string& name = service.name;
        const std::vector<std::string>& workers = service.workers;
        auto& cleanups = service.cleanups;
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
        // The service's own process may end a moment after its workers (a shell in `wait`).
        EXPECT_TRUE(WaitUntil([&] { return !TaskExists(name); }));
        EXPECT_TRUE(TaskExists(bystander));
    }
}

// A service daemonizes the classic way: its program forks, the child makes a session of
// its own and starts the workers, and both the child and the program end, so that nothing
// Start launched leads anything any more. The workers carry the mark.
TEST(TaskBreak, OneStopReachesEveryMarkedProcessAndWhatItLeads) {
    const struct {
        const char* what;
        const char* script;  // W1, W2 stand for the workers' paths
        bool childEnds;      // whether the session the child made is left without a leader
    } cases[] = {
        {"two workers left in the child's session",
         "#!/bin/sh\nsetsid sh -c \"W1 1000 & W2 1000 &\" &\n", true},
        {"a worker that leads the child's session, with a member that has no mark",
         "#!/bin/sh\nsetsid sh -c \"env -u TENDREL_TASK W2 1000 & exec W1 1000\" &\n", false},
        {"a worker that leads a process group, with a member that has no mark",
         "#!/usr/bin/perl\nuse POSIX;\nif (fork() == 0) {\n  POSIX::setsid();\n"
         "  if (fork() == 0) {\n    setpgrp(0, 0);\n"
         "    if (fork() == 0) { delete $ENV{TENDREL_TASK}; exec W2, '1000'; }\n"
         "    exec W1, '1000';\n  }\n}\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const auto service = WriteScriptedService(tmp, c.script, 2);
        const std::string& name = service.name;
        const std::vector<std::string>& workers = service.workers;

        const auto launched = ExecuteCmd(tmp.path() + "/", "svc", "");
        ASSERT_TRUE(launched);
        std::vector<pid_t> pids;
        for (const std::string& worker : workers) {
            std::optional<pid_t> pid;
            ASSERT_TRUE(WaitUntil([&] { return (pid = LowestPidOf(worker)).has_value(); }))
                << worker;
            pids.push_back(*pid);
        }
        const pid_t session = ::getsid(pids[0]);
        ASSERT_NE(session, launched->supervisorPid) << "the workers are still in Start's session";
        ASSERT_TRUE(WaitUntil(
            [&] { return !IsAlive(launched->pid) && (!c.childEnds || !IsAlive(session)); }));

        std::vector<pid_t> groups;
        for (const pid_t p : pids) groups.push_back(::getpgid(p));

        const BreakReport report = TaskBreak(name);
        EXPECT_TRUE(report.refused.empty());
        const auto signalled = [&](pid_t p) {
            return std::find(report.signalled.begin(), report.signalled.end(), p) !=
                   report.signalled.end();
        };
        for (std::size_t i = 0; i < pids.size(); ++i) {
            EXPECT_TRUE(WaitUntil([&] { return !IsAlive(pids[i]); })) << workers[i];
            // A group leader stands for the group it was signalled with.
            EXPECT_TRUE(signalled(pids[i]) || signalled(groups[i]))
                << workers[i] << " is not in the report";
        }
        EXPECT_TRUE(WaitUntil([&] { return !TaskExists(name); }));
    }
}

// The record's entry outlives its program when no window's pass drops it. A process of
// the user's that takes over the pid of the session's leader (the supervisor) and makes a
// session of its own gets the entry's session id; a program in it that bears the
// service's name by argv[0] alone (the service runs "sleep", and so does the user) must not
// make Stop take the session for the one Start created.
TEST(TaskBreak, AStaleEntryNeverMakesStopSignalAnUnrelatedSession) {
    TempDir tmp;
    const std::string name = tmp / "svc";
    const std::string bystander = tmp / "tail";
    CopySleep(name);
    CopySleep(bystander);
    TaskCleanup cleanName(name);
    TaskCleanup cleanBystander(bystander);

    const auto launched = ExecuteCmd(tmp.path() + "/", "svc", "1000");
    ASSERT_TRUE(launched);
    const pid_t pid = launched->supervisorPid;
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(launched->pid) == name; }));
    const StartedTask entry{launched->pid, launched->startTime, name, launched->supervisorPid,
                            launched->supervisorStartTime};
    ASSERT_EQ(LoadStartedTasks(), std::vector<StartedTask>{entry});
    // Ended from outside, with its supervisor; whoever adopted the supervisor reaps it,
    // and the session's id is free again.
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsAlive(pid) && !IsAlive(launched->pid); }));
    long r = -1;
    WaitUntil([&] {
        r = ForkAtPid(pid);
        return r >= 0 || errno != EEXIST;
    });
    if (r == 0) {
        if (::setsid() < 0) ::_exit(125);
        if (::fork() == 0) ExecWith(name, {name, "3000"});
        if (::fork() == 0) {
            // With the break signals blocked, any that reach it stay pending where the test
            // can see them.
            sigset_t set;
            sigemptyset(&set);
            for (const int sig : {SIGINT, SIGTERM, SIGCONT}) sigaddset(&set, sig);
            if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) ::_exit(125);
            ExecWith(bystander, {bystander, "3000"});
        }
        ::_exit(0);
    }
    if (r < 0) GTEST_SKIP() << "cannot take over the pid here: " << std::strerror(errno);
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(r), &status, 0), r);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::optional<pid_t> unrelated;
    std::optional<pid_t> tail;
    ASSERT_TRUE(WaitUntil([&] {
        return (unrelated = LowestPidOf(name)).has_value() &&
               (tail = LowestPidOf(bystander)).has_value();
    }));
    ASSERT_EQ(::getsid(*unrelated), pid);
    ASSERT_EQ(::getsid(*tail), pid);
    ASSERT_EQ(LoadStartedTasks(), std::vector<StartedTask>{entry}) << "no pass has run";
    EXPECT_FALSE(TaskList::Read().StillStands(entry));

    const BreakReport report = TaskBreak(name);
    // The program that bears the name gets the signals, as any task of that name does.
    EXPECT_EQ(report.signalled, std::vector<pid_t>{*unrelated});
    EXPECT_TRUE(WaitUntil([&] { return !IsAlive(*unrelated); }));
    const auto state = ReadProcState(*tail);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->shdPnd & BreakSignalBits(), 0u) << "Stop took the session for the service's";
    EXPECT_TRUE(LoadStartedTasks().empty()) << "the stale entry outlived the Stop";
}

}  // namespace
