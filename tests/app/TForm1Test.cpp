// The main window: its layout, its life cycle, the refresh timer and a table that cannot be read.
#include <unistd.h>
#include <QTest>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/ByteText.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/Files.h"

namespace {

// Children of a group box are placed in its client area, which starts here.
const QPoint kClientOrigin(2, 18);

struct Placement {
    const char* name;
    const char* parent;  // "form", "gbEdit" or "gbControl"
    QRect rect;          // in the parent's client area
    const char* caption;
};

const Placement kPlacements[] = {
    {"gbEdit", "form", {0, 0, 540, 187}, "Edit"},
    {"gbControl", "form", {0, 187, 540, 44}, "Control"},
    {"Label2", "form", {0, 231, 540, 18}, "Available"},
    {"lbAvailable", "form", {0, 249, 540, 113}, ""},
    {"Label1", "form", {0, 362, 540, 18}, "Running"},
    {"lbRunning", "form", {0, 380, 540, 140}, ""},
    {"Label3", "gbEdit", {5, 14, 71, 15}, "Displayname:"},
    {"edDisplay", "gbEdit", {84, 8, 412, 23}, ""},
    {"Label4", "gbEdit", {49, 40, 27, 15}, "Path:"},
    {"edPath", "gbEdit", {84, 36, 412, 23}, ""},
    {"btnOPD", "gbEdit", {500, 36, 30, 22}, "..."},
    {"labCommand", "gbEdit", {16, 68, 60, 15}, "Command:"},
    {"edCmd", "gbEdit", {84, 64, 412, 23}, ""},
    {"btnOFD", "gbEdit", {500, 64, 30, 22}, "..."},
    {"Label7", "gbEdit", {49, 96, 27, 15}, "Args:"},
    {"edArgs", "gbEdit", {84, 92, 412, 23}, ""},
    {"cbDC2Path", "gbEdit", {84, 121, 219, 19}, "CD to path before start service"},
    {"btnUse", "gbEdit", {315, 120, 58, 23}, "Use"},
    {"btnUndo", "gbEdit", {377, 120, 58, 23}, "Undo"},
    {"btnCancel", "gbEdit", {438, 120, 58, 23}, "Cancel"},
    {"cbAuto", "gbEdit", {84, 145, 219, 19}, "Autostart"},
    {"btnSave", "gbEdit", {315, 143, 58, 23}, "Save"},
    {"btnDelete", "gbEdit", {438, 143, 58, 23}, "Delete"},
    {"btnStop", "gbControl", {273, 1, 58, 23}, "Stop"},
    {"btnStart", "gbControl", {209, 1, 58, 23}, "Start"},
    {"btnNew", "gbControl", {438, 1, 58, 23}, "New"},
};

bool IsFieldLabel(const std::string& name) {
    return name == "Label3" || name == "Label4" || name == "labCommand" || name == "Label7";
}

QString Caption(const QWidget* widget) {
    if (auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* field = qobject_cast<const QLineEdit*>(widget)) return field->text();
    return {};
}

QWidget* Find(TForm1& form, const char* name) {
    auto* widget = form.findChild<QWidget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

void ShowAtHeight(TForm1& form, int height) {
    form.show();
    form.resize(540, height);
    form.layout()->activate();
    QCoreApplication::processEvents();
}

class Window : public WindowTest {};

TEST_F(Window, LayoutMatchesTheFormAtDesignHeight) {
    TForm1& form = Open();
    ShowAtHeight(form, 520);
    EXPECT_EQ(form.size(), QSize(540, 520));
    EXPECT_EQ(form.windowTitle(), "Tendrel");
    for (const auto& p : kPlacements) {
        QWidget* widget = Find(form, p.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(),
                  p.parent == std::string("form") ? "TForm1" : p.parent)
            << p.name;
        const QPoint origin = p.parent == std::string("form") ? QPoint() : kClientOrigin;
        const QRect rect = widget->geometry().translated(-origin);
        if (IsFieldLabel(p.name)) {
            // Sized to its text, flush right in front of its field.
            EXPECT_EQ(rect.right(), p.rect.right()) << p.name;
            EXPECT_EQ(rect.top(), p.rect.top()) << p.name;
            EXPECT_EQ(rect.height(), p.rect.height()) << p.name;
            EXPECT_GE(rect.left(), 0) << p.name;
        } else {
            EXPECT_EQ(rect, p.rect) << p.name;
        }
        EXPECT_EQ(Caption(widget), p.caption) << p.name;
    }
}

TEST_F(Window, EveryCaptionFitsItsPlace) {
    TForm1& form = Open();
    ShowAtHeight(form, 520);
    for (const auto& p : kPlacements) {
        QWidget* widget = Find(form, p.name);
        ASSERT_NE(widget, nullptr);
        if (qobject_cast<QGroupBox*>(widget) != nullptr || Caption(widget).isEmpty()) continue;
        // A label's or check box's text with its indicator; a button's text inside its
        // frame (a button's size hint carries the style's minimum width, not its text).
        const int needed = qobject_cast<QPushButton*>(widget) != nullptr
                               ? widget->fontMetrics().horizontalAdvance(Caption(widget)) + 8
                               : widget->sizeHint().width();
        EXPECT_LE(needed, widget->width()) << p.name;
        EXPECT_LE(widget->fontMetrics().height(), widget->height()) << p.name;
    }
}

TEST_F(Window, ExtraHeightGoesBetweenTheEditAndControlGroups) {
    TForm1& form = Open();
    ShowAtHeight(form, 680);
    EXPECT_EQ(form.size(), QSize(540, 680));
    const struct {
        const char* name;
        int top;
        int height;
    } stack[] = {{"gbEdit", 0, 187},        {"gbControl", 347, 44}, {"Label2", 391, 18},
                 {"lbAvailable", 409, 113}, {"Label1", 522, 18},    {"lbRunning", 540, 140}};
    for (const auto& s : stack) {
        const QRect rect = Find(form, s.name)->geometry();
        EXPECT_EQ(rect, QRect(0, s.top, 540, s.height)) << s.name;
    }
}

TEST_F(Window, WidthIsFixedAndHeightLimited) {
    TForm1& form = Open();
    EXPECT_EQ(form.minimumSize(), QSize(540, 520));
    EXPECT_EQ(form.maximumSize(), QSize(540, 680));
    ShowAtHeight(form, 900);
    EXPECT_EQ(form.size(), QSize(540, 680));
    form.resize(300, 100);
    EXPECT_EQ(form.size(), QSize(540, 520));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(Window, InitialStatesHintsAndColours) {
    TForm1& form = Open();
    EXPECT_FALSE(form.ui.gbEdit->isEnabled());
    EXPECT_FALSE(form.ui.edDisplay->isEnabled());
    EXPECT_TRUE(form.ui.btnNew->isEnabled());
    EXPECT_TRUE(form.ui.btnStart->isEnabled());
    EXPECT_TRUE(form.ui.btnStop->isEnabled());
    EXPECT_TRUE(form.ui.gbControl->isEnabled());

    // Only the check box shows its hint; the buttons keep theirs unseen.
    EXPECT_EQ(form.ui.cbDC2Path->toolTip(), "change to service path before starting service...");
    const struct {
        QWidget* widget;
        const char* hint;
    } stored[] = {{form.ui.btnOPD, "open select path dialog"},
                  {form.ui.btnOFD, "open select file dialog"},
                  {form.ui.btnUse, "saves current record to service.ini"},
                  {form.ui.btnCancel, "abbandon current edit"},
                  {form.ui.btnSave, "saves current record to service.ini"},
                  {form.ui.btnDelete, "saves current record to service.ini"}};
    for (const auto& s : stored) {
        EXPECT_EQ(s.widget->property("hint").toString(), s.hint)
            << qPrintable(s.widget->objectName());
        EXPECT_TRUE(s.widget->toolTip().isEmpty()) << qPrintable(s.widget->objectName());
    }
    for (QLineEdit* field : {form.ui.edDisplay, form.ui.edPath, form.ui.edCmd, form.ui.edArgs}) {
        EXPECT_TRUE(field->placeholderText().isEmpty());
        EXPECT_TRUE(field->toolTip().isEmpty());
        EXPECT_EQ(field->palette().color(QPalette::Base), field->palette().color(QPalette::Button));
    }

    const struct {
        QLabel* label;
        QColor colour;
    } banners[] = {{form.ui.Label2, QColor(166, 202, 240)},
                   {form.ui.Label1, QColor(192, 220, 192)}};
    for (const auto& b : banners) {
        EXPECT_TRUE(b.label->autoFillBackground());
        EXPECT_EQ(b.label->palette().color(QPalette::Window), b.colour);
        EXPECT_EQ(b.label->alignment(), Qt::AlignCenter);
    }
    EXPECT_EQ(form.ui.lbRunning->focusPolicy(), Qt::ClickFocus);
    EXPECT_TRUE(form.ui.lbAvailable->Sorted());
    EXPECT_TRUE(form.ui.lbRunning->Sorted());
}

// Tab goes through the window in reading order: the editor's fields with their pickers,
// the check boxes, the editor's buttons row by row, the Control buttons, then the lists.
// The running list follows the available one in the chain but takes focus by click only.
TEST_F(Window, TabFollowsReadingOrder) {
    TForm1& form = Open();
    const struct {
        QWidget* widget;
        bool byTab;  // false: reached by click only, or disabled while editing (New)
    } order[] = {
        {form.ui.edDisplay, true}, {form.ui.edPath, true},      {form.ui.btnOPD, true},
        {form.ui.edCmd, true},     {form.ui.btnOFD, true},      {form.ui.edArgs, true},
        {form.ui.cbDC2Path, true}, {form.ui.cbAuto, true},      {form.ui.btnUse, true},
        {form.ui.btnUndo, true},   {form.ui.btnCancel, true},   {form.ui.btnSave, true},
        {form.ui.btnDelete, true}, {form.ui.btnStart, true},    {form.ui.btnStop, true},
        {form.ui.btnNew, false},   {form.ui.lbAvailable, true}, {form.ui.lbRunning, false},
    };

    // The chain itself holds every control in that order, whatever its state.
    std::vector<QString> expected;
    for (const auto& o : order) expected.push_back(o.widget->objectName());
    std::vector<QString> chain;
    QWidget* widget = form.ui.edDisplay;
    do {
        if (std::find(expected.begin(), expected.end(), widget->objectName()) != expected.end())
            chain.push_back(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != form.ui.edDisplay);
    EXPECT_EQ(chain, expected);

    // A user who pressed New and then only Tab meets them so, and comes round again.
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.ui.btnNew->click();
    ASSERT_EQ(QApplication::focusWidget(), form.ui.edDisplay);
    std::vector<QString> tabbed;
    std::vector<QString> reachable;
    for (const auto& o : order) {
        if (o.byTab) reachable.push_back(o.widget->objectName());
    }
    for (std::size_t i = 0; i < reachable.size(); ++i) {
        tabbed.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                     : QString("(none)"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(tabbed, reachable);
    EXPECT_EQ(QApplication::focusWidget(), form.ui.edDisplay) << "Tab comes round";
    // Shift+Tab goes back the same way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form.ui.lbAvailable);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form.ui.btnStop);
}

// Window managers and task switchers show the window's icon: Tendrel's own, drawn from the
// picture compiled into the program.
TEST_F(Window, CarriesTendrelsIcon) {
    TForm1& form = Open();
    const QIcon icon = form.windowIcon();
    ASSERT_FALSE(icon.isNull()) << "no SVG icon engine (libqt6svg6)?";
    const QImage drawn = icon.pixmap(QSize(32, 32)).toImage();
    ASSERT_FALSE(drawn.isNull());
    // The icon's two bars, in the lists' colours, are drawn where the picture has them.
    EXPECT_EQ(QColor(drawn.pixel(16, 8)), QColor(166, 202, 240));
    EXPECT_EQ(QColor(drawn.pixel(8, 22)), QColor(192, 220, 192));
}

TEST_F(Window, AvailableListHoldsEverySectionInListOrder) {
    WriteFile("services.ini",
              "; "
              "services\n[zulu]\nCommand=z\n[Alpha]\n[_under]\n[beta]\n[alpha]\n[\xC3\xA9t\xC3\xA9]"
              "\n[]\n");
    TForm1& form = Open();
    EXPECT_EQ(form.ui.lbAvailable->Items(),
              (std::vector<std::string>{"", "_under", "Alpha", "alpha", "beta", "zulu",
                                        "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(ToBytes(form.ui.lbAvailable->item(6)->text()), "\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(prompter_.messages.empty());
    ASSERT_NE(INIF, nullptr);
    EXPECT_EQ(Form1, &form);
}

// A directory or a loop of symbolic links in the table's place: the window opens on an
// empty table and says nothing (the command line refuses such a table instead).
TEST_F(Window, ATableThatIsNoFileOpensEmptyWithoutAMessage) {
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "a loop of links" : "a directory");
        std::filesystem::remove_all(dir_ + "/services.ini");
        if (loop) {
            ASSERT_EQ(::symlink("services.ini", (dir_ + "/services.ini").c_str()), 0);
        } else {
            std::filesystem::create_directory(dir_ + "/services.ini");
        }
        TForm1& form = Open();
        EXPECT_TRUE(form.ui.lbAvailable->Items().empty());
        EXPECT_TRUE(prompter_.messages.empty());
    }
}

TEST_F(Window, TimerRunsFromCreationAndOnlyWhileShown) {
    TForm1& form = Open();
    EXPECT_TRUE(TimerOf(form.tmr).isActive());
    EXPECT_EQ(TimerOf(form.tmr).interval(), 5000);
    QTest::qWait(1000);
    form.show();
    // Showing does not restart the interval begun at creation.
    EXPECT_TRUE(TimerOf(form.tmr).isActive());
    EXPECT_LE(TimerOf(form.tmr).remainingTime(), 4500);
    form.hide();
    EXPECT_FALSE(TimerOf(form.tmr).isActive());
    form.show();
    EXPECT_TRUE(TimerOf(form.tmr).isActive());
    EXPECT_GT(TimerOf(form.tmr).remainingTime(), 4500);
}

TEST_F(Window, MissingOrEmptyTableOpensEmptyAndQuietly) {
    for (const bool empty : {false, true}) {
        if (empty) WriteFile("services.ini", "");
        TForm1& form = Open();
        form.show();
        EXPECT_EQ(form.ui.lbAvailable->Count(), 0);
        EXPECT_EQ(form.ui.lbRunning->Count(), 0);
        EXPECT_TRUE(TimerOf(form.tmr).isActive());
        EXPECT_TRUE(prompter_.messages.empty());
        EXPECT_NE(INIF, nullptr);
        form_.reset();
        EXPECT_EQ(INIF, nullptr);
        EXPECT_EQ(Form1, nullptr);
    }
}

TEST_F(Window, UnreadableTableIsReportedAndTheWindowStillOpens) {
    // A socket can be seen but never opened for reading, even by root.
    ASSERT_TRUE(testsupport::MakeSpecialFile(testsupport::Special::Socket, "services.ini"));

    TForm1& form = Open();
    EXPECT_EQ(prompter_.messages, std::vector<std::string>{"Unable to open file \"services.ini\""});
    EXPECT_EQ(INIF, nullptr);
    EXPECT_FALSE(TimerOf(form.tmr).isActive());
    form.show();
    EXPECT_TRUE(TimerOf(form.tmr).isActive());
    EXPECT_EQ(form.ui.lbAvailable->Count(), 0);
    // Passes run without a table and report nothing.
    form.tmrTimer(&form.tmr);
    EXPECT_EQ(prompter_.messages.size(), 1u);
}

TEST_F(Window, CloseStopsTheTimerAndHidesBothLists) {
    TForm1& form = Open();
    form.show();
    ASSERT_TRUE(TimerOf(form.tmr).isActive());
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(TimerOf(form.tmr).isActive());
    EXPECT_TRUE(form.ui.lbRunning->isHidden());
    EXPECT_TRUE(form.ui.lbAvailable->isHidden());
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(prompter_.messages.empty());
}

}  // namespace
