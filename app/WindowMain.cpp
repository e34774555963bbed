// The window's entry: the window in the live service directory. It lives in the window
// module, which the program loads only when it opens the window.
#include "app/WindowMain.h"

#include <QApplication>
#include <cstdio>
#include <string>

#include "app/Prompter.h"
#include "app/TForm1.h"
#include "support/Assigns.h"

extern "C" int tendrel_window_main(int argc, char* argv[]) {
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
