// Start and Stop on the real window, with real programs and scripts: the checks and their
// messages, the change into the service's directory, the launch failures, and a service
// started and stopped end to end as a user does it.
#include <unistd.h>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ByteText.h"
#include "support/PathOps.h"
#include "support/srvsupport.h"
#include "tasklist/TaskList.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Tasks.h"

namespace {

using testsupport::IsAlive;
using testsupport::NamedProcess;
using testsupport::TaskCleanup;
using testsupport::UniqueTaskName;
using testsupport::WaitUntil;

// Writes the fields directly instead of loading a record. A display name that is not empty is what
// gets Start past its first check, so most rows below pass "Svc".
void Fill(TForm1& form, const std::string& display, const std::string& path,
          const std::string& command, const std::string& args, bool cd) {
    form.ui.edDisplay->setText(ToQString(display));
    form.ui.edPath->setText(ToQString(path));
    form.ui.edCmd->setText(ToQString(command));
    form.ui.edArgs->setText(ToQString(args));
    form.ui.cbDC2Path->setChecked(cd);
}

// The lines of a file that a started program writes; none while it has not made the file.
size_t LineCount(const std::string& path) {
    // Counting newlines rather than text means that a line still being written does not count:
    // once the count is 1, the pid on that line is complete and can be parsed.
    const std::string text = testsupport::ReadFileOrEmpty(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Records each message with what held while its box was open.
class WatchingPrompter : public RecordingPrompter {
public:
    // The message is recorded before the hook runs, and the hook runs before the call returns to
    // the window, so it sees the state that holds while the box is open.
    void ShowMessage(const std::string& message) override {
        RecordingPrompter::ShowMessage(message);
        if (watch) watch(message);
    }
    std::function<void(const std::string&)> watch;
};

class Control : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        svc_ = root_ + "/svc";
        std::filesystem::create_directories(svc_);
    }

    TForm1& OpenWatched() {
        // The old window goes before the new one is built; assigning alone would construct the
        // second while the first still exists.
        form_.reset();
        form_ = std::make_unique<TForm1>(&watching_, &picker_);
        // The hook adds one entry per message and looks form_ up at that moment, so the number of
        // entries also tells how many boxes were shown.
        watching_.watch = [this](const std::string&) {
            timerDuringMessages_.push_back(TimerOf(form_->tmr).isActive());
        };
        return *form_;
    }

    // A script that appends its pid to "<svc>/starts", starts a child that records its own
    // pid in "<svc>/child", and waits.
    std::string Script(const std::string& name) const {
        const std::string file = svc_ + "/" + name;
        // The pid is appended to "starts", so a second launch adds a second line, while "child" is
        // overwritten. The final wait keeps the shell alive as long as its sleep, so the service
        // goes on running under the script's name. Mode 0755 lets it be launched directly.
        testsupport::WriteFile(file,
                               "#!/bin/sh\n"
                               "echo $$ >> '" +
                                   svc_ +
                                   "/starts'\n"
                                   "sleep 600 &\n"
                                   "echo $! > '" +
                                   svc_ +
                                   "/child'\n"
                                   "wait\n",
                               0755);
        return file;
    }

    std::string svc_;
    WatchingPrompter watching_;
    std::vector<bool> timerDuringMessages_;
};

TEST_F(Control, StartRefusesWhatItCannotStartAndAlwaysEndsWithTheTimerOn) {
    Script("svc.sh");
    testsupport::WriteFile(root_ + "/plainfile", "", 0644);
    // The rows follow the order of the checks: display name, command, directory, file. svc.sh
    // exists and could be started, so the first row is refused for its empty display name alone.
    // The path field, when filled, replaces the command's directory: root_ with svc_ + "/svc.sh"
    // looks for root_ + "/svc.sh", which does not exist.
    const struct {
        const char* trap;
        std::string display, path, command;
        std::string message;  // empty: nothing shown
    } rows[] = {
        {"no record loaded, whatever the other fields hold", "", svc_, "svc.sh",
         "nothing to start, please select an available service by doubleclick"},
        {"an empty command says nothing", "Svc", svc_, "", ""},
        {"a command ending in a separator has no file name", "Svc", "", svc_ + "/", ""},
        {"the fixed path shows in the message", "Svc", root_ + "/missing", "svc.sh",
         "directory does not exists [" + root_ + "/missing/]"},
        {"no path and a command without a directory", "Svc", "", "svc.sh",
         "directory does not exists []"},
        {"a file is no directory", "Svc", root_ + "/plainfile", "svc.sh",
         "directory does not exists [" + root_ + "/plainfile/]"},
        {"the path field wins over the command's directory", "Svc", root_, svc_ + "/svc.sh",
         "file does not exist [" + root_ + "/svc.sh]"},
        {"no such file", "Svc", svc_ + "/", "nothing.sh",
         "file does not exist [" + svc_ + "/nothing.sh]"},
        {"a directory is no file", "Svc", root_, "svc", "file does not exist [" + root_ + "/svc]"},
    };
    TForm1& form = OpenWatched();
    form.show();
    // Lets the running timer use up 600 ms of its interval, so that the last check can tell a
    // restarted timer from one that was merely left on.
    QTest::qWait(600);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.trap);
        watching_.messages.clear();
        timerDuringMessages_.clear();
        Fill(form, row.display, row.path, row.command, "", false);
        form.ui.btnStart->click();
        if (row.message.empty()) {
            EXPECT_TRUE(watching_.messages.empty());
        } else {
            EXPECT_EQ(watching_.messages, std::vector<std::string>{row.message});
            // Exactly one entry, and false: one box was shown and the timer was off while it was
            // open, so no pass could run behind it.
            EXPECT_EQ(timerDuringMessages_, std::vector<bool>{false});
        }
        EXPECT_TRUE(TimerOf(form.tmr).isActive());
        // The script creates this file as its first act, so its absence shows that no refused row
        // launched it.
        EXPECT_FALSE(std::filesystem::exists(svc_ + "/starts"));
    }
    // Switched off and on: a fresh interval.
    EXPECT_GT(TimerOf(form.tmr).remainingTime(), 4500);
}

