// Tests of the record of started tasks: its bytes, when an entry names a process, when it
// is dropped, what else may sit at its name, and the program that rewrites its own title
// that it is there for.
#include "tasklist/StartedTasks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/Places.h"
#include "support/Assigns.h"
#include "support/srvsupport.h"
#include "tasklist/ProcFiles.h"
#include "tasklist/TaskList.h"
#include "tasklist/TaskWatch.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Tasks.h"
#include "tests/support/StartedTasksProperties.h"

namespace {

using namespace std::string_view_literals;
using namespace srvsupport;
using namespace tasklist;
using namespace fileio;
using namespace testsupport;

using Tasks = std::vector<StartedTask>;

// Replaces the whole record.
void WriteRecord(const Tasks& tasks) {
    ASSERT_TRUE(UpdateStartedTasks([&](Tasks& entries) { entries = tasks; }));
}

TEST(StartedTasks, FormatAndParseKeepEveryByteOfAName) {
    const Tasks tasks = {
        {12, 345, "/opt/svc", 11, 344},
        {4194304, 18446744073709551615ull, "two  words and a\nline break", 4194303,
         18446744073709551615ull},
        {7, 0, "", 0, 0},
        {8, 9, "\xff\xfe high bytes \x01", 6, 5},
    };
    const std::string bytes = FormatStartedTasks(tasks, "boot-a");
    EXPECT_EQ(bytes.substr(0, 31), "tendrel-started-tasks 2 boot-a\0"sv);
    EXPECT_EQ(ParseStartedTasks(bytes, "boot-a"), tasks);
    // Also under another boot, and cut short after each entry or inside it.
    EXPECT_EQ(tasklist::properties::CheckRoundTrip(tasks, "boot-a"), "");
    EXPECT_EQ(tasklist::properties::CheckRoundTrip({}, "boot-a"), "");
}

TEST(StartedTasks, ParseTakesOnlyWholeEntriesOfThisBoot) {
    const std::string header = std::string("tendrel-started-tasks 2 boot-a") + '\0';
    const struct {
        std::string bytes;
        Tasks expected;
        const char* trap;
    } cases[] = {
        {"", {}, "no record yet"},
        {FormatStartedTasks({{1, 2, "x", 3, 4}}, "boot-b"), {}, "start times of another boot"},
        {"tendrel-started-tasks 1 boot-a" + std::string(1, '\0') + "1 2 x" + '\0',
         {},
         "another format"},
        {header, {}, "a header alone"},
        {header + "1 2 3 4 x", {}, "an entry cut short by a crash"},
        {header + "1 2 0 0 a b" + '\0' + "3 4 5 6 " + '\0',
         {{1, 2, "a b", 0, 0}, {3, 4, "", 5, 6}},
         "a name runs to its NUL, blanks and all; an empty name is a name"},
        {header + "x 2 0 0 a" + '\0' + "0 2 0 0 b" + '\0' + "1 y 0 0 c" + '\0' + "1 2 -1 0 d" +
             '\0' + "1 2 3 z e" + '\0' + "1 2 3" + '\0' + "5 6 7 8 ok" + '\0',
         {{5, 6, "ok", 7, 8}},
         "a malformed pid, start time or supervisor, pid 0 or a missing name skips that entry "
         "only"},
        {header + "99999999999 1 0 0 big" + '\0', {}, "a pid past pid_t"},
        {header + "2147483647 18446744073709551615 0 0 max" + '\0' + "2147483648 1 0 0 x" + '\0' +
             "1 18446744073709551616 0 0 y" + '\0',
         {{2147483647, 18446744073709551615ull, "max", 0, 0}},
         "the largest numbers, and one more"},
        {header + "012 5 0 0 a" + '\0' + "7 05 0 0 b" + '\0' + "-0 1 0 0 c" + '\0' + "-3 1 0 0 d" +
             '\0' + "+4 1 0 0 e" + '\0' + " 8 1 0 0 f" + '\0' + "8  1 0 0 g" + '\0' + "8 1 07 1 h" +
             '\0' + "8 0 0 0 ok" + '\0',
         {{8, 0, "ok", 0, 0}},
         "numbers not in the form the writer gives them (a leading zero, a sign, a blank)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseStartedTasks(c.bytes, "boot-a"), c.expected) << c.trap;
        // Every entry taken is a whole entry of the bytes, written as the writer writes it.
        EXPECT_EQ(tasklist::properties::CheckParse(c.bytes, "boot-a"), "") << c.trap;
    }
}

// Every input the started-tasks fuzzer kept keeps the properties.
TEST(StartedTasks, EveryKeptFuzzInputKeepsTheProperties) {
    const std::string dir = TENDREL_STARTED_TASKS_SAMPLES;
    const std::vector<std::string> files = ListDir(dir);
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        EXPECT_EQ(tasklist::properties::CheckStartedTasksInput(ReadFile(dir + "/" + file)), "")
            << file;
    }
}

// A process the test started itself, with neither the name as argv[0] nor the mark: only
// the record can make it bear the name.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        CopySleep(tmp_ / "sleep");
        other_ = std::make_unique<Child>([&] { ExecWith(tmp_ / "sleep", {"other", "1000"}); });
        ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(pid()) == "other"; }));
        const auto start = StartTimeOf(pid());
        ASSERT_TRUE(start.has_value());
        start_ = *start;
    }
    void TearDown() override { WriteRecord({}); }
    pid_t pid() const { return other_->pid(); }

    TempDir tmp_;
    const std::string name_ = tmp_ / "svc";
    std::unique_ptr<Child> other_;
    std::uint64_t start_ = 0;
};

