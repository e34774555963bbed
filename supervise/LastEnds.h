// The last end of each service of a list, as its supervisor recorded it, kept from one
// refresh to the next and read again only when a record changed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "supervise/ServiceLife.h"

namespace supervision {

class LastEnds {
public:
    // The services to follow, by section name; what was read of a service stays while its
    // name stays.
    void SetServices(const std::vector<std::string>& sections);
    // Lists the end records (one directory read) and reads the ones that are new or were
    // replaced since the last call. True when any service's last end changed.
    bool Refresh();
    // The last end of service `index` of SetServices' list; none when it has no record.
    const std::optional<ServiceEnd>& End(std::size_t index) const;
    // The services of SetServices' list that have a last end, in the list's order: those
    // for which End gives one.
    const std::vector<std::size_t>& WithEnds() const { return withEnds_; }

private:
    void FindWithEnds();

    struct Seen {
        ino_t inode = 0;
        std::optional<ServiceEnd> end;
    };
    // By the record's file name (SafeFileName of the section).
    std::unordered_map<std::string, Seen> seen_;
    // For each service of the list, its record's file name.
    std::vector<std::string> fileNames_;
    std::vector<std::size_t> withEnds_;
};

}  // namespace supervision
