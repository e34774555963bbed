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
#include "app/TOutputWindow.h"
#include "app/TaskDescription.h"
#include "app/WindowLook.h"
#include "servicetable/ServiceRecord.h"
#include "supervise/ServiceLife.h"
#include "support/PathOps.h"
#include "support/srvsupport.h"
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
    }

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
    {
        available.BeginUpdate();
        const auto endUpdate = qScopeGuard([&] { available.EndUpdate(); });
        available.Clear();
        store.ReadSections(available);
    }
    // The table changes only through a write or a reload, and each refills the list, so
    // the task names the passes look up are worked out here, once, and hashed once.
    const std::vector<std::string>& items = available.Items();
    taskNames_.Clear();
    std::vector<std::uint32_t> nameOf;
    nameOf.reserve(items.size());
    for (const std::string& name : items) {
        nameOf.push_back(taskNames_.Add(servicetable::TaskNameOf(store, name)));
    }
    // The entries of each name, grouped by name id in the list's order (a counting sort).
    firstOfName_.assign(taskNames_.size() + 1, 0);
    for (const std::uint32_t id : nameOf) ++firstOfName_[id + 1];
    for (std::size_t id = 0; id < taskNames_.size(); ++id) firstOfName_[id + 1] += firstOfName_[id];
    servicesByName_.resize(items.size());
    std::vector<std::size_t> next(firstOfName_.begin(), firstOfName_.end() - 1);
    for (std::size_t i = 0; i < items.size(); ++i) servicesByName_[next[nameOf[i]]++] = i;

    lastEnds_.SetServices(items);
    // Refilling the list dropped every description.
    shownEnds_.assign(items.size(), std::string());
    endsShown_.clear();
}

void TForm1::ShowLastEnds(const std::vector<bool>& running) {
    lastEnds_.Refresh();
    // Only an entry that has a last end, or shows words for one, can need other words:
    // the others are left alone, however many there are.
    std::vector<std::size_t> entries = lastEnds_.WithEnds();
    entries.insert(entries.end(), endsShown_.begin(), endsShown_.end());
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());

    TListBox& available = *ui.lbAvailable;
    const std::vector<std::string>& names = available.Items();
    // One update of the list for all the words that change, none when nothing does.
    bool updating = false;
    const auto endUpdate = qScopeGuard([&] {
        if (updating) available.EndUpdate();
    });
    endsShown_.clear();
    for (const std::size_t i : entries) {
        if (i >= names.size() || i >= shownEnds_.size()) continue;
        const auto& end = lastEnds_.End(i);
        std::string words = running[i] || !end ? std::string() : supervision::DescribeEnd(*end);
        if (words != shownEnds_[i]) {
            if (!updating) {
                available.BeginUpdate();
                updating = true;
            }
            available.SetDescription(names[i], words);
            shownEnds_[i] = std::move(words);
        }
        if (!shownEnds_[i].empty()) endsShown_.push_back(i);
    }
}

void TForm1::ShowOutputOf(const TListBox& list) {
    const int index = list.ItemIndex();
    if (index < 0 || index >= list.Count()) return;
    (new TOutputWindow(list.Item(index), this))->show();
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
    const std::vector<std::string>& names = ui.lbAvailable->Items();
    // One reading of the task list answers for every service, taken only when there is
    // something to look up: each process is looked up once among the table's task names.
    // A service runs when its name finds the process Tendrel started under it, or else the
    // lowest pid that bears it, as this reading saw it: what Stop would signal.
    std::vector<tasklist::FoundTask> tasks;
    if (!names.empty()) tasks = taskWatch_.Read().FindTasks(taskNames_);
    std::vector<bool> isRunning(names.size(), false);
    std::vector<Found> found;
    for (const tasklist::FoundTask& task : tasks) {
        for (std::size_t k = firstOfName_[task.name]; k < firstOfName_[task.name + 1]; ++k) {
            const std::size_t service = servicesByName_[k];
            isRunning[service] = true;
            found.push_back(Found{service, &task.task});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.service < b.service; });
    ShowRunning(found);
    ShowLastEnds(isRunning);
}

void TForm1::ShowRunning(const std::vector<Found>& found) {
    const auto sameTask = [](const ShownTask& shown, const tasklist::TaskInfo& task) {
        return shown.pid == task.pid && shown.startTime == task.startTime &&
               shown.started == task.started && shown.complete == task.commandLineComplete &&
               shown.commandLine == task.commandLine;
    };
    const auto take = [](ShownTask& shown, const tasklist::TaskInfo& task) {
        shown.pid = task.pid;
        shown.startTime = task.startTime;
        shown.commandLine.assign(task.commandLine);
        shown.complete = task.commandLineComplete;
        shown.started = task.started;
    };
    // The entry's description, with the run time of the moment it is asked for.
    const auto describerOf = [](std::shared_ptr<const ShownTask> shown) -> TListBox::Describer {
        return [shown = std::move(shown)] {
            tasklist::TaskInfo task;
            task.startTime = shown->startTime;
            return TaskDescription(shown->pid, tasklist::SecondsRunning(task), shown->commandLine,
                                   shown->complete, shown->started);
        };
    };

    const std::vector<std::string>& names = ui.lbAvailable->Items();
    const auto sameName = [&](const Found* f, const RunningEntry& e) {
        return names[f->service] == e.name;
    };
    std::vector<const Found*> shown;
    shown.reserve(found.size());
    for (const Found& f : found) shown.push_back(&f);
    // The list names each service once, whatever the letter case. When the services found
    // are those it shows, in its order, they are as distinct as its entries, and the usual
    // pass ends here without a key made for any of them.
    std::unordered_set<std::string> keys;
    bool sameServices =
        std::equal(shown.begin(), shown.end(), running_.begin(), running_.end(), sameName);
    if (!sameServices) {
        shown.clear();
        for (const Found& f : found) {
            if (keys.insert(srvsupport::UpperCase(names[f.service])).second) shown.push_back(&f);
        }
        sameServices =
            std::equal(shown.begin(), shown.end(), running_.begin(), running_.end(), sameName);
    }
    TListBox& running = *ui.lbRunning;
    if (sameServices) {
        for (std::size_t k = 0; k < shown.size(); ++k) {
            RunningEntry& entry = running_[k];
            if (sameTask(*entry.task, *shown[k]->task)) continue;
            take(*entry.task, *shown[k]->task);
            running.SetDescription(entry.name, describerOf(entry.task));
        }
    } else {
        running.BeginUpdate();
        // The list is shown again, sorted, however this ends.
        const auto endOfUpdate = qScopeGuard([&] {
            running.SetSorted(true);
            running.EndUpdate();
        });
        running.Clear();
        running_.clear();
        runningKeys_.clear();
        running.SetSorted(false);
        for (const Found* f : shown) {
            const std::string& name = names[f->service];
            auto task = std::make_shared<ShownTask>();
            take(*task, *f->task);
            running.Append(name);
            running.SetDescription(name, describerOf(task));
            running_.push_back(RunningEntry{name, std::move(task)});
        }
        runningKeys_ = std::move(keys);
    }

    std::vector<EndWatch::Process> watched;
    watched.reserve(running_.size());
    for (const RunningEntry& entry : running_) {
        watched.push_back({entry.task->pid, entry.task->startTime});
    }
    if (watched != watched_ || !allWatched_) {
        allWatched_ = endWatch_.Watch(watched);
        watched_ = std::move(watched);
    }
}

bool TForm1::isInRunningList(const std::string& name) const {
    return runningKeys_.count(srvsupport::UpperCase(name)) != 0;
}
