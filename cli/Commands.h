// The commands of the command line, one entry each: its name, the words and options it
// takes, its lines in the help, and what runs it. A command is what its entry says, and
// nothing else makes one.
#pragma once

#include <span>
#include <string_view>

#include "cli/Arguments.h"

namespace cli {

// The words a command takes after its name.
enum class Takes {
    kNothing,          // the name alone
    kName,             // one service name
    kNameAndSettings,  // a service name and at least one KEY=VALUE
};

// The options that belong to a command, as bits; the others (--help, --version) go with any.
enum CommandOption : unsigned {
    kJsonOption = 1U << 0,    // --json
    kNamesOption = 1U << 1,   // --names
    kLinesOption = 1U << 2,   // -n, --lines
    kFollowOption = 1U << 3,  // -f, --follow
    kNoWaitOption = 1U << 4,  // --no-wait
};

struct Command {
    std::string_view name;
    Takes takes;
    unsigned options;  // CommandOption bits
    // What it does, as the help tells it under "Commands:": its lines, separated by "\n",
    // without their indentation.
    std::string_view help;
    // Runs it on arguments whose words are as `takes` says and whose options are among
    // `options`; returns the exit status (CommandLine.h).
    int (*run)(const Arguments& args);
};

// Every command, in the order the help lists them.
std::span<const Command> Commands();

// The command of that name; null when none has it.
const Command* FindCommand(std::string_view name);

}  // namespace cli
