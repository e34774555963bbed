// The Details dialog on the real window: how it opens, what it shows of a record, and what
// OK, Cancel, Use, Undo and Start make of what it shows.
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/ByteText.h"
#include "app/TDetailsDialog.h"
#include "supervise/ServiceLife.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Tasks.h"

namespace {

// A record written by hand: comments, a key of the user's own, a value no control can show,
// and keys missing. Another record follows it. Both are as a rewrite writes them, so that a
// Use that changes nothing leaves the file as it is.
const char kHandWritten[] =
    "; my services\n"
    "[Ticker]\n"
    "DisplayName=Ticker\n"
    "Path=/srv/ticker/\n"
    "Command=tick\n"
    "Args=-v\n"
    "CDToPath=1\n"
    "AutoStart=0\n"
    "; how it is kept\n"
    "Restart=Sometimes\n"
    "Owner=me\n"
    "StopTimeout=5\n"
    "\n"
    "[Other]\n"
    "DisplayName=Other\n"
    "Path=\n"
    "Command=other\n"
    "Args=\n"
    "CDToPath=0\n"
    "AutoStart=0\n";

// What the dialog's controls show.
struct DialogView {
    std::string restart, stopTimeout, env, envFile, workDir;
    bool log = true;
    std::string notify;
    friend bool operator==(const DialogView&, const DialogView&) = default;
};

std::ostream& operator<<(std::ostream& out, const DialogView& s) {
    return out << "{" << s.restart << "|" << s.stopTimeout << "|" << s.env << "|" << s.envFile
               << "|" << s.workDir << "|" << s.log << "|" << s.notify << "}";
}

DialogView DialogViewOf(const TDetailsDialog& dialog) {
    const Ui::TDetailsDialog& ui = dialog.ui;
    return {ToBytes(ui.cbRestart->currentText()),
            ToBytes(ui.edStopTimeout->text()),
            ToBytes(ui.edEnv->text()),
            ToBytes(ui.edEnvFile->text()),
            ToBytes(ui.edWorkDir->text()),
            ui.cbLog->isChecked(),
            ToBytes(ui.cbNotify->currentText())};
}

void Choose(QComboBox* box, const char* word) {
    const int index = box->findText(word);
    ASSERT_GE(index, 0) << word;
    box->setCurrentIndex(index);
}

// Selects the row of that name in the list.
void SelectService(TListBox& list, const std::string& name) {
    const auto& items = list.Items();
    const auto at = std::find(items.begin(), items.end(), name);
    ASSERT_NE(at, items.end()) << name;
    list.setCurrentRow(static_cast<int>(at - items.begin()));
}

// Presses Alt+Return in `widget`, its window active, as a user at the keyboard would.
void PressDetailsKey(QWidget* widget) {
    QApplication::setActiveWindow(widget->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget->window()));
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Return, Qt::AltModifier);
}

// Opens the list's context menu, as the menu key does, and picks "Details..." in it.
void PickDetailsFromMenu(TListBox& list) {
    bool picked = false;
    QTimer::singleShot(0, &list, [&picked] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* action : menu->actions()) {
            if (action->text() != "Details...") continue;
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            picked = true;
            return;
        }
        menu->close();
    });
    const QPoint at = list.visualItemRect(list.currentItem()).center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(&list, &event);
    EXPECT_TRUE(picked) << "no context menu with Details...";
}

class Details : public WindowTest {
protected:
    std::string Table() const { return ReadFile("services.ini"); }

    // The window, shown and active, so that keys reach it as a user's would.
    TForm1& OpenActive() {
        TForm1& form = Open();
        form.show();
        QApplication::setActiveWindow(&form);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        return form;
    }

