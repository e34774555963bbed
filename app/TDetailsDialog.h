// The Details dialog: the keys of a record that say how its service is kept, which the
// editor's fields have no place for.
#pragma once

#include <QDialog>
#include <string>

#include "servicetable/ServiceDetails.h"
#include "ui_TDetailsDialog.h"

// Shows the details a record holds and lets the user change them. What the user left alone
// comes back as the record had it, so that a missing key stays missing and a value the
// controls cannot show (Restart=Sometimes) stays as it was. OK refuses a changed value that
// means nothing, saying why in the dialog itself.
class TDetailsDialog : public QDialog {
    Q_OBJECT

public:
    explicit TDetailsDialog(QWidget* parent = nullptr);

    // The controls, as laid out in TDetailsDialog.ui.
    Ui::TDetailsDialog ui;

    // Shows the details of the service `name`, as the record holds them, with no message.
    void Load(const std::string& name, const servicetable::ServiceDetails& details);
    // The details as the controls show them: each key whose control still shows what Load
    // put there has the text Load was given (none when it was missing), each other one the
    // word or text the control shows.
    servicetable::ServiceDetails Details() const;
    // Why OK would be refused: the first changed value that means nothing, in a few words;
    // empty when the details can be taken.
    QString Problem() const;

    // Closes the dialog as accepted, unless Problem() has something to say: then the
    // dialog says it, puts the focus on that value and stays open.
    void accept() override;

private:
    struct Refusal {
        QWidget* control = nullptr;
        QString text;
    };
    Refusal Check() const;
    // Says the problem again after an edit while one is shown, or nothing once it is mended.
    void Recheck();

    servicetable::ServiceDetails loaded_;
    // The choices the two lists showed when loaded, so that an unchanged choice keeps the
    // record's own text.
    int loadedRestart_ = 0;
    int loadedNotify_ = 0;
    bool loadedLog_ = true;
};
