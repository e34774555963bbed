// Properties that hold for every table the INI dialect can read, as checks that say what
// went wrong: the fuzzer checks them on generated input, SampleFilesTest on every sample
// file (so each input the fuzzer ever found stays checked in every build).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "servicetable/IniDocument.h"
#include "servicetable/ServiceList.h"
#include "servicetable/ServiceRecord.h"
#include "servicetable/TIniFile.h"

namespace servicetable::properties {

// Names as the lookups compare them, written out plainly: the same length and the same
// bytes once the ASCII letters a-z are turned into A-Z.
inline bool PlainSameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The lookups as a scan from the start: an empty name or one beginning with ";" finds
// nothing, else the first section (or key of the section) of that name.
inline bool Addressable(std::string_view name) {
    return !name.empty() && name.front() != ';';
}

inline const IniSection* ScanSection(const IniDocument& doc, std::string_view name) {
    if (!Addressable(name)) return nullptr;
    for (const IniSection& section : doc.Sections()) {
        if (PlainSameName(section.name, name)) return &section;
    }
    return nullptr;
}

inline const IniEntry* ScanKey(const IniDocument& doc, std::string_view section,
                               std::string_view key) {
    const IniSection* found = ScanSection(doc, section);
    if (found == nullptr || !Addressable(key)) return nullptr;
    for (const IniEntry& entry : found->entries) {
        if (!entry.comment && PlainSameName(entry.name, key)) return &entry;
    }
    return nullptr;
}

// A name as it is and changed in the ways a lookup must see through or must not: the
// ASCII letters turned around, one byte more, one byte less.
inline std::vector<std::string> Variants(const std::string& name) {
    std::string flipped = name;
    for (char& c : flipped) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    std::vector<std::string> names = {name, flipped, name + "x"};
    if (!name.empty()) names.push_back(name.substr(0, name.size() - 1));
    return names;
}

// Empty when FindSection and FindKey give what a scan gives, for the names of the table
// (the first 64 sections and the first 64 entries of each, with their variants, each key
// name looked up in its own section) and for `extra` names; else what differs.
inline std::string CheckLookups(const IniDocument& doc,
                                const std::vector<std::string>& extra = {}) {
    constexpr size_t kLimit = 64;
    const auto check = [&doc](const std::string& section, const std::vector<std::string>& keys) {
        if (doc.FindSection(section) != ScanSection(doc, section)) {
            return "FindSection disagrees with a scan for [" + section + "]";
        }
        for (const std::string& key : keys) {
            if (doc.FindKey(section, key) != ScanKey(doc, section, key)) {
                return "FindKey disagrees with a scan for [" + section + "] " + key;
            }
        }
        return std::string();
    };
    const auto& sections = doc.Sections();
    for (size_t s = 0; s < std::min(sections.size(), kLimit); ++s) {
        std::vector<std::string> keys = extra;
        const auto& entries = sections[s].entries;
        for (size_t e = 0; e < std::min(entries.size(), kLimit); ++e) {
            for (std::string& v : Variants(entries[e].name)) keys.push_back(std::move(v));
        }
        for (const std::string& section : Variants(sections[s].name)) {
            std::string failure = check(section, keys);
            if (!failure.empty()) return failure;
        }
    }
    for (const std::string& section : extra) {
        std::string failure = check(section, extra);
        if (!failure.empty()) return failure;
    }
    return std::string();
}

// Empty when the table read from `bytes` is written and read back as itself, a second
// write gives the bytes of the first, and (with `lookups`) its lookups agree with a scan;
// else what failed.
inline std::string CheckRoundTrip(std::string_view bytes, bool lookups = true) {
    const IniDocument first = IniDocument::Parse(bytes);
    const std::string written = first.Serialize();
    const IniDocument second = IniDocument::Parse(written);
    if (second.Sections() != first.Sections()) {
        return "reading what a rewrite wrote gives another table";
    }
    // The byte-order mark, when one was read, is in front of every rewrite's bytes.
    if (second.Serialize() != written) return "a second rewrite differs from the first";
    return lookups ? CheckLookups(first) : std::string();
}

// Empty when what `list` reads straight from the bytes (ReadListedSections) is what the
// store that loaded them gives: its sections as ReadSections lists them, each with the task
// name TaskNameOf gives; else what differs.
inline std::string CheckListedSections(std::string_view bytes, const TIniFile& store) {
    const std::vector<ListedSection> listed = ReadListedSections(bytes);
    const std::vector<std::string> names = ServiceNames(store);
    if (listed.size() != names.size()) {
        return "the list reader finds " + std::to_string(listed.size()) + " sections, the store " +
               std::to_string(names.size());
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (listed[i].name != names[i]) {
            return "the list reader names section " + std::to_string(i) + " [" + listed[i].name +
                   "], the store [" + names[i] + "]";
        }
        const std::string taskName = TaskNameOf(store, names[i]);
        if (listed[i].taskName != taskName) {
            return "the list reader gives [" + names[i] + "] the task name \"" +
                   listed[i].taskName + "\", the store \"" + taskName + "\"";
        }
    }
    return std::string();
}

}  // namespace servicetable::properties
