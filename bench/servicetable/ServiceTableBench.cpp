// Benchmarks of the service table store: loading a table (against libinih filling a
// std::map), one lookup at 10 and at 10,000 sections, and one Use on a table, followed
// by a table of the ratios that matter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ini.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/common/RecordingReporter.h"
#include "servicetable/TIniFile.h"

namespace {

constexpr int kSmall = 10;
constexpr int kLarge = 10000;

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

// The scratch directory holding the tables, removed at exit. Each table lives in its own
// directory as "services.ini"; "use-N" is the copy that the Use benchmark rewrites.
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
            sizes_[n] = table.size();
            for (const std::string& dir : {LoadDir(n), UseDir(n)}) {
                std::filesystem::create_directory(dir);
                std::ofstream(dir + "/services.ini", std::ios::binary) << table;
            }
        }
    }
    ~Workspace() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string LoadFile(int n) const { return LoadDir(n) + "/services.ini"; }
    std::string UseFile(int n) const { return UseDir(n) + "/services.ini"; }
    size_t Size(int n) const { return sizes_.at(n); }
    const std::string& Root() const { return root_; }

private:
    std::string LoadDir(int n) const { return root_ + "/load-" + std::to_string(n); }
    std::string UseDir(int n) const { return root_ + "/use-" + std::to_string(n); }

    std::string root_;
    std::map<int, size_t> sizes_;
};

const Workspace* workspace = nullptr;

void BM_Create(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string file = workspace->LoadFile(n);
    for (auto _ : state) {
        servicetable::TIniFile ini(file);
        benchmark::DoNotOptimize(ini);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workspace->Size(n)));
}
BENCHMARK(BM_Create)->Arg(kSmall)->Arg(kLarge);

using InihMap = std::map<std::string, std::map<std::string, std::string>>;

int StoreInMap(void* user, const char* section, const char* name, const char* value) {
    (*static_cast<InihMap*>(user))[section][name] = value;
    return 1;
}

void BM_InihToMap(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string file = workspace->LoadFile(n);
    for (auto _ : state) {
        InihMap map;
        if (ini_parse(file.c_str(), StoreInMap, &map) != 0) {
            state.SkipWithError("ini_parse failed");
            break;
        }
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workspace->Size(n)));
}
BENCHMARK(BM_InihToMap)->Arg(kSmall)->Arg(kLarge);

// One lookup of a record in the middle of the table, as the running-service monitor does.
void BM_ReadString(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const servicetable::TIniFile ini(workspace->LoadFile(n));
    const std::string section = SectionName(n / 2);
    for (auto _ : state) {
        std::string value = ini.ReadString(section, "Command", "");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadString)->Arg(kSmall)->Arg(kLarge);

// The same lookup, going through every record in turn (as one refresh of the monitor
// does), so the larger table no longer sits in the cache.
void BM_ReadStringEveryRecord(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const servicetable::TIniFile ini(workspace->LoadFile(n));
    std::vector<std::string> sections;
    for (int i = 0; i < n; ++i) sections.push_back(SectionName(i));
    size_t next = 0;
    for (auto _ : state) {
        std::string value = ini.ReadString(sections[next], "Command", "");
        benchmark::DoNotOptimize(value);
        if (++next == sections.size()) next = 0;
    }
}
BENCHMARK(BM_ReadStringEveryRecord)->Arg(kSmall)->Arg(kLarge);

// The six writes of one Use. The values alternate so that every iteration changes the
// record.
void WriteRecord(servicetable::TIniFile& ini, const std::string& section, bool flip) {
    ini.WriteString(section, "DisplayName", section);
    ini.WriteString(section, "Path", flip ? "/opt/tendrel/a/" : "/opt/tendrel/b/");
    ini.WriteString(section, "Command", flip ? "svcd-a" : "svcd-b");
    ini.WriteString(section, "Args", flip ? "--port 1 -q" : "--port 2 -q");
    ini.WriteBool(section, "CDToPath", flip);
    ini.WriteBool(section, "AutoStart", !flip);
}

// The six writes grouped into one rewrite, as Use makes them.
void UseRecord(servicetable::TIniFile& ini, const std::string& section, bool flip) {
    servicetable::TIniFile::Update update(ini);
    WriteRecord(ini, section, flip);
    update.Commit();
}

// One Use as the editor makes it: the six writes grouped into one atomic rewrite with
// fsync.
void BM_Use(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    servicetable::TIniFile ini(workspace->UseFile(n));
    const std::string section = SectionName(n / 2);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        UseRecord(ini, section, flip);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workspace->Size(n)));
}
BENCHMARK(BM_Use)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

