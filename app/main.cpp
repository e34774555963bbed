// Tendrel: starts the application and its one window, in the live service directory.
#include <QApplication>

#include <cstdio>

#include "support/Assigns.h"
#include "app/TForm1.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tendrel");
    QGuiApplication::setDesktopFileName("tendrel");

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
