// The refresh timer's on/off switch.
#include "app/TTimer.h"

// Passes each timeout on as OnTimer, and stays idle until SetEnabled(true) first starts it.
TTimer::TTimer(int intervalMs, QObject* parent) : QObject(parent) {
    timer_.setInterval(intervalMs);
    // Coarse timeouts may drift 5%: 1000 ms can take 950 to 1050.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &TTimer::OnTimer);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == timer_.isActive()) return;
    if (enabled) {
        timer_.start();
    } else {
        timer_.stop();
    }
}
