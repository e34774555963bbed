// The command line: parsing the arguments, and the verbs list, start, stop and autostart.
#include "cli/CommandLine.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/ByteText.h"
#include "cli/Listing.h"
#include "common/Bytes.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"
#include "support/Assigns.h"
#include "support/ServiceControl.h"
#include "support/TaskList.h"
#include "support/srvsupport.h"

namespace cli {
namespace {

const char* const kServiceTable = "services.ini";

const char* const kDescription =
    "Tendrel starts and stops services by name. Without arguments it opens its window;\n"
    "with a command it works from the terminal, on the same live table as the window\n"
    "(services.ini in the live directory, seeded from the permanent one).\n"
    "\n"
    "Commands:\n"
    "  list             every service, in the window's order: its name, running or\n"
    "                   stopped, and the lowest pid of its task when it runs\n"
    "                   (columns on a terminal, tab-separated otherwise)\n"
    "  start NAME       start the service of that record, as Start in the window\n"
    "  stop NAME        send the service's task the break signals, as Stop does\n"
    "  autostart        start every service marked Autostart that does not run yet\n"
    "\n"
    "Exit status: 0 done; 1 a check or a launch failed (the message says which), or\n"
    "not every Autostart service runs afterwards; 2 no service of that name; 3 the\n"
    "live directory or table cannot be used; 64 the arguments make no command.";

void PrintError(const std::string& message) {
    std::fprintf(stderr, "tendrel: %s\n", message.c_str());
}

// Enters the live directory and opens its table, as the window does at start.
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

// The section names of the table, in the available list's order.
std::vector<std::string> ListedNames(const servicetable::TIniFile& store) {
    std::vector<std::string> names = servicetable::ServiceNames(store);
    std::stable_sort(names.begin(), names.end(), common::ListOrderLess);
    return names;
}

srvsupport::ServiceFields FieldsOf(const servicetable::ServiceRecord& record) {
    return {record.displayName, record.path, record.command, record.arguments, record.changeToPath};
}

// Starts the service as Start would with its record loaded; the message of a failure, or
// none when it started.
std::optional<std::string> StartRecord(const servicetable::TIniFile& store,
                                       const std::string& name) {
    const auto started =
        srvsupport::StartService(FieldsOf(servicetable::LoadRecord(store, name)), [] {});
    if (started) return std::nullopt;
    if (started.error().code() == srvsupport::kNoCommand) {
        return "nothing to start: the service has no command";
    }
    return started.error().text();
}

int List(bool json) {
    const auto store = OpenLiveTable();
    if (!store) return kNoTable;
    // One reading of the task list answers for every service.
    const srvsupport::TaskList tasks = srvsupport::TaskList::Read();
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
    if (!store) return kNoTable;
    if (store->Document().FindSection(name) == nullptr) {
        PrintError("no service named " + name);
        return kUnknownService;
    }
    return command(*store);
}

int Start(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        if (const auto failure = StartRecord(store, name)) {
            PrintError(*failure);
            return kFailed;
        }
        return kOk;
    });
}

int Stop(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        srvsupport::TaskBreak(
            srvsupport::StopTaskName(FieldsOf(servicetable::LoadRecord(store, name))));
        return kOk;
    });
}

int Autostart() {
    const auto store = OpenLiveTable();
    if (!store) return kNoTable;
    std::vector<std::string> marked;
    for (const std::string& name : ListedNames(*store)) {
        if (store->ReadBool(name, "AutoStart", false)) marked.push_back(name);
    }
    const srvsupport::TaskList before = srvsupport::TaskList::Read();
    for (const std::string& name : marked) {
        if (before.Contains(servicetable::TaskNameOf(*store, name))) continue;
        if (const auto failure = StartRecord(*store, name)) {
            PrintError("cannot start " + name + ": " + *failure);
        } else {
            std::printf("started %s\n", name.c_str());
        }
    }
    const srvsupport::TaskList after = srvsupport::TaskList::Read();
    for (const std::string& name : marked) {
        if (!after.Contains(servicetable::TaskNameOf(*store, name))) return kFailed;
    }
    return kOk;
}

}  // namespace

int Run(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("tendrel");
    QCoreApplication::setApplicationVersion(TENDREL_VERSION);

    // Arguments are bytes, as service names are: they reach the parser decoded so that
    // every byte comes back unchanged.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(ToQString(argv[i]));

    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption json("json", "With list: print the list as JSON.");
    parser.addOption(json);
    parser.addPositionalArgument("command", "list, start, stop or autostart.");
    parser.addPositionalArgument("NAME", "The service, for start and stop.", "[NAME]");

    if (!parser.parse(arguments)) {
        PrintError(ToBytes(parser.errorText()));
        return kUsage;
    }
    if (parser.isSet(help)) {
        std::fputs(ToBytes(parser.helpText()).c_str(), stdout);
        return kOk;
    }
    if (parser.isSet(version)) {
        std::printf("tendrel %s\n", TENDREL_VERSION);
        return kOk;
    }
    const QStringList words = parser.positionalArguments();
    const std::string command = words.isEmpty() ? std::string() : ToBytes(words.front());
    const auto usage = [](const std::string& why) {
        PrintError(why + " (tendrel --help tells the commands)");
        return kUsage;
    };
    if (parser.isSet(json) && command != "list") return usage("--json goes with list");
    if (command == "list" || command == "autostart") {
        if (words.size() != 1) return usage(command + " takes no name");
        return command == "list" ? List(parser.isSet(json)) : Autostart();
    }
    if (command == "start" || command == "stop") {
        if (words.size() != 2) return usage(command + " takes one service name");
        const std::string name = ToBytes(words[1]);
        return command == "start" ? Start(name) : Stop(name);
    }
    return usage(command.empty() ? "no command" : "unknown command " + command);
}

}  // namespace cli
