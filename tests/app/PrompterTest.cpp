// The real message box: literal text, no title, one OK button, modal.
#include "app/Prompter.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/ByteText.h"

namespace {

// ShowMessage returns only once its box is closed, so the box has to be read from inside its own
// event loop. A timer set beforehand copies what the box shows into this struct and presses OK,
// and the test checks the copy afterwards.
struct SeenBox {
    bool found = false;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    int buttons = 0;
    bool okButton = false;
    Qt::WindowModality modality = Qt::NonModal;
};

// Reads the message box once it is open, then closes it with its OK button.
void CloseWhenOpen(SeenBox& seen) {
    QTimer::singleShot(10, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No modal message box is up yet, so another 10 ms wait begins; `seen` is held by
        // reference and must outlive every retry.
        if (box == nullptr) return CloseWhenOpen(seen);
        seen.found = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.format = box->textFormat();
        seen.buttons = static_cast<int>(box->buttons().size());
        seen.okButton = box->button(QMessageBox::Ok) != nullptr;
        seen.modality = box->windowModality();
        box->button(QMessageBox::Ok)->click();
    });
}

TEST(QtPrompter, ShowsTheMessageAsLiteralTextWithOneOkButton) {
    QWidget owner;
    QtPrompter prompter(&owner);
    // The lone \xFF is not valid UTF-8, so the comparison through ToBytes also proves that
    // undecodable bytes survive the trip through QString.
    const std::string message = "directory does not exists [50% <b>\xC3\xA9t\xC3\xA9</b>\xFF]";
    SeenBox seen;
    CloseWhenOpen(seen);
    prompter.ShowMessage(message);

    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.title.isEmpty());
    EXPECT_EQ(ToBytes(seen.text), message);
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(seen.okButton);
    EXPECT_NE(seen.modality, Qt::NonModal);
}

}  // namespace
