// What the commands on the live table share.
#include "cli/Live.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/Bytes.h"
#include "fileio/AtomicFile.h"
#include "servicetable/ServiceRecord.h"
#include "support/Assigns.h"

namespace cli {
namespace {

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

}  // namespace

void PrintError(const std::string& message) {
    std::fprintf(stderr, "tendrel: %s\n", message.c_str());
}

int Usage(const std::string& why) {
    PrintError(why + " (tendrel --help tells the commands)");
    return kUsage;
}

namespace {

// Enters the live directory; false, said on stderr, when it cannot be used.
bool EnterLive() {
    if (const auto entered = srvsupport::EnterLiveDirectory(kServiceTable); !entered) {
        PrintError(entered.error().text());
        return false;
    }
    return true;
}

// Says why the live table cannot be used although reading it gave an empty table.
void ReportUnusable(const common::Error& unusable) {
    const std::string path =
        srvsupport::ResolveAssigns(std::string("env:") + kServiceTable).value_or(kServiceTable);
    PrintError("cannot use the live table " + path + ": " + UnusableText(unusable));
}

}  // namespace

std::unique_ptr<servicetable::TIniFile> OpenLiveTable() {
    if (!EnterLive()) return nullptr;
    std::unique_ptr<servicetable::TIniFile> store;
    try {
        store = std::make_unique<servicetable::TIniFile>(kServiceTable);
    } catch (const servicetable::IniError& error) {
        PrintError(error.what());
        return nullptr;
    }
    if (const auto& unusable = store->Unusable()) {
        ReportUnusable(*unusable);
        return nullptr;
    }
    return store;
}

std::string RecordName(const servicetable::TIniFile& store, const std::string& name) {
    const servicetable::IniSection* section = store.Document().FindSection(name);
    return section != nullptr ? section->name : name;
}

std::vector<std::string> ListedNames(const servicetable::TIniFile& store) {
    std::vector<std::string> names = servicetable::ServiceNames(store);
    std::stable_sort(names.begin(), names.end(), common::ListOrderLess);
    return names;
}

std::optional<std::vector<servicetable::ListedSection>> ReadLiveList() {
    if (!EnterLive()) return std::nullopt;
    // What opening the store does first, and how it reads the file.
    const std::string path = servicetable::InCurrentDirectory(kServiceTable);
    fileio::RemoveStaleTemporaries(path);
    const servicetable::TableFile table = servicetable::ReadTableFile(path);
    if (table.result == servicetable::TableFile::Result::Unreadable) {
        PrintError(servicetable::UnableToOpenText(kServiceTable));
        return std::nullopt;
    }
    if (table.unusable) {
        ReportUnusable(*table.unusable);
        return std::nullopt;
    }
    std::vector<servicetable::ListedSection> sections =
        servicetable::ReadListedSections(table.bytes);
    std::stable_sort(
        sections.begin(), sections.end(),
        [](const servicetable::ListedSection& a, const servicetable::ListedSection& b) {
            return common::ListOrderLess(a.name, b.name);
        });
    return sections;
}

}  // namespace cli