    // Loads the record by a double-click on its entry and opens the dialog with Alt+Return in
    // the editor.
    TDetailsDialog& OpenOn(TForm1& form, const std::string& name) {
        SelectService(*form.ui.lbAvailable, name);
        form.lbAvailableDblClick(form.ui.lbAvailable);
        PressDetailsKey(form.ui.edArgs);
        TDetailsDialog* dialog = form.DetailsDialog();
        EXPECT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog != nullptr && dialog->isVisible());
        return *dialog;
    }

    void Ok(TDetailsDialog& dialog) { dialog.ui.buttonBox->button(QDialogButtonBox::Ok)->click(); }
    void CancelDialog(TDetailsDialog& dialog) {
        dialog.ui.buttonBox->button(QDialogButtonBox::Cancel)->click();
    }
};

// Alt+Return in the editor, Alt+Return in either list, the context menu of either list: each opens
// the dialog, window-modal and without waiting, on the service it names.
TEST_F(Details, OpensByShortcutAndContextMenuOnTheServiceMeant) {
    const std::string task = testsupport::UniqueTaskName("details");
    testsupport::NamedProcess process(task);
    ASSERT_TRUE(process.WaitUntilVisible());
    WriteFile("services.ini",
              "[Alpha]\nDisplayName=Alpha\nRestart=always\n"
              "[Beta]\nDisplayName=Beta\nNotify=never\nCommand=" +
                  task + "\nCDToPath=1\n");
    TForm1& form = OpenActive();
    EXPECT_EQ(form.detailsAction->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Return));
    EXPECT_TRUE(form.detailsAction->toolTip().contains("Alt+Return"));
    ASSERT_EQ(form.ui.lbRunning->Items(), std::vector<std::string>{"Beta"});

    const struct {
        const char* way;
        std::function<void()> open;
        std::string title;
        std::string restart, notify;
    } ways[] = {
        {"Alt+Return with the editor closed: the available list's selection",
         [&] {
             SelectService(*form.ui.lbAvailable, "Alpha");
             PressDetailsKey(form.ui.btnNew);
         },
         "Details of Alpha", "always", "failure"},
        {"Alt+Return in the editor: its record",
         [&] {
             SelectService(*form.ui.lbAvailable, "Beta");
             form.lbAvailableDblClick(form.ui.lbAvailable);
             SelectService(*form.ui.lbAvailable, "Alpha");
             PressDetailsKey(form.ui.edPath);
         },
         "Details of Beta", "no", "never"},
        {"Alt+Return in the available list: its selection",
         [&] {
             SelectService(*form.ui.lbAvailable, "Alpha");
             PressDetailsKey(form.ui.lbAvailable);
         },
         "Details of Alpha", "always", "failure"},
        {"Alt+Return in the running list: its selection",
         [&] {
             SelectService(*form.ui.lbRunning, "Beta");
             PressDetailsKey(form.ui.lbRunning);
         },
         "Details of Beta", "no", "never"},
        {"the available list's context menu",
         [&] {
             SelectService(*form.ui.lbAvailable, "Alpha");
             PickDetailsFromMenu(*form.ui.lbAvailable);
         },
         "Details of Alpha", "always", "failure"},
        {"the running list's context menu",
         [&] {
             SelectService(*form.ui.lbRunning, "Beta");
             PickDetailsFromMenu(*form.ui.lbRunning);
         },
         "Details of Beta", "no", "never"},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        form.ui.btnCancel->click();
        w.open();
        TDetailsDialog* dialog = form.DetailsDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(ToBytes(dialog->windowTitle()), w.title);
        EXPECT_EQ(ToBytes(dialog->ui.cbRestart->currentText()), w.restart);
        EXPECT_EQ(ToBytes(dialog->ui.cbNotify->currentText()), w.notify);
        // The record is in the editor, as a double-click would have put it there.
        EXPECT_TRUE(form.ui.gbEdit->isEnabled());
        EXPECT_EQ(ToBytes(form.ui.edDisplay->text()), w.title.substr(11));
        CancelDialog(*dialog);
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_TRUE(prompter_.messages.empty());
}

