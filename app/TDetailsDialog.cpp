// The Details dialog: loading a record's details into the controls and reading them back.
#include "app/TDetailsDialog.h"

#include "app/ByteText.h"
#include "servicetable/IniDocument.h"
#include "support/Launcher.h"

namespace {

using servicetable::NotifyPolicy;
using servicetable::RestartPolicy;

constexpr RestartPolicy kRestartChoices[] = {RestartPolicy::No, RestartPolicy::OnFailure,
                                             RestartPolicy::Always};
constexpr NotifyPolicy kNotifyChoices[] = {NotifyPolicy::Failure, NotifyPolicy::Always,
                                           NotifyPolicy::Never};

// Shows the record's text in a list of `choices` words: the choice it means (the first, the
// default, when it is missing or empty), or the text itself as one more entry when it means
// none. Returns the entry shown.
template <typename Policy, std::size_t N, typename Parse>
int ShowChoice(QComboBox& box, const Policy (&choices)[N], const std::optional<std::string>& text,
               Parse parse) {
    // An entry of the last record's own text goes.
    while (box.count() > static_cast<int>(N)) box.removeItem(box.count() - 1);
    int index = 0;
    if (text) {
        if (const auto policy = parse(*text)) {
            for (std::size_t i = 0; i < N; ++i) {
                if (choices[i] == *policy) index = static_cast<int>(i);
            }
        } else {
            box.addItem(ToQString(*text));
            index = static_cast<int>(N);
        }
    }
    box.setCurrentIndex(index);
    return index;
}

// The text a list gives back: the record's own while it shows the entry it was loaded with,
// else the word of the choice it shows.
template <typename Policy, std::size_t N, typename WordOf>
std::optional<std::string> ChosenText(const QComboBox& box, const Policy (&choices)[N],
                                      int loadedIndex, const std::optional<std::string>& loaded,
                                      WordOf wordOf) {
    const int index = box.currentIndex();
    if (index == loadedIndex || index < 0 || index >= static_cast<int>(N)) return loaded;
    return std::string(wordOf(choices[index]));
}

// The text a field gives back: the record's own (none when the key is missing) while it
// shows what was loaded, else what it shows.
std::optional<std::string> FieldText(const QLineEdit& field,
                                     const std::optional<std::string>& loaded) {
    std::string text = ToBytes(field.text());
    if (text == loaded.value_or("")) return loaded;
    return text;
}

bool HoldsLineBreak(const std::optional<std::string>& text) {
    return text && text->find_first_of("\r\n") != std::string::npos;
}

}  // namespace

TDetailsDialog::TDetailsDialog(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    for (const RestartPolicy policy : kRestartChoices) {
        ui.cbRestart->addItem(ToQString(servicetable::RestartWord(policy)));
    }
    for (const NotifyPolicy policy : kNotifyChoices) {
        ui.cbNotify->addItem(ToQString(servicetable::NotifyWord(policy)));
    }
    ui.labProblem->hide();
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &TDetailsDialog::accept);
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &TDetailsDialog::reject);
    for (QLineEdit* field : {ui.edStopTimeout, ui.edEnv, ui.edEnvFile, ui.edWorkDir}) {
        connect(field, &QLineEdit::textChanged, this, &TDetailsDialog::Recheck);
    }
}

