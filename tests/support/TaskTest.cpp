// Tests of the task list, TaskExists and TaskBreak on real processes.
#include "tasklist/TaskList.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "support/srvsupport.h"
#include "tasklist/BreakSignal.h"
#include "tasklist/StartedTasks.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Results.h"
#include "tests/common/Tasks.h"

namespace {

using namespace srvsupport;
using namespace tasklist;
using namespace testsupport;

unsigned long long PendingBreakSignals(pid_t pid) {
    const auto state = ReadProcState(pid);
    return state ? state->shdPnd & BreakSignalBits() : 0;
}

// Blocks the break signals for the scope. Children forked meanwhile keep the mask through
// execve, so what is sent to them stays pending where the test can read it.
class BlockBreakSignals {
public:
    BlockBreakSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : {SIGINT, SIGTERM, SIGCONT}) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~BlockBreakSignals() {
        // Drop whatever a faulty break sent to this process before unblocking.
        struct sigaction ign {};
        struct sigaction oldInt {};
        struct sigaction oldTerm {};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ign, &oldInt);
        sigaction(SIGTERM, &ign, &oldTerm);
        sigprocmask(SIG_SETMASK, &old_, nullptr);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    }
    BlockBreakSignals(const BlockBreakSignals&) = delete;
    BlockBreakSignals& operator=(const BlockBreakSignals&) = delete;

private:
    sigset_t old_;
};

enum class Kind { Program, Script, EnvScript };

