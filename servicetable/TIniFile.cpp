// The INI store of the service table: loading "services.ini" and rewriting it.
#include "TIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "AtomicFile.h"

namespace servicetable {
namespace {

bool ExistsAsFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

enum class LoadResult { Loaded, NoFile, Unreadable };

// Reads the whole file. O_NONBLOCK keeps a FIFO of that name from hanging the caller.
LoadResult ReadWholeFile(const std::string& name, std::string& bytes) {
    const FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return ExistsAsFile(name) ? LoadResult::Unreadable : LoadResult::NoFile;

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return LoadResult::Unreadable;
    if (S_ISDIR(st.st_mode)) return LoadResult::NoFile;

    // Read straight into the string: the size from fstat first, then whatever is left
    // (a file that grew, or one whose size fstat does not know).
    size_t size = 0;
    bytes.resize(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1
                                                       : 65536);
    for (;;) {
        if (size == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return LoadResult::Unreadable;
        }
        size += static_cast<size_t>(n);
    }
    bytes.resize(size);
    return LoadResult::Loaded;
}

std::string_view StripQuotes(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {
    std::string bytes;
    switch (ReadWholeFile(fileName_, bytes)) {
        case LoadResult::Loaded:
            document_ = IniDocument::Parse(bytes);
            fileBytes_ = std::move(bytes);
            break;
        case LoadResult::NoFile:
            break;
        case LoadResult::Unreadable:
            throw IniError("Unable to open file \"" + fileName_ + "\"");
    }
}

void TIniFile::ReadSections(StringListTarget& list) const {
    list.BeginUpdate();
    try {
        list.Clear();
        for (const IniSection& section : document_.Sections()) {
            if (section.name.empty() || section.name.front() != ';') list.Append(section.name);
        }
    } catch (...) {
        list.EndUpdate();
        throw;
    }
    list.EndUpdate();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    const IniEntry* entry = document_.FindKey(section, key);
    return std::string(entry == nullptr ? def : StripQuotes(entry->value));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    const std::string s = ReadString(section, key, std::string_view());
    return s.empty() ? def : s.front() == '1';
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // A write that rewrote the file would have brought the table into the form the file
    // reads as before the next write; inside an Update that happens here instead.
    if (grouping_) document_.Settle();
    if (document_.SetString(section, key, value) == IniDocument::WriteResult::LineBreak) {
        throw IniError("Line breaks are not allowed in a service record");
    }
    Changed();
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::EraseSection(std::string_view section) {
    if (grouping_) document_.Settle();
    if (document_.EraseSection(section)) Changed();
}

void TIniFile::Changed() {
    if (grouping_) {
        changedInGroup_ = true;
    } else {
        UpdateFile();
    }
}

void TIniFile::UpdateFile() {
    std::string bytes = document_.Serialize();
    fileio::AtomicFile file(fileName_);
    if (!file.open()) {
        Rollback();
        throw IniError("Unable to create file \"" + fileName_ + "\"");
    }
    if (!file.write(bytes) || !file.commit()) {
        Rollback();
        throw IniError("Stream write error");
    }
    document_.Reparse(bytes);
    fileBytes_ = std::move(bytes);
}

void TIniFile::Rollback() {
    document_.Restore(fileBytes_);
}

TIniFile::Update::Update(TIniFile& store) : store_(store) {
    if (store_.grouping_) throw std::logic_error("TIniFile updates do not nest");
    store_.grouping_ = true;
    store_.changedInGroup_ = false;
}

TIniFile::Update::~Update() {
    if (!open_) return;
    store_.grouping_ = false;
    if (store_.changedInGroup_) store_.Rollback();
}

void TIniFile::Update::Commit() {
    if (!open_) return;
    open_ = false;
    store_.grouping_ = false;
    if (store_.changedInGroup_) store_.UpdateFile();
}

}  // namespace servicetable