// What a record holds, each key as the controls can show it; what they cannot show is
// shown as the record has it.
TEST_F(Details, ShowTheRecordsKeys) {
    const struct {
        const char* trap;
        std::string keys;
        DialogView shown;
    } cases[] = {
        {"every key missing: the defaults", "", {"no", "", "", "", "", true, "failure"}},
        {"every key set",
         "Restart=always\nStopTimeout=30\nEnv=A=1 \"B=two words\"\nEnvFile=/etc/t.env\n"
         "WorkDir=run\nLog=0\nNotify=never\n",
         {"always", "30", "A=1 \"B=two words\"", "/etc/t.env", "run", false, "never"}},
        {"words in another letter case, empty values: what they mean",
         "Restart=ON-FAILURE\nNotify=\nLog=\n",
         {"on-failure", "", "", "", "", true, "failure"}},
        {"a value within one pair of quotes loses them, as a start reads it",
         "WorkDir=\"/my dir\"\n",
         {"no", "", "", "", "/my dir", true, "failure"}},
        {"values that mean nothing, shown as they are",
         "Restart=Sometimes\nStopTimeout=abc\nNotify=loudly\nLog=yes\n",
         {"Sometimes", "abc", "", "", "", false, "loudly"}},
    };
    std::string ini;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ini += "[R" + std::to_string(i) + "]\nDisplayName=R" + std::to_string(i) + "\n" +
               cases[i].keys;
    }
    WriteFile("services.ini", ini);
    TForm1& form = OpenActive();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].trap);
        TDetailsDialog& dialog = OpenOn(form, "R" + std::to_string(i));
        EXPECT_EQ(DialogViewOf(dialog), cases[i].shown);
        // A list offers its three words, and the record's own text only while it is shown.
        EXPECT_EQ(dialog.ui.cbRestart->count(), cases[i].shown.restart == "Sometimes" ? 4 : 3);
        CancelDialog(dialog);
    }
}

