// The last end of each service of a list, as its supervisor recorded it.
#include "supervise/LastEnds.h"

#include <unordered_set>

namespace supervision {

// Matches a list of services with the end records on disk by file name, and caches what was read.
// Refresh reads a record only when its inode differs from the one seen before; a changed cache or
// a new list makes FindWithEnds rebuild the indexes. Since the cache is keyed by file name and not
// by index, SetServices can reorder the list without reading a record again.
void LastEnds::SetServices(const std::vector<std::string>& sections) {
    fileNames_.clear();
    fileNames_.reserve(sections.size());
    for (const std::string& section : sections) fileNames_.push_back(SafeFileName(section));
    FindWithEnds();
}

bool LastEnds::Refresh() {
    const auto dir = EndRecordDirectory();
    const std::vector<EndRecordFile> files = ListEndRecords();
    bool changed = false;
    std::unordered_set<std::string> present;
    present.reserve(files.size());
    for (const EndRecordFile& file : files) {
        present.insert(file.fileName);
        Seen& seen = seen_[file.fileName];
        if (seen.inode == file.inode) continue;
        seen.inode = file.inode;
        // A record that cannot be read is cached as no end under its inode, so it is not tried
        // again until the inode differs.
        seen.end = dir ? ReadServiceEndAt(*dir + file.fileName) : std::nullopt;
        changed = true;
    }
    // A record that is gone (env: was cleared) is no end any more.
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (present.count(it->first) == 0) {
            it = seen_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) FindWithEnds();
    return changed;
}

void LastEnds::FindWithEnds() {
    withEnds_.clear();
    if (seen_.empty()) return;
    for (std::size_t i = 0; i < fileNames_.size(); ++i) {
        if (End(i)) withEnds_.push_back(i);
    }
}

const std::optional<ServiceEnd>& LastEnds::End(std::size_t index) const {
    // Static, because End returns a reference that must outlive the call.
    static const std::optional<ServiceEnd> none;
    if (index >= fileNames_.size()) return none;
    const auto it = seen_.find(fileNames_[index]);
    return it == seen_.end() ? none : it->second.end;
}

}  // namespace supervision
