// The main window: the service editor, the Control group and the two service lists.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <unordered_set>

#include "Prompter.h"
#include "TIniFile.h"
#include "TTimer.h"
#include "TaskWatch.h"
#include "ui_TForm1.h"

class TForm1 : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 5000;

    // Builds the window from its form and runs FormCreate. Messages go to `prompter`, or
    // to real message boxes when it is null.
    explicit TForm1(Prompter* prompter = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    // The components, as laid out in TForm1.ui.
    Ui::TForm1 ui;
    TTimer tmr{kRefreshIntervalMs};

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormHide(QObject* Sender);
    void FormClose(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void tmrTimer(QObject* Sender);

    // Rebuilds the running list: the available services whose task is alive now.
    void populateService();
    // True when the running list holds `name`, letter case of a to z aside.
    bool isInRunningList(const std::string& name) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs an event handler; an error that escapes it is shown in the message box and
    // ends that handler only.
    template <typename Handler>
    void Guarded(Handler&& handler);
    // The open service table. Throws the error that kept it from opening when there is none.
    servicetable::TIniFile& Store() const;

    std::unique_ptr<QtPrompter> ownPrompter_;
    Prompter* prompter_;
    std::string storeError_;
    // UpperCase of every name in the running list, for isInRunningList.
    std::unordered_set<std::string> runningKeys_;
    // What the passes learnt of the system's processes, kept from one pass to the next.
    srvsupport::TaskWatch taskWatch_;
};

// The one window, set as soon as its construction begins.
extern TForm1* Form1;
// The service table, owned by the window from FormCreate until FormDestroy.
extern std::unique_ptr<servicetable::TIniFile> INIF;
