// Parsers of the text that /proc gives about one process.
#include "support/ProcText.h"

#include <algorithm>
#include <limits>

namespace srvsupport::proc {
namespace {

// Picks single facts out of text already read from /proc: a process id, argv[0], one environment
// variable, and the state, user, group, session and start time of a process. The parsers keep
// nothing between calls and answer none, not a default, when the text does not fit. ArgvZero and
// TaskMark return views into the caller's buffer, which must outlive them.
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
    // Ten digits hold the largest 32-bit pid_t, 2147483647, and cannot overflow the long long;
    // 9999999999 passes here and fails the range check below.
    if (entryName.empty() || entryName.size() > 10) return std::nullopt;
    long long value = 0;
    for (const char c : entryName) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(value);
}

std::optional<std::string_view> ArgvZero(std::string_view cmdline) {
    if (cmdline.empty()) return std::nullopt;
    // Without a NUL, find gives npos and the whole text is argv[0]; a text that begins with a NUL
    // gives an empty view, not none.
    return cmdline.substr(0, cmdline.find('\0'));
}

std::optional<std::string_view> TaskMark(std::string_view environ) {
    size_t start = 0;
    while (start < environ.size()) {
        size_t end = environ.find('\0', start);
        if (end == std::string_view::npos) end = environ.size();
        const std::string_view entry = environ.substr(start, end - start);
        // The size test comes first so that the index of '=' lies inside the entry; the '=' right
        // after the name keeps out a longer variable that merely begins with it. An empty value
        // still counts as found.
        if (entry.size() > kTaskMarkVariable.size() &&
            entry.substr(0, kTaskMarkVariable.size()) == kTaskMarkVariable &&
            entry[kTaskMarkVariable.size()] == '=') {
            return entry.substr(kTaskMarkVariable.size() + 1);
        }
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
    const std::string_view uidText = SkipBlanks(*uids);
    unsigned long long uid = 0;
    size_t i = 0;
    while (i < uidText.size() && IsDigit(uidText[i])) {
        uid = uid * 10 + static_cast<unsigned long long>(uidText[i] - '0');
        if (uid > std::numeric_limits<uid_t>::max()) return std::nullopt;
        ++i;
    }
    // Without this, a line with no digits would pass as user id 0, which is root.
    if (i == 0) return std::nullopt;

    return Status{static_cast<uid_t>(uid), stateText.front()};
}

std::optional<Stat> ParseStat(std::string_view stat) {
    // The program's name stands in parentheses and may itself hold spaces and ")", so fields are
    // counted from the last one: "7 (a) b) S 1 7 7 ..." gives S as field 0 and the group 7 as
    // field 2.
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After ")": state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice num_threads itrealvalue starttime ...
    constexpr int kFields = 20;
    std::string_view fields[kFields];
    std::string_view rest = stat.substr(close + 1);
    for (int i = 0; i < kFields; ++i) {
        if (rest.empty() || rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        const size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        fields[i] = rest.substr(0, end);
        if (fields[i].empty()) return std::nullopt;
        rest.remove_prefix(end);
    }
    auto number = [](std::string_view text, std::uint64_t max) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (const char c : text) {
            if (!IsDigit(c)) return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Tested before the multiplication, so value never passes max: with max 2147483647 and
            // value 214748364, a digit 7 is taken and an 8 refused, since (2147483647 - 8) / 10 is
            // 214748363.
            if (value > (max - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        return value;
    };
    const auto pidMax = static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max());
    const auto group = number(fields[2], pidMax);
    const auto session = number(fields[3], pidMax);
    const auto start = number(fields[19], std::numeric_limits<std::uint64_t>::max());
    if (fields[0].size() != 1 || !group || !session || !start) return std::nullopt;
    return Stat{fields[0].front(), static_cast<pid_t>(*group), static_cast<pid_t>(*session),
                *start};
}

}  // namespace srvsupport::proc
