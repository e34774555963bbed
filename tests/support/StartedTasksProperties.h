// Properties of the record of started tasks, as checks that say what went wrong: a record
// written and read back gives the same entries, also when a crash cut it short after any
// whole entry; and whatever bytes are read, every entry taken formats back to the bytes of
// a whole entry of the record, and no entry of the right form is left out. The
// started-tasks fuzzer checks them on generated input, StartedTasksTest on every input the
// fuzzer kept (tests/support/fuzz-started-tasks/).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasklist/StartedTasks.h"
#include "tests/common/FuzzInput.h"

namespace tasklist::properties {

// The boot id that the checks write and read records with.
inline constexpr std::string_view kBootId = "fuzz-boot";

// The first bytes of a record of that boot, before its entries.
inline std::string RecordHeader(std::string_view bootId) {
    return "tendrel-started-tasks 2 " + std::string(bootId) + '\0';
}

// The value of a decimal number written as FormatStartedTasks writes one (no sign, no
// leading zero) that fits 64 bits; none for any other text.
inline std::optional<std::uint64_t> CanonicalNumber(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The entries of a record of that boot, read by the tests' own rule: after the header,
// each piece up to a NUL that is "PID START SUPERVISOR SUPERVISOR_START NAME" with PID from
// 1 and SUPERVISOR from 0 to the largest pid_t and the starts 64-bit counts, all in the
// form the writer gives them, and NAME any bytes.
inline std::vector<StartedTask> ExpectedEntries(std::string_view record, std::string_view bootId) {
    std::vector<StartedTask> tasks;
    const std::string header = RecordHeader(bootId);
    if (bootId.empty() || record.substr(0, header.size()) != header) return tasks;
    record.remove_prefix(header.size());
    for (std::size_t end; (end = record.find('\0')) != std::string_view::npos;) {
        const std::string_view piece = record.substr(0, end);
        record.remove_prefix(end + 1);
        std::optional<std::uint64_t> numbers[4];
        std::size_t at = 0;
        bool whole = true;
        for (auto& number : numbers) {
            const std::size_t blank = piece.find(' ', at);
            if (blank == std::string_view::npos) {
                whole = false;
                break;
            }
            number = CanonicalNumber(piece.substr(at, blank - at));
            at = blank + 1;
        }
        if (!whole || !numbers[0] || *numbers[0] < 1 || *numbers[0] > INT_MAX || !numbers[1] ||
            !numbers[2] || *numbers[2] > INT_MAX || !numbers[3]) {
            continue;
        }
        tasks.push_back(StartedTask{static_cast<pid_t>(*numbers[0]), *numbers[1],
                                    std::string(piece.substr(at)), static_cast<pid_t>(*numbers[2]),
                                    *numbers[3]});
    }
    return tasks;
}

// Empty when every entry that ParseStartedTasks takes from the bytes formats back to a
// whole entry of them, in their order, and the entries are those of ExpectedEntries;
// else what differs.
inline std::string CheckParse(std::string_view record, std::string_view bootId) {
    const std::vector<StartedTask> tasks = ParseStartedTasks(record, bootId);
    const std::string header = RecordHeader(bootId);
    if (!tasks.empty() && record.substr(0, header.size()) != header) {
        return "entries taken from a record without this boot's header";
    }
    std::string_view rest = record.substr(std::min(header.size(), record.size()));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const std::string formatted = FormatStartedTasks({tasks[i]}, bootId).substr(header.size());
        for (;;) {
            const std::size_t end = rest.find('\0');
            if (end == std::string_view::npos) {
                return "entry " + std::to_string(i) + " does not format back to bytes it came from";
            }
            const std::string_view piece = rest.substr(0, end + 1);
            rest.remove_prefix(end + 1);
            if (piece == formatted) break;
        }
    }
    if (tasks != ExpectedEntries(record, bootId)) return "the entries taken are not the whole ones";
    return std::string();
}

// Empty when the tasks written as a record read back as themselves, as nothing under
// another boot id, and, cut after any whole entry or inside the next, as the entries
// before the cut; else what differs. For tasks a record can carry: pids above 0, names
// without a NUL, and a boot id that is not empty and holds no NUL.
inline std::string CheckRoundTrip(const std::vector<StartedTask>& tasks, std::string_view bootId) {
    const std::string bytes = FormatStartedTasks(tasks, bootId);
    if (ParseStartedTasks(bytes, bootId) != tasks) return "a record reads back as other entries";
    if (!ParseStartedTasks(bytes, std::string(bootId) + "x").empty()) {
        return "a record of another boot gives entries";
    }
    std::size_t end = RecordHeader(bootId).size();
    for (std::size_t whole = 0; whole <= tasks.size() && whole < 64; ++whole) {
        const std::vector<StartedTask> before(tasks.begin(),
                                              tasks.begin() + static_cast<std::ptrdiff_t>(whole));
        // Cut right after the whole entries, and one byte short of the next one's end.
        const std::size_t next = whole < tasks.size()
                                     ? end + FormatStartedTasks({tasks[whole]}, bootId).size() -
                                           RecordHeader(bootId).size()
                                     : end;
        for (const std::size_t cut : {end, next > end ? next - 1 : end}) {
            if (ParseStartedTasks(std::string_view(bytes).substr(0, cut), bootId) != before) {
                return "a record cut after " + std::to_string(whole) +
                       " entries reads as other entries";
            }
        }
        end = next;
    }
    return std::string();
}

// The tasks that an input stands for: each is a pid of four bytes (its sign bit dropped,
// 0 taken as 1), a start time of eight bytes, a supervisor's pid of four bytes (its sign
// bit dropped) and its start time of eight, and a name (FuzzInput::TakeString, its NUL
// bytes dropped). At most 64 tasks.
inline std::vector<StartedTask> TasksFromInput(std::string_view bytes) {
    testsupport::FuzzInput input(bytes);
    std::vector<StartedTask> tasks;
    while (!input.Empty() && tasks.size() < 64) {
        StartedTask task;
        task.pid = static_cast<pid_t>(input.TakeInteger<std::uint32_t>() & INT_MAX);
        if (task.pid == 0) task.pid = 1;
        task.startTime = input.TakeInteger<std::uint64_t>();
        task.supervisorPid = static_cast<pid_t>(input.TakeInteger<std::uint32_t>() & INT_MAX);
        task.supervisorStartTime = input.TakeInteger<std::uint64_t>();
        for (const char c : input.TakeString()) {
            if (c != '\0') task.name += c;
        }
        tasks.push_back(std::move(task));
    }
    return tasks;
}

// Every property of this file for one input: the input read as a record as it is and
// behind a header of this boot, and the tasks it stands for written and read back.
inline std::string CheckStartedTasksInput(std::string_view bytes) {
    std::string failure = CheckParse(bytes, kBootId);
    if (failure.empty()) failure = CheckParse(RecordHeader(kBootId) + std::string(bytes), kBootId);
    if (failure.empty()) failure = CheckRoundTrip(TasksFromInput(bytes), kBootId);
    return failure;
}

}  // namespace tasklist::properties
