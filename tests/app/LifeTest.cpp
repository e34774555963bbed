// A service's life as the window shows it, with real services under their real supervisors,
// a real session bus and a notification server of the test's own: its output kept in its
// log, its end seen at once and told to the desktop, its last end in the available list,
// and the output window.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <string>

#include "app/ByteText.h"
#include "app/TOutputWindow.h"
#include "supervise/ServiceLife.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/Processes.h"
#include "tests/common/SessionBus.h"
#include "tests/common/Tasks.h"

namespace {

using testsupport::IsAlive;
using testsupport::WaitUntil;

// Lets the window's event loop run until the condition holds; false after the deadline.
bool ProcessEventsUntil(const std::function<bool()>& condition) {
    return WaitUntil([&] {
        QApplication::processEvents();
        return condition();
    });
}

class Life : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::filesystem::create_directories(svc_);
        ASSERT_EQ(::mkfifo(cue_.c_str(), 0600), 0);
    }

    // A service that waits for the test's cue, then writes on both streams and exits 3.
    void WriteCrashingService() const {
        testsupport::WriteFile(svc_ + "/crash.sh",
                               "#!/bin/sh\nread line < '" + cue_ +
                                   "'\necho starting up\necho 'fatal: config missing' >&2\n"
                                   "exit 3\n",
                               0755);
    }
    void Cue() const {
        const int fd = ::open(cue_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    }
    // Loads the record of that name into the editor and presses Start.
    void Start(TForm1& form, const std::string& name) const {
        const auto& items = form.ui.lbAvailable->Items();
        const auto at = std::find(items.begin(), items.end(), name);
        ASSERT_NE(at, items.end()) << name;
        form.ui.lbAvailable->setCurrentRow(static_cast<int>(at - items.begin()));
        form.lbAvailableDblClick(form.ui.lbAvailable);
        form.ui.btnStart->click();
    }
    std::string Record(const std::string& name, const std::string& command,
                       const std::string& args = "", const std::string& extra = "") const {
        return "[" + name + "]\nDisplayName=" + name + "\nPath=" + svc_ + "/\nCommand=" + command +
               "\nArgs=" + args + "\nCDToPath=0\nAutoStart=0\n" + extra + "\n";
    }
    std::string Tooltip(TListBox& list, const std::string& name) const {
        for (int row = 0; row < list.count(); ++row) {
            if (list.Item(row) == name) return ToBytes(list.item(row)->toolTip());
        }
        return "(not listed)";
    }

    testsupport::ScopedEnv state_{"XDG_STATE_HOME", (root_ + "/state").c_str()};
    const std::string svc_ = root_ + "/svc";
    const std::string cue_ = root_ + "/cue";
};

// What a user sees of a service that dies: it leaves the running list at once, the desktop
// is told why, its available entry says how it ended, and its output is kept.
TEST_F(Life, AServiceThatDiesLeavesTheListAtOnceAndSaysWhy) {
    testsupport::SessionBus bus;
    testsupport::NotificationServer server(bus);
    WriteCrashingService();
    WriteFile("services.ini", Record("Ticker", "crash.sh"));
    const std::string task = svc_ + "/crash.sh";
    testsupport::TaskCleanup cleanup(task);
    TForm1& form = Open();
    form.show();

    Start(form, "Ticker");
    ASSERT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Ticker"});
    EXPECT_NE(Tooltip(*form.ui.lbRunning, "Ticker").find("\nstarted by Tendrel\n"),
              std::string::npos);

    // The refresh timer runs, but the end is seen before its next event.
    QSignalSpy timerEvents(&form.tmr, &TTimer::OnTimer);
    Cue();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.ui.lbRunning->Items().empty(); }));
    EXPECT_EQ(timerEvents.count(), 0) << "the list changed only at the refresh";

    ASSERT_TRUE(server.waitUntilReceived(1));
    const auto notes = server.received();
    EXPECT_EQ(notes[0].summary, "Ticker ended: exit status 3");
    EXPECT_EQ(notes[0].body, "fatal: config missing");

    const auto end = supervision::ReadServiceEnd("Ticker");
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exitStatus, 3);
    EXPECT_EQ(end->signal, 0);
    EXPECT_FALSE(end->stopped);
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return Tooltip(*form.ui.lbAvailable, "Ticker").rfind("ended ", 0) == 0; }));
    const std::string said = Tooltip(*form.ui.lbAvailable, "Ticker");
    EXPECT_NE(said.find(" with exit status 3 after "), std::string::npos) << said;
    EXPECT_NE(said.find("; last output: fatal: config missing"), std::string::npos) << said;

    // Both streams, in the order they were written.
    EXPECT_EQ(testsupport::ReadFileOrEmpty(*supervision::LogPathOf("Ticker")),
              "starting up\nfatal: config missing\n");
}

// Stop is no news: the end is recorded as stopped and nobody is told. SIGKILL from
// outside is: the signal is the end's cause.
TEST_F(Life, StopIsRecordedAsStoppedAndAKillFromOutsideByItsSignal) {
    testsupport::SessionBus bus;
    testsupport::NotificationServer server(bus);
    testsupport::CopySleep(svc_ + "/sleeper");
    WriteFile("services.ini", Record("Sleeper", "sleeper", "600"));
    const std::string task = svc_ + "/sleeper";
    testsupport::TaskCleanup cleanup(task);
    TForm1& form = Open();
    form.show();

    Start(form, "Sleeper");
    ASSERT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Sleeper"});
    form.ui.btnStop->click();
    ASSERT_TRUE(ProcessEventsUntil([&] {
        const auto end = supervision::ReadServiceEnd("Sleeper");
        return end && end->stopped;
    }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.ui.lbRunning->Items().empty(); }));
    EXPECT_EQ(Tooltip(*form.ui.lbAvailable, "Sleeper").rfind("stopped ", 0), 0u)
        << Tooltip(*form.ui.lbAvailable, "Sleeper");

    Start(form, "Sleeper");
    const auto pid = testsupport::LowestPidOf(task);
    ASSERT_TRUE(pid.has_value());
    const pid_t supervisor = ::getsid(*pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(server.waitUntilReceived(1));
    EXPECT_EQ(server.received()[0].summary, "Sleeper ended: killed by signal 9");
    const auto end = supervision::ReadServiceEnd("Sleeper");
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->signal, 9);
    EXPECT_FALSE(end->stopped);
    ASSERT_TRUE(WaitUntil([&] { return !IsAlive(supervisor); }));
    // Nothing was said of the Stop.
    EXPECT_EQ(server.received().size(), 1u);
}

