// The text that describes a running service's task.
#include "app/TaskDescription.h"

#include <cstdio>

namespace {

std::string Two(std::uint64_t n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(n));
    return buf;
}

}  // namespace

std::string RunTimeText(std::uint64_t seconds) {
    const std::uint64_t minutes = seconds / 60;
    const std::uint64_t hours = minutes / 60;
    const std::uint64_t days = hours / 24;
    if (days > 0) return std::to_string(days) + " d " + std::to_string(hours % 24) + " h";
    if (hours > 0) return std::to_string(hours) + " h " + Two(minutes % 60) + " min";
    if (minutes > 0) return std::to_string(minutes) + " min " + Two(seconds % 60) + " s";
    return std::to_string(seconds) + " s";
}

std::string TaskDescription(pid_t pid, std::optional<std::uint64_t> secondsRunning,
                            std::string_view commandLine, bool complete, bool started) {
    std::string text = "pid " + std::to_string(pid);
    if (secondsRunning) text += "\nrunning for " + RunTimeText(*secondsRunning);
    text += started ? "\nstarted by Tendrel\n"
                    : "\nstarted outside Tendrel: it only bears the service's name\n";
    // Each argument ends in a NUL; the last one's NUL ends the line.
    if (!commandLine.empty() && commandLine.back() == '\0') commandLine.remove_suffix(1);
    for (const char c : commandLine) text += c == '\0' ? ' ' : c;
    if (!complete) text += "...";
    return text;
}
