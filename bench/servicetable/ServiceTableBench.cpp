// Benchmarks of the service table store at 10 and at 10,000 sections, each against its
// baseline in turn in one process (A B A B ..., Interleaved.h), timed by wall time and by
// the CPU time of the measuring thread:
//   Create against Debian's libinih loading the same file into a std::map;
//   one lookup (ReadString) at 10,000 sections against the same at 10;
//   Use (six writes in one atomic rewrite with fsync) against the same six writes made as
//   six rewrites, and against what a user would script with inih: read the file, change
//   the record's six values, and write the file again in place, in its order;
//   a Use after another writer changed the file, against a Use;
//   and the check that starts every change (lock and stat).
#include <fcntl.h>
#include <ini.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/common/Interleaved.h"
#include "common/Bytes.h"
#include "servicetable/TIniFile.h"

namespace {

using benchcommon::Contestant;
using benchcommon::RatioOf;
using benchcommon::RatioText;
using benchcommon::Rounds;
using benchcommon::Schedule;
using benchcommon::Times;

constexpr int kSmall = 10;
constexpr int kLarge = 10000;
constexpr int kRounds = 9;

std::string SectionName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Service %05d", i);
    return name;
}

// A service table as the editor writes it: six keys per record, one empty line between.
std::string MakeTable(int sections) {
    std::string out;
    for (int i = 0; i < sections; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%05d", i);
        if (i > 0) out += '\n';
        out += "[" + SectionName(i) + "]\n";
        out += "DisplayName=" + SectionName(i) + "\n";
        out += std::string("Path=/opt/tendrel/svc") + id + "/\n";
        out += std::string("Command=svcd") + id + "\n";
        out += "Args=--port " + std::to_string(10000 + i) + " -q\n";
        out += std::string("CDToPath=") + (i % 2 ? "1" : "0") + "\n";
        out += std::string("AutoStart=") + (i % 3 ? "0" : "1") + "\n";
    }
    return out;
}

// The scratch directory, removed at exit. Each table lives in a directory of its own as
// "services.ini": "load-N" is read, and each contestant that writes has its own copy, so
// that no store finds the file changed by another (which would make it read it again).
class Workspace {
public:
    Workspace() {
        std::string pattern = "/tmp/tendrel-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root_ = pattern;
        for (const int n : {kSmall, kLarge}) {
            const std::string table = MakeTable(n);
            for (const char* kind : {"load", "use", "six", "inih", "other"}) {
                const std::string dir = Dir(kind, n);
                std::filesystem::create_directory(dir);
                std::ofstream(dir + "/services.ini", std::ios::binary) << table;
            }
        }
    }
    ~Workspace() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::string File(const char* kind, int n) const { return Dir(kind, n) + "/services.ini"; }
    const std::string& Root() const { return root_; }

private:
    std::string Dir(const char* kind, int n) const {
        return root_ + "/" + kind + "-" + std::to_string(n);
    }
    std::string root_;
};

using InihMap = std::map<std::string, std::map<std::string, std::string>>;

int StoreInMap(void* user, const char* section, const char* name, const char* value) {
    (*static_cast<InihMap*>(user))[section][name] = value;
    return 1;
}

// The table as inih reads it, in the file's order, one entry per key.
struct InihEntry {
    std::string section;
    std::string key;
    std::string value;
};

int StoreInOrder(void* user, const char* section, const char* name, const char* value) {
    static_cast<std::vector<InihEntry>*>(user)->push_back({section, name, value});
    return 1;
}

// The six values of one Use. They alternate so that every iteration changes the record.
struct Values {
    std::string path, command, args, changeToPath, autoStart;
};
Values ValuesOf(bool flip) {
    return flip ? Values{"/opt/tendrel/a/", "svcd-a", "--port 1 -q", "1", "0"}
                : Values{"/opt/tendrel/b/", "svcd-b", "--port 2 -q", "0", "1"};
}

void WriteRecord(servicetable::TIniFile& ini, const std::string& section, bool flip) {
    const Values v = ValuesOf(flip);
    ini.WriteString(section, "DisplayName", section);
    ini.WriteString(section, "Path", v.path);
    ini.WriteString(section, "Command", v.command);
    ini.WriteString(section, "Args", v.args);
    ini.WriteString(section, "CDToPath", v.changeToPath);
    ini.WriteString(section, "AutoStart", v.autoStart);
}

void UseRecord(servicetable::TIniFile& ini, const std::string& section, bool flip) {
    servicetable::TIniFile::Update update(ini);
    WriteRecord(ini, section, flip);
    update.Commit();
}

// What a user would script with inih: read the file, set the record's six values, write
// the file again in place (no temporary, no fsync), sections and keys in their order.
void InihUse(const std::string& file, const std::string& section, bool flip) {
    std::vector<InihEntry> entries;
    if (ini_parse(file.c_str(), StoreInOrder, &entries) != 0) throw std::runtime_error("inih");
    const Values v = ValuesOf(flip);
    const std::pair<const char*, std::string> changes[] = {
        {"DisplayName", section},     {"Path", v.path},
        {"Command", v.command},       {"Args", v.args},
        {"CDToPath", v.changeToPath}, {"AutoStart", v.autoStart}};
    for (InihEntry& e : entries) {
        if (e.section != section) continue;
        for (const auto& [key, value] : changes) {
            if (common::EqualIgnoringAsciiCase(e.key, key)) e.value = value;
        }
    }
    std::string out;
    const std::string* open = nullptr;
    for (const InihEntry& e : entries) {
        if (open == nullptr || *open != e.section) {
            if (open != nullptr) out += '\n';
            out += "[" + e.section + "]\n";
            open = &e.section;
        }
        out += e.key + "=" + e.value + "\n";
    }
    FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() ||
        std::fclose(f) != 0) {
        throw std::runtime_error("cannot rewrite " + file);
    }
}