TEST_F(RecordTest, AnEntryNamesItsProcessOnlyWithTheSameStartTime) {
    const struct {
        std::int64_t startOffset;
        bool named;
        const char* trap;
    } cases[] = {
        {0, true, "the start time of the process Start launched"},
        {1, false, "another start time: the pid now belongs to another process"},
        {-1, false, "... whether later or earlier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        WriteRecord({{pid(), start_ + static_cast<std::uint64_t>(c.startOffset), name_}});
        EXPECT_EQ(TaskExists(name_), c.named);
        EXPECT_EQ(LowestPidOf(name_), c.named ? std::optional<pid_t>(pid()) : std::nullopt);
        TaskWatch watch;
        EXPECT_EQ(watch.Read().Contains(name_), c.named);
        EXPECT_TRUE(TaskExists("other")) << "the argv[0] still counts";
    }
}

TEST_F(RecordTest, APassDropsTheEntriesOfEndedProgramsAndOnlyThem) {
    pid_t endedPid = 0;
    std::uint64_t endedStart = 0;
    {
        Child ended([&] { ExecWith(tmp_ / "sleep", {"ended", "1000"}); });
        ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(ended.pid()) == "ended"; }));
        endedPid = ended.pid();
        endedStart = *StartTimeOf(endedPid);
    }
    ASSERT_FALSE(IsAlive(endedPid));
    // A reading does not judge an entry newer than itself; let the clock pass its start.
    ASSERT_TRUE(WaitUntil([&] { return proc::TicksSinceBoot() > endedStart + 2; }));

    const StartedTask live{pid(), start_, name_};
    WriteRecord(
        {{endedPid, endedStart, tmp_ / "ended"}, live, {pid(), start_ + 1, tmp_ / "reused"}});
    TaskWatch watch;
    watch.Read();
    EXPECT_EQ(LoadStartedTasks(), Tasks{live});

    // A launch drops them too, as it adds its own entry.
    WriteRecord({{endedPid, endedStart, tmp_ / "ended"}, live});
    const std::string started = tmp_ / "started";
    CopySleep(started);
    TaskCleanup cleanup(started);
    const auto launched = ExecuteCmd(tmp_.path() + "/", "started", "1000");
    ASSERT_TRUE(launched);
    EXPECT_EQ(LoadStartedTasks(),
              (Tasks{live,
                     {launched->pid, launched->startTime, started, launched->supervisorPid,
                      launched->supervisorStartTime}}));
}

