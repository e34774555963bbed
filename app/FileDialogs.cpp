// The editor's directory and file pickers.
#include "app/FileDialogs.h"

#include <QFile>
#include <QFileDialog>

#include "support/PathOps.h"

namespace {

// File names are bytes; the toolkit hands them over in the encoding of file names.
std::string NameBytes(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

QString NameText(const std::string& name) {
    return QFile::decodeName(QByteArray::fromStdString(name));
}

}  // namespace

std::optional<PickedName> QtPicker::PickDirectory(const std::string& title,
                                                  const std::string& initialDir) {
    const QString chosen =
        QFileDialog::getExistingDirectory(owner_, NameText(title), NameText(initialDir));
    // A cancelled dialog returns a null string, which counts as empty.
    if (chosen.isEmpty()) return std::nullopt;
    // The whole path goes into the drawer, so JoinPickedName turns "/srv/app" into "/srv/app/".
    return PickedName{NameBytes(chosen), std::string()};
}

std::optional<PickedName> QtPicker::PickFile(const std::string& title,
                                             const std::string& initialDir) {
    const QString chosen =
        QFileDialog::getOpenFileName(owner_, NameText(title), NameText(initialDir));
    if (chosen.isEmpty()) return std::nullopt;
    const std::string path = NameBytes(chosen);
    // Splits at the last slash: "/etc/app.conf" gives drawer "/etc" and file "app.conf".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return PickedName{std::string(), path};
    // For "/notes" the text before the slash is empty. Keeping "/" as the drawer stops
    // JoinPickedName from returning the relative name "notes".
    return PickedName{slash == 0 ? std::string("/") : path.substr(0, slash),
                      path.substr(slash + 1)};
}

std::string JoinPickedName(const PickedName& picked) {
    const std::string drawer = srvsupport::Trim(picked.drawer);
    if (drawer.empty()) return picked.file;
    // A second separator is avoided here: "/" and "notes" give "/notes", not "//notes".
    if (drawer.back() == '/' || drawer.back() == ':') return drawer + picked.file;
    return drawer + "/" + picked.file;
}

bool TFileDialog::Execute(Picker& picker) {
    const std::optional<PickedName> picked = kind_ == Kind::SelectDirectory
                                                 ? picker.PickDirectory(title_, InitialDir)
                                                 : picker.PickFile(title_, InitialDir);
    // After a cancel FileName keeps its earlier value, and the directory below is taken from that.
    if (picked) FileName = JoinPickedName(*picked);
    const std::string directory = srvsupport::ExtractFilePath(FileName);
    if (!directory.empty()) InitialDir = directory;
    // Callers need this result to tell a cancel from a pick, since FileName may still hold an
    // older name.
    return picked.has_value();
}
