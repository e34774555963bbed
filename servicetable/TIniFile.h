// The INI store of the service table: the whole of "services.ini" in memory, every change
// written through to the file at once.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "IniDocument.h"

namespace servicetable {

// Target of ReadSections: the window's list box implements it, tests use a vector.
class StringListTarget {
public:
    virtual ~StringListTarget() = default;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual void Clear() = 0;
    virtual void Append(const std::string& item) = 0;
};

// A file error of the store; what() is the message to show.
class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads are served from memory. Every change rewrites the whole file at once, replacing
// it atomically, and then holds the table as a parse of the written bytes would give it.
// When a rewrite fails the change stays in memory and the file keeps its old content.
// The file name is resolved against the current directory at each read and write.
class TIniFile {
public:
    // Loads the file: the bytes it holds when it is opened, no more. No file (or a
    // directory) of that name gives an empty table. Throws IniError "Unable to open file
    // "<name>"" when it exists but cannot be read, or is no ordinary file (a FIFO, socket
    // or device, also behind a symbolic link). First removes the temporary files that
    // rewrites cut short by a crash left beside the file (fileio::RemoveStaleTemporaries).
    explicit TIniFile(const std::string& fileName);

    // Clears `list` and appends every section name in file order, except the leading
    // comment block, all inside one BeginUpdate/EndUpdate bracket.
    void ReadSections(StringListTarget& list) const;
    // The key's value with one pair of matching quotes (" or ') removed; `def` when the
    // section or key is not found.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // `def` when the key is missing or empty, else whether its value begins with "1".
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // Stores the value (appending the section and key when missing) and rewrites the
    // file. An empty section or key name, or a section name beginning with ";", leaves
    // the table as it is but still rewrites the file. Throws IniError: "Line breaks are
    // not allowed in a service record" (nothing changed, nothing written), "Unable to
    // create file "<name>"" or "Stream write error" (the change stays in memory).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // WriteString with "1" or "0".
    void WriteBool(std::string_view section, std::string_view key, bool value);
    // Removes the first section of that name and rewrites the file; does nothing when
    // there is none. Throws IniError as WriteString does.
    void EraseSection(std::string_view section);

    const std::string& FileName() const { return fileName_; }
    // The table as it is held now.
    const IniDocument& Document() const { return document_; }

private:
    void UpdateFile();

    std::string fileName_;
    IniDocument document_;
};

}  // namespace servicetable
