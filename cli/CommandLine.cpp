// The command line: its help, and which command the arguments name.
#include "cli/CommandLine.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Live.h"
#include "cli/Records.h"
#include "cli/Verbs.h"

namespace cli {
namespace {

const char* const kHelpText =
    "Usage: tendrel [COMMAND [NAME] [KEY=VALUE...]] [OPTIONS]\n"
    "\n"
    "Tendrel starts and stops services by name. Without a command it opens its window;\n"
    "with one it works from the terminal, on the same live table as the window\n"
    "(services.ini in the live directory, seeded from the permanent one).\n"
    "\n"
    "Commands:\n"
    "  list             every service, in the window's order: its name, running or\n"
    "                   stopped, and the pid of its task when it runs (columns on a\n"
    "                   terminal, tab-separated otherwise)\n"
    "  status NAME      whether the service runs, its processes and since when, how it\n"
    "                   ended last, its log and the log's last 10 lines\n"
    "  log NAME         the last lines of the service's output\n"
    "  start NAME       start the service of that record, as Start in the window,\n"
    "                   unless it runs already\n"
    "  stop NAME        send the service's tasks the break signals, as Stop does, and\n"
    "                   wait until they have ended\n"
    "  restart NAME     stop the service, wait until its tasks have ended, start it\n"
    "  autostart        start every service marked Autostart that does not run yet\n"
    "  set NAME KEY=VALUE...\n"
    "                   create the record NAME or change its keys, as Use does:\n"
    "                   in the live table only (save makes it permanent), all in\n"
    "                   one write. Keys: DisplayName, Path, Command, Args,\n"
    "                   CDToPath, AutoStart, Log; flags take 1 or 0 (or true/false,\n"
    "                   yes/no, on/off). A new record gets DisplayName=NAME. Path\n"
    "                   is the program's directory: a Path without a final / loses\n"
    "                   its last part, as in the editor; Command is the program's\n"
    "                   file name\n"
    "  remove NAME      remove the record from the live table only, as Delete does\n"
    "  save             make the live table permanent and keep the login entry in\n"
    "                   step with it, as Save does\n"
    "  enable NAME      mark the service Autostart, and save\n"
    "  disable NAME     clear its Autostart mark, and save\n"
    "\n"
    "Options:\n"
    "  --json           with list: print the list as JSON\n"
    "  --names          with list: the names alone, one a line (for shell completion)\n"
    "  -n, --lines N    with log: the last N lines (50 when not given)\n"
    "  -f, --follow     with log: go on showing what the service writes, until\n"
    "                   interrupted\n"
    "  -h, --help       show this help\n"
    "  --help-all       show this help and the options the window takes\n"
    "  -v, --version    show the version\n"
    "\n"
    "Exit status: 0 done (for status: the service runs); 1 a check, a launch, a stop\n"
    "or a save failed (the message says which), or not every Autostart service runs\n"
    "afterwards; 2 no service of that name; 3 the live directory or table cannot be\n"
    "used or written; 4 (status) the service does not run; 5 (set) no key of that\n"
    "name; 6 (set) a name or value that a record cannot hold; 64 the arguments make\n"
    "no command; 69 (no command) no display to open the window on.\n";

const char* const kWindowOptions =
    "\n"
    "Window options (given alone, they open the window with them):\n"
    "  -platform NAME        the Qt platform plugin (xcb, wayland, offscreen, ...)\n"
    "  -style NAME           the widget style (Fusion, ...)\n"
    "  -stylesheet FILE      a Qt style sheet for the window\n"
    "  -reverse              lay the window out right to left\n"
    "  -display DISPLAY      the X display to open the window on\n"
    "  -platformtheme NAME   the platform theme\n"
    "  and every other option that Qt's applications take.\n";

// How many lines log shows when -n does not say.
constexpr std::size_t kDefaultLogLines = 50;

}  // namespace

int Run(int argc, char* argv[]) {
    std::string error;
    const auto args = Parse(argc, argv, error);
    if (!args) return Usage(error);
    if (args->help || args->helpAll) {
        std::fputs(kHelpText, stdout);
        if (args->helpAll) std::fputs(kWindowOptions, stdout);
        return kOk;
    }
    if (args->version) {
        std::printf("tendrel %s\n", TENDREL_VERSION);
        return kOk;
    }
    const std::vector<std::string>& words = args->words;
    const std::string command = words.empty() ? std::string() : words.front();
    if ((args->json || args->names) && command != "list") {
        return Usage("--json and --names go with list");
    }
    if (args->json && args->names) return Usage("--json and --names are two forms of list");
    if ((args->lines || args->follow) && command != "log") {
        return Usage("-n and -f go with log");
    }
    if (command == "list" || command == "autostart") {
        if (words.size() != 1) return Usage(command + " takes no name");
        if (command == "autostart") return Autostart();
        return args->names ? ListNames() : List(args->json);
    }
    if (command == "save") {
        if (words.size() != 1) return Usage("save takes no name");
        return Save();
    }
    if (command == "set") {
        if (words.size() < 3) return Usage("set takes a service name and KEY=VALUE...");
        return Set(words[1], std::vector<std::string>(words.begin() + 2, words.end()));
    }
    for (const auto& [verb, run] :
         std::initializer_list<std::pair<const char*, int (*)(const std::string&)>>{
             {"start", Start},
             {"stop", Stop},
             {"restart", Restart},
             {"status", Status},
             {"remove", Remove},
             {"enable", [](const std::string& name) { return SetAutostart(name, true); }},
             {"disable", [](const std::string& name) { return SetAutostart(name, false); }}}) {
        if (command != verb) continue;
        if (words.size() != 2) return Usage(command + " takes one service name");
        return run(words[1]);
    }
    if (command == "log") {
        if (words.size() != 2) return Usage("log takes one service name");
        return Log(words[1], args->lines.value_or(kDefaultLogLines), args->follow);
    }
    return Usage(command.empty() ? "no command" : "unknown command " + command);
}

}  // namespace cli
