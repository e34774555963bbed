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
    bool noWait = false;               // --no-wait: stop returns once the signals are sent
};

// Options may stand anywhere; "--" ends them. Arguments are bytes and stay so. None, with
// the reason in `error`, for an unknown option or one without its value.
std::optional<Arguments> Parse(int argc, char* argv[], std::string& error);

// True when the arguments ask for the window rather than a command: there are none, or
// all of them are options that Qt's applications take (-platform NAME, -style NAME,
// -stylesheet FILE, -reverse, ...), which the window program is given.
bool OpensWindow(int argc, char* argv[]);

// True when the window has somewhere to open: the environment names a display (DISPLAY,
// WAYLAND_DISPLAY) or a Qt platform (QT_QPA_PLATFORM), or the window options given name one
// (-display, -platform). Without any, Qt would abort.
bool HasDisplay(int argc, char* argv[], const char* const* environment);

}  // namespace cli
