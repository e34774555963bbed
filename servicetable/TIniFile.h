// The INI store of the service table: the whole of "services.ini" in memory, every change
// written through to the file at once.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "fileio/FileLock.h"
#include "servicetable/IniDocument.h"
#include "servicetable/TableFile.h"

namespace servicetable {

// Target of ReadSections: anything that takes a list of strings in order.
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
// When a rewrite fails the file keeps its old content and the table is put back to what
// the file holds, so memory and file never disagree. Writes made inside an Update are
// rewritten together, once, when it commits. A relative file name is taken in the
// current directory of the moment the store is made, and stays there when the program
// changes its current directory later (as Start does around a launch).
//
// Others may write the file too (a hand edit, a second window). Every change starts from
// the file as it is now: when its stamp differs from what the store last read or wrote,
// the store reads it again before applying the change. Rewrites by Tendrel processes are
// serialised by an advisory lock on the file's directory, held from that check to the
// rewrite. Someone who holds no lock (an editor saving by hand) can still change the file
// while the new content is written: the stamp is checked again right before the rename,
// and when the file changed the store reads it again and makes the same writes on it, a
// few times at most, so such a save is kept rather than overwritten.
class TIniFile {
public:
    // Groups the writes made while it lives into one rewrite at Commit(). The bytes
    // written are those that the same writes, each rewriting the file, would leave.
    // An Update that ends without Commit() (an error thrown between the writes) drops
    // them all: the table is again what the file holds, and nothing is written. An Update
    // made while another is open joins it: its writes are rewritten with the open one's,
    // at that one's Commit, and its own Commit and end do nothing, so that a change made of
    // several stores of its own is still one rewrite.
    class Update {
    public:
        explicit Update(TIniFile& store);
        ~Update();
        Update(const Update&) = delete;
        Update& operator=(const Update&) = delete;
        // Rewrites the file when any write was made. Throws IniError as WriteString does;
        // the writes are then dropped as above.
        void Commit();

    private:
        TIniFile& store_;
        std::optional<fileio::FileLock> lock_;
        bool open_ = true;
        // Made inside another Update, which rewrites the file.
        bool joined_ = false;
    };

    // Loads the file: the bytes it holds when it is opened, no more. No file (or a
    // directory, or a loop of symbolic links) of that name gives an empty table. Throws IniError
    // "Unable to open file
    // "<name>"" when it exists but cannot be read, or is no ordinary file (a FIFO, socket
    // or device, also behind a symbolic link). First removes the temporary files that
    // rewrites cut short by a crash left beside the file (fileio::RemoveStaleTemporaries).
    explicit TIniFile(const std::string& fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // Why the last load found no table although something holds the file's name: EISDIR
    // for a directory, ELOOP for a loop of symbolic links. None when it read a file, or
    // found nothing there (a link to nowhere included), which the first write creates.
    const std::optional<common::Error>& Unusable() const { return unusable_; }

    // True when the file is no longer what the store last read or wrote (one stat).
    bool FileChanged() const;
    // Reads the file again when it changed; true when it did. Throws IniError "Unable to
    // open file "<name>"" when the changed file cannot be read (the table stays as it was).
    bool ReloadIfChanged();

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
    // create file "<name>"" or "Stream write error" (the file and the table stay as
    // they were before the change; the latter also when others kept changing the file
    // through every attempt), "Unable to open file "<name>"" (the file changed during the
    // rewrite into something that cannot be read; the table stays as it was before).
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
    // Reads the file into the table; throws IniError when it cannot be read.
    void Load();
    // Takes the lock and brings the table up to the file before a change. The lock is an
    // exclusive flock on the table's directory, held from the reading of the file to its
    // rewrite, which serialises the rewrites of Tendrel processes.
    std::optional<fileio::FileLock> BeginChange();
    // Notes a write for a redo, and rewrites the file now or at the end of the open Update.
    void Changed();
    // Rewrites the file, redoing the writes on the file as it is when it changed meanwhile.
    void UpdateFile();
    // Puts the table back to what the file holds and forgets the writes.
    void Rollback();

    // One write of the change being made, kept so that it can be made again on a file that
    // someone else replaced during the rewrite.
    struct Write {
        bool erase = false;  // EraseSection; otherwise WriteString
        std::string section;
        std::string key;
        std::string value;
    };
    // Makes the writes again on the table just read.
    void Redo();

    std::string fileName_;  // as given, for the messages
    std::string path_;      // where it is read and written
    IniDocument document_;
    // The bytes the file holds as far as this store knows: what it loaded or last wrote.
    std::string fileBytes_;
    FileStamp stamp_;
    std::optional<common::Error> unusable_;
    std::vector<Write> writes_;  // of the change being made
    bool grouping_ = false;
    bool changedInGroup_ = false;
};

}  // namespace servicetable
