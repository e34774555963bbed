// The window program (libexec/tendrel/tendrel-window), which `tendrel` runs when it is given
// no command: the window on the live service table.
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/Prompter.h"
#include "app/TForm1.h"
#include "app/WindowLook.h"
#include "support/Assigns.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tendrel");
    QGuiApplication::setDesktopFileName("tendrel");
    // Every window of the program (messages, output windows) carries Tendrel's icon.
    QApplication::setWindowIcon(TendrelIcon());

    // Wherever the program was started from, it works on the live table in env:.
    if (const auto entered = srvsupport::EnterLiveDirectory(TForm1::kServiceTable); !entered) {
        const std::string reason = entered.error().text();
        std::fprintf(stderr, "tendrel: %s\n", reason.c_str());
        QtPrompter(nullptr).ShowMessage(reason);
        return 1;
    }

    TForm1 window;
    window.show();
    return QApplication::exec();
}
