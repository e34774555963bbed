// The commands that change the service table: set, remove, save, enable and disable; and
// the names that shell completion offers.
#include "cli/Records.h"

#include <cstdio>
#include <string_view>

#include "cli/Live.h"
#include "cli/Suggest.h"
#include "common/Bytes.h"
#include "services/Records.h"
#include "servicetable/ServiceDetails.h"
#include "servicetable/ServiceRecord.h"
#include "support/Launcher.h"

namespace cli {
namespace {

using servicetable::RecordKey;

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Why the table cannot hold a record of that name; none when it can.
std::optional<std::string> UnstorableName(std::string_view name) {
    if (name.empty()) return "a service needs a name";
    if (name.front() == ';') {
        return "a service's name cannot begin with \";\" (the table reads it as a comment)";
    }
    if (HasLineBreak(name)) return "a service's name cannot hold a line break";
    return std::nullopt;
}

// "no key NAME in a record", with the key that was likely meant, and the keys there are.
std::string UnknownKeyText(std::string_view name) {
    std::vector<std::string> keys;
    std::string all;
    for (const RecordKey key : servicetable::kAllRecordKeys) {
        keys.emplace_back(servicetable::RecordKeyName(key));
        all += (all.empty() ? "" : ", ") + keys.back();
    }
    std::string text = "no key " + std::string(name) + " in a record";
    if (const auto meant = ClosestName(name, keys)) text += " (did you mean " + *meant + "?)";
    return text + "; the keys are " + all;
}

// The setting that KEY=VALUE makes, or the exit status of what is wrong with it (said on
// stderr).
struct Parsed {
    std::optional<servicetable::KeySetting> setting;
    int status = kOk;
};
Parsed ParseAssignment(const std::string& assignment) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        return {std::nullopt, Usage("set takes KEY=VALUE after the name, not " + assignment)};
    }
    const std::string_view keyName = std::string_view(assignment).substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    const auto key = servicetable::FindRecordKey(keyName);
    if (!key) {
        PrintError(UnknownKeyText(keyName));
        return {std::nullopt, kUnknownKey};
    }
    const std::string name(servicetable::RecordKeyName(*key));
    if (HasLineBreak(value)) {
        PrintError(name + " cannot be stored: a record holds no line break");
        return {std::nullopt, kUnstorable};
    }
    servicetable::KeySetting setting{*key, value};
    if (servicetable::IsFlag(*key)) {
        const auto flag = servicetable::ParseFlag(value);
        if (!flag) {
            PrintError(name + " takes 1 or 0 (or true/false, yes/no, on/off), not \"" + value +
                       "\"");
            return {std::nullopt, kUnstorable};
        }
        setting.flag = *flag;
        return {setting, kOk};
    }
    // A value that would fail the service's start is refused now, in the start's words.
    const common::Result<void> meaning = *key == RecordKey::Env
                                             ? srvsupport::CheckEnvironment(value)
                                             : servicetable::CheckDetail(*key, value);
    if (!meaning) {
        PrintError(meaning.error().text());
        return {std::nullopt, kUnstorable};
    }
    return {setting, kOk};
}

// Tells what a Path or Command keeps when that is less than what was given, as the
// editor's fields would keep it too.
void NoteCut(const servicetable::KeySetting& setting) {
    if (setting.key != RecordKey::Path && setting.key != RecordKey::Command) return;
    const std::string given(common::TrimControls(setting.text));
    const std::string stored = servicetable::StoredText(setting.key, given);
    if (stored == given) return;
    if (setting.key == RecordKey::Path) {
        PrintError("note: Path stored as \"" + stored +
                   "\": Path is the program's directory, and a Path without a final \"/\" loses "
                   "its last part");
    } else {
        PrintError("note: Command stored as \"" + stored +
                   "\": Command is the program's file name, and its directory goes in Path");
    }
}

// Save once the live table holds the records; kFailed, said on stderr, when it fails.
int SaveTable() {
    const services::Saved saved = services::SaveTable();
    switch (saved.failed) {
        case services::Saved::Failed::None:
            return kOk;
        case services::Saved::Failed::PermanentCopy:
            PrintError("permanent save failed: " + saved.error.text());
            break;
        case services::Saved::Failed::LoginEntry:
            PrintError("the login entry " + saved.loginEntryPath +
                       " could not be updated: " + saved.error.text());
            break;
    }
    return kFailed;
}

// Makes the settings in the table; kNoTable (said on stderr) when the rewrite fails.
int Store(servicetable::TIniFile& store, const std::string& name,
          const std::vector<servicetable::KeySetting>& settings) {
    if (const auto stored = services::SetKeys(store, name, settings); !stored) {
        PrintError("cannot change " + name + ": " + stored.error().text());
        return kNoTable;
    }
    return kOk;
}

}  // namespace

int Set(const std::string& name, const std::vector<std::string>& assignments) {
    if (assignments.empty()) return Usage("set takes a service name and KEY=VALUE");
    // Everything is checked before anything is written, so that a mistake anywhere leaves
    // the record as it was.
    std::vector<servicetable::KeySetting> settings;
    for (const std::string& assignment : assignments) {
        Parsed parsed = ParseAssignment(assignment);
        if (!parsed.setting) return parsed.status;
        settings.push_back(std::move(*parsed.setting));
    }
    if (const auto why = UnstorableName(name)) {
        PrintError(*why);
        return kUnstorable;
    }
    const auto store = OpenLiveTable();
    if (!store) return kNoTable;
    // A new record whose name is close to one that exists may be a slip of the keyboard.
    std::optional<std::string> meant;
    if (store->Document().FindSection(name) == nullptr) {
        meant = ClosestName(name, ListedNames(*store));
    }
    if (const int stored = Store(*store, name, settings); stored != kOk) return stored;
    if (meant) PrintError("note: made a new record " + name + " (did you mean " + *meant + "?)");
    for (const auto& setting : settings) NoteCut(setting);
    return kOk;
}

int Remove(const std::string& name) {
    return OnService(name, [&](servicetable::TIniFile& store) {
        try {
            store.EraseSection(name);
        } catch (const servicetable::IniError& error) {
            PrintError("cannot remove " + name + ": " + error.what());
            return kNoTable;
        }
        return kOk;
    });
}

int Save() {
    if (!OpenLiveTable()) return kNoTable;
    return SaveTable();
}

int SetAutostart(const std::string& name, bool autostart) {
    return OnService(name, [&](servicetable::TIniFile& store) {
        const servicetable::KeySetting setting{RecordKey::AutoStart, "", autostart};
        if (const int stored = Store(store, name, {setting}); stored != kOk) return stored;
        return SaveTable();
    });
}

int ListNames() {
    const auto store = OpenLiveTable();
    if (!store) return kNoTable;
    std::string text;
    for (const std::string& name : ListedNames(*store)) {
        if (name.find('\0') == std::string::npos) text += name + '\n';
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kOk;
}

}  // namespace cli
