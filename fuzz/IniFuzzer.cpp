// libFuzzer target on the INI reader and writer of the service table.
//
// An input is the content of "services.ini", optionally followed by the marker
// "\n#edits#\n" and a script of edits (WriteString, WriteBool, EraseSection) made of the
// bytes after it. Besides "no crash and no sanitizer report", every input must keep these
// properties, for the content as read from memory and through the store on a real file,
// and again after each edit:
//   - reading what a rewrite wrote gives the same table;
//   - a second rewrite is byte-identical to the first;
//   - the indexed lookups (FindSection, FindKey) agree with a plain scan;
//   - `list`'s reader of the file finds the sections and task names that the store finds.
// A broken property aborts with a message, and libFuzzer keeps the input as a crash.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "servicetable/IniDocument.h"
#include "servicetable/TIniFile.h"
#include "tests/servicetable/IniProperties.h"

namespace {

using servicetable::IniDocument;
using servicetable::IniError;
using servicetable::TIniFile;

constexpr std::string_view kEditsMarker = "\n#edits#\n";
constexpr int kMaxEdits = 16;

// The scratch directory of this run: on tmpfs where there is one, so rewrites cost no disk.
std::string gFile;

void RemoveScratch() {
    std::error_code ignored;
    if (!gFile.empty())
        std::filesystem::remove_all(std::filesystem::path(gFile).parent_path(), ignored);
}

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "property broken: %s\n", what.c_str());
    std::fflush(stderr);
    RemoveScratch();
    ::abort();
}

void Check(const std::string& failure) {
    if (!failure.empty()) Broken(failure);
}

std::string ReadAll(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Broken("cannot read the scratch file " + path);
    char buffer[16384];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return bytes;
}

void WriteAll(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        Broken("cannot write the scratch file " + path);
    }
    ::close(fd);
}

// The store's table after a rewrite is what its file reads as, the file's content keeps
// the round-trip properties, and the lookups agree with a scan, names of the edit included.
void CheckStore(const TIniFile& ini, const std::vector<std::string>& names) {
    const std::string bytes = ReadAll(gFile);
    const IniDocument reread = IniDocument::Parse(bytes);
    if (ini.Document().Sections() != reread.Sections()) {
        Broken("the store's table differs from what its file reads as");
    }
    // A write keeps its line as given until the next rewrite (blanks at the ends of a value
    // and all), so the file's bytes need not be a rewrite's; but the store must write what
    // a rewrite of the file's own table writes, byte-order mark included.
    if (ini.Document().Serialize() != reread.Serialize()) {
        Broken("the store's table writes other bytes than the table its file holds");
    }
    // The lookups are checked on the store's own table, whose index the edits changed.
    Check(servicetable::properties::CheckRoundTrip(bytes, false));
    Check(servicetable::properties::CheckLookups(ini.Document(), names));
    // `list` reads the file by itself, and must find what the store finds.
    Check(servicetable::properties::CheckListedSections(bytes, ini));
}

// A name of the table (the first ones are likelier), or one made of the script's bytes.
std::string PickName(FuzzedDataProvider& script, const IniDocument& doc, bool key) {
    const auto& sections = doc.Sections();
    if (sections.empty() || script.ConsumeBool()) return script.ConsumeRandomLengthString(24);
    const auto& section = sections[script.ConsumeIntegralInRange<size_t>(0, sections.size() - 1)];
    std::string name = section.name;
    if (key) {
        if (section.entries.empty()) return script.ConsumeRandomLengthString(24);
        name = section.entries[script.ConsumeIntegralInRange<size_t>(0, section.entries.size() - 1)]
                   .name;
    }
    // Another letter case finds the same name.
    if (script.ConsumeBool()) {
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return name;
}

// Applies one edit of the script through the store. A refused edit (a line break in a
// name or value) must leave the table as it was; any other error is a broken property, as
// the scratch directory is always writable.
void Edit(FuzzedDataProvider& script, TIniFile& ini) {
    const std::vector<servicetable::IniSection> before = ini.Document().Sections();
    const int kind = script.ConsumeIntegralInRange(0, 2);
    const std::string section = PickName(script, ini.Document(), false);
    std::vector<std::string> names = {section};
    try {
        if (kind == 2) {
            ini.EraseSection(section);
        } else {
            const std::string key = PickName(script, ini.Document(), true);
            names.push_back(key);
            if (kind == 1) {
                ini.WriteBool(section, key, script.ConsumeBool());
            } else {
                ini.WriteString(section, key, script.ConsumeRandomLengthString(48));
            }
        }
    } catch (const IniError& e) {
        if (std::string_view(e.what()) != "Line breaks are not allowed in a service record") {
            Broken(std::string("the store failed: ") + e.what());
        }
        if (ini.Document().Sections() != before) Broken("a refused write changed the table");
        return;
    }
    CheckStore(ini, names);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir += "/tendrel-fuzz-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) Broken("cannot make a scratch directory");
    gFile = dir + "/services.ini";
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t marker = input.find(kEditsMarker);
    const std::string_view content = input.substr(0, marker);

    // In memory.
    Check(servicetable::properties::CheckRoundTrip(content));

    // Through the store, on a real file.
    WriteAll(gFile, content);
    TIniFile ini(gFile);
    const IniDocument parsed = IniDocument::Parse(content);
    if (ini.Document().Sections() != parsed.Sections()) {
        Broken("the store loads another table than the reader gives");
    }
    // `list` reads the content by itself, and must find what the store finds.
    Check(servicetable::properties::CheckListedSections(content, ini));
    // A write under the empty name changes nothing and rewrites the whole file.
    ini.WriteString("", "Command", "x");
    const std::string first = ReadAll(gFile);
    if (first != parsed.Serialize()) Broken("the store's rewrite differs from the writer's");
    CheckStore(ini, {});
    TIniFile again(gFile);
    if (again.Document().Sections() != ini.Document().Sections()) {
        Broken("reloading the rewritten file gives another table");
    }
    again.WriteString("", "Command", "x");
    if (ReadAll(gFile) != first) Broken("a second rewrite differs from the first");

    if (marker != std::string_view::npos) {
        const std::string_view edits = input.substr(marker + kEditsMarker.size());
        FuzzedDataProvider script(reinterpret_cast<const uint8_t*>(edits.data()), edits.size());
        for (int i = 0; i < kMaxEdits && script.remaining_bytes() > 0; ++i) Edit(script, ini);
    }
    return 0;
}