TEST(TaskBreak, StopsAServiceThatExecuteCmdStartedAndWhatItStarted) {
    const struct {
        Kind kind;
        const char* what;
    } cases[] = {
        {Kind::Program, "a program: found by argv[0]"},
        {Kind::Script, "a #! script: argv[0] is the interpreter, found by the mark"},
        {Kind::EnvScript, "a #!/usr/bin/env script: argv[0] is what env ran"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string name = tmp / "svc";
        const std::string child = tmp / "child";
        TaskCleanup cleanService(name);
        TaskCleanup cleanChild(child);
        if (c.kind == Kind::Program) {
            CopySleep(name);
        } else {
            CopySleep(child);
            const std::string shebang = c.kind == Kind::Script ? "#!/bin/sh" : "#!/usr/bin/env sh";
            // The script's own child carries the mark too, and must stop with it.
            WriteFile(name, shebang + "\n'" + child + "' 1000 &\nwait\n", 0755);
        }

        ASSERT_TRUE(ExecuteCmd(tmp.path() + "/", "svc", "1000"));
        ASSERT_TRUE(WaitUntil([&] { return TaskExists(name); }));
        if (c.kind != Kind::Program) {
            ASSERT_TRUE(WaitUntil([&] { return TaskExists(child); }));
        }
        const auto found = LowestPidOf(name);
        ASSERT_TRUE(found.has_value());

        TaskBreak(name);
        ASSERT_TRUE(ATask.has_value());
        EXPECT_EQ(ATask->pid, *found);
        EXPECT_TRUE(WaitUntil([&] { return !TaskExists(name); }));
        EXPECT_TRUE(WaitUntil([&] { return !TaskExists(child); }));

        TaskBreak(name);
        EXPECT_FALSE(ATask.has_value()) << "no task of that name: ATask becomes none";
    }
}

TEST(TaskBreak, WakesAStoppedTaskSoThatItEnds) {
    TempDir tmp;
    const std::string name = tmp / "svc";
    CopySleep(name);
    TaskCleanup cleanup(name);
    ASSERT_TRUE(ExecuteCmd(tmp.path() + "/", "svc", "1000"));
    std::optional<pid_t> pid;
    ASSERT_TRUE(WaitUntil([&] { return (pid = LowestPidOf(name)).has_value(); }));
    ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
    ASSERT_TRUE(WaitUntil([&] { return IsInState(*pid, 'T'); }));

    TaskBreak(name);
    EXPECT_TRUE(WaitUntil([&] { return !TaskExists(name); }));
}

// The group rule: a leader that carries the mark takes its group with it, whether it leads
// a session (as what Start creates does) or a process group alone; one without the mark
// does not, since nothing then says that the group's other members are the service's.
TEST(TaskBreak, SignalsTheGroupOnlyOfALeaderThatCarriesTheMark) {
    const struct {
        bool sessionLeader, mark, group;
        const char* what;
    } cases[] = {
        {true, true, true, "what Start creates: the whole group"},
        {true, false, false, "a session leader without the mark: itself only"},
        {false, true, true, "a group leader with the mark but no session of its own"},
        {false, false, false, "a group leader without the mark: itself only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        CopySleep(tmp / "sleep");
        const std::string name = tmp / "svc";
        const std::string member = tmp / "member";
        BlockBreakSignals blocked;
        TaskCleanup cleanMember(member);
        Child leader([&] {
            if (c.sessionLeader ? ::setsid() < 0 : ::setpgid(0, 0) != 0) ::_exit(125);
            if (::fork() == 0) ExecWith(tmp / "sleep", {member, "1000"});
            std::vector<std::string> env;
            if (c.mark) env.push_back("TENDREL_TASK=" + name);
            ExecWith(tmp / "sleep", {name, "1000"}, env);
        });
        ASSERT_TRUE(WaitUntil([&] { return TaskExists(name) && TaskExists(member); }));
        const pid_t memberPid = *LowestPidOf(member);

        TaskBreak(name);
        ASSERT_TRUE(ATask.has_value());
        EXPECT_EQ(ATask->pid, leader.pid());
        EXPECT_EQ(PendingBreakSignals(leader.pid()), BreakSignalBits());
        EXPECT_EQ(PendingBreakSignals(memberPid), c.group ? BreakSignalBits() : 0);
        EXPECT_EQ(PendingBreakSignals(::getpid()), 0u) << "the caller was signalled";
    }
}

// Between the lookup and the signal the process can change. Each case makes the change
// after a reading found the task, and hands SendBreak the pid that reading found.
class BreakRecheck : public ::testing::Test {
protected:
    void SetUp() override {
        CopySleep(tmp_ / "sleep");
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    }

    // A child of the test with the break signals blocked, bearing `name_` until the cue;
    // then it execs sleep as "other". The task list finds it under `name_`.
    std::unique_ptr<Child> StartTarget() {
        auto child = std::make_unique<Child>([&] {
            ExecWith(EXEC_ON_CUE, {name_, fifo_, tmp_ / "sleep", "other", "1000"});
        });
        EXPECT_TRUE(WaitUntil([&] { return ArgvZeroOf(child->pid()) == name_; }));
        EXPECT_EQ(LowestPidOf(name_), child->pid());
        return child;
    }

    void Cue(pid_t pid) {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(pid) == "other"; }));
    }

    TempDir tmp_;
    const std::string name_ = tmp_ / "svc";
    const std::string fifo_ = tmp_ / "cue";
    BlockBreakSignals blocked_;
};

TEST_F(BreakRecheck, TheTaskThatStillBearsTheNameGetsTheSignals) {
    auto target = StartTarget();
    const BreakReport report = TaskBreak(name_);
    ASSERT_TRUE(ATask.has_value());
    EXPECT_EQ(ATask->pid, target->pid());
    EXPECT_EQ(report.signalled, std::vector<pid_t>{target->pid()});
    EXPECT_TRUE(report.refused.empty());
    EXPECT_EQ(PendingBreakSignals(target->pid()), BreakSignalBits());
}

TEST_F(BreakRecheck, AProcessThatExecdAnotherProgramIsNotSignalled) {
    auto target = StartTarget();
    Cue(target->pid());
    EXPECT_EQ(testsupport::ErrorCode(SendBreak(target->pid(), name_)), ESTALE);
    EXPECT_TRUE(IsAlive(target->pid()));
    EXPECT_EQ(PendingBreakSignals(target->pid()), 0u);
}

