// The window program (libexec/tendrel/tendrel-window), which `tendrel` runs when it is given
// no command: the window on the live service table. `--output NAME` (or `--output=NAME`)
// also opens the output window of the service NAME once the window shows, as the desktop's
// notification of a service's end asks for; every other argument goes to Qt.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The arguments of the window program: the services whose output windows it opens, and
// the arguments left for Qt, argv[0] first.
struct WindowArguments {
    std::vector<std::string> outputs;
    std::vector<char*> qt;
};

// Takes `--output NAME` and `--output=NAME` out of the arguments. The word after "--output"
// is the name whatever it holds, a leading "-" too, so that any record's name can be
// given. None when "--output" is the last argument.
std::optional<WindowArguments> TakeOwnArguments(int argc, char* argv[]) {
    static constexpr std::string_view kOutput = "--output";
    static constexpr std::string_view kOutputIs = "--output=";
    WindowArguments args;
    args.qt.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == kOutput) {
            if (++i == argc) return std::nullopt;
            args.outputs.emplace_back(argv[i]);
        } else if (arg.starts_with(kOutputIs)) {
            args.outputs.emplace_back(arg.substr(kOutputIs.size()));
        } else {
            args.qt.push_back(argv[i]);
        }
    }
    args.qt.push_back(nullptr);
    return args;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::optional<WindowArguments> args = TakeOwnArguments(argc, argv);
    if (!args) {
        std::fputs("tendrel: --output needs the name of a service\n", stderr);
        return 64;
    }
    int qtArgc = static_cast<int>(args->qt.size()) - 1;
    qtHandler = qInstallMessageHandler(DisplayFailureHandler);
    QApplication application(qtArgc, args->qt.data());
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
    for (const std::string& section : args->outputs) window.ShowOutputOf(section);
    return QApplication::exec();
}
