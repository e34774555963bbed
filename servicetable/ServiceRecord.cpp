// Service records as the editor, the monitor and the command line read them.
#include "servicetable/ServiceRecord.h"

#include "common/Bytes.h"

namespace servicetable {

ServiceRecord LoadRecord(const TIniFile& store, std::string_view section) {
    ServiceRecord record;
    record.displayName = store.ReadString(section, "DisplayName", kReadError);
    record.path = store.ReadString(section, "Path", kReadError);
    record.arguments = store.ReadString(section, "Args", kReadError);
    record.command = store.ReadString(section, "Command", kReadError);
    record.changeToPath = store.ReadBool(section, "CDToPath", false);
    record.autoStart = store.ReadBool(section, "AutoStart", false);
    return record;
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

std::string TaskNameOf(const TIniFile& store, std::string_view section) {
    const std::string command = store.ReadString(section, "Command", "");
    if (store.ReadBool(section, "CDToPath", false)) return command;
    const std::string joined = store.ReadString(section, "Path", "") + command;
    return std::string(common::TrimControls(joined));
}

}  // namespace servicetable