// OK takes what the dialog shows into the editor; Use writes the keys changed, in place or
// after the record's last key, and nothing else: the odd value, the user's own key, the
// missing keys and the comments stay, and so does the other record.
TEST_F(Details, UseWritesOnlyTheChangedKeys) {
    WriteFile("services.ini", kHandWritten);
    TForm1& form = OpenActive();
    TDetailsDialog& dialog = OpenOn(form, "Ticker");
    dialog.ui.edStopTimeout->setText("30");
    dialog.ui.edEnv->setText("GREETING=hello");
    Choose(dialog.ui.cbNotify, "never");
    // Changed and changed back: left alone.
    Choose(dialog.ui.cbRestart, "always");
    Choose(dialog.ui.cbRestart, "Sometimes");
    dialog.ui.cbLog->setChecked(false);
    dialog.ui.cbLog->setChecked(true);
    Ok(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(Table(), kHandWritten) << "OK writes nothing";

    form.ui.btnUse->click();
    EXPECT_TRUE(prompter_.messages.empty());
    std::string expected = kHandWritten;
    expected.replace(expected.find("StopTimeout=5"), 13,
                     "StopTimeout=30\nEnv=GREETING=hello\nNotify=never");
    EXPECT_EQ(Table(), expected);

    // Loaded again, the record shows what was written.
    form.ui.btnCancel->click();
    TDetailsDialog& again = OpenOn(form, "Ticker");
    EXPECT_EQ(DialogViewOf(again),
              (DialogView{"Sometimes", "30", "GREETING=hello", "", "", true, "never"}));
}

// A value that begins and ends with a quote is written so that it reads back as typed.
TEST_F(Details, AQuotedValueReadsBackAsTyped) {
    WriteFile("services.ini", kHandWritten);
    TForm1& form = OpenActive();
    TDetailsDialog& dialog = OpenOn(form, "Ticker");
    dialog.ui.edEnv->setText("\"A=x y\" \"B=z\"");
    Ok(dialog);
    form.ui.btnUse->click();
    EXPECT_NE(Table().find("\nEnv=\"\"A=x y\" \"B=z\"\"\n"), std::string::npos) << Table();
    form.ui.btnCancel->click();
    EXPECT_EQ(DialogViewOf(OpenOn(form, "Ticker")).env, "\"A=x y\" \"B=z\"");
}

// Undo brings back the details as the record was loaded, and a Use after it writes them
// back; Cancel in the dialog keeps the details as they were before it opened.
TEST_F(Details, UndoRestoresThemAndCancelDropsTheChanges) {
    WriteFile("services.ini", kHandWritten);
    TForm1& form = OpenActive();
    const DialogView loaded{"Sometimes", "5", "", "", "", true, "failure"};

    TDetailsDialog& dialog = OpenOn(form, "Ticker");
    dialog.ui.edWorkDir->setText("/tmp");
    Choose(dialog.ui.cbRestart, "on-failure");
    CancelDialog(dialog);
    PressDetailsKey(form.ui.edArgs);
    EXPECT_EQ(DialogViewOf(dialog), loaded) << "Cancel kept a change";
    CancelDialog(dialog);
    form.ui.btnUse->click();
    EXPECT_EQ(Table(), kHandWritten);

    PressDetailsKey(form.ui.edArgs);
    dialog.ui.edWorkDir->setText("/tmp");
    Choose(dialog.ui.cbRestart, "on-failure");
    dialog.ui.cbLog->setChecked(false);
    Ok(dialog);
    form.ui.btnUse->click();
    const std::string changed = Table();
    EXPECT_NE(changed.find("Restart=on-failure\n"), std::string::npos) << changed;
    EXPECT_NE(changed.find("WorkDir=/tmp\nLog=0\n"), std::string::npos) << changed;

    form.ui.btnUndo->click();
    PressDetailsKey(form.ui.edArgs);
    EXPECT_EQ(DialogViewOf(dialog), loaded);
    CancelDialog(dialog);
    form.ui.btnUse->click();
    // The keys the Use added stay, empty, which means what a missing key means.
    EXPECT_NE(Table().find("Restart=Sometimes\n"), std::string::npos) << Table();
    EXPECT_NE(Table().find("WorkDir=\nLog=\n"), std::string::npos) << Table();

    // Leaving the editor forgets the pending details: New starts from none.
    form.ui.btnCancel->click();
    form.ui.btnNew->click();
    PressDetailsKey(form.ui.edDisplay);
    EXPECT_EQ(DialogViewOf(dialog), (DialogView{"no", "", "", "", "", true, "failure"}));
    EXPECT_EQ(ToBytes(dialog.windowTitle()), "Details of the new service");
    CancelDialog(dialog);
}

// A changed value that means nothing is refused in the dialog itself: it stays open, says
// why beside the values, and the focus goes to the value; nothing reaches the editor. A
// value the record had is the record's business and passes unchanged.
TEST_F(Details, RefusesAChangedValueThatMeansNothing) {
    const std::string table =
        std::string(kHandWritten) +
        "\n[Odd]\nDisplayName=Odd\nPath=\nCommand=\nArgs=\nCDToPath=0\nAutoStart=0\n"
        "StopTimeout=abc\nEnv=BAD\n";
    WriteFile("services.ini", table);
    TForm1& form = OpenActive();
    const struct {
        const char* trap;
        const char* field;  // "stop" or "env"
        const char* text;
        const char* said;
    } cases[] = {
        {"a day and a second", "stop", "86401", "whole seconds from 0 to 86400"},
        {"negative", "stop", "-1", "whole seconds from 0 to 86400"},
        {"not whole", "stop", "1.5", "whole seconds from 0 to 86400"},
        {"a word", "stop", "ten", "whole seconds from 0 to 86400"},
        {"no value", "env", "FOO", "FOO is not NAME=VALUE."},
        {"a name that starts with a digit", "env", "A=1 1A=b", "1A=b is not NAME=VALUE."},
        {"no name", "env", "=x", "=x is not NAME=VALUE."},
        {"a dash in the name", "env", "A-B=1", "A-B=1 is not NAME=VALUE."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        TDetailsDialog& dialog = OpenOn(form, "Ticker");
        QLineEdit* field =
            std::string(c.field) == "stop" ? dialog.ui.edStopTimeout : dialog.ui.edEnv;
        field->setText(c.text);
        Ok(dialog);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.ui.labProblem->isVisible());
        EXPECT_TRUE(dialog.ui.labProblem->text().contains(c.said))
            << qPrintable(dialog.ui.labProblem->text());
        EXPECT_EQ(dialog.focusWidget(), field);
        EXPECT_TRUE(prompter_.messages.empty());
        // Mended, the message goes and OK takes it.
        field->setText(std::string(c.field) == "stop" ? "0" : "A=1");
        EXPECT_FALSE(dialog.ui.labProblem->isVisible());
        CancelDialog(dialog);
        form.ui.btnUse->click();
        EXPECT_EQ(Table(), table);
    }

    TDetailsDialog& odd = OpenOn(form, "Odd");
    Ok(odd);
    EXPECT_FALSE(odd.isVisible());
    form.ui.btnUse->click();
    EXPECT_EQ(Table(), table);
}

// Every value has a label that names it, with the value as its buddy, and a name for screen
// readers; Tab goes through them in reading order, then to OK and Cancel.
TEST_F(Details, EveryValueIsLabelledNamedAndReachedByTab) {
    WriteFile("services.ini", kHandWritten);
    TForm1& form = OpenActive();
    TDetailsDialog& dialog = OpenOn(form, "Ticker");
    const Ui::TDetailsDialog& ui = dialog.ui;
    const std::vector<QWidget*> values = {ui.cbRestart, ui.edStopTimeout, ui.edEnv,   ui.edEnvFile,
                                          ui.edWorkDir, ui.cbLog,         ui.cbNotify};
    for (QWidget* value : values) {
        SCOPED_TRACE(qPrintable(value->objectName()));
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(value);
        ASSERT_NE(node, nullptr);
        EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
        int labels = 0;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->buddy() == value) ++labels;
        }
        EXPECT_EQ(labels, 1);
    }
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ui.cbRestart->setFocus();
    std::vector<QWidget*> tabbed;
    for (std::size_t i = 0; i < values.size() + 2; ++i) {
        tabbed.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The buttons come in the order the desktop lays them out.
    const std::vector<QWidget*> firstSeven(tabbed.begin(), tabbed.begin() + 7);
    EXPECT_EQ(firstSeven, values);
    const std::set<QWidget*> buttons(tabbed.begin() + 7, tabbed.end());
    EXPECT_EQ(buttons, (std::set<QWidget*>{ui.buttonBox->button(QDialogButtonBox::Ok),
                                           ui.buttonBox->button(QDialogButtonBox::Cancel)}));
    CancelDialog(dialog);
}