// The fixed path is read from the error message, so the rows must name directories that do not
// exist. A missing slash is added, and a slash after a colon is removed ("Work:/" gives "Work:"),
// except where the colon stands alone (":" gives ":/"). A backslash does not count as a separator:
// it stays and gets a slash after it.
TEST_F(Control, StartFixesTheEndOfThePath) {
    const struct {
        const char* field;
        const char* fixed;
    } rows[] = {
        {"nosuch/", "nosuch/"}, {"nosuch", "nosuch/"}, {"Work:", "Work:"},
        {"Work:/", "Work:"},    {":", ":/"},           {":/", ":/"},
        {"a/b:/", "a/b:"},      {"x\\", "x\\/"},
    };
    TForm1& form = Open();
    for (const auto& row : rows) {
        prompter_.messages.clear();
        // "prog" need not exist, because the directory is checked before the file.
        Fill(form, "Svc", row.field, "prog", "", false);
        form.ui.btnStart->click();
        EXPECT_EQ(
            prompter_.messages,
            std::vector<std::string>{std::string("directory does not exists [") + row.fixed + "]"})
            << row.field;
    }
}

TEST_F(Control, ALaunchThatCannotBeCarriedOutIsReported) {
    // These files exist, so they pass Start's own checks and fail only when they are executed: one
    // has no execute permission, one names an interpreter that does not exist, and one has neither
    // a #! line nor a binary format. The second reports "No such file or directory" although the
    // script itself is there.
    testsupport::WriteFile(svc_ + "/notexec", "#!/bin/sh\nexit 0\n", 0644);
    testsupport::WriteFile(svc_ + "/nointerp", "#!/nonexistent/interpreter\n", 0755);
    testsupport::WriteFile(svc_ + "/noprogram", "just some text\n", 0755);
    // Programs of the same names on PATH must not be run in their place.
    const std::string bin = root_ + "/bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"notexec", "nointerp", "noprogram"}) {
        // Each decoy leaves a file "ran" when it runs, which is how a fallback to PATH would show.
        testsupport::WriteFile(bin + "/" + name, "#!/bin/sh\ntouch '" + root_ + "/ran'\n", 0755);
    }
    // The decoys' directory comes first, so a search of PATH would find them before anything else.
    testsupport::ScopedEnv path("PATH", (bin + ":/usr/bin:/bin").c_str());

    // A service that came up since the last pass shows: Start's pass still ran.
    const std::string other = UniqueTaskName("other");
    WriteFile("services.ini", "[Other]\nCommand=" + other + "\nCDToPath=1\n");
    const struct {
        const char* command;
        const char* reason;
    } rows[] = {
        {"notexec", "Permission denied"},
        {"nointerp", "No such file or directory"},
        {"noprogram", "Exec format error"},
    };
    // With the change of directory on, the launch fails after the window has moved into svc_, so
    // the check of the current directory below also covers the way back from a failure.
    for (const bool cd : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.command) + (cd ? " from its directory" : ""));
            TForm1& form = OpenWatched();
            form.show();
            // Started after the window is shown, so the list can name it only through a later
            // pass, and it has to be visible before the click for Start's pass to find it.
            NamedProcess otherProcess(other);
            ASSERT_TRUE(otherProcess.WaitUntilVisible());
            timerDuringMessages_.clear();
            watching_.messages.clear();
            Fill(form, "Svc", svc_, row.command, "", cd);
            form.ui.btnStart->click();
            EXPECT_EQ(watching_.messages,
                      std::vector<std::string>{"cannot start [" + svc_ + "/" + row.command +
                                               "]: " + row.reason});
            EXPECT_EQ(timerDuringMessages_, std::vector<bool>{false});
            EXPECT_TRUE(TimerOf(form.tmr).isActive());
            EXPECT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Other"});
            EXPECT_EQ(srvsupport::GetCurrentDir(), dir_);
            EXPECT_FALSE(std::filesystem::exists(root_ + "/ran"));
        }
    }
}