TEST_F(BreakRecheck, AReusedPidIsNotSignalled) {
    auto target = StartTarget();
    const pid_t pid = target->pid();
    ::kill(pid, SIGKILL);
    target->wait();
    // A new process under the very same pid, bearing another name.
    const long r = ForkAtPid(pid);
    if (r == 0) ExecWith(tmp_ / "sleep", {"other", "1000"});
    if (r < 0) GTEST_SKIP() << "cannot choose a pid here: " << std::strerror(errno);
    const OwnedPid reuser{static_cast<pid_t>(r)};
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(reuser.pid) == "other"; }));
    EXPECT_EQ(testsupport::ErrorCode(SendBreak(pid, name_)), ESTALE);
    EXPECT_TRUE(IsAlive(reuser.pid));
    EXPECT_EQ(PendingBreakSignals(reuser.pid), 0u);
}

TEST_F(BreakRecheck, ATaskThatEndedInBetweenIsReportedGone) {
    auto target = StartTarget();
    ::kill(target->pid(), SIGKILL);
    target->wait();
    EXPECT_EQ(testsupport::ErrorCode(SendBreak(target->pid(), name_)), ESRCH);
}

TEST(TaskList, AnotherUsersProcessIsNeverFound) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a process as nobody needs root";
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string name = tmp / "svc";
    const std::string mark = tmp / "marked";
    CopySleep(name);
    Child other([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(125);
        }
        ExecWith(name, {name, "1000"}, {"TENDREL_TASK=" + mark});
    });
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(other.pid()) == name; }));

    const std::string recorded = tmp / "recorded";
    const auto start = StartTimeOf(other.pid());
    ASSERT_TRUE(start.has_value());
    ASSERT_TRUE(UpdateStartedTasks([&](std::vector<StartedTask>& entries) {
        entries.push_back({other.pid(), *start, recorded});
    }));
    EXPECT_FALSE(TaskExists(name)) << "found by argv[0]";
    EXPECT_FALSE(TaskExists(mark)) << "found by the mark";
    EXPECT_FALSE(TaskExists(recorded)) << "found by the record of started tasks";
    TaskNames names;
    for (const std::string& n : {name, mark, recorded}) names.Add(n);
    EXPECT_TRUE(TaskList::Read().FindTasks(names).empty()) << "found by the names together";
    EXPECT_FALSE(TaskBreak(name).found());
    EXPECT_FALSE(ATask.has_value());
    EXPECT_TRUE(IsAlive(other.pid()));
}

TEST(TaskList, FindGivesTheLowestPidWhetherByArgvZeroOrByMark) {
    TempDir tmp;
    CopySleep(tmp / "sleep");
    const std::string name = tmp / "svc";
    TaskList before = TaskList::Read();
    // A marked program leads a session of its own, as every program ExecuteCmd starts does.
    Child byMark([&] {
        ::setsid();
        ExecWith(tmp / "sleep", {"other", "1000"}, {"TENDREL_TASK=" + name});
    });
    Child byArgv0([&] { ExecWith(tmp / "sleep", {name, "1000"}); });
    ASSERT_TRUE(WaitUntil(
        [&] { return ArgvZeroOf(byMark.pid()) == "other" && ArgvZeroOf(byArgv0.pid()) == name; }));

    EXPECT_FALSE(before.Contains(name)) << "a reading does not change after it was taken";
    TaskList both = TaskList::Read();
    EXPECT_TRUE(both.Contains(name));
    EXPECT_EQ(
        [&] {
            const auto t = both.FindTask(name);
            return t ? std::optional<pid_t>(t->pid) : std::nullopt;
        }(),
        std::min(byMark.pid(), byArgv0.pid()));

    ::kill(byArgv0.pid(), SIGKILL);
    byArgv0.wait();
    TaskList markOnly = TaskList::Read();
    EXPECT_TRUE(markOnly.Contains(name));
    EXPECT_EQ(
        [&] {
            const auto t = markOnly.FindTask(name);
            return t ? std::optional<pid_t>(t->pid) : std::nullopt;
        }(),
        byMark.pid());

    // Killed but not reaped: a zombie, which bears no name any more.
    ::kill(byMark.pid(), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return IsInState(byMark.pid(), 'Z'); }));
    EXPECT_FALSE(TaskExists(name));
}

