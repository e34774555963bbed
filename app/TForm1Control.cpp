// Start and Stop: launching the service the editor shows, and sending its task the break
// signals.
#include <QScopeGuard>

#include "app/TForm1.h"
#include "services/ServiceControl.h"

namespace {

// What Start says when it launched nothing; empty when it says nothing.
std::string StartFailureText(const services::StartFailure& failure) {
    using Reason = services::StartFailure::Reason;
    switch (failure.reason) {
        case Reason::NoDisplayName:
            return "nothing to start, please select an available service by doubleclick";
        case Reason::NoCommand:
            return std::string();
        case Reason::NoDirectory:
            return "directory does not exists [" + failure.name + "]";
        case Reason::NoFile:
            return "file does not exist [" + failure.name + "]";
        case Reason::CannotLaunch:
            return "cannot start [" + failure.name + "]: " + failure.error.text();
        case Reason::BadSetting:
            return "cannot start [" + failure.name + "]: " + failure.error.text();
    }
    return std::string();
}

}  // namespace

void TForm1::btnRunClick(QObject*) {
    tmr.SetEnabled(false);
    // The timer is on again however Start ends, and no pass runs while it checks.
    const auto timerOn = qScopeGuard([this] { tmr.SetEnabled(true); });
    // The pass runs right after the launch, from inside the service's directory when Start
    // changed into it. A message comes once that directory is left: the box is modal, but
    // the current directory belongs to the whole program.
    const auto started =
        services::StartFields(EditorRecord(), EditorDetails(), [this] { populateService(); });
    if (started) return;
    if (const std::string message = StartFailureText(started.failure); !message.empty()) {
        ShowMessage(message);
    }
}

void TForm1::btnStopClick(QObject*) {
    const std::string taskName = servicetable::StopTaskName(EditorRecord());
    ShowMessage(taskName);
    services::Stop(taskName);
}
