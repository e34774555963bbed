// The main window's life cycle, the refresh timer and the running-service monitor.
#include "app/TForm1.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <exception>
#include <limits>

#include "app/ByteText.h"
#include "app/StateMarks.h"
#include "app/TOutputWindow.h"
#include "app/TaskDescription.h"
#include "app/WindowLook.h"
#include "servicetable/ServiceRecord.h"
#include "tasklist/TaskList.h"

TForm1* Form1 = nullptr;
std::unique_ptr<servicetable::TIniFile> INIF;
bool HasUndo = false;

namespace {

// The window is laid out in fixed pixels, so its text is too: at this size every caption
// fits the place the form gives it, whatever the desktop's font size.
constexpr int kFontPixelSize = 11;

// Children of a group box sit in its client area, 2 px in from its left edge.
constexpr int kClientLeft = 2;

// The field labels size themselves to their text and stay flush against the right edge the
// form gives them, in front of their fields.
void FitFieldLabels(const Ui::TForm1& ui) {
    for (QLabel* label : {ui.Label3, ui.Label4, ui.labCommand, ui.Label7}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const QRect place = label->geometry();
        const int left = std::max(place.right() + 1 - label->sizeHint().width(), kClientLeft);
        label->setGeometry(QRect(QPoint(left, place.top()), place.bottomRight()));
    }
}

}  // namespace

TForm1::TForm1(Prompter* prompter, Picker* picker, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      prompter_(prompter),
      picker_(picker) {
    Form1 = this;
    HasUndo = false;
    if (prompter_ == nullptr) {
        ownPrompter_ = std::make_unique<QtPrompter>(this);
        prompter_ = ownPrompter_.get();
    }
    if (picker_ == nullptr) {
        ownPicker_ = std::make_unique<QtPicker>(this);
        picker_ = ownPicker_.get();
    }
    QFont font = this->font();
    font.setPixelSize(kFontPixelSize);
    setFont(font);
    ui.setupUi(this);
    // Window managers and task switchers show this icon; the desktop's menu takes the
    // installed one, which is the same picture.
    setWindowIcon(TendrelIcon());
    // Edit fields are drawn in the button face colour; the lists keep the window colour.
    // The "Available" and "Running" bars keep their own colours with black text (TForm1.ui),
    // whatever the palette.
    for (QLineEdit* field : {ui.edDisplay, ui.edPath, ui.edCmd, ui.edArgs}) PaintAsButton(field);
    FitFieldLabels(ui);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // No field may cut a stored value short.
    for (QLineEdit* field : {ui.edDisplay, ui.edPath, ui.edCmd, ui.edArgs}) {
        field->setMaxLength(std::numeric_limits<int>::max());
    }
    connect(&tmr, &TTimer::OnTimer, this, [this] { Guarded([this] { tmrTimer(&tmr); }); });
    connect(ui.lbAvailable, &TListBox::OnDblClick, this,
            [this] { Guarded([this] { lbAvailableDblClick(ui.lbAvailable); }); });
    Wire(ui.btnNew, &TForm1::btnNewClick);
    Wire(ui.btnUse, &TForm1::btnUseClick);
    Wire(ui.btnSave, &TForm1::btnSaveClick);
    Wire(ui.btnUndo, &TForm1::btnUndoClick);
    Wire(ui.btnCancel, &TForm1::btnCancelClick);
    Wire(ui.btnDelete, &TForm1::btnDeleteClick);
    Wire(ui.btnOPD, &TForm1::btnOPDClick);
    Wire(ui.btnOFD, &TForm1::btnOFDClick);
    Wire(ui.btnStart, &TForm1::btnRunClick);
    Wire(ui.btnStop, &TForm1::btnStopClick);
    // A service that ends leaves the running list at once. The pass runs only while the
    // refresh timer runs: not while the window is hidden, nor during Start.
    connect(
        &endWatch_, &EndWatch::Ended, this,
        [this] {
            Guarded([this] {
                if (tmr.Enabled()) populateService();
            });
        },
        Qt::QueuedConnection);
    // "Show output" on either list, from its context menu or with Ctrl+L.
    for (TListBox* list : {ui.lbAvailable, ui.lbRunning}) {
        auto* showOutput = new QAction("Show output", list);
        showOutput->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
        showOutput->setShortcutContext(Qt::WidgetShortcut);
        list->addAction(showOutput);
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
        connect(showOutput, &QAction::triggered, this,
                [this, list] { Guarded([this, list] { ShowOutputOf(*list); }); });
        // "Details..." of the list's service, from its context menu or with Alt+Return while
        // the list has the focus.
        auto* details = new QAction("Details...", list);
        details->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
        details->setShortcutContext(Qt::WidgetShortcut);
        details->setToolTip("How the selected service is kept (Alt+Return)");
        list->addAction(details);
        connect(details, &QAction::triggered, this,
                [this, list] { Guarded([this, list] { DetailsOf(*list); }); });
    }
    // The same on the rest of the window: there, Alt+Return opens the details of the record in
    // the editor. Each list has its own, so that no key is bound twice where a list has the
    // focus.
    detailsAction = new QAction("Details...", this);
    detailsAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    detailsAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    detailsAction->setToolTip("How the service in the editor is kept (Alt+Return)");
    ui.gbEdit->addAction(detailsAction);
    ui.gbControl->addAction(detailsAction);
    connect(detailsAction, &QAction::triggered, this,
            [this] { Guarded([this] { DetailsShortcut(); }); });
    // Each entry of both lists carries the mark of its service's state; an available
    // service is never started until a pass finds otherwise, and a running one runs.
    for (TListBox* list : {ui.lbAvailable, ui.lbRunning})
        list->setIconSize(QSize(kMarkSize, kMarkSize));
    ui.lbAvailable->SetMarks(StateMarks(), MarkOf(services::ServiceState::NeverStarted));
    ui.lbRunning->SetMarks(StateMarks(), MarkOf(services::ServiceState::Running));

    Guarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    Guarded([this] { FormDestroy(this); });
    if (Form1 == this) Form1 = nullptr;
}

template <typename Handler>
void TForm1::Guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        prompter_->ShowMessage(error.what());
    }
}

