// A service record: the six keys of one section of the service table, how the editor loads
// and stores them, and the two names a service's task goes by.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servicetable/TIniFile.h"

namespace servicetable {

// What a field shows for a key its record lacks.
inline constexpr std::string_view kReadError = "Error reding from inifile";

// One service: as a section of the table holds it, or as the editor's six fields show it.
struct ServiceRecord {
    std::string displayName;
    std::string path;
    std::string command;
    std::string arguments;
    bool changeToPath = false;
    bool autoStart = false;
    // Whether the service's output is kept in its log: the key Log, which the editor
    // neither shows nor writes (Log=0 sends the output to /dev/null).
    bool log = true;

    bool operator==(const ServiceRecord&) const = default;
};

// The record of that section as the editor loads it: a text key that is missing reads as
// kReadError (one present with an empty value reads empty), a flag that is missing as
// false, and Log, when missing or empty, as true.
ServiceRecord LoadRecord(const TIniFile& store, std::string_view section);

// The record as StoreRecord writes it: the path cut to its directory part
// (ExtractFilePath) and the command to its file name (ExtractFileName); the rest as it is.
ServiceRecord StoredForm(const ServiceRecord& fields);

// Writes the record's StoredForm into the section named by its display name, key by key
// in the order DisplayName, Path, Command, Args, CDToPath, AutoStart, as one rewrite of the
// file (TIniFile::Update). Other keys and comment lines of the section stay. A text field
// that begins and ends with the same quote is written inside one more pair of it, so that
// LoadRecord reads each field back as it was (its blanks at the ends aside). Throws
// IniError as TIniFile::WriteString does; the table then keeps the section as it was.
void StoreRecord(TIniFile& store, const ServiceRecord& fields);

// The keys of a record that can be set one by one (tendrel set): the editor's six, then
// the keys that say how a service is kept (ServiceDetails.h), which the editor neither
// shows nor writes: Log, a flag, and the texts Restart, StopTimeout, Env, EnvFile, WorkDir
// and Notify.
enum class RecordKey {
    DisplayName,
    Path,
    Command,
    Args,
    CDToPath,
    AutoStart,
    Log,
    Restart,
    StopTimeout,
    Env,
    EnvFile,
    WorkDir,
    Notify,
};
// Every key, in that order.
inline constexpr RecordKey kAllRecordKeys[] = {
    RecordKey::DisplayName, RecordKey::Path,      RecordKey::Command, RecordKey::Args,
    RecordKey::CDToPath,    RecordKey::AutoStart, RecordKey::Log,     RecordKey::Restart,
    RecordKey::StopTimeout, RecordKey::Env,       RecordKey::EnvFile, RecordKey::WorkDir,
    RecordKey::Notify};

// The key of that name, letter case aside as the table compares key names (ASCII folded);
// none for a name that is no key of a record.
std::optional<RecordKey> FindRecordKey(std::string_view name);
// The key's name as the editor writes it ("CDToPath").
std::string_view RecordKeyName(RecordKey key);
// True for the flags: CDToPath, AutoStart and Log.
bool IsFlag(RecordKey key);
// The flag `key` of the section as LoadRecord reads it: Log, when missing or empty, as
// set, CDToPath and AutoStart, when missing, as not set.
bool ReadFlag(const TIniFile& store, std::string_view section, RecordKey key);
// A flag from its text: "1", "true", "yes", "on" are set and "0", "false", "no", "off"
// are not, letter case aside; none for any other text.
std::optional<bool> ParseFlag(std::string_view text);

// A new value for one key of a record: the text of a text key, or the flag of a flag.
struct KeySetting {
    RecordKey key = RecordKey::DisplayName;
    std::string text;
    bool flag = false;
};

// What a text key keeps of `text` when it is stored: Path its directory part and Command
// its file name, as StoredForm cuts them; the other keys all of it.
std::string StoredText(RecordKey key, std::string_view text);

// Writes the settings into the section `section`, in their order, as one rewrite
// (TIniFile::Update), each key as StoreRecord writes it: a text as StoredText keeps it,
// with its quotes protected, and a flag as 1 or 0. A section that does not exist yet is
// written as StoreRecord writes a record with the display name `section`, empty texts and
// flags not set, the settings of the editor's keys put in their places, and the other
// settings after the six keys, in their order. Other keys and comment lines of an existing
// section stay. Nothing here checks what a value means (CheckDetail, ServiceDetails.h, does).
// Throws IniError as WriteString does; the table then keeps the section as it was.
void StoreSettings(TIniFile& store, std::string_view section,
                   const std::vector<KeySetting>& settings);

// The names of the table's records, as ReadSections gives them (in the file's order).
std::vector<std::string> ServiceNames(const TIniFile& store);

// The name a service's task is looked up by: its command alone when it changes to its
// path, otherwise its path followed directly by its command, with the two ends of that
// text trimmed. Everything that starts from a stored record uses it: the running list,
// the command line, and the mark and record of what Start launched.
std::string TaskName(const ServiceRecord& record);
// TaskName of the section as the running list reads it: missing keys read as empty texts
// and a false flag.
std::string TaskNameOf(const TIniFile& store, std::string_view section);

// The keys TaskNameOf reads.
inline constexpr std::string_view kCommandKey = "Command";
inline constexpr std::string_view kChangeToPathKey = "CDToPath";
inline constexpr std::string_view kPathKey = "Path";
// TaskNameOf from the values of those keys as ReadString gives them, with "" for a key
// that is missing: for a reader that finds the values by other means.
std::string TaskNameOfValues(std::string_view command, std::string_view changeToPath,
                             std::string_view path);

// The name the window's Stop signals: the command field alone when the service changes to
// its path, otherwise the path field and the command field joined exactly as typed,
// nothing trimmed.
std::string StopTaskName(const ServiceRecord& fields);

}  // namespace servicetable
