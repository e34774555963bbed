// A second program with the real window, for the tests of what Save writes from wherever a
// program runs: `tendrel_save_probe NAME AUTOSTART` opens the window on the live table in
// env:, fills in a record named NAME (AutoStart ticked when AUTOSTART is 1), presses Save
// and exits 0 when no message was shown; each message goes to standard error, and the
// status is 1 then (2 when the arguments or the live directory are wrong).
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/Prompter.h"
#include "app/TForm1.h"
#include "support/Assigns.h"

namespace {

// Writes each message to standard error instead of opening a box.
class PrintingPrompter : public Prompter {
public:
    void ShowMessage(const std::string& message) override {
        std::fprintf(stderr, "%s\n", message.c_str());
        shown = true;
    }
    bool shown = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tendrel_save_probe NAME AUTOSTART\n");
        return 2;
    }
    if (const auto entered = srvsupport::EnterLiveDirectory(TForm1::kServiceTable); !entered) {
        std::fprintf(stderr, "%s\n", entered.error().text().c_str());
        return 2;
    }
    PrintingPrompter prompter;
    TForm1 form(&prompter);
    form.ui.btnNew->click();
    form.ui.edDisplay->setText(QString::fromLocal8Bit(argv[1]));
    form.ui.edPath->setText("/usr/bin/");
    form.ui.edCmd->setText("sleep");
    form.ui.cbAuto->setChecked(std::string(argv[2]) == "1");
    form.ui.btnSave->click();
    return prompter.shown ? 1 : 0;
}
