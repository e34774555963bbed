// The main window: the service editor, the Control group and the two service lists.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/EndWatch.h"
#include "app/FileDialogs.h"
#include "app/Prompter.h"
#include "app/TTimer.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"
#include "supervise/LastEnds.h"
#include "tasklist/TaskList.h"
#include "tasklist/TaskWatch.h"
#include "ui_TForm1.h"

class TForm1 : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 5000;
    // The service table, in the current directory.
    static constexpr const char* kServiceTable = "services.ini";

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

    // Fills the six fields from the record of that section.
    void editService(const std::string& name);
    // Takes the undo snapshot from the six fields. It is kept in the fields' hints and
    // the check boxes' tags, none of which is ever shown.
    void makeUndoBuffer();
    // Restores the six fields from the snapshot.
    void makeUndo();
    // Empties the snapshot.
    void clearUndoBuffer();
    // Leaves edit mode with a blank editor and no snapshot.
    void clearDisplay();

    // Opens a window that shows the output of the service selected in `list` and follows
    // it; nothing when no service is selected.
    void ShowOutputOf(const TListBox& list);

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
    // The open service table. Throws the error that kept it from opening when there is none.
    servicetable::TIniFile& Store() const;
    // Empties the available list and fills it with the table's section names, in one
    // update of the list.
    void fillAvailable();
    // What the running list tells of a service's task, as the last pass found it. The
    // entry's description is worked out from it when it is asked for.
    struct ShownTask {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
        std::string commandLine;
        bool complete = false;
        bool started = false;
    };
    struct RunningEntry {
        std::string name;
        std::shared_ptr<ShownTask> task;
    };
    // A running service as a pass found it: its entry of the available list and its task.
    struct Found {
        std::size_t service;
        const tasklist::TaskInfo* task;
    };

    // Gives each stopped service of the available list the words for its last end, as its
    // supervisor recorded it, and takes them from the running ones; `running` tells, per
    // entry of the available list, whether it runs.
    void ShowLastEnds(const std::vector<bool>& running);
    // Makes the running list show these services (in the available list's order, names
    // that differ only in letter case once, the first) with their tasks. The list is built
    // anew only when the services it shows change; a task that changed (another pid,
    // another command line) only has its entry's description told again.
    void ShowRunning(const std::vector<Found>& found);

    std::unique_ptr<QtPrompter> ownPrompter_;
    Prompter* prompter_;
    std::unique_ptr<QtPicker> ownPicker_;
    Picker* picker_;
    std::string storeError_;
    // UpperCase of every name in the running list, for isInRunningList.
    std::unordered_set<std::string> runningKeys_;
    // What the passes learnt of the system's processes, kept from one pass to the next.
    tasklist::TaskWatch taskWatch_;
    // The task names of the available list's entries, each distinct name once, and the
    // entries that go by each: those of name id n are servicesByName_[firstOfName_[n]] up
    // to servicesByName_[firstOfName_[n + 1]], in the list's order.
    tasklist::TaskNames taskNames_;
    std::vector<std::size_t> servicesByName_;
    std::vector<std::size_t> firstOfName_;
    // What the running list shows, entry by entry in the order the pass added them.
    std::vector<RunningEntry> running_;
    // The processes of the running services, so that a pass runs as soon as one ends, and
    // whether every one of them could be watched.
    EndWatch endWatch_;
    std::vector<EndWatch::Process> watched_;
    bool allWatched_ = true;
    // The last end of each entry of the available list, the words shown for it, and the
    // entries that show words.
    supervision::LastEnds lastEnds_;
    std::vector<std::string> shownEnds_;
    std::vector<std::size_t> endsShown_;
};

// The one window, set as soon as its construction begins.
extern TForm1* Form1;
// The service table, owned by the window from FormCreate until FormDestroy.
extern std::unique_ptr<servicetable::TIniFile> INIF;
// True when the undo snapshot was taken of a record with a display name.
extern bool HasUndo;