void TForm1::Wire(QAbstractButton* button, void (TForm1::*handler)(QObject*)) {
    connect(button, &QAbstractButton::clicked, this,
            [this, button, handler] { Guarded([&] { (this->*handler)(button); }); });
}

std::string TForm1::Text(const QLineEdit* field) {
    return ToBytes(field->text());
}

servicetable::TIniFile& TForm1::Store() const {
    if (!INIF) throw servicetable::IniError(storeError_);
    return *INIF;
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) Guarded([this] { FormShow(this); });
}

void TForm1::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) Guarded([this] { FormHide(this); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    Guarded([this] { FormClose(this); });
    event->accept();
}

void TForm1::FormCreate(QObject*) {
    tmr.SetEnabled(false);
    INIF.reset();
    try {
        INIF = std::make_unique<servicetable::TIniFile>(kServiceTable);
    } catch (const std::exception& error) {
        storeError_ = error.what();
        throw;
    }
    fillAvailable();
    populateService();
    tmr.SetEnabled(true);
}

void TForm1::FormShow(QObject*) {
    populateService();
    tmr.SetEnabled(true);
}

void TForm1::FormHide(QObject*) {
    tmr.SetEnabled(false);
}

void TForm1::FormClose(QObject*) {
    tmr.SetEnabled(false);
    setUpdatesEnabled(false);
    ui.lbRunning->hide();
    ui.lbAvailable->hide();
    setUpdatesEnabled(true);
}

void TForm1::FormDestroy(QObject*) {
    INIF.reset();
}

void TForm1::tmrTimer(QObject*) {
    populateService();
}

void TForm1::fillAvailable() {
    TListBox& available = *ui.lbAvailable;
    const servicetable::TIniFile& store = Store();
    available.BeginUpdate();
    const auto endUpdate = qScopeGuard([&] { available.EndUpdate(); });
    available.Clear();
    store.ReadSections(available);
    // Refilling the list dropped every mark and description. The model follows the new
    // list, keeping what it knew of the services that stay, which the list shows again
    // with the refill.
    monitor_.SetServices(store, available.Items());
    const std::vector<std::size_t>& kept = monitor_.EverStarted();
    ShowStates(kept);
    for (const std::size_t i : kept) {
        const std::string& words = monitor_.EndWords(i);
        if (!words.empty()) available.SetDescription(monitor_.Services()[i], words);
    }
}

void TForm1::ShowOutputOf(TListBox& list) {
    const int index = list.ItemIndex();
    if (index < 0 || index >= list.Count()) return;
    ShowOutputOf(list.Item(index));
}

void TForm1::ShowOutputOf(const std::string& section) {
    (new TOutputWindow(section, this))->show();
}

void TForm1::populateService() {
    // Somebody else may have written the table (by hand, or another window): what the pass
    // shows follows the file. A file that cannot be read now is tried again next time;
    // the pass itself reports nothing.
    if (INIF) {
        try {
            if (INIF->ReloadIfChanged()) fillAvailable();
        } catch (const servicetable::IniError&) {
        }
    }
    ShowChanges(monitor_.Refresh());
}

void TForm1::ShowChanges(const services::RunningList::Changes& changes) {
    // The entry's description, with the run time of the moment it is asked for.
    const auto describerOf =
        [](std::shared_ptr<const services::RunningTask> shown) -> TListBox::Describer {
        return [shown = std::move(shown)] {
            tasklist::TaskInfo task;
            task.startTime = shown->startTime;
            return TaskDescription(shown->pid, tasklist::SecondsRunning(task), shown->commandLine,
                                   shown->complete, shown->started);
        };
    };
    const std::vector<services::RunningList::Entry>& entries = monitor_.Entries();
    TListBox& running = *ui.lbRunning;
    if (changes.rebuilt) {
        running.BeginUpdate();
        // The list is shown again, sorted, however this ends.
        const auto endOfUpdate = qScopeGuard([&] {
            running.SetSorted(true);
            running.EndUpdate();
        });
        running.Clear();
        running.SetSorted(false);
        for (const services::RunningList::Entry& entry : entries) {
            running.Append(entry.name);
            running.SetDescription(entry.name, describerOf(entry.task));
        }
    } else {
        for (const std::size_t k : changes.retold) {
            running.SetDescription(entries[k].name, describerOf(entries[k].task));
        }
    }
    if (changes.watch) monitor_.Watched(endWatch_.Watch(*changes.watch));

    // One update of the available list for all the states and words that change, none
    // when nothing does.
    if (changes.endsRetold.empty() && changes.statesChanged.empty()) return;
    TListBox& available = *ui.lbAvailable;
    available.BeginUpdate();
    const auto endUpdate = qScopeGuard([&] { available.EndUpdate(); });
    ShowStates(changes.statesChanged);
    const std::vector<std::string>& names = monitor_.Services();
    for (const std::size_t i : changes.endsRetold) {
        available.SetDescription(names[i], monitor_.EndWords(i));
    }
}

void TForm1::ShowStates(const std::vector<std::size_t>& services) {
    TListBox& available = *ui.lbAvailable;
    const std::vector<std::string>& names = monitor_.Services();
    for (const std::size_t i : services) {
        available.SetMark(names[i], MarkOf(monitor_.State(i)));
    }
}

bool TForm1::isInRunningList(const std::string& name) const {
    return monitor_.Contains(name);
}
