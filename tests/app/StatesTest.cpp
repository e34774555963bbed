// Where each service stands, as the lists mark it: the mark's shape beside the name, the
// state's word in the tooltip and after the name for screen readers, the name itself left
// as it is; and the model behind it, which follows the states from pass to pass.
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ByteText.h"
#include "app/StateMarks.h"
#include "services/RunningList.h"
#include "services/ServiceState.h"
#include "supervise/ServiceLife.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/Processes.h"
#include "tests/common/Tasks.h"

namespace {

using services::ServiceState;
using testsupport::NamedProcess;
using testsupport::UniqueTaskName;

// An hour from now, in the record's clock.
std::int64_t AnHourAhead() {
    return supervision::RealtimeNow() + std::int64_t{3600} * 1000 * 1000 * 1000;
}

// An end as a supervisor records it: an exit with `status` a second after the start.
supervision::ServiceEnd EndWith(int status) {
    supervision::ServiceEnd end;
    end.pid = 4242;
    end.endedAt = supervision::RealtimeNow();
    end.startedAt = end.endedAt - 1000 * 1000 * 1000;
    end.exitStatus = status;
    return end;
}

// The same end, recorded by a supervisor that is this test process: one that lives.
supervision::ServiceEnd ByThisProcess(supervision::ServiceEnd end) {
    end.supervisorPid = ::getpid();
    end.supervisorStart = testsupport::StartTimeOf(::getpid()).value_or(0);
    return end;
}

void RecordEnd(const std::string& section, const supervision::ServiceEnd& end) {
    supervision::ServiceEnd named = end;
    named.section = section;
    const auto path = supervision::EndRecordPathOf(section);
    ASSERT_TRUE(path.has_value());
    ASSERT_TRUE(supervision::WriteServiceEnd(*path, named));
}

struct StateCase {
    const char* trap;
    std::optional<supervision::ServiceEnd> end;
    bool runs;
    ServiceState state;
};

// One service per case, named "S0", "S1", ...: every state, and the traps between them.
std::vector<StateCase> StateCases() {
    auto announced = ByThisProcess(EndWith(3));
    announced.restarts = 2;
    announced.restartAt = AnHourAhead();
    auto orphaned = announced;
    // The pid of this process, but not its start: another process, gone.
    orphaned.supervisorStart += 1;
    auto gaveUp = announced;
    gaveUp.gaveUp = true;
    auto cancelled = announced;
    cancelled.restartCancelled = true;
    auto killed = EndWith(0);
    killed.signal = 9;
    auto stopped = EndWith(0);
    stopped.signal = 15;
    stopped.stopped = true;
    return {
        {"a task runs, nothing recorded", std::nullopt, true, ServiceState::Running},
        {"a task runs: its last end is history", EndWith(3), true, ServiceState::Running},
        {"its living supervisor waits to start it again", announced, false,
         ServiceState::Restarting},
        {"a restart announced by a supervisor that is gone never comes", orphaned, false,
         ServiceState::Failed},
        {"the restarts gave up", gaveUp, false, ServiceState::Failed},
        {"a Stop cancelled the restart", cancelled, false, ServiceState::Stopped},
        {"status 3", EndWith(3), false, ServiceState::Failed},
        {"status 0 without a Stop", EndWith(0), false, ServiceState::Exited},
        {"a signal that no Stop sent, status 0 aside", killed, false, ServiceState::Failed},
        {"ended by Stop", stopped, false, ServiceState::Stopped},
        {"nothing recorded, nothing runs", std::nullopt, false, ServiceState::NeverStarted},
    };
}

std::string CaseName(std::size_t i) {
    return "S" + std::to_string(i);
}

// What a screen reader says of a list's row. Without one running the views do not keep the
// rows they told of in step, so the list is read afresh, as by a screen reader started now.
QString SpokenName(TListBox& list, int row) {
    if (QAccessibleInterface* told = QAccessible::queryAccessibleInterface(&list)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(told));
    }
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&list);
    if (node == nullptr || row >= node->childCount()) return "(no row)";
    return node->child(row)->text(QAccessible::Name);
}

// The picture a row shows beside its text, as a view draws it.
QImage DrawnMark(const QIcon& icon) {
    return icon.pixmap(kMarkSize, kMarkSize).toImage();
}

int RowOf(TListBox& list, const std::string& name) {
    const auto& items = list.Items();
    const auto at = std::find(items.begin(), items.end(), name);
    return at == items.end() ? -1 : static_cast<int>(at - items.begin());
}

// The tooltip the list shows when the pointer rests on the row, as a view asks for it: the
// text a reader sees, which the tooltip draws as markup where its text looks like markup.
QString ShownTip(TListBox& list, int row) {
    const QPoint at = list.visualItemRect(list.item(row)).center();
    QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &help);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    if (!Qt::mightBeRichText(shown)) return shown;
    QTextDocument drawn;
    drawn.setHtml(shown);
    return drawn.toPlainText();
}

