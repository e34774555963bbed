// Service records as the editor, the monitor and the command line read and write them.
#include "servicetable/ServiceRecord.h"

#include <iterator>

#include "common/Bytes.h"
#include "common/FileNames.h"
#include "servicetable/IniDocument.h"

namespace servicetable {

// Each text goes through the same lambda, so a section that does not exist gives no failure: all
// four texts then hold kReadError. That value is an ordinary string in the record, and only a
// comparison with it tells a missing key from a stored text.
ServiceRecord LoadRecord(const TIniFile& store, std::string_view section) {
    const auto text = [&](RecordKey key) {
        return store.ReadString(section, RecordKeyName(key), kReadError);
    };
    ServiceRecord record;
    record.displayName = text(RecordKey::DisplayName);
    record.path = text(RecordKey::Path);
    record.arguments = text(RecordKey::Args);
    record.command = text(RecordKey::Command);
    record.changeToPath = ReadFlag(store, section, RecordKey::CDToPath);
    record.autoStart = ReadFlag(store, section, RecordKey::AutoStart);
    record.log = ReadFlag(store, section, RecordKey::Log);
    return record;
}

bool ReadFlag(const TIniFile& store, std::string_view section, RecordKey key) {
    // The comparison is the default handed to ReadBool: true for Log, false for the other flags. A
    // stored value counts as set only when it begins with "1", so "yes" in the file reads as not
    // set although ParseFlag accepts that word.
    return store.ReadBool(section, RecordKeyName(key), key == RecordKey::Log);
}

ServiceRecord StoredForm(const ServiceRecord& fields) {
    ServiceRecord stored = fields;
    stored.path = StoredText(RecordKey::Path, fields.path);
    stored.command = StoredText(RecordKey::Command, fields.command);
    return stored;
}

namespace {

// The name and kind of each key of a record, in the order the editor writes them (the
// order of RecordKey, by which it is indexed).
struct KeyInfo {
    RecordKey key;
    std::string_view name;
    bool flag;
};
// InfoOf indexes this table by the enumerator's value, so a new RecordKey needs its row at the
// same position as in the enum. A row out of place would give one key the name and the flag kind
// of another.
constexpr KeyInfo kKeys[] = {
    {RecordKey::DisplayName, "DisplayName", false},
    {RecordKey::Path, kPathKey, false},
    {RecordKey::Command, kCommandKey, false},
    {RecordKey::Args, "Args", false},
    {RecordKey::CDToPath, kChangeToPathKey, true},
    {RecordKey::AutoStart, "AutoStart", true},
    {RecordKey::Log, "Log", true},
    {RecordKey::Restart, "Restart", false},
    {RecordKey::StopTimeout, "StopTimeout", false},
    {RecordKey::Env, "Env", false},
    {RecordKey::EnvFile, "EnvFile", false},
    {RecordKey::WorkDir, "WorkDir", false},
    {RecordKey::Notify, "Notify", false},
};
// Compares the lengths only; the order of the rows is not checked here.
static_assert(std::size(kKeys) == std::size(kAllRecordKeys));

const KeyInfo& InfoOf(RecordKey key) {
    return kKeys[static_cast<std::size_t>(key)];
}

// The editor's six keys of the record, in the editor's order, into `section`; the texts
// are taken as they are (StoredForm has cut them already). Inside the caller's Update.
void WriteFields(TIniFile& store, std::string_view section, const ServiceRecord& record) {
    // ReadString removes one pair of matching quotes, so each text goes through ProtectQuotes
    // first: "a b" typed with its quotes is stored as ""a b"" and reads back with one pair. Log is
    // not written, so an existing value of it stays.
    store.WriteString(section, RecordKeyName(RecordKey::DisplayName),
                      ProtectQuotes(record.displayName));
    store.WriteString(section, RecordKeyName(RecordKey::Path), ProtectQuotes(record.path));
    store.WriteString(section, RecordKeyName(RecordKey::Command), ProtectQuotes(record.command));
    store.WriteString(section, RecordKeyName(RecordKey::Args), ProtectQuotes(record.arguments));
    store.WriteBool(section, RecordKeyName(RecordKey::CDToPath), record.changeToPath);
    store.WriteBool(section, RecordKeyName(RecordKey::AutoStart), record.autoStart);
}

// One setting into `section`: a flag as 1 or 0, a text as StoredText keeps it, protected.
// Inside the caller's Update.
void WriteSetting(TIniFile& store, std::string_view section, const KeySetting& setting) {
    const std::string_view name = RecordKeyName(setting.key);
    if (IsFlag(setting.key)) {
        store.WriteBool(section, name, setting.flag);
    } else {
        // The text is cut before it is protected, so that the added quotes are not taken for part
        // of the path or file name.
        store.WriteString(section, name, ProtectQuotes(StoredText(setting.key, setting.text)));
    }
}

}  // namespace

void StoreRecord(TIniFile& store, const ServiceRecord& fields) {
    // The section is chosen by the display name, so a record whose display name was changed goes
    // into the section of the new name, and the one of the old name is not removed here.
    const ServiceRecord record = StoredForm(fields);
    TIniFile::Update update(store);
    WriteFields(store, record.displayName, record);
    update.Commit();
}

std::optional<RecordKey> FindRecordKey(std::string_view name) {
    for (const KeyInfo& info : kKeys) {
        if (common::EqualIgnoringAsciiCase(info.name, name)) return info.key;
    }
    return std::nullopt;
}

std::string_view RecordKeyName(RecordKey key) {
    return InfoOf(key).name;
}

bool IsFlag(RecordKey key) {
    return InfoOf(key).flag;
}

std::optional<bool> ParseFlag(std::string_view text) {
    // The whole text has to match: "10" or an empty text gives none, not false.
    for (const std::string_view set : {"1", "true", "yes", "on"}) {
        if (common::EqualIgnoringAsciiCase(text, set)) return true;
    }
    for (const std::string_view unset : {"0", "false", "no", "off"}) {
        if (common::EqualIgnoringAsciiCase(text, unset)) return false;
    }
    return std::nullopt;
}

std::string StoredText(RecordKey key, std::string_view text) {
    switch (key) {
        case RecordKey::Path:
            return common::ExtractFilePath(text);
        case RecordKey::Command:
            return common::ExtractFileName(text);
        default:
            return std::string(text);
    }
}

void StoreSettings(TIniFile& store, std::string_view section,
                   const std::vector<KeySetting>& settings) {
    // Opened before the section is looked up, because its constructor takes the lock and reloads a
    // changed file. Looking first could pick the branch for a table that is no longer current.
    TIniFile::Update update(store);
    if (store.Document().FindSection(section) == nullptr) {
        // A new record: the whole of it, as the editor would store it with these fields,
        // then the keys the editor does not write.
        ServiceRecord record;
        // Only a default: a DisplayName setting replaces the key's value below, while the record
        // still goes into `section`.
        record.displayName = std::string(section);
        // Points into `settings`, which the caller keeps alive for the whole call.
        std::vector<const KeySetting*> after;
        for (const KeySetting& setting : settings) {
            switch (setting.key) {
                case RecordKey::DisplayName:
                    record.displayName = setting.text;
                    break;
                case RecordKey::Path:
                    record.path = setting.text;
                    break;
                case RecordKey::Command:
                    record.command = setting.text;
                    break;
                case RecordKey::Args:
                    record.arguments = setting.text;
                    break;
                case RecordKey::CDToPath:
                    record.changeToPath = setting.flag;
                    break;
                case RecordKey::AutoStart:
                    record.autoStart = setting.flag;
                    break;
                default:
                    after.push_back(&setting);
                    break;
            }
        }
        // With the settings Restart and then AutoStart set, a new section gets DisplayName, Path,
        // Command, Args, CDToPath=0 and AutoStart=1 first, and Restart last.
        WriteFields(store, section, StoredForm(record));
        for (const KeySetting* setting : after) WriteSetting(store, section, *setting);
    } else {
        // Only the given keys are touched, with no defaults for the rest. When a key is given
        // twice, the later value stands.
        for (const KeySetting& setting : settings) WriteSetting(store, section, setting);
    }
    // With no settings for an existing section nothing was written, and the file is not rewritten;
    // a new section still gets its six keys.
    update.Commit();
}

namespace {

class NameCollector : public StringListTarget {
public:
    void BeginUpdate() override {}
    void EndUpdate() override {}
    void Clear() override { names.clear(); }
    void Append(const std::string& item) override { names.push_back(item); }
    std::vector<std::string> names;
};

}  // namespace

std::vector<std::string> ServiceNames(const TIniFile& store) {
    NameCollector list;
    store.ReadSections(list);
    // A member of a local is not moved implicitly on return, so without std::move the list would
    // be copied.
    return std::move(list.names);
}

std::string TaskName(const ServiceRecord& record) {
    // For the path "/opt/app/" and the command "run" the name is "run" with the flag set and
    // "/opt/app/run" without it. No separator is put in between, so the path has to end with its
    // own.
    if (record.changeToPath) return record.command;
    return std::string(common::TrimControls(record.path + record.command));
}

std::string TaskNameOf(const TIniFile& store, std::string_view section) {
    // The default here is empty rather than kReadError, which would otherwise become part of the
    // task name.
    const std::string command = store.ReadString(section, kCommandKey, "");
    const std::string changeToPath = store.ReadString(section, kChangeToPathKey, "");
    // The path counts only without the change to it.
    const std::string path =
        FlagValue(changeToPath, false) ? std::string() : store.ReadString(section, kPathKey, "");
    return TaskNameOfValues(command, changeToPath, path);
}

std::string TaskNameOfValues(std::string_view command, std::string_view changeToPath,
                             std::string_view path) {
    ServiceRecord record;
    record.command = command;
    record.changeToPath = FlagValue(changeToPath, false);
    // Callers may pass the path whatever the flag says, as TaskKeys does; it is dropped here when
    // the flag is set.
    if (!record.changeToPath) record.path = path;
    return TaskName(record);
}

std::string StopTaskName(const ServiceRecord& fields) {
    // Works on the fields as they stand, without StoredForm: with the flag set, a command typed as
    // "bin/run" stays "bin/run" here, while the stored record holds "run".
    return fields.changeToPath ? fields.command : fields.path + fields.command;
}

}  // namespace servicetable
