// What `tendrel list` needs of the service table, read in one pass over the file's bytes.
#include "servicetable/ServiceList.h"

#include <cstdint>
#include <unordered_map>

#include "servicetable/IniDocument.h"
#include "servicetable/ServiceRecord.h"

namespace servicetable {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

struct FoldedHasher {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return FoldedHash(name); }
};
struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
};

// The values a lookup finds in the first section of a name: the first key of each name.
struct TaskKeys {
    std::string_view command;
    std::string_view changeToPath;
    std::string_view path;
    bool hasCommand = false;
    bool hasChangeToPath = false;
    bool hasPath = false;

    void Take(std::string_view key, std::string_view value) {
        const auto first = [&](bool& has, std::string_view& into, std::string_view name) {
            if (has || !SameName(key, name)) return false;
            has = true;
            into = value;
            return true;
        };
        first(hasCommand, command, kCommandKey) ||
            first(hasChangeToPath, changeToPath, kChangeToPathKey) ||
            first(hasPath, path, kPathKey);
    }
    std::string TaskName() const {
        return TaskNameOfValues(StripQuotes(command), StripQuotes(changeToPath), StripQuotes(path));
    }
};

}  // namespace

std::vector<ListedSection> ReadListedSections(std::string_view bytes) {
    struct Header {
        std::string_view name;
        std::uint32_t keys;  // the TaskKeys of the first section of its name; kNone for none
    };
    std::vector<Header> headers;
    std::vector<TaskKeys> keys;
    // The first section of each addressable name, by name folded as lookups fold it.
    std::unordered_map<std::string_view, std::uint32_t, FoldedHasher, FoldedEqual> firstOf;

    IniLines lines(bytes);
    IniLine line;
    // The keys being read: those of the open section when it is the first of its name.
    std::uint32_t open = kNone;
    while (lines.Next(line)) {
        if (line.kind == IniLine::Kind::Header) {
            open = kNone;
            std::uint32_t of = kNone;
            if (Addressable(line.name)) {
                const auto [it, added] =
                    firstOf.try_emplace(line.name, static_cast<std::uint32_t>(keys.size()));
                if (added) {
                    keys.emplace_back();
                    open = it->second;
                }
                of = it->second;
            }
            // ReadSections lists every section but those named as comments.
            if (line.name.empty() || line.name.front() != ';') headers.push_back({line.name, of});
        } else if (open != kNone && line.kind == IniLine::Kind::Key) {
            keys[open].Take(line.name, line.value);
        }
        // Lines before the first header belong to no section a lookup can find.
    }

    std::vector<ListedSection> listed;
    listed.reserve(headers.size());
    for (const Header& header : headers) {
        listed.push_back({std::string(header.name), header.keys == kNone
                                                        ? TaskKeys().TaskName()
                                                        : keys[header.keys].TaskName()});
    }
    return listed;
}

}  // namespace servicetable
