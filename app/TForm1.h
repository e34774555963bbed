// The main window: the service editor, the Control group and the two service lists.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/EndWatch.h"
#include "app/FileDialogs.h"
#include "app/Prompter.h"
#include "app/TTimer.h"
#include "services/Records.h"
#include "services/RunningList.h"
#include "servicetable/ServiceDetails.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"
#include "ui_TForm1.h"

class QAction;
class TDetailsDialog;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 5000;
    // The service table, in the current directory.
    static constexpr const char* kServiceTable = services::kServiceTable;

    // Builds the window from its form and runs FormCreate. Messages go to `prompter` and
    // the pickers to `picker`, or to the real dialogs when they are null.
    explicit TForm1(Prompter* prompter = nullptr, Picker* picker = nullptr,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // The components, as laid out in TForm1.ui.
    Ui::TForm1 ui;
    TTimer tmr{kRefreshIntervalMs};
    TFileDialog OFD{TFileDialog::Kind::OpenFile, "Open existing file"};
    TFileDialog OPD{TFileDialog::Kind::SelectDirectory, "Select Directory"};

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormHide(QObject* Sender);
    void FormClose(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void tmrTimer(QObject* Sender);

    // The editor.
    void lbAvailableDblClick(QObject* Sender);
    void btnNewClick(QObject* Sender);
    void btnUseClick(QObject* Sender);
    void btnSaveClick(QObject* Sender);
    void btnUndoClick(QObject* Sender);
    void btnCancelClick(QObject* Sender);
    void btnDeleteClick(QObject* Sender);
    void btnOPDClick(QObject* Sender);
    void btnOFDClick(QObject* Sender);

    // Start and Stop.
    void btnRunClick(QObject* Sender);
    void btnStopClick(QObject* Sender);

    // Rebuilds the running list: the available services whose task is alive now.
    void populateService();
    // True when the running list holds `name`, letter case of a to z aside.
    bool isInRunningList(const std::string& name) const;

    // Fills the six fields from the record of that section, and takes its details as the
    // pending ones.
    void editService(const std::string& name);
    // Takes the undo snapshot from the six fields and the pending details. The fields' part
    // is kept in the fields' hints and the check boxes' tags, none of which is ever shown.
    void makeUndoBuffer();
    // Restores the six fields and the pending details from the snapshot.
    void makeUndo();
    // Empties the snapshot.
    void clearUndoBuffer();
    // Leaves edit mode with a blank editor and no snapshot.
    void clearDisplay();

    // Opens a window that shows the output of the service selected in `list` and follows
    // it; nothing when no service is selected.
    void ShowOutputOf(TListBox& list);
    // Opens a window that shows the output of the service of that section and follows it,
    // whether or not the table has a record of it.
    void ShowOutputOf(const std::string& section);

    // Opens the Details dialog on the editor's pending details, window-modal and without
    // waiting for it: OK makes what it shows the pending details, Cancel drops it. Nothing
    // while the editor is closed.
    void OpenDetails();
    // Loads the service selected in `list` into the editor as a double-click on the
    // available list does (unless the editor holds that record already) and opens the
    // Details dialog on it; nothing when no service is selected.
    void DetailsOf(TListBox& list);
    // The Details dialog: null until it is first opened.
    TDetailsDialog* DetailsDialog() const { return detailsDialog_; }
    // "Details..." with Alt+Return: on the editor's record, or while the editor is closed on the
    // service selected in the available list. In a list, Alt+Return is the list's own action,
    // which DetailsOf that list.
    QAction* detailsAction = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs an event handler; an error that escapes it is shown in the message box and
    // ends that handler only.
    template <typename Handler>
    void Guarded(Handler&& handler);
    // Connects a button's click to a handler, guarded.
    void Wire(QAbstractButton* button, void (TForm1::*handler)(QObject*));
    void ShowMessage(const std::string& message) { prompter_->ShowMessage(message); }
    // The bytes a field holds.
    static std::string Text(const QLineEdit* field);
    // The record as the editor's six fields show it.
    servicetable::ServiceRecord EditorRecord() const;
    // The keys the editor's fields have no place for: the pending details.
    servicetable::ServiceDetails EditorDetails() const { return details_; }
    // Loads the record of that section for editing: what a double-click does.
    void LoadForEditing(const std::string& section);
    // The window's "Details..." action: the editor's record, or the available list's.
    void DetailsShortcut();
    // The open service table. Throws the error that kept it from opening when there is none.
    servicetable::TIniFile& Store() const;
    // Empties the available list and fills it with the table's section names, in one
    // update of the list.
    void fillAvailable();
    // Makes the lists show what a pass of the running list's model changed.
    void ShowChanges(const services::RunningList::Changes& changes);
    // Gives each of those services of the model the mark of its state in the available
    // list, inside the caller's update of the list.
    void ShowStates(const std::vector<std::size_t>& services);

    std::unique_ptr<QtPrompter> ownPrompter_;
    Prompter* prompter_;
    std::unique_ptr<QtPicker> ownPicker_;
    Picker* picker_;
    std::string storeError_;
    // Which services run, followed from one pass to the next.
    services::RunningList monitor_;
    // Tells at once when a running service's process ends, so that a pass runs then.
    EndWatch endWatch_;
    // The keys of the record that the six fields have no place for: as the Details dialog
    // left them (pending), as the table held them when the record was loaded or last used,
    // so that Use writes only what changed since, and in the undo snapshot.
    servicetable::ServiceDetails details_;
    servicetable::ServiceDetails detailsBase_;
    servicetable::ServiceDetails undoDetails_;
    // The section the editor loaded last; empty after New and once the editor closed.
    std::string loadedSection_;
    // A child of the window, made when first opened.
    TDetailsDialog* detailsDialog_ = nullptr;
};

// The one window, set as soon as its construction begins.
extern TForm1* Form1;
// The service table, owned by the window from FormCreate until FormDestroy.
extern std::unique_ptr<servicetable::TIniFile> INIF;
// True when the undo snapshot was taken of a record with a display name.
extern bool HasUndo;
