// Changing the service table.
#include "services/Records.h"

#include "support/LoginEntry.h"
#include "support/srvsupport.h"

namespace services {

void UseRecord(servicetable::TIniFile& store, const servicetable::ServiceRecord& fields,
               const servicetable::ServiceDetails& details,
               const servicetable::ServiceDetails& base) {
    // Spans both stores, so that they reach the table together. An exception from either leaves
    // before Commit.
    servicetable::TIniFile::Update update(store);
    servicetable::StoreRecord(store, fields);
    servicetable::StoreDetails(store, fields.displayName, details, base);
    update.Commit();
}

common::Result<void> SetKeys(servicetable::TIniFile& store, const std::string& name,
                             const std::vector<servicetable::KeySetting>& settings) {
    try {
        // Only IniError becomes a Result, always with EIO, so the text and not the code tells the
        // cause; any other exception goes on to the caller.
        servicetable::StoreSettings(store, name, settings);
    } catch (const servicetable::IniError& error) {
        return common::Error(EIO, error.what());
    }
    return {};
}

Saved SaveTable() {
    Saved outcome;
    // Returns at once on failure, since the login entry is to agree with the permanent copy, which
    // must exist first.
    if (auto saved = srvsupport::SaveFile(kServiceTable); !saved) {
        outcome.failed = Saved::Failed::PermanentCopy;
        outcome.error = saved.error();
        return outcome;
    }
    const auto program = srvsupport::LoginEntryProgram();
    // Failing to find the program and failing to update the entry end in the same place: both are
    // reported as LoginEntry, with the permanent copy already made.
    const auto kept = program ? srvsupport::KeepLoginEntryInStep(*program) : program.error();
    if (!kept) {
        outcome.failed = Saved::Failed::LoginEntry;
        outcome.error = kept.error();
        outcome.loginEntryPath = srvsupport::LoginEntryPath();
    }
    return outcome;
}

}  // namespace services
