// The command line: its help, and which command the arguments name.
#include "cli/CommandLine.h"

#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Live.h"

namespace cli {
namespace {

// The help up to its list of commands, which the table of Commands.h gives.
const char* const kHelpBeforeCommands =
    "Usage: tendrel [COMMAND [NAME] [KEY=VALUE...]] [OPTIONS]\n"
    "\n"
    "Tendrel starts and stops services by name. Without a command it opens its window;\n"
    "with one it works from the terminal, on the same live table as the window\n"
    "(services.ini in the live directory, seeded from the permanent one).\n"
    "\n"
    "Commands:\n";

// The help after its commands.
const char* const kHelpAfterCommands =
    "\n"
    "Options:\n"
    "  --json           with list: print the list as JSON\n"
    "  --names          with list: the names alone, one a line (for shell completion)\n"
    "  -n, --lines N    with log: the last N lines (50 when not given)\n"
    "  -f, --follow     with log: go on showing what the service writes, until\n"
    "                   interrupted\n"
    "  --no-wait        with stop: send the break signals and return at once\n"
    "  -h, --help       show this help\n"
    "  --help-all       show this help and the options the window takes\n"
    "  -v, --version    show the version\n"
    "\n"
    "Exit status: 0 done (for status: the service runs); 1 a check, a launch, a stop\n"
    "or a save failed (the message says which), or not every Autostart service runs\n"
    "afterwards; 2 no service of that name; 3 the live directory or table cannot be\n"
    "used or written; 4 (status) the service is stopped; 5 (set) no key of that\n"
    "name; 6 (set) a name or value that a record cannot hold, or a value that means\n"
    "nothing for its key; 7 (status) the service is restarting; 8 (status) it\n"
    "failed; 9 (status) it exited; 10 (status) it never started; 64 the arguments\n"
    "make no command; 69 (no command) no display to open the window on.\n";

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

// What a command's entry in the help writes after its name for the words it takes, what a
// usage error says it takes, and how many words may follow its name.
struct WordsTaken {
    std::string_view help;
    std::string_view usage;
    std::size_t least;
    std::size_t most;
};

WordsTaken Words(Takes takes) {
    switch (takes) {
        case Takes::kNothing:
            return {"", "takes no name", 0, 0};
        case Takes::kName:
            return {" NAME", "takes one service name", 1, 1};
        case Takes::kNameAndSettings:
            return {" NAME KEY=VALUE...", "takes a service name and KEY=VALUE...", 2,
                    std::numeric_limits<std::size_t>::max()};
    }
    return {};
}

// The whole help: each command's name and words, its first line of help beside them from
// the 20th column on (below them when they reach that far), and its other lines below.
std::string HelpText() {
    constexpr std::size_t kUsageWidth = 17;
    const std::string indent(2 + kUsageWidth, ' ');
    std::string text = kHelpBeforeCommands;
    for (const Command& command : Commands()) {
        const std::string usage =
            std::string(command.name) + std::string(Words(command.takes).help);
        text += "  " + usage;
        text += usage.size() < kUsageWidth ? std::string(kUsageWidth - usage.size(), ' ')
                                           : "\n" + indent;
        for (const char c : command.help) {
            text += c;
            if (c == '\n') text += indent;
        }
        text += '\n';
    }
    return text + kHelpAfterCommands;
}

}  // namespace

int Run(int argc, char* argv[]) {
    std::string error;
    const auto args = Parse(argc, argv, error);
    if (!args) return Usage(error);
    if (args->help || args->helpAll) {
        std::fputs(HelpText().c_str(), stdout);
        if (args->helpAll) std::fputs(kWindowOptions, stdout);
        return kOk;
    }
    if (args->version) {
        std::printf("tendrel %s\n", TENDREL_VERSION);
        return kOk;
    }
    const std::vector<std::string>& words = args->words;
    const std::string name = words.empty() ? std::string() : words.front();
    const Command* const command = FindCommand(name);
    // An option given to a command that does not take it, or to no command.
    const auto stray = [&](bool given, CommandOption option) {
        return given && (command == nullptr || (command->options & option) == 0);
    };
    if (stray(args->json, kJsonOption) || stray(args->names, kNamesOption)) {
        return Usage("--json and --names go with list");
    }
    if (args->json && args->names) return Usage("--json and --names are two forms of list");
    if (stray(args->lines.has_value(), kLinesOption) || stray(args->follow, kFollowOption)) {
        return Usage("-n and -f go with log");
    }
    if (stray(args->noWait, kNoWaitOption)) return Usage("--no-wait goes with stop");
    if (command == nullptr) return Usage(name.empty() ? "no command" : "unknown command " + name);
    const WordsTaken taken = Words(command->takes);
    if (words.size() - 1 < taken.least || words.size() - 1 > taken.most) {
        return Usage(name + " " + std::string(taken.usage));
    }
    return command->run(*args);
}

}  // namespace cli
