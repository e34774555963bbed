// What the commands on the live table share: opening it as the window does, finding a
// record, the lock of the starts, starting and stopping a record's service, and how a
// message reaches the user.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Suggest.h"
#include "fileio/FileLock.h"
#include "servicetable/ServiceList.h"
#include "servicetable/TIniFile.h"

namespace cli {

// The table's file name, in env: (the live one) and envarc: (the permanent one).
inline constexpr const char* kServiceTable = "services.ini";

// "tendrel: MESSAGE" on stderr.
void PrintError(const std::string& message);
// Says why the arguments make no command; the exit status for that.
int Usage(const std::string& why);

// Enters the live directory and opens its table, as the window does at start; none, said
// on stderr, when either cannot be used, also when a directory or a loop of links stands in
// the table's place (where the window shows an empty table, a command would act on a
// table that is not there).
std::unique_ptr<servicetable::TIniFile> OpenLiveTable();

// The section names of the table, in the available list's order.
std::vector<std::string> ListedNames(const servicetable::TIniFile& store);

// Enters the live directory and reads what `list` needs of its table: the records that
// ListedNames gives, in its order, each with its task name (servicetable::ReadListedSections),
// without building the editable table. None, said on stderr with OpenLiveTable's messages,
// when OpenLiveTable would give none.
std::optional<std::vector<servicetable::ListedSection>> ReadLiveList();

// Runs `command` with the live table when it holds the record `name`; the exit status:
// kNoTable or kUnknownService (said on stderr, with the name that was likely meant) when it
// cannot run.
template <typename Command>
int OnService(const std::string& name, Command command) {
    const auto store = OpenLiveTable();
    if (!store) return kNoTable;
    if (store->Document().FindSection(name) == nullptr) {
        PrintError(NoServiceText(*store, name));
        return kUnknownService;
    }
    return command(*store);
}

// Takes the lock of the starts (services::LockStarts), held from "does it run" to "start
// it"; none, said on stderr, when it cannot be had.
std::optional<fileio::FileLock> TakeStartLock();

// Starts the service of the table's record `name` as Start would with that record loaded,
// its task marked with the name that the list looks it up by; the message of a failure, or
// none when it started. A record is found by its section name, so its DisplayName does not
// need to name anything.
std::optional<std::string> StartRecord(const servicetable::TIniFile& store,
                                       const std::string& name);

// Sleeps that long, going on after interruptions.
void SleepMs(long ms);

// How long stop and restart wait for the service's tasks to end after the break signals.
inline constexpr int kStopWaitMs = 10000;

// Sends the tasks of the record's service the break signals and waits until none is left;
// kOk also when nothing ran. kFailed, said on stderr, when a task was found that could not
// be signalled, or that still runs when the wait is over.
int StopRecord(const servicetable::TIniFile& store, const std::string& name);

}  // namespace cli