// The supervisor belongs to the service, not to the window: it records an end that comes
// after the window is gone.
TEST_F(Life, TheSupervisorOutlivesTheWindowAndRecordsTheEndAfterwards) {
    WriteCrashingService();
    WriteFile("services.ini", Record("Ticker", "crash.sh"));
    testsupport::TaskCleanup cleanup(svc_ + "/crash.sh");
    {
        TForm1& form = Open();
        form.show();
        Start(form, "Ticker");
        ASSERT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Ticker"});
    }
    form_.reset();
    EXPECT_FALSE(supervision::ReadServiceEnd("Ticker").has_value());
    Cue();
    ASSERT_TRUE(WaitUntil([] { return supervision::ReadServiceEnd("Ticker").has_value(); }));
    EXPECT_EQ(supervision::ReadServiceEnd("Ticker")->exitStatus, 3);
}

// A process that only bears the service's task name, started outside Tendrel, counts as
// the service only while no process that Tendrel started runs; Stop then leaves it alone.
TEST_F(Life, AnOutsideProcessOfTheNameGivesWayToTheStartedOne) {
    testsupport::CopySleep(svc_ + "/sleeper");
    WriteFile("services.ini", Record("Sleeper", "sleeper", "600"));
    const std::string task = svc_ + "/sleeper";
    testsupport::TaskCleanup cleanup(task);
    testsupport::Child outside([&] { testsupport::ExecWith(task, {task, "600"}); });
    ASSERT_TRUE(WaitUntil([&] { return testsupport::ArgvZeroOf(outside.pid()) == task; }));
    TForm1& form = Open();
    form.show();
    ASSERT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Sleeper"});
    EXPECT_EQ(
        Tooltip(*form.ui.lbRunning, "Sleeper").rfind("pid " + std::to_string(outside.pid()), 0),
        0u);
    EXPECT_NE(Tooltip(*form.ui.lbRunning, "Sleeper").find("started outside Tendrel"),
              std::string::npos);

    Start(form, "Sleeper");
    ASSERT_TRUE(WaitUntil([&] {
        const std::string said = Tooltip(*form.ui.lbRunning, "Sleeper");
        return said.find("started by Tendrel") != std::string::npos;
    }));
    const std::string said = Tooltip(*form.ui.lbRunning, "Sleeper");
    EXPECT_EQ(said.rfind("pid " + std::to_string(outside.pid()) + "\n", 0), std::string::npos)
        << said;

    form.ui.btnStop->click();
    ASSERT_TRUE(ProcessEventsUntil([&] {
        const auto end = supervision::ReadServiceEnd("Sleeper");
        return end && end->stopped;
    }));
    EXPECT_TRUE(IsAlive(outside.pid())) << "Stop signalled the outside process";
    EXPECT_EQ(testsupport::ReadProcState(outside.pid())->shdPnd & testsupport::BreakSignalBits(),
              0u);
}

// Log=0 sends the output to /dev/null, as before there were logs.
TEST_F(Life, ARecordWithLogOffKeepsNoOutput) {
    WriteCrashingService();
    WriteFile("services.ini", Record("Quiet", "crash.sh", "", "Log=0\n"));
    testsupport::TaskCleanup cleanup(svc_ + "/crash.sh");
    TForm1& form = Open();
    form.show();
    Start(form, "Quiet");
    Cue();
    ASSERT_TRUE(WaitUntil([] { return supervision::ReadServiceEnd("Quiet").has_value(); }));
    EXPECT_EQ(supervision::ReadServiceEnd("Quiet")->exitStatus, 3);
    EXPECT_EQ(supervision::ReadServiceEnd("Quiet")->lastLine, "");
    EXPECT_FALSE(testsupport::PathExists(root_ + "/state/tendrel/log/Quiet.log"));
}

// Show output opens a window with what the log holds, the older half first, and follows
// what comes.
TEST_F(Life, ShowOutputShowsTheLogAndFollowsIt) {
    const std::string log = *supervision::LogPathOf("Svc");
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    testsupport::WriteFile(supervision::RotatedLogPath(log), "older\n");
    testsupport::WriteFile(log, "newer\n");
    WriteFile("services.ini", Record("Svc", "none"));
    TForm1& form = Open();
    form.show();
    form.ui.lbAvailable->setCurrentRow(0);
    form.ShowOutputOf(*form.ui.lbAvailable);
    auto* window = form.findChild<TOutputWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Output of Svc");
    EXPECT_EQ(window->Text().toPlainText(), "older\nnewer\n");

    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "latest\n", 7), 7);
    ::close(fd);
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return window->Text().toPlainText() == "older\nnewer\nlatest\n"; }));
    // The shortcut of the running list opens nothing without a selection.
    form.ShowOutputOf(*form.ui.lbRunning);
    EXPECT_EQ(form.findChildren<TOutputWindow*>().size(), 1);
}

}  // namespace
