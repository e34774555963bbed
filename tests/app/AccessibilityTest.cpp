// What a screen reader is told of the window, read through Qt's accessibility interface.
#include <QAccessible>

#include <memory>
#include <string>

#include "app/TaskDescription.h"
#include "supervise/ServiceLife.h"
#include "tasklist/TaskList.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/Tasks.h"

namespace {

using testsupport::NamedProcess;
using testsupport::UniqueTaskName;

// A widget without an interface yields a text that matches no expected name, so the comparison
// fails and shows the cause instead of dereferencing null.
QString NameOf(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node == nullptr ? QString("(no interface)") : node->text(QAccessible::Name);
}

class Accessibility : public WindowTest {};

TEST_F(Accessibility, EveryFieldListAndPickerIsNamedForWhatItHolds) {
    TForm1& form = Open();
    form.show();
    form.ui.gbEdit->setEnabled(true);
    const struct {
        QWidget* widget;
        const char* name;
    } named[] = {
        {form.ui.edDisplay, "Displayname:"},
        {form.ui.edPath, "Path:"},
        {form.ui.edCmd, "Command:"},
        {form.ui.edArgs, "Args:"},
        {form.ui.lbAvailable, "Available services"},
        {form.ui.lbRunning, "Running services"},
        {form.ui.btnOPD, "Choose the service's directory"},
        {form.ui.btnOFD, "Choose the program"},
        {form.ui.btnStart, "Start"},
    };
    for (const auto& n : named) {
        EXPECT_EQ(NameOf(n.widget), n.name) << qPrintable(n.widget->objectName());
    }
    // What the screen shows stays as it was.
    EXPECT_EQ(form.ui.btnOPD->text(), "...");
    // Both pickers show only "...", so their accessible names must come from something other than
    // the button text, and adding those names must not change the text.
    EXPECT_EQ(form.ui.btnOFD->text(), "...");
    EXPECT_EQ(form.ui.Label3->text(), "Displayname:");
    EXPECT_TRUE(form.ui.btnOPD->toolTip().isEmpty());
}

// The run times sit on both sides of the changes of unit: 59 and 60, 86399 and 86400 + 4 * 3600.
// Two units are shown and smaller ones dropped: 187 is 3 * 60 + 7, "3 min 07 s", while 7505 is 2
// h, 5 min and 5 s, and the 5 s are left out. Minutes and seconds after a larger unit are padded
// to two digits; hours after days are not.
TEST(TaskDescriptions, SayThePidTheRunTimeAndTheCommandLine) {
    const struct {
        std::uint64_t seconds;
        const char* text;
    } times[] = {
        {0, "0 s"},
        {59, "59 s"},
        {60, "1 min 00 s"},
        {187, "3 min 07 s"},
        {3600, "1 h 00 min"},
        {7505, "2 h 05 min"},
        {86399, "23 h 59 min"},
        {86400 + 4 * 3600, "1 d 4 h"},
    };
    for (const auto& t : times) EXPECT_EQ(supervision::RunTimeText(t.seconds), t.text) << t.seconds;

    using namespace std::string_literals;
    // The s suffix keeps the NULs inside the literal; as a plain C string it would end after
    // "/bin/sh". A NUL between arguments shows as a space and the last one as nothing. The space
    // within "/srv/a b.sh" is not quoted.
    EXPECT_EQ(TaskDescription(42, 5, "/bin/sh\0/srv/a b.sh\0-v\0"s, true, true),
              "pid 42\nrunning for 5 s\nstarted by Tendrel\n/bin/sh /srv/a b.sh -v");
    // Without a run time the "running for" line is left out altogether, and "..." marks a command
    // line that was cut.
    EXPECT_EQ(TaskDescription(42, std::nullopt, "long\0line"s, false, false),
              "pid 42\nstarted outside Tendrel: it only bears the service's name\nlong line...");
}

TEST_F(Accessibility, ARunningServiceTellsItsLowestPidRunTimeAndCommandLine) {
    const std::string task = UniqueTaskName("described");
    const auto first = std::make_unique<NamedProcess>(task);
    const auto second = std::make_unique<NamedProcess>(task);
    // Both, so that the lowest pid is the same for the window and for the test, whichever
    // of the two it is.
    ASSERT_TRUE(first->WaitUntilVisible());
    ASSERT_TRUE(second->WaitUntilVisible());
    WriteFile("services.ini", "[Svc]\nCommand=" + task + "\nCDToPath=1\n[Idle]\nCommand=none\n");
    TForm1& form = Open();
    form.show();
    const auto lowest = testsupport::LowestPidOf(task);
    ASSERT_TRUE(lowest.has_value());

    ASSERT_EQ(form.ui.lbRunning->count(), 1);
    const QString expected = form.ui.lbRunning->item(0)->toolTip();
    // The run time depends on how fast the test runs, so only the text on either side of it is
    // compared: the pid line and "running for " before it, " s" and the rest after it.
    const QString pidLine = QString::fromStdString("pid " + std::to_string(*lowest) + "\n");
    const QString commandLine = QString::fromStdString("\n" + task + " 600");
    EXPECT_TRUE(expected.startsWith(pidLine + "running for ")) << qPrintable(expected);
    // Started by the test, not by Tendrel: it only bears the name.
    EXPECT_TRUE(expected.endsWith(" s\nstarted outside Tendrel: it only bears the service's name" +
                                  commandLine))
        << qPrintable(expected);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form.ui.lbRunning);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->childCount(), 1);
    // The description must equal the tooltip, so a screen reader and a mouse user get the same
    // text.
    EXPECT_EQ(list->child(0)->text(QAccessible::Description), expected);
    // The available list says nothing of tasks.
    EXPECT_TRUE(form.ui.lbAvailable->item(0)->toolTip().isEmpty());
}

}  // namespace
