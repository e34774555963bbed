// What the commands on the live table share: opening it as the window does, finding a
// record, and how a message reaches the user.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Suggest.h"
#include "services/Records.h"
#include "servicetable/ServiceList.h"
#include "servicetable/TIniFile.h"

namespace cli {

using services::kServiceTable;

// "tendrel: MESSAGE" on stderr.
void PrintError(const std::string& message);
// Says why the arguments make no command; the exit status for that.
int Usage(const std::string& why);

// Enters the live directory and opens its table, as the window does at start; none, said
// on stderr, when either cannot be used, also when a directory or a loop of links stands in
// the table's place (where the window shows an empty table, a command would act on a
// table that is not there).
std::unique_ptr<servicetable::TIniFile> OpenLiveTable();

// The name of the record `name` as its section header holds it, letter case and all: the
// name that a start gives its supervisor, under which its end record and its log are kept.
// `name` itself when no record has it.
std::string RecordName(const servicetable::TIniFile& store, const std::string& name);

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

}  // namespace cli
