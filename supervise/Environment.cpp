// A service's own environment.
#include "supervise/Environment.h"

#include <algorithm>
#include <unordered_map>

namespace supervision {
namespace {

// Reads a file of variables into NAME=VALUE entries, and merges entries from several sources into
// the environment a service starts with. The parser works on one view that shrinks from the front:
// ParseEnvironmentFile finds the name, then hands the view to ReadValue, which takes the value and
// leaves the view at the next line. ServiceEnvironment does not check names; it goes by whatever
// stands before the first "=". NameOf and TrimBlanks return views into their argument, so the text
// must outlive what they return.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsNameByte(char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The empty test comes first because name[0] needs a byte and all_of is true for no bytes. "A1"
// passes, "1A" does not.
bool IsName(std::string_view name) {
    return !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
           std::all_of(name.begin(), name.end(), IsNameByte);
}

// An entry without "=" is its own name: find gives npos and substr then takes it whole.
std::string_view NameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Reads a value from `text` (which starts right after the "="), up to the end of its line
// or, for a quoted value, of its closing quote; moves `text` past the line.
std::string ReadValue(std::string_view& text) {
    // Only looks ahead for a quote. A line break is no blank, so the empty value of "A=" does not
    // run on into the next line.
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    const char quote = i < text.size() ? text[i] : '\0';
    if (quote == '"' || quote == '\'') {
        std::string value;
        std::size_t j = i + 1;
        for (; j < text.size() && text[j] != quote; ++j) {
            if (quote == '"' && text[j] == '\\' && j + 1 < text.size()) {
                const char next = text[j + 1];
                if (next == 'n') {
                    value += '\n';
                    ++j;
                    continue;
                }
                // Any other escape keeps its backslash: \t falls through to the copy below and
                // stays two characters.
                if (next == '"' || next == '\\' || next == '$' || next == '`') {
                    value += next;
                    ++j;
                    continue;
                }
            }
            if (text[j] != '\r' || j + 1 >= text.size() || text[j + 1] != '\n') value += text[j];
        }
        // The rest of the line after the closing quote is dropped.
        const std::size_t lineEnd = text.find('\n', std::min(j, text.size()));
        // Without a closing quote j ends at the text's size, no line break is found, and the value
        // has taken all the rest of the text.
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
        return value;
    }
    const std::size_t lineEnd = text.find('\n');
    const std::string_view line = text.substr(0, lineEnd);
    text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
    return std::string(TrimBlanks(line));
}

}  // namespace

bool IsEnvironmentEntry(std::string_view entry) {
    const std::size_t equals = entry.find('=');
    return equals != std::string_view::npos && IsName(entry.substr(0, equals));
}

std::vector<std::string> ParseEnvironmentFile(std::string_view text) {
    std::vector<std::string> entries;
    while (!text.empty()) {
        while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) {
            text.remove_prefix(1);
        }
        const std::size_t lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || line.front() == ';' ||
            equals == std::string_view::npos) {
            text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
            continue;
        }
        std::string_view name = TrimBlanks(line.substr(0, equals));
        // The name is trimmed already, so "export=1" is too short to match here and sets a
        // variable named export.
        if (name.substr(0, 7) == "export " || name.substr(0, 7) == "export\t") {
            name = TrimBlanks(name.substr(7));
        }
        text.remove_prefix(equals + 1);
        std::string value = ReadValue(text);
        // The name is judged only after its value was read, so that the later lines of a rejected
        // entry's quoted value are not taken for entries.
        if (IsName(name)) entries.push_back(std::string(name) + "=" + value);
    }
    return entries;
}

std::vector<std::string> ServiceEnvironment(std::string_view mark,
                                            const std::vector<std::string_view>& inherited,
                                            const std::vector<std::string>& own,
                                            const std::vector<std::string>& fromFile) {
    const std::string_view markName = NameOf(mark);
    // The last value of each name that the service is given, by name.
    std::unordered_map<std::string_view, std::size_t> given;
    std::vector<std::string_view> order;
    for (const auto* list : {&own, &fromFile}) {
        for (const std::string& entry : *list) {
            const std::string_view name = NameOf(entry);
            if (name == markName) continue;
            const auto [it, added] = given.try_emplace(name, order.size());
            if (added) {
                order.push_back(entry);
            } else {
                // The later entry takes the place of the first: A=1 and B=2 in `own` with A=3 in
                // `fromFile` give A=3, B=2.
                order[it->second] = entry;
            }
        }
    }
    std::vector<std::string> environment;
    environment.reserve(1 + inherited.size() + order.size());
    environment.emplace_back(mark);
    for (const std::string_view entry : inherited) {
        const std::string_view name = NameOf(entry);
        if (name != markName && given.find(name) == given.end()) environment.emplace_back(entry);
    }
    for (const std::string_view entry : order) environment.emplace_back(entry);
    return environment;
}

}  // namespace supervision
