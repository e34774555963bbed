// The INI store of the service table: loading "services.ini" and rewriting it.
#include "servicetable/TIniFile.h"

#include <cerrno>

#include "common/ScopeGuard.h"
#include "fileio/AtomicFile.h"

namespace servicetable {

namespace {

// How often a rewrite is made again because someone else changed the file while it was
// being written. Each attempt takes a few milliseconds, so only a writer that saves
// without pause could use them all up.
constexpr int kRewriteAttempts = 8;

}  // namespace

TIniFile::TIniFile(const std::string& fileName)
    : fileName_(fileName), path_(InCurrentDirectory(fileName)) {
    // Temporary files of rewrites that a crash cut short are of no use to anyone.
    fileio::RemoveStaleTemporaries(path_);
    Load();
}

TIniFile::~TIniFile() = default;

void TIniFile::Load() {
    TableFile loaded = ReadTableFile(path_);
    if (loaded.result == TableFile::Result::Unreadable) throw IniError(UnableToOpenText(fileName_));
    document_.Restore(loaded.bytes);
    fileBytes_ = std::move(loaded.bytes);
    stamp_ = loaded.stamp;
    unusable_ = std::move(loaded.unusable);
}

bool TIniFile::FileChanged() const {
    return !(StampOfName(path_) == stamp_);
}

bool TIniFile::ReloadIfChanged() {
    if (!FileChanged()) return false;
    Load();
    return true;
}

std::optional<fileio::FileLock> TIniFile::BeginChange() {
    // Without a directory to lock there is nothing to write into either, and the rewrite
    // reports that.
    auto lock = fileio::FileLock::OnDirectoryOf(path_);
    writes_.clear();
    ReloadIfChanged();
    if (!lock) return std::nullopt;
    return std::move(*lock);
}

void TIniFile::ReadSections(StringListTarget& list) const {
    list.BeginUpdate();
    const common::ScopeGuard endUpdate([&list] { list.EndUpdate(); });
    list.Clear();
    for (const IniSection& section : document_.Sections()) {
        if (section.name.empty() || section.name.front() != ';') list.Append(section.name);
    }
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    const IniEntry* entry = document_.FindKey(section, key);
    return std::string(entry == nullptr ? def : StripQuotes(entry->value));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return FlagValue(ReadString(section, key, std::string_view()), def);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const auto lock = grouping_ ? std::nullopt : BeginChange();
    // A write that rewrote the file would have brought the table into the form the file
    // reads as before the next write; inside an Update that happens here instead.
    if (grouping_) document_.Settle();
    if (document_.SetString(section, key, value) == IniDocument::WriteResult::LineBreak) {
        throw IniError("Line breaks are not allowed in a service record");
    }
    writes_.push_back(Write{false, std::string(section), std::string(key), std::string(value)});
    Changed();
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::EraseSection(std::string_view section) {
    const auto lock = grouping_ ? std::nullopt : BeginChange();
    if (grouping_) document_.Settle();
    // Inside an Update an erase that found nothing is made again on a file that changed
    // meanwhile too, as it would have been made on that file in the first place.
    const bool erased = document_.EraseSection(section);
    if (erased || grouping_) writes_.push_back(Write{true, std::string(section), {}, {}});
    if (erased) Changed();
}

void TIniFile::Changed() {
    if (grouping_) {
        changedInGroup_ = true;
    } else {
        UpdateFile();
    }
}

void TIniFile::UpdateFile() {
    for (int attempt = 1;; ++attempt) {
        std::string bytes = document_.Serialize();
        fileio::AtomicFile file(path_);
        if (!file.open()) {
            Rollback();
            throw IniError("Unable to create file \"" + fileName_ + "\"");
        }
        if (!file.write(bytes)) {
            Rollback();
            throw IniError("Stream write error");
        }
        // The lock keeps other Tendrels out, but not an editor: the file must still be the
        // one the table was read from when the new one takes its place.
        const auto committed = file.commit([this] { return !FileChanged(); });
        if (committed) {
            document_.Reparse(bytes);
            fileBytes_ = std::move(bytes);
            // The stamp of the file written, not of whatever the name shows by now: a save
            // that comes right after the rename must still count as a change.
            stamp_ = StampOf(file.committedStatus());
            writes_.clear();
            return;
        }
        if (committed.error().code() != EAGAIN || attempt == kRewriteAttempts) {
            Rollback();
            throw IniError("Stream write error");
        }
        Redo();
    }
}

void TIniFile::Redo() {
    try {
        Load();
    } catch (const IniError&) {
        Rollback();
        throw;
    }
    // As in an Update, each write finds the table as the writes before it left it.
    for (const Write& write : writes_) {
        document_.Settle();
        if (write.erase) {
            document_.EraseSection(write.section);
        } else {
            document_.SetString(write.section, write.key, write.value);
        }
    }
}

void TIniFile::Rollback() {
    document_.Restore(fileBytes_);
    writes_.clear();
}

TIniFile::Update::Update(TIniFile& store) : store_(store) {
    if (store_.grouping_) {
        joined_ = true;
        return;
    }
    lock_ = store_.BeginChange();
    store_.grouping_ = true;
    store_.changedInGroup_ = false;
}

TIniFile::Update::~Update() {
    if (!open_ || joined_) return;
    store_.grouping_ = false;
    if (store_.changedInGroup_) store_.Rollback();
}

void TIniFile::Update::Commit() {
    if (!open_ || joined_) return;
    open_ = false;
    store_.grouping_ = false;
    if (store_.changedInGroup_) store_.UpdateFile();
    lock_.reset();
}

}  // namespace servicetable