TEST_F(Control, StopShowsTheTaskNameBeforeTheSignalsReachIt) {
    const std::string u = UniqueTaskName("stop");
    // The two names cover both ways Stop forms a task name: path and command joined when the
    // change of directory is off, the command alone when it is on. The unique part keeps other
    // processes from bearing either name.
    NamedProcess joined("/opt/" + u + "/prog");
    NamedProcess alone(u + "prog");
    ASSERT_TRUE(joined.WaitUntilVisible());
    ASSERT_TRUE(alone.WaitUntilVisible());
    TForm1& form = OpenWatched();
    form.show();

    // The box comes first: while it is open, the task is untouched.
    bool aliveDuringBox = false;
    // Replaces the hook that OpenWatched set, so timerDuringMessages_ stays empty in this test.
    // The message is the task name itself, and a fresh reading looks it up instead of relying on
    // what the window knows.
    watching_.watch = [&](const std::string& name) {
        aliveDuringBox = tasklist::TaskList::Read().Contains(name);
    };
    const struct {
        bool cd;
        const NamedProcess& target;
    } rows[] = {{true, alone}, {false, joined}};
    for (const auto& row : rows) {
        watching_.messages.clear();
        // Stop uses the fields exactly as typed: the path is joined unchanged.
        Fill(form, "", "/opt/" + u + "/", row.cd ? u + "prog" : "prog", "", row.cd);
        if (!row.cd) form.ui.edPath->setText(ToQString("/opt/" + u + "/"));
        form.ui.btnStop->click();
        EXPECT_EQ(watching_.messages, std::vector<std::string>{row.target.name()});
        EXPECT_TRUE(aliveDuringBox);
        // The process may take a moment to end after the click, so new readings are made until
        // none holds the name.
        EXPECT_TRUE(
            WaitUntil([&] { return !tasklist::TaskList::Read().Contains(row.target.name()); }));
    }
    EXPECT_TRUE(TimerOf(form.tmr).isActive());

    // Empty fields: an empty box, then the empty name, which no task bears.
    watching_.messages.clear();
    Fill(form, "", "", "", "", false);
    form.ui.btnStop->click();
    EXPECT_EQ(watching_.messages, std::vector<std::string>{""});
    EXPECT_FALSE(srvsupport::ATask.has_value());
}

TEST_F(Control, ASecondStartLaunchesASecondInstanceAndTheListShowsOneName) {
    Script("svc.sh");
    // The change of directory is off, so the task's name is the full path rather than "svc.sh".
    const TaskCleanup cleanup(svc_ + "/svc.sh");
    WriteFile("services.ini", "[Svc]\nDisplayName=Svc\nPath=" + svc_ + "/\nCommand=svc.sh\n");
    TForm1& form = Open();
    Fill(form, "Svc", svc_ + "/", "svc.sh", "", false);
    form.ui.btnStart->click();
    // The first instance is already running, and Start must launch another without a message.
    form.ui.btnStart->click();
    // The scripts write on their own time after the clicks return, hence the wait. Two lines mean
    // two launches, though the list below shows the service once.
    EXPECT_TRUE(WaitUntil([&] { return LineCount(svc_ + "/starts") == 2; }));
    EXPECT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Svc"});
    EXPECT_TRUE(prompter_.messages.empty());
}

// What a user does: load the service, Start, see it running, Stop, see it end.
class EndToEnd : public Control, public ::testing::WithParamInterface<bool> {};

