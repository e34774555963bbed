// The command line: parsing the arguments, and the verbs list, start, stop and autostart.
#include "cli/CommandLine.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Listing.h"
#include "common/Bytes.h"
#include "fileio/FileLock.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"
#include "support/Assigns.h"
#include "support/ServiceControl.h"
#include "support/TaskList.h"
#include "support/srvsupport.h"

namespace cli {
namespace {

const char* const kServiceTable = "services.ini";

const char* const kHelpText =
    "Usage: tendrel [COMMAND [NAME]] [OPTIONS]\n"
    "\n"
    "Tendrel starts and stops services by name. Without a command it opens its window;\n"
    "with one it works from the terminal, on the same live table as the window\n"
    "(services.ini in the live directory, seeded from the permanent one).\n"
    "\n"
    "Commands:\n"
    "  list             every service, in the window's order: its name, running or\n"
    "                   stopped, and the lowest pid of its task when it runs\n"
    "                   (columns on a terminal, tab-separated otherwise)\n"
    "  start NAME       start the service of that record, as Start in the window,\n"
    "                   unless it runs already\n"
    "  stop NAME        send the service's tasks the break signals, as Stop does, and\n"
    "                   wait until they have ended\n"
    "  autostart        start every service marked Autostart that does not run yet\n"
    "\n"
    "Options:\n"
    "  --json           with list: print the list as JSON\n"
    "  -h, --help       show this help\n"
    "  --help-all       show this help and the options the window takes\n"
    "  -v, --version    show the version\n"
    "\n"
    "Exit status: 0 done; 1 a check, a launch or a stop failed (the message says which),\n"
    "or not every Autostart service runs afterwards; 2 no service of that name; 3 the\n"
    "live directory or table cannot be used; 64 the arguments make no command.\n";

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

// How long stop waits for the service's tasks to end after the break signals.
constexpr int kStopWaitMs = 10000;

void PrintError(const std::string& message) {
    std::fprintf(stderr, "tendrel: %s\n", message.c_str());
}

int Usage(const std::string& why) {
    PrintError(why + " (tendrel --help tells the commands)");
    return kUsage;
}

// Why a table of that name cannot be used although its load gave an empty table.
std::string UnusableText(const common::Error& error) {
    switch (error.code()) {
        case EISDIR:
            return "it is a directory";
        case ELOOP:
            return "its symbolic links form a loop";
    }
    return error.text();
}

// Enters the live directory and opens its table, as the window does at start; none, said on
// stderr, when either cannot be used.
std::optional<servicetable::TIniFile> OpenLiveTable() {
    if (const auto entered = srvsupport::EnterLiveDirectory(kServiceTable); !entered) {
        PrintError(entered.error().text());
        return std::nullopt;
    }
    try {
        return std::make_optional<servicetable::TIniFile>(kServiceTable);
    } catch (const servicetable::IniError& error) {
        PrintError(error.what());
        return std::nullopt;
    }
}

// Whether a command may act on the table opened. Where the window shows an empty table for
// a directory or a loop of links in the table's place, a command would act on a table that
// is not there: it is refused, and stderr says why.
bool Usable(const std::optional<servicetable::TIniFile>& store) {
    if (!store) return false;
    const auto& unusable = store->Unusable();
    if (!unusable) return true;
    const std::string path =
        srvsupport::ResolveAssigns(std::string("env:") + kServiceTable).value_or(kServiceTable);
    PrintError("cannot use the live table " + path + ": " + UnusableText(*unusable));
    return false;
}

// The section names of the table, in the available list's order.
std::vector<std::string> ListedNames(const servicetable::TIniFile& store) {
    std::vector<std::string> names = servicetable::ServiceNames(store);
    std::stable_sort(names.begin(), names.end(), common::ListOrderLess);
    return names;
}

// What a failed start of the service `name` tells the user.
std::string StartFailureText(const std::string& name, const srvsupport::StartFailure& failure) {
    using Reason = srvsupport::StartFailure::Reason;
    switch (failure.reason) {
        case Reason::NoDisplayName:
            return name + " has no display name";
        case Reason::NoCommand:
            return name + " has no command";
        case Reason::NoDirectory:
            return name + ": directory " + failure.name + " does not exist";
        case Reason::NoFile:
            return name + ": file " + failure.name + " does not exist";
        case Reason::CannotLaunch:
            return "cannot start " + name + " (" + failure.name + "): " + failure.error.text();
    }
    return name + " did not start";
}

// Starts the service of the table's record `name` as Start would with that record loaded,
// its task marked with the name that the list looks it up by; the message of a failure, or
// none when it started. A record is found by its section name, so its DisplayName does not
// need to name anything.
std::optional<std::string> StartRecord(const servicetable::TIniFile& store,
                                       const std::string& name) {
    servicetable::ServiceRecord record = servicetable::LoadRecord(store, name);
    record.displayName = name;
    const auto started =
        srvsupport::StartService(record, servicetable::TaskNameOf(store, name), [] {});
    if (started) return std::nullopt;
    return StartFailureText(name, started.failure);
}

int List(bool json) {
    const auto store = OpenLiveTable();
    if (!Usable(store)) return kNoTable;
    // One reading of the task list answers for every service.
    srvsupport::TaskList tasks = srvsupport::TaskList::Read();
    std::vector<ListedService> listed;
    for (const std::string& name : ListedNames(*store)) {
        ListedService service{name, std::nullopt};
        if (const auto task = tasks.FindTask(servicetable::TaskNameOf(*store, name))) {
            service.pid = task->pid;
        }
        listed.push_back(std::move(service));
    }
    const std::string text = json                           ? ListAsJson(listed)
                             : ::isatty(STDOUT_FILENO) != 0 ? ListAsColumns(listed)
                                                            : ListAsTabs(listed);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kOk;
}

// Runs `command` on the live table when it holds the record `name`; the exit status.
template <typename Command>
int OnService(const std::string& name, Command command) {
    const auto store = OpenLiveTable();
    if (!Usable(store)) return kNoTable;
    if (store->Document().FindSection(name) == nullptr) {
        PrintError("no service named " + name);
        return kUnknownService;
    }
    return command(*store);
}

// Takes the lock of the starts (srvsupport::LockStarts); none, said on stderr, when it
// cannot be had.
std::optional<fileio::FileLock> TakeStartLock() {
    auto lock = srvsupport::LockStarts();
    if (!lock) {
        PrintError(lock.error().text());
        return std::nullopt;
    }
    return std::move(*lock);
}

// Starts the service unless it runs already, as systemctl start does; the window's Start
// starts another instance on request instead.
int Start(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        const auto lock = TakeStartLock();
        if (!lock) return kNoTable;
        if (srvsupport::TaskExists(servicetable::TaskNameOf(store, name))) {
            std::printf("%s runs already\n", name.c_str());
            return kOk;
        }
        if (const auto failure = StartRecord(store, name)) {
            PrintError(*failure);
            return kFailed;
        }
        return kOk;
    });
}

