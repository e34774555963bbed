// Reading the service table's file as the store reads it.
#include "servicetable/TableFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "fileio/ReadFile.h"

namespace servicetable {
bool FileStamp::operator==(const FileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec;
}

FileStamp StampOf(const struct stat& st) {
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

FileStamp StampOfName(const std::string& name) {
    // A missing file and a directory, which load as no file, have the empty stamp.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FileStamp{};
    return StampOf(st);
}

TableFile ReadTableFile(const std::string& path) {
    TableFile loaded;
    auto read = fileio::ReadFile(path, fileio::FileKind::Ordinary);
    if (!read) {
        // What cannot be found by that name, or is a directory, is no file.
        loaded.result =
            StampOfName(path).exists ? TableFile::Result::Unreadable : TableFile::Result::NoFile;
        const int error = read.error().code();
        if (loaded.result == TableFile::Result::NoFile && (error == EISDIR || error == ELOOP)) {
            loaded.unusable = common::Error(error);
        }
        return loaded;
    }
    loaded.result = TableFile::Result::Loaded;
    loaded.bytes = std::move(read->bytes);
    loaded.stamp = StampOf(read->status);
    return loaded;
}

std::string UnableToOpenText(const std::string& fileName) {
    return "Unable to open file \"" + fileName + "\"";
}

std::string InCurrentDirectory(const std::string& name) {
    if (!name.empty() && name.front() == '/') return name;
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return name;
    std::string path = buffer;
    if (path.back() != '/') path += '/';
    return path + name;
}

}  // namespace servicetable
