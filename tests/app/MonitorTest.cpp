// The running list: which available services have a live task, found by each record's task name.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAccessible>
#include <QSignalSpy>

#include "tests/app/WindowFixture.h"
#include "tests/common/Processes.h"
#include "tests/common/Tasks.h"

namespace {

using testsupport::NamedProcess;
using testsupport::UniqueTaskName;

class Monitor : public WindowTest {};

// The read calls this process has made so far, as the kernel counts them.
long ReadCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return -1;
}

// The read calls `work` makes, less those of counting them.
template <typename Work>
long ReadCallsOf(Work&& work) {
    const long a = ReadCalls();
    const long b = ReadCalls();
    work();
    const long c = ReadCalls();
    return (c - b) - (b - a);
}

struct Record {
    const char* trap;
    std::string section;    // the lines of the record after its header
    std::string runningAs;  // argv[0] of a live process, or empty for none
    bool listed;
};

TEST_F(Monitor, EachRecordIsLookedUpByItsTaskName) {
    const std::string u = UniqueTaskName("svc");
    const Record records[] = {
        {"changing to the path: the command alone, the path ignored",
         "Path=/nowhere/\nCommand=" + u + "a\nCDToPath=1\n", u + "a", true},
        {"not changing: the path and the command joined",
         "Path=/opt/" + u + "/\nCommand=b\nCDToPath=0\n", "/opt/" + u + "/b", true},
        {"joined name is not the command alone",
         "Path=/opt/" + u + "/\nCommand=" + u + "c\nCDToPath=0\n", u + "c", false},
        {"a path without a final separator runs into the command",
         "Path=/opt/" + u + "\nCommand=d\n", "/opt/" + u + "d", true},
        {"blanks kept around the command when changing to the path",
         "Command=\" " + u + "e \"\nCDToPath=1\n", " " + u + "e ", true},
        {"...so the trimmed name is not that task", "Command=\" " + u + "f \"\nCDToPath=1\n",
         u + "f", false},
        {"only the ends of the joined name are trimmed",
         "Path=\" /opt/" + u + " \"\nCommand=\"g \"\n", "/opt/" + u + " g", true},
        {"a flag other than 1 means not changing",
         "Path=/opt/" + u + "/\nCommand=h\nCDToPath=yes\n", "/opt/" + u + "/h", true},
        {"missing keys give the empty task name, which no task bears", "Args=-v\n", "", false},
    };

    std::string ini;
    std::vector<std::unique_ptr<NamedProcess>> processes;
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(records); ++i) {
        const std::string name = "record" + std::to_string(i);
        ini += "[" + name + "]\n" + records[i].section;
        if (!records[i].runningAs.empty()) {
            processes.push_back(std::make_unique<NamedProcess>(records[i].runningAs));
        }
        if (records[i].listed) expected.push_back(name);
    }
    for (const auto& process : processes)
        ASSERT_TRUE(process->WaitUntilVisible()) << process->name();
    WriteFile("services.ini", ini);

    TForm1& form = Open();
    const std::vector<std::string>& running = form.ui.lbRunning->Items();
    for (size_t i = 0; i < std::size(records); ++i) {
        const bool listed = std::find(running.begin(), running.end(),
                                      "record" + std::to_string(i)) != running.end();
        EXPECT_EQ(listed, records[i].listed) << records[i].trap;
    }
    EXPECT_EQ(running, expected);
}

TEST_F(Monitor, AServiceAppearsAndLeavesWithItsTask) {
    const std::string task = UniqueTaskName("daemon");
    WriteFile("services.ini", "[Daemon]\nCommand=" + task +
                                  "\nCDToPath=1\n[Idle]\nCommand=" + task + "-no\nCDToPath=1\n");
    TForm1& form = Open();
    EXPECT_EQ(form.ui.lbRunning->Count(), 0);

    auto process = std::make_unique<NamedProcess>(task);
    ASSERT_TRUE(process->WaitUntilVisible());
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Daemon"});
    EXPECT_TRUE(form.isInRunningList("DAEMON"));

    process.reset();
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(form.ui.lbRunning->Count(), 0);
    EXPECT_FALSE(form.isInRunningList("Daemon"));
}