// What a service wrote is shown in a tooltip as it is, never drawn as markup: an image tag
// would load a local file, a link could be followed.
TEST(ListTooltips, ShowAServicesWordsAsTheyAre) {
    TListBox list;
    list.resize(300, 200);
    list.show();
    const std::string said = "<img src=\"/tmp/x/red.png\"> <b>BOLD</b> &amp;";
    list.Append("Svc");
    list.SetDescription("Svc", said);
    list.SetMarks({{QIcon(), ""}}, 0);  // no word before the description: it is the first line
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_EQ(ToBytes(ShownTip(list, 0)), said);
}

class States : public WindowTest {
protected:
    // The table of StateCases, each case's service running (a process bearing its task
    // name) or ended as its record says.
    void MakeStates(const std::vector<StateCase>& cases) {
        const std::string task = UniqueTaskName("state");
        std::string ini;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string name = CaseName(i);
            ini += "[" + name + "]\nCommand=" + task + name + "\nCDToPath=1\n";
            if (cases[i].end) RecordEnd(name, *cases[i].end);
            if (cases[i].runs) processes_.push_back(std::make_unique<NamedProcess>(task + name));
        }
        for (const auto& process : processes_) ASSERT_TRUE(process->WaitUntilVisible());
        WriteFile("services.ini", ini);
    }

    std::vector<std::unique_ptr<NamedProcess>> processes_;
};

TEST_F(States, EachServiceIsMarkedWithItsStateAndKeepsItsName) {
    const std::vector<StateCase> cases = StateCases();
    MakeStates(cases);
    TForm1& form = Open();
    form.show();
    const std::vector<TListBox::Mark> marks = StateMarks();

    TListBox& available = *form.ui.lbAvailable;
    ASSERT_EQ(available.count(), static_cast<int>(cases.size()));
    std::vector<std::string> running;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const StateCase& c = cases[i];
        SCOPED_TRACE(c.trap);
        const std::string name = CaseName(i);
        const QString word =
            QString::fromUtf8(services::StateWord(c.state).data(),
                              static_cast<qsizetype>(services::StateWord(c.state).size()));
        const int row = RowOf(available, name);
        ASSERT_GE(row, 0);
        QListWidgetItem* item = available.item(row);
        EXPECT_EQ(ToBytes(item->text()), name) << "the entry's text is the name alone";
        EXPECT_EQ(SpokenName(available, row), ToQString(name) + ", " + word);
        EXPECT_EQ(DrawnMark(item->icon()),
                  DrawnMark(marks[static_cast<std::size_t>(MarkOf(c.state))].icon));
        // The tooltip says the state first, then how the service last ended when it does
        // not run.
        const QString tip = ShownTip(available, row);
        const QString said = word.left(1).toUpper() + word.mid(1);
        if (c.end && !c.runs) {
            EXPECT_TRUE(tip.startsWith(said + "\n" + item->toolTip())) << qPrintable(tip);
            EXPECT_TRUE(item->toolTip().startsWith(c.end->stopped ? "stopped " : "ended "));
        } else {
            EXPECT_EQ(tip, said);
        }
        if (c.runs) running.push_back(name);
    }

    // The running list: every entry runs, and its tooltip tells its task below that.
    TListBox& runningList = *form.ui.lbRunning;
    ASSERT_EQ(runningList.Items(), running);
    for (int row = 0; row < runningList.count(); ++row) {
        const std::string name = runningList.Item(row);
        EXPECT_EQ(ToBytes(runningList.item(row)->text()), name);
        EXPECT_EQ(SpokenName(runningList, row), ToQString(name) + ", running");
        EXPECT_EQ(DrawnMark(runningList.item(row)->icon()),
                  DrawnMark(marks[static_cast<std::size_t>(MarkOf(ServiceState::Running))].icon));
        EXPECT_TRUE(ShownTip(runningList, row).startsWith("Running\npid "))
            << qPrintable(ShownTip(runningList, row));
    }
    // The marks tell the states apart.
    for (std::size_t a = 0; a < marks.size(); ++a) {
        for (std::size_t b = a + 1; b < marks.size(); ++b) {
            EXPECT_NE(DrawnMark(marks[a].icon), DrawnMark(marks[b].icon)) << a << " " << b;
        }
    }
}

