// Tests of the task watch: what it keeps of a process from one reading to the next, and
// when it learns it again. CTest runs them twice: as they are, with descriptors held open,
// and under a descriptor limit too low for any to be held, so that the watch reads and
// closes (tests/support/CMakeLists.txt).
#include "tasklist/TaskWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/srvsupport.h"
#include "tasklist/DescriptorBudget.h"
#include "tasklist/TaskList.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Tasks.h"

namespace {

using namespace srvsupport;
using namespace tasklist;
using namespace testsupport;

// The lowest pid that bears the name in the reading.
std::optional<pid_t> PidOf(TaskList& tasks, const std::string& name) {
    const auto task = tasks.FindTask(name);
    if (!task) return std::nullopt;
    return task->pid;
}

class TaskWatchTest : public ::testing::Test {
protected:
    void SetUp() override { CopySleep(tmp_ / "sleep"); }

    TempDir tmp_;
    const std::string name_ = tmp_ / "svc";
};

TEST_F(TaskWatchTest, AProcessThatExecsInPlaceIsSeenUnderItsNewNameAtTheNextReading) {
    const std::string fifo = tmp_ / "cue";
    const std::string renamed = tmp_ / "renamed";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Child target([&] { ExecWith(EXEC_ON_CUE, {name_, fifo, tmp_ / "sleep", renamed, "1000"}); });
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(target.pid()) == name_; }));

    TaskWatch watch;
    TaskList& before = watch.Read();
    EXPECT_EQ(PidOf(before, name_), target.pid());
    EXPECT_FALSE(before.Contains(renamed));

    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(target.pid()) == renamed; }));

    TaskList& after = watch.Read();
    EXPECT_EQ(PidOf(after, renamed), target.pid());
    EXPECT_FALSE(after.Contains(name_));
}

// The case that looking for marks only in session leaders and in the sessions of marked
// ones missed: the session's leader is alive and carries no mark, a member does.
TEST_F(TaskWatchTest, AMarkedProcessIsFoundWhateverLeadsItsSession) {
    TaskCleanup cleanup(name_);
    Child leader([&] {
        if (::setsid() < 0) ::_exit(125);
        if (::fork() == 0) ExecWith(tmp_ / "sleep", {"member", "1000"}, {"TENDREL_TASK=" + name_});
        ExecWith(tmp_ / "sleep", {"leader", "1000"});
    });
    std::optional<pid_t> member;
    ASSERT_TRUE(WaitUntil([&] {
        return ArgvZeroOf(leader.pid()) == "leader" && (member = LowestPidOf(name_)).has_value();
    }));
    EXPECT_NE(*member, leader.pid());
    EXPECT_EQ(::getsid(*member), leader.pid());
    EXPECT_TRUE(TaskExists(name_));

    TaskWatch watch;
    EXPECT_EQ(PidOf(watch.Read(), name_), *member);
    EXPECT_EQ(PidOf(watch.Read(), name_), *member) << "and again from what the watch kept";
}

// What the watch kept of a process is about that process only: another one that takes its
// pid, even with the same argv[0], is learnt afresh.
TEST_F(TaskWatchTest, ANewProcessUnderAKnownPidIsLearntAfresh) {
    const std::string argv0 = tmp_ / "worker";
    auto first = std::make_unique<Child>([&] {
        ExecWith(tmp_ / "sleep", {argv0, "1000"}, {"TENDREL_TASK=" + name_});
    });
    const pid_t pid = first->pid();
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(pid) == argv0; }));

    TaskWatch watch;
    ASSERT_EQ(PidOf(watch.Read(), name_), pid);

    first.reset();  // killed and reaped: the pid is free
    const long r = ForkAtPid(pid);
    if (r == 0) ExecWith(tmp_ / "sleep", {argv0, "1000"});  // the same argv[0], no mark
    if (r < 0) GTEST_SKIP() << "cannot choose a pid here: " << std::strerror(errno);
    const OwnedPid reap{static_cast<pid_t>(r)};
    ASSERT_EQ(r, pid);
    ASSERT_TRUE(WaitUntil([&] { return ArgvZeroOf(pid) == argv0; }));

    TaskList& now = watch.Read();
    EXPECT_EQ(PidOf(now, argv0), pid);
    EXPECT_FALSE(now.Contains(name_)) << "the mark of the process that ended was kept";
}

// The watch raises the soft descriptor limit for itself; a program that ExecuteCmd starts
// gets the limit the process had before, not the raised one.
TEST(TaskWatch, StartedProgramsKeepTheDescriptorLimitTheCallerStartedWith) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlim_t expected = limit.rlim_cur;
    if (const auto inherited = InheritedDescriptorLimit()) {
        expected = inherited->rlim_cur;  // raised by an earlier test of this run
    } else {
        if (limit.rlim_max < 1024) GTEST_SKIP() << "the hard limit is below 1024";
        limit.rlim_cur = 512;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        expected = 512;
    }
    const TaskWatch watch;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max) << "the watch raises the soft limit";

    TempDir tmp;
    CopySleep(tmp / "svc");
    TaskCleanup cleanup(tmp / "svc");
    ASSERT_TRUE(ExecuteCmd(tmp.path() + "/", "svc", "1000"));
    std::optional<pid_t> pid;
    ASSERT_TRUE(WaitUntil([&] { return (pid = LowestPidOf(tmp / "svc")).has_value(); }));
    std::ifstream limits("/proc/" + std::to_string(*pid) + "/limits");
    std::string line;
    std::string soft;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(std::strlen("Max open files")));
            fields >> soft;
        }
    }
    EXPECT_EQ(soft, std::to_string(expected));
}

}  // namespace
