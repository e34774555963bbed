// The directory and file pickers of the editor, and the seam through which they are shown.
#pragma once

#include <optional>
#include <string>

class QWidget;

// What a picker gives when the user accepts: the directory the user ended in, and the
// name chosen there (empty for a directory picker).
struct PickedName {
    std::string drawer;
    std::string file;
};

// Shows the modal picker dialogs. Tests put a recorder in its place.
class Picker {
public:
    virtual ~Picker() = default;
    // Lets the user choose a directory, starting in `initialDir` (the toolkit's choice
    // when empty). None when the user cancels.
    virtual std::optional<PickedName> PickDirectory(const std::string& title,
                                                    const std::string& initialDir) = 0;
    // Lets the user choose an existing file, starting in `initialDir`.
    virtual std::optional<PickedName> PickFile(const std::string& title,
                                               const std::string& initialDir) = 0;
};

// The toolkit's file dialogs, parented to `owner`.
class QtPicker : public Picker {
public:
    explicit QtPicker(QWidget* owner) : owner_(owner) {}
    std::optional<PickedName> PickDirectory(const std::string& title,
                                            const std::string& initialDir) override;
    std::optional<PickedName> PickFile(const std::string& title,
                                       const std::string& initialDir) override;

private:
    QWidget* owner_;
};

// The drawer, trimmed of blanks and control characters at its ends, joined to the file
// name: the file name alone after an empty drawer, directly after a drawer that ends in
// "/" or ":", else after a "/". A directory picked alone thus ends in "/".
std::string JoinPickedName(const PickedName& picked);

// A picker dialog that remembers, for the whole run, the name last accepted and the
// directory it opens in.
class TFileDialog {
public:
    enum class Kind { SelectDirectory, OpenFile };

    TFileDialog(Kind kind, std::string title) : kind_(kind), title_(std::move(title)) {}

    // Opens the dialog modally through `picker`; true when the user accepts, and
    // FileName then holds the name picked. Accepted or not, InitialDir becomes the
    // directory part of FileName whenever that is not empty.
    bool Execute(Picker& picker);

    std::string FileName;
    std::string InitialDir;

private:
    Kind kind_;
    std::string title_;
};
