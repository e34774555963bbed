// The command line's arguments as the user wrote them: the words, and the options among
// them; and whether they ask for the window instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Arguments {
    std::vector<std::string> words;
    bool json = false;
    bool names = false;  // --names: list the names alone, for shell completion
    bool help = false;
    bool helpAll = false;
    bool version = false;
    std::optional<std::size_t> lines;  // -n N, --lines N
    bool follow = false;               // -f, --follow
};

// Options may stand anywhere; "--" ends them. Arguments are bytes and stay so. None, with
// the reason in `error`, for an unknown option or one without its value.
std::optional<Arguments> Parse(int argc, char* argv[], std::string& error);

// True when the arguments ask for the window rather than a command: there are none, or
// all of them are options that Qt's applications take (-platform NAME, -style NAME,
// -stylesheet FILE, -reverse, ...), which the window program is given.
bool OpensWindow(int argc, char* argv[]);

}  // namespace cli
