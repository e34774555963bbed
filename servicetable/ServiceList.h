// What `tendrel list` needs of the service table, read in one pass over the file's bytes
// without building the editable document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace servicetable {

// One record of the table as the list shows it.
struct ListedSection {
    std::string name;      // as ReadSections lists it
    std::string taskName;  // as TaskNameOf gives it for that name
    bool operator==(const ListedSection&) const = default;
};

// The sections of a table's bytes in the file's order, as ReadSections lists them on a
// store that loaded those bytes, each with the task name that TaskNameOf gives on that
// store: read by the dialect's own lines (IniLines), from the first section of a name and
// in it the first key of a name, values without their quotes as ReadString gives them.
std::vector<ListedSection> ReadListedSections(std::string_view bytes);

}  // namespace servicetable
