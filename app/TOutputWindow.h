// A read-only window that shows a service's log and follows it as it grows, as tail -f
// does.
#pragma once

#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

#include "supervise/ServiceLife.h"

class TOutputWindow : public QWidget {
    Q_OBJECT

public:
    // How often the log is looked at for new output.
    static constexpr int kFollowIntervalMs = 250;

    // Shows the output of the service of that section: what its log holds (the older half
    // first) and then what it writes, as it comes. A service without a log (no state
    // directory) shows why.
    explicit TOutputWindow(const std::string& section, QWidget* parent = nullptr);

    const QPlainTextEdit& Text() const { return *text_; }
    // Reads what the log gained since the last look and shows it.
    void Follow();

private:
    void Append(const std::string& bytes);

    QPlainTextEdit* text_;
    QTimer timer_{this};
    std::optional<supervision::LogFollower> follower_;
};