// What every change pays to start from the file as it is now: the lock on the table's
// directory and one stat, here with nothing written after them.
void BM_ChangeCheck(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    servicetable::TIniFile ini(workspace->UseFile(n));
    for (auto _ : state) {
        servicetable::TIniFile::Update update(ini);
        update.Commit();
    }
}
BENCHMARK(BM_ChangeCheck)->Arg(kLarge)->UseRealTime();

// One Use after another writer changed the file: the table is read again first.
void BM_UseAfterOtherWriter(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string file = workspace->UseFile(n);
    servicetable::TIniFile ini(file);
    const std::string section = SectionName(n / 2);
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        // A new modification time is all the store can see of another writer.
        ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
        state.ResumeTiming();
        flip = !flip;
        UseRecord(ini, section, flip);
    }
}
BENCHMARK(BM_UseAfterOtherWriter)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same six writes, each rewriting the file on its own.
void BM_UseSixRewrites(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    servicetable::TIniFile ini(workspace->UseFile(n));
    const std::string section = SectionName(n / 2);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        WriteRecord(ini, section, flip);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 6 * workspace->Size(n)));
}
BENCHMARK(BM_UseSixRewrites)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

using benchcommon::PrintRatio;
using benchcommon::RecordingReporter;

void PrintRatios(const RecordingReporter& r) {
    const std::string small = "/" + std::to_string(kSmall);
    const std::string large = "/" + std::to_string(kLarge);
    std::printf("\nRatios (median of the runs; throughput per CPU second)\n");
    PrintRatio("Create / inih throughput, 10 sections", r.Throughput("BM_Create" + small),
               r.Throughput("BM_InihToMap" + small), "target >= 1");
    PrintRatio("Create / inih throughput, 10,000 sections", r.Throughput("BM_Create" + large),
               r.Throughput("BM_InihToMap" + large), "target >= 1");
    // Lookups are measured in CPU time, which a busy machine disturbs less; a Use waits
    // for the disk, so its real time is what counts.
    PrintRatio("ReadString CPU time, 10,000 / 10 sections", r.CpuTime("BM_ReadString" + large),
               r.CpuTime("BM_ReadString" + small), "target <= 2");
    PrintRatio("ReadString every record, 10,000 / 10 sections",
               r.CpuTime("BM_ReadStringEveryRecord" + large),
               r.CpuTime("BM_ReadStringEveryRecord" + small), "(cache misses included)");
    PrintRatio("Use real time, 10,000 / 10 sections", r.RealTime("BM_Use" + large + "/real_time"),
               r.RealTime("BM_Use" + small + "/real_time"), "");
    PrintRatio("Use real time, grouped / six rewrites, 10,000 sections",
               r.RealTime("BM_Use" + large + "/real_time"),
               r.RealTime("BM_UseSixRewrites" + large + "/real_time"), "");
    const double check = r.RealTime("BM_ChangeCheck" + large + "/real_time");
    const double use = r.RealTime("BM_Use" + large + "/real_time");
    if (check > 0 && use > 0) {
        std::printf("  %-50s %7.1f us, %.2f%% of a Use\n",
                    "Change check (lock + stat), 10,000 sections", check * 1e6, 100 * check / use);
    }
    PrintRatio("Use after another writer / Use, 10,000 sections",
               r.RealTime("BM_UseAfterOtherWriter" + large + "/real_time"),
               r.RealTime("BM_Use" + large + "/real_time"), "(reads the table again)");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const Workspace scratch;
    workspace = &scratch;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintRatios(reporter);
    std::printf("  (tables of %zu and %zu bytes in %s)\n", scratch.Size(kSmall),
                scratch.Size(kLarge), scratch.Root().c_str());
    return 0;
}
