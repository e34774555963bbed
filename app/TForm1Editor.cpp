// The service editor: loading a record, the undo snapshot, New, Use, Save, Undo, Cancel,
// Delete, the two pickers and the Details dialog.
#include <QScopeGuard>
#include <cstdio>

#include "app/ByteText.h"
#include "app/TDetailsDialog.h"
#include "app/TForm1.h"
#include "services/Records.h"
#include "servicetable/ServiceRecord.h"
#include "support/PathOps.h"

namespace {

void SetText(QLineEdit* field, const std::string& bytes) {
    field->setText(ToQString(bytes));
}

// The snapshot lives in properties that nothing displays: a field's "hint" is neither its
// tooltip nor its placeholder, and a check box's "tag" is a plain number.
const char* const kHint = "hint";
const char* const kTag = "tag";

// Edit mode is exactly the Edit group enabled and New disabled.
void SetEditMode(Ui::TForm1& ui, bool on) {
    if (on) {
        ui.btnNew->setEnabled(false);
        ui.gbEdit->setEnabled(true);
    } else {
        ui.gbEdit->setEnabled(false);
        ui.btnNew->setEnabled(true);
    }
}

}  // namespace

void TForm1::lbAvailableDblClick(QObject*) {
    const int index = ui.lbAvailable->ItemIndex();
    if (index < 0 || index >= ui.lbAvailable->Count()) return;
    LoadForEditing(ui.lbAvailable->Item(index));
}

void TForm1::LoadForEditing(const std::string& section) {
    editService(section);
    SetEditMode(ui, true);
    makeUndoBuffer();
}

void TForm1::editService(const std::string& name) {
    const servicetable::ServiceRecord record = servicetable::LoadRecord(Store(), name);
    SetText(ui.edDisplay, record.displayName);
    SetText(ui.edPath, record.path);
    SetText(ui.edArgs, record.arguments);
    SetText(ui.edCmd, record.command);
    ui.cbDC2Path->setChecked(record.changeToPath);
    ui.cbAuto->setChecked(record.autoStart);
    details_ = servicetable::LoadDetails(Store(), name);
    detailsBase_ = details_;
    loadedSection_ = name;
}

void TForm1::makeUndoBuffer() {
    for (QLineEdit* field : {ui.edDisplay, ui.edPath, ui.edArgs, ui.edCmd}) {
        field->setProperty(kHint, field->text());
    }
    for (QCheckBox* box : {ui.cbDC2Path, ui.cbAuto})
        box->setProperty(kTag, box->isChecked() ? 1 : 0);
    undoDetails_ = details_;
    HasUndo = !ui.edDisplay->property(kHint).toString().isEmpty();
}

void TForm1::makeUndo() {
    for (QLineEdit* field : {ui.edDisplay, ui.edPath, ui.edCmd, ui.edArgs}) {
        field->setText(field->property(kHint).toString());
    }
    for (QCheckBox* box : {ui.cbDC2Path, ui.cbAuto})
        box->setChecked(box->property(kTag).toInt() != 0);
    details_ = undoDetails_;
}

void TForm1::clearUndoBuffer() {
    for (QLineEdit* field : {ui.edDisplay, ui.edPath, ui.edArgs, ui.edCmd}) {
        field->setProperty(kHint, QString());
    }
    for (QCheckBox* box : {ui.cbDC2Path, ui.cbAuto}) box->setProperty(kTag, 0);
    undoDetails_ = {};
    HasUndo = false;
}

void TForm1::clearDisplay() {
    clearUndoBuffer();
    makeUndo();
    detailsBase_ = {};
    loadedSection_.clear();
    SetEditMode(ui, false);
}

void TForm1::btnNewClick(QObject*) {
    SetEditMode(ui, true);
    ui.edDisplay->setFocus();
}

servicetable::ServiceRecord TForm1::EditorRecord() const {
    return servicetable::ServiceRecord{
        Text(ui.edDisplay), Text(ui.edPath),           Text(ui.edCmd),
        Text(ui.edArgs),    ui.cbDC2Path->isChecked(), ui.cbAuto->isChecked()};
}

void TForm1::btnUseClick(QObject*) {
    // One rewrite for the whole record, its details with it: a failure leaves the record as
    // the file had it. Only the details changed since they were read are written, so that
    // the keys the user left alone stay as the record has them.
    const servicetable::ServiceRecord record = EditorRecord();
    services::UseRecord(Store(), record, details_, detailsBase_);
    detailsBase_ = details_;
    loadedSection_ = record.displayName;
    fillAvailable();
}

void TForm1::btnSaveClick(QObject* Sender) {
    if (Text(ui.edDisplay).empty() || Text(ui.edPath).empty() || Text(ui.edCmd).empty()) {
        ShowMessage("Some mandatory fields is missing [Displayname, Path, Command]");
        return;
    }
    btnUseClick(Sender);
    // The services marked Autostart start at the next login, through the desktop's entry
    // that Save keeps in step with the permanent table.
    const services::Saved saved = services::SaveTable();
    if (saved.failed == services::Saved::Failed::PermanentCopy) {
        // The message's first line stays the one every Save failure shows; why follows.
        const std::string why = saved.error.text();
        std::fprintf(stderr, "tendrel: permanent save failed: %s\n", why.c_str());
        ShowMessage("permanent save failed\n" + why);
        return;
    }
    if (saved.failed == services::Saved::Failed::LoginEntry) {
        ShowMessage("the login entry [" + saved.loginEntryPath +
                    "] could not be updated: " + saved.error.text());
    }
    clearDisplay();
}

void TForm1::btnUndoClick(QObject*) {
    if (HasUndo) makeUndo();
}

void TForm1::btnCancelClick(QObject*) {
    clearDisplay();
}

void TForm1::btnDeleteClick(QObject*) {
    tmr.SetEnabled(false);
    // A failed write must not leave the running list frozen.
    const auto timerOn = qScopeGuard([this] { tmr.SetEnabled(true); });
    Store().EraseSection(Text(ui.edDisplay));
    fillAvailable();
    clearDisplay();
    populateService();
}

void TForm1::btnOPDClick(QObject*) {
    if (OPD.Execute(*picker_)) SetText(ui.edPath, OPD.FileName);
}

void TForm1::btnOFDClick(QObject*) {
    OFD.InitialDir = OPD.FileName;
    if (OFD.Execute(*picker_)) SetText(ui.edCmd, srvsupport::ExtractFileName(OFD.FileName));
}

void TForm1::OpenDetails() {
    if (!ui.gbEdit->isEnabled()) return;
    if (detailsDialog_ == nullptr) {
        detailsDialog_ = new TDetailsDialog(this);
        connect(detailsDialog_, &QDialog::accepted, this,
                [this] { details_ = detailsDialog_->Details(); });
    }
    detailsDialog_->Load(Text(ui.edDisplay), details_);
    detailsDialog_->open();
}

void TForm1::DetailsOf(TListBox& list) {
    const int index = list.ItemIndex();
    if (index < 0 || index >= list.Count()) return;
    const std::string section = list.Item(index);
    // The record in the editor keeps what was typed into it.
    if (!ui.gbEdit->isEnabled() || section != loadedSection_) LoadForEditing(section);
    OpenDetails();
}

void TForm1::DetailsShortcut() {
    if (ui.gbEdit->isEnabled()) {
        OpenDetails();
    } else {
        DetailsOf(*ui.lbAvailable);
    }
}
