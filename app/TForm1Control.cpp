// Start and Stop: launching the service the editor shows, and sending its task the break
// signals.
#include <QScopeGuard>

#include "app/ByteText.h"
#include "app/TForm1.h"
#include "support/ServiceControl.h"
#include "support/srvsupport.h"

namespace {

srvsupport::ServiceFields FieldsOf(const Ui::TForm1& ui) {
    return {ToBytes(ui.edDisplay->text()), ToBytes(ui.edPath->text()), ToBytes(ui.edCmd->text()),
            ToBytes(ui.edArgs->text()), ui.cbDC2Path->isChecked()};
}

}  // namespace

void TForm1::btnRunClick(QObject*) {
    tmr.SetEnabled(false);
    // The timer is on again however Start ends, and no pass runs while it checks.
    const auto timerOn = qScopeGuard([this] { tmr.SetEnabled(true); });
    // The pass runs right after the launch, from inside the service's directory when Start
    // changed into it. A message comes once that directory is left: the box is modal, but
    // the current directory belongs to the whole program.
    const auto started = srvsupport::StartService(FieldsOf(ui), [this] { populateService(); });
    if (!started && started.error().code() != srvsupport::kNoCommand) {
        ShowMessage(started.error().text());
    }
}

void TForm1::btnStopClick(QObject*) {
    const std::string taskName = srvsupport::StopTaskName(FieldsOf(ui));
    ShowMessage(taskName);
    srvsupport::TaskBreak(taskName);
}
