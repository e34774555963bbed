// What a screen reader is told of the window, read through Qt's accessibility interface.
#include <QAccessible>

#include "WindowFixture.h"

namespace {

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
    EXPECT_EQ(form.ui.btnOFD->text(), "...");
    EXPECT_EQ(form.ui.Label3->text(), "Displayname:");
    EXPECT_TRUE(form.ui.btnOPD->toolTip().isEmpty());
}

}  // namespace
