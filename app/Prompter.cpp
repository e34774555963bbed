// The message box shown to the user.
#include "app/Prompter.h"

#include <QMessageBox>

#include "app/ByteText.h"

void QtPrompter::ShowMessage(const std::string& message) {
    QMessageBox box(QMessageBox::NoIcon, QString(), ToQString(message), QMessageBox::Ok, owner_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
