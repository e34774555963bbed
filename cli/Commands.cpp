// The table of the commands.
#include "cli/Commands.h"

#include <cstddef>
#include <string>
#include <vector>

#include "cli/Records.h"
#include "cli/Verbs.h"

namespace cli {
namespace {

// How many lines log shows when -n does not say.
constexpr std::size_t kDefaultLogLines = 50;

// One entry per command: its name, the words it takes, the options it accepts as bits, its help
// and the function that runs it. Run refuses an option whose bit is not set here, and checks the
// number of words against the Takes value before it calls the function. The functions rely on that
// when they index words[1] unchecked; words[0] is the command itself. An entry that reads words[1]
// must therefore not be declared kNothing. The help prints the entries in this order and indents
// after each line break, so the texts carry no indentation and no final newline.
constexpr Command kCommands[] = {
    {"list", Takes::kNothing, kJsonOption | kNamesOption,
     "every service, in the window's order: its name, its state\n"
     "(running, restarting, failed, exited, stopped or never\n"
     "started) and the pid of its task when it runs (columns on a\n"
     "terminal, tab-separated otherwise)",
     [](const Arguments& args) { return args.names ? ListNames() : List(args.json); }},
    {"status", Takes::kName, 0,
     "the service's state, its processes and since when, its\n"
     "restarts, how it ended last, its log and the log's last 10\n"
     "lines. Exits 0 running, 7 restarting, 8 failed, 9 exited,\n"
     "4 stopped, 10 never started",
     [](const Arguments& args) { return Status(args.words[1]); }},
    {"log", Takes::kName, kLinesOption | kFollowOption, "the last lines of the service's output",
     [](const Arguments& args) {
         // The default applies only when no number was given; an explicit 0 is passed on as 0.
         return Log(args.words[1], args.lines.value_or(kDefaultLogLines), args.follow);
     }},
    {"start", Takes::kName, 0,
     "start the service of that record, as Start in the window,\n"
     "unless it runs already",
     [](const Arguments& args) { return Start(args.words[1]); }},
    {"stop", Takes::kName, kNoWaitOption,
     "send the service's tasks the break signals, as Stop does, and\n"
     "wait until they have ended; with --no-wait, return at once",
     [](const Arguments& args) {
         // Both forms accept the same words; the option only chooses which function runs, and its
         // result becomes the exit status.
         return args.noWait ? StopNoWait(args.words[1]) : Stop(args.words[1]);
     }},
    {"restart", Takes::kName, 0, "stop the service, wait until its tasks have ended, start it",
     [](const Arguments& args) { return Restart(args.words[1]); }},
    {"autostart", Takes::kNothing, 0, "start every service marked Autostart that does not run yet",
     [](const Arguments&) { return Autostart(); }},
    {"set", Takes::kNameAndSettings, 0,
     "create the record NAME or change its keys, as Use does:\n"
     "in the live table only (save makes it permanent), all in\n"
     "one write. Keys: DisplayName, Path, Command, Args,\n"
     "CDToPath, AutoStart, Log, Restart, StopTimeout, Env,\n"
     "EnvFile, WorkDir, Notify; flags take 1 or 0 (or true/false,\n"
     "yes/no, on/off), and a value that means nothing for its key\n"
     "is refused with the values it takes. A new record gets\n"
     "DisplayName=NAME. Path is the program's directory: a Path\n"
     "without a final / loses its last part, as in the editor;\n"
     "Command is the program's file name",
     [](const Arguments& args) {
         // The settings start after the command and the service name: "set web AutoStart=1 Log=0"
         // passes on "AutoStart=1" and "Log=0". Run demands at least two words after the command,
         // so this list is never empty.
         return Set(args.words[1],
                    std::vector<std::string>(args.words.begin() + 2, args.words.end()));
     }},
    {"remove", Takes::kName, 0, "remove the record from the live table only, as Delete does",
     [](const Arguments& args) { return Remove(args.words[1]); }},
    {"save", Takes::kNothing, 0,
     "make the live table permanent and keep the login entry in\n"
     "step with it, as Save does",
     [](const Arguments&) { return Save(); }},
    {"enable", Takes::kName, 0, "mark the service Autostart, and save",
     [](const Arguments& args) { return SetAutostart(args.words[1], true); }},
    {"disable", Takes::kName, 0, "clear its Autostart mark, and save",
     [](const Arguments& args) { return SetAutostart(args.words[1], false); }},
};

}  // namespace

// The span refers to the table itself, which lasts as long as the program, so callers may keep it
// or pointers to its entries.
std::span<const Command> Commands() {
    return kCommands;
}

// Matches the whole name, case included; abbreviations are not recognised. Null means no such
// command, which is also the answer for the empty name Run passes when there are no words. Run
// tests options against that null before it reports the unknown command.
const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace cli