// Runs once for each setting of CDToPath, which decides the task names: "svc.sh" and "svcbin" when
// it is on, the full paths when it is off. The script also has a child, so stopping it has to
// reach more than one process.
TEST_P(EndToEnd, AServiceStartsShowsRunningStopsAndLeavesTheList) {
    const bool cd = GetParam();
    Script("svc.sh");
    testsupport::CopySleep(svc_ + "/svcbin");
    const std::string path = svc_ + "/";
    WriteFile("services.ini",
              "[Script]\nDisplayName=Script\nPath=" + path + "\nCommand=svc.sh\nArgs=\n" +
                  "CDToPath=" + (cd ? "1" : "0") + "\nAutoStart=0\n\n" +
                  "[Binary]\nDisplayName=Binary\nPath=" + path + "\nCommand=svcbin\n" +
                  "Args=600\nCDToPath=" + (cd ? "1" : "0") + "\nAutoStart=0\n");
    const TaskCleanup cleanScript(cd ? "svc.sh" : path + "svc.sh");
    const TaskCleanup cleanBinary(cd ? "svcbin" : path + "svcbin");
    TForm1& form = OpenWatched();
    form.show();
    ASSERT_EQ(form.ui.lbRunning->Count(), 0);

    // A pass run from inside the service's directory sees the current directory there.
    std::vector<std::string> cwdSeenByPass;
    for (const char* service : {"Script", "Binary"}) {
        SCOPED_TRACE(service);
        TListBox& list = *form.ui.lbAvailable;
        const auto& items = list.Items();
        const int row =
            static_cast<int>(std::find(items.begin(), items.end(), service) - items.begin());
        list.setCurrentRow(row);
        // The click goes to the viewport because that is the widget of an item view that receives
        // mouse events, and visualItemRect gives its rectangle in the viewport's coordinates.
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                           list.visualItemRect(list.item(row)).center());
        // Stops here if the double click loaded nothing; Start would otherwise act on whatever the
        // fields held before.
        ASSERT_EQ(ToBytes(form.ui.edDisplay->text()), service);

        form.ui.btnStart->click();
        EXPECT_TRUE(watching_.messages.empty());
        // The pass right after the launch already shows it, and the directory is back.
        EXPECT_TRUE(form.isInRunningList(service));
        EXPECT_EQ(srvsupport::GetCurrentDir(), dir_);
    }
    // Script comes first both in the file and in the order of starting, yet Binary is listed
    // first: the list has an order of its own.
    EXPECT_EQ(form.ui.lbRunning->Items(), (std::vector<std::string>{"Binary", "Script"}));

    // The script's program and the child it started.
    ASSERT_TRUE(WaitUntil([&] { return LineCount(svc_ + "/child") == 1; }));
    // The script writes "starts" before "child", so the wait for the child's line guarantees that
    // this file is complete too. It holds a single line because the script was started once.
    const pid_t scriptPid = std::stoi(ReadFile(svc_ + "/starts"));
    const pid_t childPid = std::stoi(ReadFile(svc_ + "/child"));
    const std::string scriptTask = cd ? "svc.sh" : path + "svc.sh";
    const std::string binaryTask = cd ? "svcbin" : path + "svcbin";
    const auto binaryPid = testsupport::LowestPidOf(binaryTask);
    ASSERT_TRUE(binaryPid.has_value());

    for (const char* service : {"Script", "Binary"}) {
        TListBox& list = *form.ui.lbAvailable;
        const auto& items = list.Items();
        const int row =
            static_cast<int>(std::find(items.begin(), items.end(), service) - items.begin());
        list.setCurrentRow(row);
        // Return loads the selected record as the double click did. Stop works from the fields, so
        // the record must be loaded before the click; the messages compared below show that it
        // was.
        QTest::keyClick(&list, Qt::Key_Return);
        form.ui.btnStop->click();
    }
    EXPECT_EQ(watching_.messages, (std::vector<std::string>{scriptTask, binaryTask}));
    // The child's argv[0] is "sleep", not the service's name, so its end shows that Stop reaches
    // processes that belong to the service without bearing its name there.
    EXPECT_TRUE(WaitUntil(
        [&] { return !IsAlive(scriptPid) && !IsAlive(childPid) && !IsAlive(*binaryPid); }));
    // Stop does not rebuild the list; the next pass does.
    EXPECT_EQ(form.ui.lbRunning->Count(), 2);
    // Runs the pass directly instead of waiting for the timer to fire.
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(form.ui.lbRunning->Count(), 0);
}

// The suffix names the case in the test's output: true is "FromItsDirectory", false
// "FromTheLiveDirectory".
INSTANTIATE_TEST_SUITE_P(ChangingDirectory, EndToEnd, ::testing::Bool(), [](const auto& param) {
    return param.param ? "FromItsDirectory" : "FromTheLiveDirectory";
});

}  // namespace
