// The window program (libexec/tendrel/tendrel-window), which `tendrel` runs when it is given
// no command: the window on the live service table.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Prompter.h"
#include "app/TForm1.h"
#include "app/WindowLook.h"
#include "support/Assigns.h"
#include "support/Programs.h"

namespace {

QtMessageHandler qtHandler = nullptr;

// Qt ends the program with abort() and advice to reinstall it when it finds no display to
// open (no platform plugin could be started); this says what is missing instead and exits
// with the status of its own for that. Every other message goes to Qt's own handler.
void DisplayFailureHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
            std::fprintf(stderr, "tendrel: %s\n", srvsupport::kNoDisplay);
        } else {
            std::fprintf(stderr,
                         "tendrel: no display could be opened (DISPLAY=%s, WAYLAND_DISPLAY=%s): "
                         "is it running? Or use a command (tendrel --help)\n",
                         display ? display : "", wayland ? wayland : "");
        }
        std::fflush(stderr);
        ::_exit(srvsupport::kNoDisplayStatus);
    }
    qtHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[]) {
    qtHandler = qInstallMessageHandler(DisplayFailureHandler);
    QApplication application(argc, argv);
    qInstallMessageHandler(qtHandler);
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