// Task names are worked out when the table changes, not at each pass: a record changed
// by Use, or by hand, is looked up under its new name at the next pass.
TEST_F(Monitor, AChangedRecordIsLookedUpUnderItsNewTaskName) {
    const std::string task = UniqueTaskName("renamed");
    NamedProcess process(task);
    ASSERT_TRUE(process.WaitUntilVisible());
    WriteFile("services.ini", "[Svc]\nDisplayName=Svc\nCommand=" + task + "-old\nCDToPath=1\n");
    TForm1& form = Open();
    EXPECT_EQ(form.ui.lbRunning->Count(), 0);

    form.ui.btnNew->click();
    form.ui.edDisplay->setText("Svc");
    form.ui.edCmd->setText(QString::fromStdString(task));
    form.ui.cbDC2Path->setChecked(true);
    form.ui.btnUse->click();
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Svc"});

    WriteFile("services.ini", "[Svc]\nCommand=" + task + "\nCDToPath=0\nPath=/elsewhere/\n");
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(form.ui.lbRunning->Count(), 0);
}

TEST_F(Monitor, NamesDifferingOnlyInCaseGiveOneEntryTheFirstAvailable) {
    const std::string task = UniqueTaskName("dup");
    NamedProcess process(task);
    ASSERT_TRUE(process.WaitUntilVisible());
    for (const auto& [first, second] : {std::pair{"alpha", "ALPHA"}, std::pair{"ALPHA", "alpha"}}) {
        WriteFile("services.ini", std::string("[") + first + "]\nCommand=" + task +
                                      "\nCDToPath=1\n[" + second + "]\nCommand=" + task +
                                      "\nCDToPath=1\n");
        TForm1& form = Open();
        EXPECT_EQ(form.ui.lbAvailable->Count(), 2);
        EXPECT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{first});
    }
}

TEST_F(Monitor, RunningListIsSortedAndShowsServiceNames) {
    const std::string task = UniqueTaskName("many");
    NamedProcess process(task);
    ASSERT_TRUE(process.WaitUntilVisible());
    std::string ini;
    for (const char* name : {"b", "Zed", "_c", "A", "\xC3\xA9"}) {
        ini += std::string("[") + name + "]\nPath=/srv/\nCommand=" + task + "\nCDToPath=1\n";
    }
    WriteFile("services.ini", ini);
    TForm1& form = Open();
    form.show();
    EXPECT_EQ(form.ui.lbRunning->Items(),
              (std::vector<std::string>{"_c", "A", "b", "Zed", "\xC3\xA9"}));
}

// The window keeps what it learnt of each process from one pass to the next, but reads
// argv[0] every time: a process that execs another program shows under its new name.
TEST_F(Monitor, AProcessThatExecsInPlaceIsSeenUnderItsNewNameAtTheNextPass) {
    const std::string before = UniqueTaskName("before");
    const std::string after = UniqueTaskName("after");
    WriteFile("services.ini", "[Before]\nCommand=" + before +
                                  "\nCDToPath=1\n[After]\nCommand=" + after + "\nCDToPath=1\n");
    const std::string cue = dir_ + "/cue";
    ASSERT_EQ(::mkfifo(cue.c_str(), 0600), 0);
    // bash, under the first name, becomes sleep under the second once the cue arrives.
    const std::string script = "read _ < '" + cue + "'; exec -a \"$0\" /bin/sleep 600";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/bash", before.c_str(), "-c", script.c_str(), after.c_str(), nullptr);
        ::_exit(127);
    }
    const testsupport::OwnedPid reap{pid};
    auto argv0 = [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string first;
        std::getline(in, first, '\0');
        return first;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto waitFor = [&](const std::string& name) {
        while (argv0() != name && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return argv0() == name;
    };
    ASSERT_TRUE(waitFor(before));

    TForm1& form = Open();
    EXPECT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Before"});

    std::ofstream(cue) << "go\n";
    ASSERT_TRUE(waitFor(after));
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"After"});
}

// The run time a description tells ("running for 5 s"); -1 when it tells none.
long RunSeconds(const QString& description) {
    const QString said = description.section('\n', 1, 1);
    if (!said.startsWith("running for ") || !said.endsWith(" s") || said.contains("min")) return -1;
    bool ok = false;
    const long seconds = said.mid(12, said.size() - 14).toLong(&ok);
    return ok ? seconds : -1;
}

