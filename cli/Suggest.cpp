// The suggestion for a mistyped service name.
#include "cli/Suggest.h"

#include <algorithm>

#include "cli/Live.h"
#include "common/Bytes.h"
#include "common/Utf8.h"

namespace cli {
namespace {

// A byte that is not part of valid UTF-8 stands for itself among the low surrogates, which
// no decoded code point can be.
constexpr char32_t kLoneByteBase = 0xDC00;

// The name's characters, ASCII letters folded to upper case.
std::u32string Characters(std::string_view name) {
    std::u32string characters;
    characters.reserve(name.size());
    while (!name.empty()) {
        if (const auto decoded = common::DecodeUtf8(name)) {
            const char32_t c = decoded->codePoint;
            characters.push_back(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
            name.remove_prefix(decoded->length);
        } else {
            characters.push_back(kLoneByteBase + static_cast<unsigned char>(name.front()));
            name.remove_prefix(1);
        }
    }
    return characters;
}

std::size_t Distance(const std::u32string& a, const std::u32string& b) {
    // Three rows of the table of distances between prefixes: the transposition looks two
    // rows back.
    const std::size_t width = b.size() + 1;
    std::vector<std::size_t> before(width), previous(width), current(width);
    for (std::size_t j = 0; j < width; ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j < width; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// The farthest a name of `length` characters (the longer of the two) may be from what was
// typed and still be suggested.
std::size_t Reach(std::size_t length) {
    const std::size_t third = std::max<std::size_t>(1, length / 3);
    // Fewer than half of the characters: at a distance of half, any two short names meet.
    return std::min(third, (length - 1) / 2);
}

}  // namespace

std::size_t NameDistance(std::string_view a, std::string_view b) {
    return Distance(Characters(a), Characters(b));
}

std::optional<std::string> ClosestName(std::string_view typed,
                                       const std::vector<std::string>& names) {
    const std::u32string wanted = Characters(typed);
    std::optional<std::string> closest;
    std::size_t closestDistance = 0;
    for (const std::string& name : names) {
        const std::u32string characters = Characters(name);
        const std::size_t length = std::max(wanted.size(), characters.size());
        if (length == 0) continue;
        const std::size_t reach = Reach(length);
        // The lengths alone put it out of reach: no need to fill the table.
        const std::size_t apart = length - std::min(wanted.size(), characters.size());
        if (apart > reach || (closest && apart >= closestDistance)) continue;
        const std::size_t distance = Distance(wanted, characters);
        if (distance > reach || (closest && distance >= closestDistance)) continue;
        closest = name;
        closestDistance = distance;
    }
    return closest;
}

std::string NoServiceText(const servicetable::TIniFile& store, std::string_view typed) {
    std::string text = "no service named " + std::string(typed);
    if (const auto meant = ClosestName(typed, ListedNames(store))) {
        text += " (did you mean " + *meant + "?)";
    }
    return text;
}

}  // namespace cli