// Looking names up together, each process once, finds for every name what FindTask finds:
// by argv[0], by the mark, by the record of started tasks, the started one before a lower
// pid that only bears the name, and nothing for a name that no task bears.
TEST(TaskList, FindTasksFindsForEveryNameWhatFindTaskFinds) {
    TempDir tmp;
    CopySleep(tmp / "sleep");
    const std::string byArgv0 = tmp / "argv0";
    const std::string marked = tmp / "marked";
    const std::string shared = tmp / "shared";
    const std::string recorded = tmp / "recorded";
    const std::string absent = tmp / "absent";
    // Two that only bear their name, the lowest counts.
    Child plain1([&] { ExecWith(tmp / "sleep", {byArgv0, "1000"}); });
    Child plain2([&] { ExecWith(tmp / "sleep", {byArgv0, "1000"}); });
    // One found by its mark alone; one that bears `shared` by argv[0] and carries `marked`.
    Child mark([&] {
        ::setsid();
        ExecWith(tmp / "sleep", {"other", "1000"}, {"TENDREL_TASK=" + marked});
    });
    Child both([&] { ExecWith(tmp / "sleep", {shared, "1000"}, {"TENDREL_TASK=" + marked}); });
    // `shared` is also carried by a started one and borne by an outside one: the started
    // one counts, whichever pid is lower.
    Child sharedOutside([&] { ExecWith(tmp / "sleep", {shared, "1000"}); });
    Child sharedStarted([&] {
        ::setsid();
        ExecWith(tmp / "sleep", {"started", "1000"}, {"TENDREL_TASK=" + shared});
    });
    // One the record alone names.
    Child inRecord([&] { ExecWith(tmp / "sleep", {"unnamed", "1000"}); });
    ASSERT_TRUE(WaitUntil([&] {
        return ArgvZeroOf(plain1.pid()) == byArgv0 && ArgvZeroOf(plain2.pid()) == byArgv0 &&
               ArgvZeroOf(mark.pid()) == "other" && ArgvZeroOf(both.pid()) == shared &&
               ArgvZeroOf(sharedOutside.pid()) == shared &&
               ArgvZeroOf(sharedStarted.pid()) == "started" &&
               ArgvZeroOf(inRecord.pid()) == "unnamed";
    }));
    const auto start = StartTimeOf(inRecord.pid());
    ASSERT_TRUE(start.has_value());
    ASSERT_TRUE(UpdateStartedTasks([&](std::vector<StartedTask>& entries) {
        entries.push_back({inRecord.pid(), *start, recorded});
    }));

    TaskNames names;
    for (const std::string& n : {byArgv0, marked, shared, recorded, absent}) names.Add(n);
    EXPECT_EQ(names.Add(shared), *names.Find(shared)) << "a name added again keeps its id";
    EXPECT_EQ(names.size(), 5u);

    TaskList tasks = TaskList::Read();
    const std::vector<FoundTask> found = tasks.FindTasks(names);
    // Asked again, with more names, the same reading gives the same.
    names.Add(tmp / "more");
    const std::vector<FoundTask> again = tasks.FindTasks(names);
    ASSERT_EQ(found.size(), 4u);
    ASSERT_EQ(again.size(), found.size());
    for (std::uint32_t id = 0; id < 5; ++id) {
        const std::string& name = names.Name(id);
        SCOPED_TRACE(name);
        const auto expected = tasks.FindTask(name);
        const auto of = [&](const std::vector<FoundTask>& in) -> const TaskInfo* {
            for (const FoundTask& f : in) {
                if (f.name == id) return &f.task;
            }
            return nullptr;
        };
        for (const TaskInfo* task : {of(found), of(again)}) {
            ASSERT_EQ(task != nullptr, expected.has_value());
            if (!expected) continue;
            EXPECT_EQ(task->pid, expected->pid);
            EXPECT_EQ(task->started, expected->started);
            EXPECT_EQ(task->startTime, expected->startTime);
            EXPECT_EQ(task->commandLine, expected->commandLine);
        }
    }
    EXPECT_EQ(tasks.FindTask(byArgv0)->pid, std::min(plain1.pid(), plain2.pid()));
    EXPECT_EQ(tasks.FindTask(marked)->pid, std::min(mark.pid(), both.pid()));
    EXPECT_EQ(tasks.FindTask(shared)->pid, sharedStarted.pid());
    EXPECT_TRUE(tasks.FindTask(shared)->started);
    EXPECT_EQ(tasks.FindTask(recorded)->pid, inRecord.pid());

    // Without start times the same tasks are found, and no stat is read for them.
    TaskList fresh = TaskList::Read();
    const std::vector<FoundTask> bare = fresh.FindTasks(names, false);
    ASSERT_EQ(bare.size(), found.size());
    for (const FoundTask& f : bare) {
        const auto expected = tasks.FindTask(names.Name(f.name));
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(f.task.pid, expected->pid);
        EXPECT_EQ(f.task.started, expected->started);
        if (f.task.pid != inRecord.pid()) {
            EXPECT_EQ(f.task.startTime, 0u);
        }
    }
    ASSERT_TRUE(UpdateStartedTasks([&](std::vector<StartedTask>& entries) { entries.clear(); }));
}

