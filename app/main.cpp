// Tendrel: the window in the live service directory, or, with arguments, the command line.
#include <QApplication>

#include <cstdio>

#include "app/TForm1.h"
#include "cli/CommandLine.h"
#include "support/Assigns.h"

int main(int argc, char* argv[]) {
    // With arguments, Tendrel is a command line: no window, no display needed.
    if (argc > 1) return cli::Run(argc, argv);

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
