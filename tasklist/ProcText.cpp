// Parsers of the text that /proc gives about one process.
#include "tasklist/ProcText.h"

#include <algorithm>

#include "common/Bytes.h"

namespace tasklist::proc {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text after `key` on the line that starts with it, up to the end of that line.
std::optional<std::string_view> FieldOf(std::string_view text, std::string_view key) {
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        if (line.substr(0, key.size()) == key) return line.substr(key.size());
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

std::string_view SkipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return text.substr(i);
}

}  // namespace

std::optional<pid_t> ParsePid(std::string_view entryName) {
    // Digits only: no sign, no blank, nothing after them.
    if (entryName.empty() || !IsDigit(entryName.front())) return std::nullopt;
    const auto value = common::ParseNumber<pid_t>(entryName);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

std::optional<std::string_view> ArgvZero(std::string_view cmdline) {
    if (cmdline.empty()) return std::nullopt;
    return cmdline.substr(0, cmdline.find('\0'));
}

std::optional<std::string_view> TaskMark(std::string_view environ) {
    size_t start = 0;
    while (start < environ.size()) {
        size_t end = environ.find('\0', start);
        if (end == std::string_view::npos) end = environ.size();
        const std::string_view entry = environ.substr(start, end - start);
        if (const auto value = common::EnvironmentValue(entry, kTaskMarkVariable)) return value;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<Status> ParseStatus(std::string_view status) {
    const auto state = FieldOf(status, "State:");
    const auto uids = FieldOf(status, "Uid:");
    if (!state || !uids) return std::nullopt;

    const std::string_view stateText = SkipBlanks(*state);
    if (stateText.empty()) return std::nullopt;

    // The Uid: line lists the real, effective, saved and file-system ids; the first counts.
    std::string_view uidText = SkipBlanks(*uids);
    uidText = uidText.substr(0, std::min(uidText.find_first_not_of("0123456789"), uidText.size()));
    const auto uid = common::ParseNumber<uid_t>(uidText);
    if (!uid) return std::nullopt;

    return Status{*uid, stateText.front()};
}

}  // namespace tasklist::proc
