// The operations through which the window acts on the system.
#include "srvsupport.h"

#include <cerrno>

#include "BreakSignal.h"
#include "Launcher.h"
#include "TaskList.h"

namespace srvsupport {

std::optional<TaskRef> ATask;

bool TaskExists(const std::string& name) {
    return TaskList::Read().Contains(name);
}

void TaskBreak(const std::string& name) {
    const auto pid = TaskList::Read().Find(name);
    ATask = pid ? std::optional<TaskRef>(TaskRef{*pid}) : std::nullopt;
    if (ATask) SendBreak(ATask->pid, name);
}

std::string LaunchLine(const std::string& path, const std::string& command,
                       const std::string& arguments) {
    return "RUN " + Trim(path) + Trim(command + " " + Trim(arguments)) + " >NIL:";
}

LaunchResult ExecuteCmd(const std::string& path, const std::string& command,
                        const std::string& arguments) {
    const std::string line = LaunchLine(path, command, arguments);
    const std::vector<std::string> words = LaunchWords(LaunchText(line));
    if (words.empty()) return {-1, EINVAL};
    return StartDetached(words, words.front());
}

bool SaveFile(const std::string& name) {
    const std::string source = "env:" + name;
    if (!FileExists(source)) return false;
    return CopyFile(source, "envarc:" + name);
}

}  // namespace srvsupport
