// The text that describes a running service's task.
#include "app/TaskDescription.h"

#include "supervise/ServiceLife.h"

std::string TaskDescription(pid_t pid, std::optional<std::uint64_t> secondsRunning,
                            std::string_view commandLine, bool complete, bool started) {
    std::string text = "pid " + std::to_string(pid);
    if (secondsRunning) text += "\nrunning for " + supervision::RunTimeText(*secondsRunning);
    text += started ? "\nstarted by Tendrel\n"
                    : "\nstarted outside Tendrel: it only bears the service's name\n";
    // Each argument ends in a NUL; the last one's NUL ends the line.
    if (!commandLine.empty() && commandLine.back() == '\0') commandLine.remove_suffix(1);
    for (const char c : commandLine) text += c == '\0' ? ' ' : c;
    if (!complete) text += "...";
    return text;
}
