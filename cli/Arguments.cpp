// The command line's arguments.
#include "cli/Arguments.h"

#include <string_view>

#include "common/Bytes.h"

namespace cli {
namespace {

// The options of Qt's GUI applications (QGuiApplication, QApplication), with one dash or
// two, and whether each takes a value (as the next argument, or after "=").
struct WindowOption {
    std::string_view name;
    bool takesValue;
};
// Names stand without dashes, since OptionName strips them before the lookup. The lookup takes an
// exact match, so the order of the entries carries no meaning. An option missing here counts as no
// window option, and OpensWindow then answers false for the whole command line.
constexpr WindowOption kWindowOptionNames[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"display", true},         {"name", true},
    {"geometry", true},        {"style", true},
    {"stylesheet", true},      {"title", true},
    {"reverse", false},        {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},
};

// The name of an option written with one dash or two, before any "=": "platform" for
// "--platform=xcb"; empty for what is no option.
std::string_view OptionName(std::string_view arg) {
    // A lone "-" is no option. A bare "--" passes this test but leaves an empty name, which
    // WindowOptionAt treats the same way.
    if (arg.size() < 2 || arg.front() != '-') return {};
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    return arg.substr(0, arg.find('='));
}

// How many arguments the window option at argv[i] takes up; 0 when it is none.
int WindowOptionAt(int argc, char* argv[], int i) {
    const std::string_view name = OptionName(argv[i]);
    if (name.empty()) return 0;
    const bool hasValue = std::string_view(argv[i]).find('=') != std::string_view::npos;
    for (const WindowOption& option : kWindowOptionNames) {
        if (option.name != name) continue;
        // A flag takes no value, so "-reverse" takes up one argument while "-reverse=1" is not
        // accepted as a window option.
        if (!option.takesValue) return hasValue ? 0 : 1;
        if (hasValue) return 1;
        // "-style Fusion" takes up two arguments and "-style=Fusion" one; a final "-style" with
        // nothing after it gives 0.
        return i + 1 < argc ? 2 : 0;
    }
    return 0;
}

}  // namespace

std::optional<Arguments> Parse(int argc, char* argv[], std::string& error) {
    Arguments args;
    bool optionsEnded = false;
    // The value of -n: what follows it in the same argument, or the next argument.
    const auto lines = [&](std::string_view attached, int& i) -> bool {
        std::string_view value = attached;
        // "-n20" arrives here as "20", while "-n" and "--lines" arrive empty and take the next
        // argument.
        if (value.empty()) {
            if (i + 1 >= argc) {
                error = "-n needs a number of lines";
                return false;
            }
            // The index is the loop's own, taken by reference, so advancing it keeps the number
            // from being read again as a word.
            value = argv[++i];
        }
        const auto number = common::ParseNumber<std::size_t>(value);
        if (!number) {
            error = "-n needs a number of lines, not " + std::string(value);
            return false;
        }
        args.lines = *number;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An empty argument and a lone "-" are words too, and after "--" so is everything, even
        // "--json".
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            args.words.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--names") {
            args.names = true;
        } else if (arg == "-h" || arg == "--help" || arg == "-?") {
            args.help = true;
        } else if (arg == "--help-all") {
            args.helpAll = true;
        } else if (arg == "-v" || arg == "--version") {
            args.version = true;
        } else if (arg == "-f" || arg == "--follow") {
            args.follow = true;
        } else if (arg == "--no-wait") {
            // This stands as a long option of its own; the "-n" prefix test below cannot catch it,
            // because its second character is a dash.
            args.noWait = true;
        } else if (arg.substr(0, 2) == "-n" || arg == "--lines") {
            // Anything beginning with "-n" ends up here, so "-names" is reported as a bad number
            // of lines, not as an unknown option.
            if (!lines(arg == "--lines" ? std::string_view() : arg.substr(2), i)) {
                return std::nullopt;
            }
        } else if (arg.substr(0, 8) == "--lines=") {
            if (!lines(arg.substr(8), i)) return std::nullopt;
        } else {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        }
    }
    return args;
}

bool HasDisplay(int argc, char* argv[], const char* const* environment) {
    for (const char* const* e = environment; e != nullptr && *e != nullptr; ++e) {
        for (const std::string_view variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            const auto value = common::EnvironmentValue(*e, variable);
            // A variable that is set but empty names no display, so the search goes on.
            if (value && !value->empty()) return true;
        }
    }
    for (int i = 1; i < argc;) {
        const int taken = WindowOptionAt(argc, argv, i);
        // The scan ends at the first argument that is no complete window option; a display named
        // after it does not count.
        if (taken == 0) return false;
        const std::string_view name = OptionName(argv[i]);
        if (name == "display" || name == "platform") return true;
        i += taken;
    }
    return false;
}

bool OpensWindow(int argc, char* argv[]) {
    for (int i = 1; i < argc;) {
        const int taken = WindowOptionAt(argc, argv, i);
        if (taken == 0) return false;
        // Stepping over the value as well keeps it from being judged as an argument: in "-style
        // Fusion list", i goes from 1 to 3, where "list" makes the answer false.
        i += taken;
    }
    return true;
}

}  // namespace cli
