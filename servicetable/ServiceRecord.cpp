// Service records as the editor, the monitor and the command line read and write them.
#include "servicetable/ServiceRecord.h"

#include "common/Bytes.h"
#include "common/FileNames.h"

namespace servicetable {

ServiceRecord LoadRecord(const TIniFile& store, std::string_view section) {
    ServiceRecord record;
    record.displayName = store.ReadString(section, "DisplayName", kReadError);
    record.path = store.ReadString(section, "Path", kReadError);
    record.arguments = store.ReadString(section, "Args", kReadError);
    record.command = store.ReadString(section, "Command", kReadError);
    record.changeToPath = store.ReadBool(section, "CDToPath", false);
    record.autoStart = store.ReadBool(section, "AutoStart", false);
    record.log = store.ReadBool(section, "Log", true);
    return record;
}

ServiceRecord StoredForm(const ServiceRecord& fields) {
    ServiceRecord stored = fields;
    stored.path = common::ExtractFilePath(fields.path);
    stored.command = common::ExtractFileName(fields.command);
    return stored;
}

namespace {

// The value to write for a text field so that ReadString gives the field back. ReadString
// drops the quotes around a value that begins and ends with the same quote, so such a
// field (Args of one quoted word, or of quoted first and last words) is written inside one
// more pair; the ends a stored value loses anyway are trimmed first.
std::string Protected(std::string_view field) {
    const std::string_view value = common::TrimControls(field);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.front() + std::string(value) + value.back();
    }
    return std::string(value);
}

}  // namespace

void StoreRecord(TIniFile& store, const ServiceRecord& fields) {
    const ServiceRecord record = StoredForm(fields);
    const std::string& section = record.displayName;
    TIniFile::Update update(store);
    store.WriteString(section, "DisplayName", Protected(record.displayName));
    store.WriteString(section, "Path", Protected(record.path));
    store.WriteString(section, "Command", Protected(record.command));
    store.WriteString(section, "Args", Protected(record.arguments));
    store.WriteBool(section, "CDToPath", record.changeToPath);
    store.WriteBool(section, "AutoStart", record.autoStart);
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
    return std::move(list.names);
}

std::string TaskName(const ServiceRecord& record) {
    if (record.changeToPath) return record.command;
    return std::string(common::TrimControls(record.path + record.command));
}

std::string TaskNameOf(const TIniFile& store, std::string_view section) {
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
    if (!record.changeToPath) record.path = path;
    return TaskName(record);
}

std::string StopTaskName(const ServiceRecord& fields) {
    return fields.changeToPath ? fields.command : fields.path + fields.command;
}

}  // namespace servicetable