void SleepMs(long ms) {
    timespec left{ms / 1000, ms % 1000 * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Sends the service's tasks the break signals and waits until none is left. Succeeds also
// when nothing runs under the name; fails when a task was found that could not be
// signalled, or that still runs when the wait is over.
int Stop(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        const std::string taskName = servicetable::TaskNameOf(store, name);
        const srvsupport::BreakReport report = srvsupport::TaskBreak(taskName);
        if (!report.refused.empty()) {
            std::string pids;
            for (const auto& refused : report.refused) {
                pids += (pids.empty() ? "" : ", ") + std::to_string(refused.first);
            }
            PrintError("cannot stop " + name + ": " +
                       (report.refused.size() == 1 ? "process " : "processes ") + pids + ": " +
                       report.refused.front().second.text());
            return kFailed;
        }
        constexpr int kStepMs = 20;
        for (int waited = 0;; waited += kStepMs) {
            const auto task = srvsupport::TaskList::Read().FindTask(taskName);
            if (!task) return kOk;
            if (waited >= kStopWaitMs) {
                PrintError(name + " still runs " + std::to_string(kStopWaitMs / 1000) +
                           " s after the break signals (process " + std::to_string(task->pid) +
                           ")");
                return kFailed;
            }
            SleepMs(kStepMs);
        }
    });
}

