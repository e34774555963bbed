// The toolkit's floor for start-up: a plain Qt program that shows the same widgets as
// Tendrel's window and does nothing else.
#include <QApplication>
#include <QWidget>

#include "ui_BareForm.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    Ui::TForm1 ui;
    ui.setupUi(&window);
    window.show();
    return QApplication::exec();
}