// A pass touches the entry of a service whose state changed, and nothing else: not the
// services that stay as they were, nor the one whose announced restart the pass checks
// again.
TEST_F(States, APassTouchesOnlyTheEntriesWhoseStateChanged) {
    const std::vector<StateCase> cases = StateCases();
    MakeStates(cases);
    TForm1& form = Open();
    form.show();
    TListBox& available = *form.ui.lbAvailable;
    const QAbstractItemModel* model = available.model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(changed.count(), 0);

    // "status 3" exits cleanly at its next run, and "never started" gets its first end.
    const std::size_t failed = 6;
    const std::size_t never = cases.size() - 1;
    ASSERT_EQ(cases[failed].state, ServiceState::Failed);
    ASSERT_EQ(cases[never].state, ServiceState::NeverStarted);
    RecordEnd(CaseName(failed), EndWith(0));
    RecordEnd(CaseName(never), EndWith(0));
    form.tmrTimer(&form.tmr);
    std::set<int> rows;
    for (const QList<QVariant>& signal : changed) {
        const auto first = signal.at(0).value<QModelIndex>();
        const auto last = signal.at(1).value<QModelIndex>();
        for (int row = first.row(); row <= last.row(); ++row) rows.insert(row);
    }
    EXPECT_EQ(rows, (std::set<int>{RowOf(available, CaseName(failed)),
                                   RowOf(available, CaseName(never))}));
    for (const std::size_t i : {failed, never}) {
        EXPECT_EQ(SpokenName(available, RowOf(available, CaseName(i))),
                  ToQString(CaseName(i)) + ", exited");
    }
}

// A Use refills the available list: the services keep their marks and their words at once,
// without waiting for the next pass.
TEST_F(States, AUseKeepsEveryMarkAndWord) {
    const std::vector<StateCase> cases = StateCases();
    MakeStates(cases);
    TForm1& form = Open();
    form.show();
    TListBox& available = *form.ui.lbAvailable;
    std::vector<QString> spoken, tips;
    for (int row = 0; row < available.count(); ++row) {
        spoken.push_back(SpokenName(available, row));
        tips.push_back(available.item(row)->toolTip());
    }
    form.tmr.SetEnabled(false);
    form.ui.btnNew->click();
    form.ui.edDisplay->setText("Added");
    form.ui.btnUse->click();
    ASSERT_EQ(available.count(), static_cast<int>(cases.size()) + 1);
    const int added = RowOf(available, "Added");
    EXPECT_EQ(SpokenName(available, added), "Added, never started");
    std::vector<QString> spokenAfter, tipsAfter;
    for (int row = 0; row < available.count(); ++row) {
        if (row == added) continue;
        spokenAfter.push_back(SpokenName(available, row));
        tipsAfter.push_back(available.item(row)->toolTip());
    }
    EXPECT_EQ(spokenAfter, spoken);
    EXPECT_EQ(tipsAfter, tips);
}

// The model alone, without a window: each pass tells the services whose state changed,
// and an announced restart is checked again at every pass, the record unchanged.
TEST_F(States, TheModelTellsWhichStatesChanged) {
    const std::string task = UniqueTaskName("supervisor");
    auto supervisor = std::make_unique<NamedProcess>(task);
    ASSERT_TRUE(supervisor->WaitUntilVisible());
    const auto pid = testsupport::LowestPidOf(task);
    ASSERT_TRUE(pid.has_value());
    auto announced = EndWith(3);
    announced.supervisorPid = *pid;
    announced.supervisorStart = testsupport::StartTimeOf(*pid).value_or(0);
    announced.restartAt = AnHourAhead();
    announced.restarts = 1;
    RecordEnd("Waits", announced);
    RecordEnd("Done", EndWith(0));
    WriteFile("services.ini", "[Done]\n[Idle]\n[Waits]\n");
    servicetable::TIniFile store("services.ini");
    services::RunningList model;
    model.SetServices(store, {"Done", "Idle", "Waits"});

    services::RunningList::Changes changes = model.Refresh();
    EXPECT_EQ(changes.statesChanged, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(model.State(0), ServiceState::Exited);
    EXPECT_EQ(model.State(1), ServiceState::NeverStarted);
    EXPECT_EQ(model.State(2), ServiceState::Restarting);
    EXPECT_EQ(model.EverStarted(), (std::vector<std::size_t>{0, 2}));
    EXPECT_NE(model.EndWords(2).find(", restart 1 due "), std::string::npos) << model.EndWords(2);
    EXPECT_TRUE(model.Refresh().statesChanged.empty());

    // Its supervisor ends without a word: the restart will not come.
    supervisor.reset();
    changes = model.Refresh();
    EXPECT_EQ(changes.statesChanged, std::vector<std::size_t>{2});
    EXPECT_EQ(model.State(2), ServiceState::Failed);
    // Nor do its words promise it any longer.
    EXPECT_EQ(changes.endsRetold, std::vector<std::size_t>{2});
    EXPECT_EQ(model.EndWords(2).find("restart"), std::string::npos) << model.EndWords(2);
    EXPECT_EQ(model.EndWords(2).rfind("ended ", 0), 0u) << model.EndWords(2);

    // A new list keeps what was found of the names that stay, in their new places.
    model.SetServices(store, {"Added", "Done", "Waits"});
    EXPECT_EQ(model.State(0), ServiceState::NeverStarted);
    EXPECT_EQ(model.State(1), ServiceState::Exited);
    EXPECT_EQ(model.State(2), ServiceState::Failed);
    EXPECT_EQ(model.EverStarted(), (std::vector<std::size_t>{1, 2}));
    EXPECT_FALSE(model.EndWords(1).empty());
    EXPECT_TRUE(model.Refresh().statesChanged.empty());
}

}  // namespace