int Autostart() {
    const auto store = OpenLiveTable();
    if (!Usable(store)) return kNoTable;
    std::vector<std::string> marked;
    for (const std::string& name : ListedNames(*store)) {
        if (store->ReadBool(name, "AutoStart", false)) marked.push_back(name);
    }
    const auto lock = TakeStartLock();
    if (!lock) return kNoTable;
    // Each service is asked for on a fresh reading, so that two records of one task name
    // start it once.
    for (const std::string& name : marked) {
        if (srvsupport::TaskExists(servicetable::TaskNameOf(*store, name))) continue;
        if (const auto failure = StartRecord(*store, name)) {
            PrintError(*failure);
        } else {
            std::printf("started %s\n", name.c_str());
        }
    }
    srvsupport::TaskList after = srvsupport::TaskList::Read();
    std::string notRunning;
    for (const std::string& name : marked) {
        if (after.Contains(servicetable::TaskNameOf(*store, name))) continue;
        notRunning += (notRunning.empty() ? "" : ", ") + name;
    }
    if (notRunning.empty()) return kOk;
    PrintError("marked Autostart but not running: " + notRunning);
    return kFailed;
}

// The arguments as the user wrote them: the words, and the options among them.
struct Arguments {
    std::vector<std::string> words;
    bool json = false;
    bool help = false;
    bool helpAll = false;
    bool version = false;
};

// Options may stand anywhere; "--" ends them. Arguments are bytes and stay so.
std::optional<Arguments> Parse(int argc, char* argv[], std::string& error) {
    Arguments args;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            args.words.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "-h" || arg == "--help" || arg == "-?") {
            args.help = true;
        } else if (arg == "--help-all") {
            args.helpAll = true;
        } else if (arg == "-v" || arg == "--version") {
            args.version = true;
        } else {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        }
    }
    return args;
}

// The options of Qt's GUI applications (QGuiApplication, QApplication), with one dash or
// two, and whether each takes a value (as the next argument, or after "=").
struct WindowOption {
    std::string_view name;
    bool takesValue;
};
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

// How many arguments the window option at argv[i] takes up; 0 when it is none.
int WindowOptionAt(int argc, char* argv[], int i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg.front() != '-') return 0;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    for (const WindowOption& option : kWindowOptionNames) {
        if (option.name != name) continue;
        if (!option.takesValue) return equals == std::string_view::npos ? 1 : 0;
        if (equals != std::string_view::npos) return 1;
        return i + 1 < argc ? 2 : 0;
    }
    return 0;
}

}  // namespace

bool OpensWindow(int argc, char* argv[]) {
    for (int i = 1; i < argc;) {
        const int taken = WindowOptionAt(argc, argv, i);
        if (taken == 0) return false;
        i += taken;
    }
    return true;
}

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
    if (args->json && command != "list") return Usage("--json goes with list");
    if (command == "list" || command == "autostart") {
        if (words.size() != 1) return Usage(command + " takes no name");
        return command == "list" ? List(args->json) : Autostart();
    }
    if (command == "start" || command == "stop") {
        if (words.size() != 2) return Usage(command + " takes one service name");
        return command == "start" ? Start(words[1]) : Stop(words[1]);
    }
    return Usage(command.empty() ? "no command" : "unknown command " + command);
}

}  // namespace cli