// Start starts the service with what the dialog shows, before any Use: here, with its
// output kept, which the record turns off.
TEST_F(Details, StartUsesTheDetailsTheDialogShows) {
    testsupport::ScopedEnv state{"XDG_STATE_HOME", (root_ + "/state").c_str()};
    const std::string svc = root_ + "/svc";
    std::filesystem::create_directories(svc);
    testsupport::WriteFile(svc + "/say.sh", "#!/bin/sh\necho kept\n", 0755);
    WriteFile("services.ini", "[Sayer]\nDisplayName=Sayer\nPath=" + svc +
                                  "/\nCommand=say.sh\nArgs=\nCDToPath=0\nAutoStart=0\nLog=0\n");
    TForm1& form = OpenActive();
    TDetailsDialog& dialog = OpenOn(form, "Sayer");
    EXPECT_FALSE(dialog.ui.cbLog->isChecked());
    dialog.ui.cbLog->setChecked(true);
    Ok(dialog);
    form.ui.btnStart->click();
    EXPECT_TRUE(prompter_.messages.empty());
    ASSERT_TRUE(
        testsupport::WaitUntil([] { return supervision::ReadServiceEnd("Sayer").has_value(); }));
    EXPECT_EQ(supervision::ReadServiceEnd("Sayer")->lastLine, "kept");
    EXPECT_EQ(testsupport::ReadFileOrEmpty(*supervision::LogPathOf("Sayer")), "kept\n");
    EXPECT_NE(Table().find("\nLog=0\n"), std::string::npos) << "Start wrote the table";
}

}  // namespace
