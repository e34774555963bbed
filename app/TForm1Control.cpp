// Start and Stop: launching the service the editor shows, and sending its task the break
// signals.
#include <QScopeGuard>

#include "app/ByteText.h"
#include "support/PathOps.h"
#include "app/TForm1.h"
#include "support/srvsupport.h"

namespace {

// The directory as the launch joins it to the file name: ending in "/", or in ":" for the
// root of a volume (":" alone becomes ":/"). None for the empty path, which names no
// directory.
std::optional<std::string> FixPathEnd(std::string path) {
    if (path.empty()) return std::nullopt;
    if (path.back() != '/') path += '/';
    if (path.size() > 2 && path.compare(path.size() - 2, 2, ":/") == 0) path.pop_back();
    return path;
}

}  // namespace

void TForm1::btnRunClick(QObject*) {
    tmr.SetEnabled(false);
    // The timer is on again however Start ends, and no pass runs while it checks.
    const auto timerOn = qScopeGuard([this] { tmr.SetEnabled(true); });

    std::string path = Text(ui.edPath);
    std::string command = Text(ui.edCmd);
    if (path.empty()) path = srvsupport::ExtractFileDir(command);
    command = srvsupport::ExtractFileName(command);
    const std::string arguments = Text(ui.edArgs);
    const bool changeToPath = ui.cbDC2Path->isChecked();

    if (Text(ui.edDisplay).empty()) {
        ShowMessage("nothing to start, please select an available service by doubleclick");
        return;
    }
    if (command.empty()) return;
    const std::optional<std::string> directory = FixPathEnd(path);
    if (!directory || !srvsupport::DirectoryExists(*directory)) {
        ShowMessage("directory does not exists [" + directory.value_or("") + "]");
        return;
    }
    path = *directory;
    const std::string file = path + command;
    if (!srvsupport::FileExists(file)) {
        ShowMessage("file does not exist [" + file + "]");
        return;
    }

    std::string savedDir;
    if (changeToPath) {
        savedDir = srvsupport::GetCurrentDir();
        if (!srvsupport::SetCurrentDir(path)) savedDir.clear();
        path.clear();
    }
    const auto launched = srvsupport::ExecuteCmd(path, command, arguments);
    populateService();
    if (!savedDir.empty()) srvsupport::SetCurrentDir(savedDir);
    // Said once the program's own directory is left: the box is modal, but the current
    // directory belongs to the whole program.
    if (!launched) ShowMessage("cannot start [" + file + "]: " + launched.error().text());
}

void TForm1::btnStopClick(QObject*) {
    std::string taskName = Text(ui.edCmd);
    if (!ui.cbDC2Path->isChecked()) taskName = Text(ui.edPath) + taskName;
    ShowMessage(taskName);
    srvsupport::TaskBreak(taskName);
}
