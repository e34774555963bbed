// The refresh timer: a QTimer behind an on/off switch.
#pragma once

#include <QObject>
#include <QTimer>

// Switching the timer on starts a fresh interval only when it was off; switching it to
// the state it already has changes nothing. (QTimer::start() on a running timer would
// restart its interval, which is why it is never called on one.)
class TTimer : public QObject {
    Q_OBJECT

public:
    explicit TTimer(int intervalMs, QObject* parent = nullptr);

    bool Enabled() const { return timer_.isActive(); }
    void SetEnabled(bool enabled);

signals:
    void OnTimer();

private:
    QTimer timer_{this};  // a child: what it shows (active, interval) is the timer's state
};