// A pass that finds what the last one found leaves both lists as they are, rows and all;
// a task that changed under the same service only has its entry's description told again.
TEST_F(Monitor, APassThatChangesNothingLeavesTheListsUntouched) {
    const std::string task = UniqueTaskName("steady");
    auto process = std::make_unique<NamedProcess>(task);
    ASSERT_TRUE(process->WaitUntilVisible());
    WriteFile("services.ini",
              "[Svc]\nCommand=" + task + "\nCDToPath=1\n[Idle]\nCommand=" + task + "-no\n");
    TForm1& form = Open();
    form.show();
    ASSERT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Svc"});
    const QListWidgetItem* row = form.ui.lbRunning->item(0);
    const QAbstractItemModel* running = form.ui.lbRunning->model();
    const QAbstractItemModel* available = form.ui.lbAvailable->model();
    QSignalSpy runningData(running, &QAbstractItemModel::dataChanged);
    QSignalSpy runningRows(running, &QAbstractItemModel::rowsInserted);
    QSignalSpy runningGone(running, &QAbstractItemModel::rowsRemoved);
    QSignalSpy availableData(available, &QAbstractItemModel::dataChanged);
    QSignalSpy availableRows(available, &QAbstractItemModel::rowsInserted);

    form.tmrTimer(&form.tmr);
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(form.ui.lbRunning->item(0), row);
    EXPECT_EQ(runningData.count(), 0);
    EXPECT_EQ(runningRows.count(), 0);
    EXPECT_EQ(runningGone.count(), 0);
    EXPECT_EQ(availableData.count(), 0);
    EXPECT_EQ(availableRows.count(), 0);

    // Another process of the name in place of the first: the same entry, which now tells
    // the new pid.
    process = std::make_unique<NamedProcess>(task);
    ASSERT_TRUE(process->WaitUntilVisible());
    const auto pid = testsupport::LowestPidOf(task);
    ASSERT_TRUE(pid.has_value());
    form.tmrTimer(&form.tmr);
    ASSERT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Svc"});
    EXPECT_EQ(form.ui.lbRunning->item(0), row);
    EXPECT_EQ(runningRows.count(), 0);
    EXPECT_EQ(runningGone.count(), 0);
    EXPECT_GE(runningData.count(), 1) << "the views were not told of the new description";
    EXPECT_TRUE(
        row->toolTip().startsWith(QString::fromStdString("pid " + std::to_string(*pid) + "\n")))
        << qPrintable(row->toolTip());
}

// The description tells how long the task has run when it is asked for, not when the last
// pass ran.
TEST_F(Monitor, ATooltipAskedForLaterSaysTheLaterRunTime) {
    const std::string task = UniqueTaskName("timed");
    NamedProcess process(task);
    ASSERT_TRUE(process.WaitUntilVisible());
    WriteFile("services.ini", "[Svc]\nCommand=" + task + "\nCDToPath=1\n");
    TForm1& form = Open();
    form.show();
    // No pass runs from here on: the timer's events are never delivered.
    form.tmr.SetEnabled(false);
    ASSERT_EQ(form.ui.lbRunning->count(), 1);
    const QListWidgetItem* row = form.ui.lbRunning->item(0);
    const long first = RunSeconds(row->toolTip());
    ASSERT_GE(first, 0) << qPrintable(row->toolTip());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return RunSeconds(row->toolTip()) > first; }))
        << qPrintable(row->toolTip());
    const QString later = row->toolTip();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form.ui.lbRunning);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->childCount(), 1);
    const long told = RunSeconds(list->child(0)->text(QAccessible::Description));
    EXPECT_GE(told, RunSeconds(later));
}

}  // namespace

namespace {

TEST_F(Monitor, AnEmptyAvailableListReadsNothing) {
    TForm1& form = Open();
    ASSERT_GE(ReadCalls(), 0) << "no I/O accounting in /proc/self/io";
    EXPECT_LE(ReadCallsOf([&] { form.populateService(); }), 0);
    EXPECT_EQ(form.ui.lbRunning->Count(), 0);

    // The same pass over one service reads the task list: a read per process at least.
    form_.reset();
    WriteFile("services.ini", "[One]\nCommand=" + UniqueTaskName("one") + "\n");
    TForm1& withOne = Open();
    EXPECT_GE(ReadCallsOf([&] { withOne.populateService(); }), 3);
}

}  // namespace