// Runs `body` in a forked child and returns its exit status, or none when it has not
// ended by a generous deadline (it is killed then): what hangs fails the test instead of
// hanging it.
std::optional<int> StatusInTime(const std::function<int()>& body) {
    Child child([&] { ::_exit(body()); });
    if (!WaitUntil([&] { return !IsAlive(child.pid()); })) return std::nullopt;
    const int status = child.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Something other than Tendrel's own ordinary file at the record's name, or at its lock's:
// what a careless or hostile user of the same account can leave there. Every command that
// reads the record returns at once, as with an empty record, and the next launch puts a
// proper record in its place, never writing through a link.
TEST(StartedTasks, WhateverElseSitsAtItsNameReadsAsNoRecordAndTheNextLaunchReplacesIt) {
    enum class At { Record, Lock };
    const struct {
        const char* what;
        At at;
        // Makes the thing at `path`; `outside` is a path out of env: for links to point at.
        // False when it cannot be made here.
        std::function<bool(const std::string& path, const std::string& outside)> make;
    } cases[] = {
        {"a FIFO, which blocks whoever opens it to read", At::Record,
         [](const std::string& p, const std::string&) {
             return MakeSpecialFile(Special::Fifo, p);
         }},
        {"a link to /dev/zero, which never ends", At::Record,
         [](const std::string& p, const std::string&) {
             return ::symlink("/dev/zero", p.c_str()) == 0;
         }},
        {"a socket", At::Record,
         [](const std::string& p, const std::string&) {
             return MakeSpecialFile(Special::Socket, p);
         }},
        {"a device node", At::Record,
         [](const std::string& p, const std::string&) {
             return MakeSpecialFile(Special::NullDevice, p);
         }},
        {"an empty directory", At::Record,
         [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0700) == 0; }},
        {"a directory that holds a file", At::Record,
         [](const std::string& p, const std::string&) {
             if (::mkdir(p.c_str(), 0700) != 0) return false;
             WriteFile(p + "/keep", "mine");
             return true;
         }},
        {"a link to a record out of env:, which is neither read nor written", At::Record,
         [](const std::string& p, const std::string& outside) {
             WriteFile(outside, FormatStartedTasks({{1, 1, "elsewhere"}}, BootId()));
             return ::symlink(outside.c_str(), p.c_str()) == 0;
         }},
        {"a link to nothing yet out of env:, which must not be created", At::Record,
         [](const std::string& p, const std::string& outside) {
             return ::symlink(outside.c_str(), p.c_str()) == 0;
         }},
        {"a link to itself", At::Record,
         [](const std::string& p, const std::string&) {
             return ::symlink(p.c_str(), p.c_str()) == 0;
         }},
        {"an ordinary file larger than any record", At::Record,
         [](const std::string& p, const std::string&) {
             WriteFile(p, "");
             return ::truncate(p.c_str(), off_t{1} << 30) == 0;
         }},
        {"a FIFO in place of the lock", At::Lock,
         [](const std::string& p, const std::string&) {
             return MakeSpecialFile(Special::Fifo, p);
         }},
        {"a directory in place of the lock", At::Lock,
         [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0700) == 0; }},
        {"a link to nothing yet out of env: in place of the lock", At::Lock,
         [](const std::string& p, const std::string& outside) {
             return ::symlink(outside.c_str(), p.c_str()) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir runtime;
        const ScopedEnv useIt("XDG_RUNTIME_DIR", runtime.path().c_str());
        const std::string env = *EnvDirectory();
        ASSERT_EQ(::mkdir(env.c_str(), 0700), 0);
        const std::string record = env + "started-tasks";
        const std::string lock = record + ".lock";
        TempDir elsewhere;
        const std::string outside = elsewhere / "target";
        if (!c.make(c.at == At::Record ? record : lock, outside)) {
            // Only a device node may be out of reach: making one needs root.
            ASSERT_TRUE(::geteuid() != 0 && std::string(c.what) == "a device node")
                << "cannot make it: " << std::strerror(errno);
            continue;
        }
        const std::string outsideBefore = ReadFileOrEmpty(outside);

        TempDir tmp;
        const std::string name = tmp / "svc";
        CopySleep(name);
        TaskCleanup cleanup(name);
        // What list, a pass of the window, stop and start do, in that order.
        const auto status = StatusInTime([&] {
            if (!LoadStartedTasks().empty()) return 10;
            if (TaskList::Read().Contains(name)) return 11;
            TaskWatch watch;
            if (watch.Read().Contains(name)) return 12;
            if (TaskBreak(name).found()) return 13;
            return ExecuteCmd(tmp.path() + "/", "svc", "1000") ? 0 : 14;
        });
        ASSERT_TRUE(status.has_value()) << "still running after the deadline";
        EXPECT_EQ(*status, 0);

        EXPECT_EQ(KindOf(record), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(KindOf(lock), static_cast<mode_t>(S_IFREG));
        std::optional<pid_t> pid;
        ASSERT_TRUE(WaitUntil([&] { return (pid = LowestPidOf(name)).has_value(); }));
        // The program's supervisor leads its session.
        const pid_t supervisor = ::getsid(*pid);
        EXPECT_EQ(LoadStartedTasks(), (Tasks{{*pid, *StartTimeOf(*pid), name, supervisor,
                                              StartTimeOf(supervisor).value_or(0)}}));
        EXPECT_EQ(ReadFileOrEmpty(outside), outsideBefore);
        EXPECT_EQ(PathExists(outside), !outsideBefore.empty());
        if (std::string(c.what).find("holds a file") != std::string::npos) {
            std::string kept;
            for (const std::string& entry : ListDir(env)) {
                if (entry.rfind("started-tasks.displaced-", 0) == 0) {
                    kept = ReadFileOrEmpty(env + entry + "/started-tasks/keep");
                }
            }
            EXPECT_EQ(kept, "mine") << "the directory's content was not kept aside";
        }
        // The record that took the thing's place works: Stop finds the program by it, and
        // signals its supervisor's group, the program in it.
        EXPECT_EQ(TaskBreak(name).signalled, std::vector<pid_t>{supervisor});
        EXPECT_TRUE(WaitUntil([&] { return !IsAlive(*pid); }));
    }
}

TEST(StartedTasks, AProgramThatRewritesItsTitleIsStillItsTaskAndStopEndsIt) {
    TempDir tmp;
    const std::string name = tmp / "svc";
    // What Perl's $0 does, like setproctitle(): the new title is written over the memory of
    // argv and of the environment behind it, TENDREL_TASK included.
    const std::string title = "retitled " + ExtractFileName(tmp.path());
    WriteFile(name, "#!/usr/bin/perl\n$0 = '" + title + "';\nsleep 1000;\n", 0755);
    TaskCleanup cleanup(name);
    TaskCleanup cleanupTitle(title);

    ASSERT_TRUE(ExecuteCmd(tmp.path() + "/", "svc", ""));
    std::optional<pid_t> pid;
    ASSERT_TRUE(WaitUntil([&] { return (pid = LowestPidOf(title)).has_value(); }));
    ASSERT_EQ(ReadFile("/proc/" + std::to_string(*pid) + "/environ").find("TENDREL_TASK="),
              std::string::npos)
        << "the mark is still readable: this test shows nothing";

    EXPECT_TRUE(TaskExists(name));
    EXPECT_EQ(LowestPidOf(name), *pid);
    TaskWatch watch;
    EXPECT_EQ(
        [&] {
            const auto t = watch.Read().FindTask(name);
            return t ? std::optional<pid_t>(t->pid) : std::nullopt;
        }(),
        *pid);

    TaskBreak(name);
    ASSERT_TRUE(ATask.has_value());
    EXPECT_EQ(ATask->pid, *pid);
    EXPECT_TRUE(WaitUntil([&] { return !IsAlive(*pid); }));
    EXPECT_FALSE(TaskExists(name));
}

}  // namespace