// What a started program leaves running keeps its name after the program itself has
// ended: a child that stays in the program's session, and one that leads its own.
TEST(TaskList, WhatAStartedProgramLeftRunningStillBearsItsName) {
    const struct {
        const char* what;
        const char* launch;
    } cases[] = {
        {"a child in the program's session", ""},
        {"a child that made a session of its own", "setsid "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string name = tmp / "svc";
        const std::string child = tmp / "child";
        TaskCleanup cleanService(name);
        TaskCleanup cleanChild(child);
        CopySleep(child);
        WriteFile(name,
                  std::string("#!/bin/sh\n") + c.launch + "'" + child + "' 1000 &\nsleep 0.5\n",
                  0755);

        // The script is known by the pid its launch returned: the child bears the name too,
        // and its pid can be the lower one once pids wrap.
        const auto script = ExecuteCmd(tmp.path() + "/", "svc", "");
        ASSERT_TRUE(script);
        ASSERT_TRUE(WaitUntil([&] { return TaskExists(child); }));
        ASSERT_TRUE(WaitUntil([&] { return !IsAlive(script->pid); }));
        EXPECT_TRUE(TaskExists(name)) << "the child carries the program's name";
        EXPECT_EQ(LowestPidOf(name), LowestPidOf(child));
    }
}

TEST(TaskList, TheEmptyNameNeverMatchesKernelThreadsZombiesOrTheCaller) {
    TempDir tmp;
    CopySleep(tmp / "sleep");
    Child emptyArgv0([&] { ExecWith(tmp / "sleep", {"", "1000"}); });
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(emptyArgv0.pid()) == ""; }));
    EXPECT_TRUE(WaitUntil([&] { return TaskExists(""); }))
        << "a process whose argv[0] is empty bears the empty name";

    ::kill(emptyArgv0.pid(), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return IsInState(emptyArgv0.pid(), 'Z'); }));

    // The caller bears the empty name too, for the rest of this test.
    char* argv0 = SavedArgv[0];
    const char first = argv0[0];
    argv0[0] = '\0';
    struct Restore {
        char* at;
        char value;
        ~Restore() { *at = value; }
    } restore{argv0, first};
    ASSERT_EQ(ArgvZeroOf(::getpid()), "");

    const auto found = LowestPidOf("");
    if (found) {  // only some unrelated process with an empty argv[0] may be found
        EXPECT_NE(*found, ::getpid());
        EXPECT_NE(*found, emptyArgv0.pid());
        EXPECT_NE(ReadFile("/proc/" + std::to_string(*found) + "/cmdline"), "")
            << "a kernel thread was found";
    }
}

}  // namespace
