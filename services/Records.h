// Changing the service table: Use of a record as an editor's fields show it, setting keys
// of a record one by one, and Save, which makes the live table permanent and keeps the
// login entry in step with it.
#pragma once

#include <string>
#include <vector>

#include "common/Result.h"
#include "servicetable/ServiceDetails.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"

namespace services {

// The table's file name, in env: (the live one) and envarc: (the permanent one).
inline constexpr const char* kServiceTable = "services.ini";

// Use: writes the record as the fields show it into the section its display name names
// (servicetable::StoreRecord), and with it the details that differ from `base`, the
// details as the record held them when the editor read them (servicetable::StoreDetails),
// all as one rewrite. Throws IniError as those do; the table then keeps the section as it
// was.
void UseRecord(servicetable::TIniFile& store, const servicetable::ServiceRecord& fields,
               const servicetable::ServiceDetails& details,
               const servicetable::ServiceDetails& base);

// Makes the settings in the record `name` as one rewrite (servicetable::StoreSettings);
// fails with the rewrite's error text, the table then unchanged.
common::Result<void> SetKeys(servicetable::TIniFile& store, const std::string& name,
                             const std::vector<servicetable::KeySetting>& settings);

// What Save did: done, or the step that failed and why.
struct Saved {
    enum class Failed {
        None,
        PermanentCopy,  // the permanent copy was not made; the login entry was not touched
        LoginEntry,     // the copy was made, the entry at `loginEntryPath` not kept in step
    };
    Failed failed = Failed::None;
    common::Error error{0};
    std::string loginEntryPath;
    explicit operator bool() const { return failed == Failed::None; }
};

// Save once the live table holds what is to be kept: copies env:services.ini over
// envarc:services.ini (srvsupport::SaveFile), then makes the login entry agree with the
// permanent table. The entry runs the command line of the installation that saved last (by
// its name alone when PATH finds that one), so that a Save from an installed Tendrel moves
// the entry away from a build directory that wrote it before.
Saved SaveTable();

}  // namespace services
