// A read-only window that shows a service's log and follows it.
#include "app/TOutputWindow.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include "app/ByteText.h"

TOutputWindow::TOutputWindow(const std::string& section, QWidget* parent)
    : QWidget(parent, Qt::Window), text_(new QPlainTextEdit(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The program ends with its main window, whatever output windows are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(ToQString("Output of " + section));
    setAccessibleName(windowTitle());
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFont("monospace"));
    text_->setAccessibleName("Output");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    resize(720, 440);

    const auto log = supervision::LogPathOf(section);
    if (!log) {
        text_->setPlaceholderText("There is no place for the log: HOME is not set.");
        return;
    }
    text_->setPlaceholderText(ToQString("Nothing in " + *log + " yet."));
    Append(supervision::OlderLogHalf(*log));
    follower_.emplace(*log);
    Follow();
    connect(&timer_, &QTimer::timeout, this, &TOutputWindow::Follow);
    timer_.start(kFollowIntervalMs);
}

void TOutputWindow::Follow() {
    if (!follower_) return;
    // What came since the last look, in pieces so that a burst never holds the window up
    // for long; the rest comes at the next look.
    if (auto bytes = follower_->Read(); bytes && !bytes->empty()) Append(*bytes);
}

void TOutputWindow::Append(const std::string& bytes) {
    if (bytes.empty()) return;
    QScrollBar* bar = text_->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor end(text_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(ToQString(bytes));
    // Followed as tail -f follows, unless the user scrolled back to read.
    if (atEnd) bar->setValue(bar->maximum());
}
