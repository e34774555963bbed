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

// Reads the whole file. Only an ordinary file is read: a FIFO, socket or device of that
// name (or behind a symbolic link) is Unreadable and is not even opened, since opening
// one can block or act on the device. O_NONBLOCK keeps one that takes the file's place
// after the check from hanging the caller, and the fstat after the open checks again.
// No more bytes are read than the file held when it was opened, so a file that keeps
// growing cannot keep the load going.
LoadResult ReadWholeFile(const std::string& name, std::string& bytes) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return LoadResult::NoFile;
    if (!S_ISREG(st.st_mode)) return LoadResult::Unreadable;

    const FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return ExistsAsFile(name) ? LoadResult::Unreadable : LoadResult::NoFile;
    if (::fstat(fd.get(), &st) != 0) return LoadResult::Unreadable;
    if (S_ISDIR(st.st_mode)) return LoadResult::NoFile;
    if (!S_ISREG(st.st_mode)) return LoadResult::Unreadable;

    size_t size = 0;
    bytes.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
    while (size < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
        if (n == 0) break;  // the file shrank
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
    // Temporary files of rewrites that a crash cut short are of no use to anyone.
    fileio::RemoveStaleTemporaries(fileName_);
    std::string bytes;
    switch (ReadWholeFile(fileName_, bytes)) {
        case LoadResult::Loaded:
            document_ = IniDocument::Parse(bytes);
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
    if (document_.SetString(section, key, value) == IniDocument::WriteResult::LineBreak) {
        throw IniError("Line breaks are not allowed in a service record");
    }
    UpdateFile();
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::EraseSection(std::string_view section) {
    if (document_.EraseSection(section)) UpdateFile();
}

void TIniFile::UpdateFile() {
    const std::string bytes = document_.Serialize();
    fileio::AtomicFile file(fileName_);
    if (!file.open()) throw IniError("Unable to create file \"" + fileName_ + "\"");
    if (!file.write(bytes) || !file.commit()) throw IniError("Stream write error");
    document_.Reparse(bytes);
}

}  // namespace servicetable
