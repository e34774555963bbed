// The real window under a palette of the caller's choosing, for screenshots on a virtual
// display (script/screenshot): `tendrel_palette_window light|dark` opens the window on the
// live table in env:, under the Fusion style with Fusion's light palette or a dark one as
// desktops' dark themes give it, with the New editor open and filled in so that the edit
// fields show text, and runs until it is killed. Exits 2 when the argument or the live
// directory is wrong.
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/TForm1.h"
#include "app/WindowLook.h"
#include "support/Assigns.h"
#include "tests/app/Palettes.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const std::string palette = argc == 2 ? argv[1] : "";
    if (palette != "light" && palette != "dark") {
        std::fprintf(stderr, "usage: tendrel_palette_window light|dark\n");
        return 2;
    }
    QApplication::setStyle("Fusion");
    QApplication::setPalette(palette == "dark" ? DarkPalette() : LightPalette());
    QApplication::setWindowIcon(TendrelIcon());
    if (const auto entered = srvsupport::EnterLiveDirectory(TForm1::kServiceTable); !entered) {
        std::fprintf(stderr, "%s\n", entered.error().text().c_str());
        return 2;
    }
    TForm1 window;
    window.show();
    window.ui.btnNew->click();
    window.ui.edDisplay->setText("Web server");
    window.ui.edPath->setText("/usr/bin/");
    window.ui.edCmd->setText("python3");
    window.ui.edArgs->setText("-m http.server 8000");
    return QApplication::exec();
}
