// A service record: the six keys of one section of the service table, as the editor and
// the command line load them, and the task name the monitor looks a service up by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "servicetable/TIniFile.h"

namespace servicetable {

// What a field shows for a key its record lacks.
inline constexpr std::string_view kReadError = "Error reding from inifile";

struct ServiceRecord {
    std::string displayName;
    std::string path;
    std::string command;
    std::string arguments;
    bool changeToPath = false;
    bool autoStart = false;
};

// The record of that section as the editor loads it: a text key that is missing reads as
// kReadError (one present with an empty value reads empty), a flag that is missing as
// false.
ServiceRecord LoadRecord(const TIniFile& store, std::string_view section);

// The names of the table's records, as ReadSections gives them (in the file's order).
std::vector<std::string> ServiceNames(const TIniFile& store);

// The name the service's task is looked up by: its Command alone when CDToPath is set,
// otherwise its Path followed directly by its Command, with the two ends of that text
// trimmed. Missing keys read as empty texts and a false flag.
std::string TaskNameOf(const TIniFile& store, std::string_view section);

}  // namespace servicetable
