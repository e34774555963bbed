// What the commands on the live table share.
#include "cli/Live.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/Bytes.h"
#include "fileio/AtomicFile.h"
#include "services/ServiceControl.h"
#include "servicetable/ServiceRecord.h"
#include "support/Assigns.h"
#include "support/srvsupport.h"
#include "tasklist/TaskList.h"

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

// What a failed start of the service `name` tells the user.
std::string StartFailureText(const std::string& name, const services::StartFailure& failure) {
    using Reason = services::StartFailure::Reason;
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

}  // namespace

void SleepMs(long ms) {
    timespec left{ms / 1000, ms % 1000 * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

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

std::optional<fileio::FileLock> TakeStartLock() {
    auto lock = services::LockStarts();
    if (!lock) {
        PrintError(lock.error().text());
        return std::nullopt;
    }
    return std::move(*lock);
}

std::optional<std::string> StartRecord(const servicetable::TIniFile& store,
                                       const std::string& name) {
    servicetable::ServiceRecord record = servicetable::LoadRecord(store, name);
    record.displayName = name;
    const auto started =
        services::StartService(record, servicetable::TaskNameOf(store, name), [] {});
    if (started) return std::nullopt;
    return StartFailureText(name, started.failure);
}

int StopRecord(const servicetable::TIniFile& store, const std::string& name) {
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
    // Done once nothing of what Stop aimed at runs: when it aimed at what Tendrel started, a
    // process outside Tendrel that only bears the name does not count.
    constexpr int kStepMs = 20;
    for (int waited = 0;; waited += kStepMs) {
        const auto task = tasklist::TaskList::Read().FindTask(taskName);
        if (!task || (report.started && !task->started)) return kOk;
        if (waited >= kStopWaitMs) {
            PrintError(name + " still runs " + std::to_string(kStopWaitMs / 1000) +
                       " s after the break signals (process " + std::to_string(task->pid) + ")");
            return kFailed;
        }
        SleepMs(kStepMs);
    }
}

}  // namespace cli