void TDetailsDialog::Load(const std::string& name, const servicetable::ServiceDetails& details) {
    loaded_ = details;
    setWindowTitle(name.empty() ? QString("Details of the new service")
                                : "Details of " + ToQString(name));
    loadedRestart_ =
        ShowChoice(*ui.cbRestart, kRestartChoices, details.restart, servicetable::ParseRestart);
    loadedNotify_ =
        ShowChoice(*ui.cbNotify, kNotifyChoices, details.notify, servicetable::ParseNotify);
    ui.edStopTimeout->setText(ToQString(details.stopTimeout.value_or("")));
    ui.edEnv->setText(ToQString(details.env.value_or("")));
    ui.edEnvFile->setText(ToQString(details.envFile.value_or("")));
    ui.edWorkDir->setText(ToQString(details.workDir.value_or("")));
    // As a start reads the flag: set when missing or empty.
    loadedLog_ = servicetable::FlagValue(details.log.value_or(""), true);
    ui.cbLog->setChecked(loadedLog_);
    for (QWidget* control :
         {static_cast<QWidget*>(ui.edStopTimeout), static_cast<QWidget*>(ui.edEnv),
          static_cast<QWidget*>(ui.edEnvFile), static_cast<QWidget*>(ui.edWorkDir)}) {
        control->setAccessibleDescription(QString());
    }
    ui.labProblem->clear();
    ui.labProblem->hide();
    ui.cbRestart->setFocus();
}

servicetable::ServiceDetails TDetailsDialog::Details() const {
    servicetable::ServiceDetails details;
    details.restart = ChosenText(*ui.cbRestart, kRestartChoices, loadedRestart_, loaded_.restart,
                                 servicetable::RestartWord);
    details.notify = ChosenText(*ui.cbNotify, kNotifyChoices, loadedNotify_, loaded_.notify,
                                servicetable::NotifyWord);
    details.stopTimeout = FieldText(*ui.edStopTimeout, loaded_.stopTimeout);
    details.env = FieldText(*ui.edEnv, loaded_.env);
    details.envFile = FieldText(*ui.edEnvFile, loaded_.envFile);
    details.workDir = FieldText(*ui.edWorkDir, loaded_.workDir);
    details.log = ui.cbLog->isChecked() == loadedLog_
                      ? loaded_.log
                      : std::string(ui.cbLog->isChecked() ? "1" : "0");
    return details;
}

TDetailsDialog::Refusal TDetailsDialog::Check() const {
    const servicetable::ServiceDetails details = Details();
    // A value the user did not change is the record's business, whatever it says.
    if (details.stopTimeout != loaded_.stopTimeout &&
        !servicetable::ParseStopTimeout(details.stopTimeout.value_or(""))) {
        return {ui.edStopTimeout, QString("The stop timeout is whole seconds from 0 to %1.")
                                      .arg(servicetable::kMaxStopTimeout)};
    }
    if (details.env != loaded_.env && details.env) {
        if (const auto bad = srvsupport::FirstBadEnvironmentWord(*details.env)) {
            return {ui.edEnv, ToQString(*bad) + " is not NAME=VALUE."};
        }
    }
    const struct {
        QLineEdit* field;
        const std::optional<std::string>& text;
        const std::optional<std::string>& loaded;
    } texts[] = {{ui.edEnv, details.env, loaded_.env},
                 {ui.edEnvFile, details.envFile, loaded_.envFile},
                 {ui.edWorkDir, details.workDir, loaded_.workDir}};
    for (const auto& t : texts) {
        if (t.text != t.loaded && HoldsLineBreak(t.text)) {
            return {t.field, "A value cannot hold a line break."};
        }
    }
    return {};
}

QString TDetailsDialog::Problem() const {
    return Check().text;
}

void TDetailsDialog::accept() {
    const Refusal refusal = Check();
    if (refusal.text.isEmpty()) {
        QDialog::accept();
        return;
    }
    ui.labProblem->setText(refusal.text);
    ui.labProblem->show();
    // A screen reader says it with the value the focus goes to.
    refusal.control->setAccessibleDescription(refusal.text);
    refusal.control->setFocus();
}

void TDetailsDialog::Recheck() {
    if (ui.labProblem->isHidden()) return;
    const Refusal refusal = Check();
    for (QLineEdit* field : {ui.edStopTimeout, ui.edEnv, ui.edEnvFile, ui.edWorkDir}) {
        if (field != refusal.control) field->setAccessibleDescription(QString());
    }
    if (refusal.text.isEmpty()) {
        ui.labProblem->clear();
        ui.labProblem->hide();
        return;
    }
    ui.labProblem->setText(refusal.text);
    refusal.control->setAccessibleDescription(refusal.text);
}
