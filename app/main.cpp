// Tendrel: starts the application and its one window.
#include <QApplication>

#include "TForm1.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tendrel");
    QGuiApplication::setDesktopFileName("tendrel");

    TForm1 window;
    window.show();
    return QApplication::exec();
}