void PrintLine(const char* what, const std::vector<Rounds>& r, std::size_t a, std::size_t b,
               const char* target) {
    std::printf("  %-50s %9.3f %9.3f   %-21s %-21s %s\n", what, r[a].Median(&Times::cpu) * 1000,
                r[a].Median(&Times::wall) * 1000,
                RatioText(RatioOf(r[a], r[b], &Times::cpu)).c_str(),
                RatioText(RatioOf(r[a], r[b], &Times::wall)).c_str(), target);
}

}  // namespace

int main() {
    const Workspace ws;
    std::printf(
        "Service table store; times are medians in ms (CPU time of the measuring thread, then\n"
        "wall), ratios medians of the per-round ratios with their range; %d interleaved rounds "
        "each.\n",
        kRounds);
    std::printf("  %-50s %9s %9s   %-21s %-21s\n", "", "cpu ms", "wall ms", "cpu ratio",
                "wall ratio");

    for (const int n : {kSmall, kLarge}) {
        const std::string file = ws.File("load", n);
        const auto r =
            benchcommon::RunInterleaved({{"Create",
                                          [&] {
                                              servicetable::TIniFile ini(file);
                                              return 0.0;
                                          }},
                                         {"inih",
                                          [&] {
                                              InihMap map;
                                              if (ini_parse(file.c_str(), StoreInMap, &map) != 0) {
                                                  throw std::runtime_error("inih");
                                              }
                                              return 0.0;
                                          }}},
                                        Schedule{kRounds});
        const std::string what = "Create / inih into a map, " + std::to_string(n) + " sections";
        PrintLine(what.c_str(), r, 0, 1, "target <= 1");
    }

    {
        const servicetable::TIniFile small(ws.File("load", kSmall));
        const servicetable::TIniFile large(ws.File("load", kLarge));
        const std::string smallSection = SectionName(kSmall / 2);
        const std::string largeSection = SectionName(kLarge / 2);
        // A thousand lookups an iteration, so that the clocks' steps do not count.
        const auto lookups = [](const servicetable::TIniFile& ini, const std::string& section) {
            return [&ini, section] {
                for (int k = 0; k < 1000; ++k) ini.ReadString(section, "Command", "");
                return 0.0;
            };
        };
        const auto r = benchcommon::RunInterleaved(
            {{"large", lookups(large, largeSection)}, {"small", lookups(small, smallSection)}},
            Schedule{kRounds});
        PrintLine("1,000 ReadString, 10,000 / 10 sections", r, 0, 1, "target <= 2");
    }

    for (const int n : {kSmall, kLarge}) {
        servicetable::TIniFile ini(ws.File("use", n));
        servicetable::TIniFile six(ws.File("six", n));
        const std::string section = SectionName(n / 2);
        const std::string inihFile = ws.File("inih", n);
        bool flip = false;
        const auto r = benchcommon::RunInterleaved({{"Use",
                                                     [&] {
                                                         UseRecord(ini, section, flip = !flip);
                                                         return 0.0;
                                                     }},
                                                    {"six rewrites",
                                                     [&] {
                                                         WriteRecord(six, section, flip = !flip);
                                                         return 0.0;
                                                     }},
                                                    {"inih + rewrite",
                                                     [&] {
                                                         InihUse(inihFile, section, flip = !flip);
                                                         return 0.0;
                                                     }}},
                                                   Schedule{kRounds, 0.1});
        const std::string sections = ", " + std::to_string(n) + " sections";
        PrintLine(("Use / six rewrites" + sections).c_str(), r, 0, 1, "");
        PrintLine(("Use / inih read + plain rewrite" + sections).c_str(), r, 0, 2,
                  "(the peer neither syncs nor replaces atomically)");
    }

    {
        const std::string file = ws.File("other", kLarge);
        servicetable::TIniFile ini(file);
        servicetable::TIniFile again(ws.File("use", kLarge));
        const std::string section = SectionName(kLarge / 2);
        bool flip = false;
        const auto r =
            benchcommon::RunInterleaved({{"after another writer",
                                          [&] {
                                              // A new modification time is all the store can see of
                                              // another writer.
                                              ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
                                              UseRecord(ini, section, flip = !flip);
                                              return 0.0;
                                          }},
                                         {"Use",
                                          [&] {
                                              UseRecord(again, section, flip = !flip);
                                              return 0.0;
                                          }},
                                         {"change check",
                                          [&] {
                                              servicetable::TIniFile::Update update(again);
                                              update.Commit();
                                              return 0.0;
                                          }}},
                                        Schedule{kRounds, 0.1});
        PrintLine("Use after another writer / Use, 10,000 sections", r, 0, 1,
                  "(reads the table again)");
        PrintLine("change check (lock + stat) / Use, 10,000 sections", r, 2, 1, "");
    }
    std::printf("  (tables in %s)\n", ws.Root().c_str());
    return 0;
}
