// The parser of /proc/PID/stat.
#include "common/ProcStat.h"

#include <algorithm>
#include <limits>

#include "common/Bytes.h"

namespace common {

std::optional<Stat> ParseStat(std::string_view stat) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After ")": state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice num_threads itrealvalue starttime ...
    constexpr int kFields = 20;
    std::string_view fields[kFields];
    std::string_view rest = stat.substr(close + 1);
    for (std::string_view& field : fields) {
        if (rest.empty() || rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        field = rest.substr(0, end);
        if (field.empty()) return std::nullopt;
        rest.remove_prefix(end);
    }
    // A pid is never negative, though pid_t could hold it.
    const auto group = ParseNumber<std::uint32_t>(fields[2]);
    const auto session = ParseNumber<std::uint32_t>(fields[3]);
    const auto start = ParseNumber<std::uint64_t>(fields[19]);
    constexpr auto kPidMax = static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
    if (fields[0].size() != 1 || !group || !session || !start || *group > kPidMax ||
        *session > kPidMax) {
        return std::nullopt;
    }
    return Stat{fields[0].front(), static_cast<pid_t>(*group), static_cast<pid_t>(*session),
                *start};
}

}  // namespace common
