// Benchmark of the task list's readings against bare loops over /proc, with the machine's
// processes and with 2,000 extra sleeping ones. The contestants run in turn in one process
// (A B A B ..., Interleaved.h), timed by the CPU time of the measuring thread with wall
// time beside:
//   bare       opens, reads and closes every /proc/*/cmdline;
//   held       reads every /proc/*/cmdline through descriptors kept open (one pread each);
//   bare+env   the bare loop over cmdline and environ, what a fresh reading with marks
//              costs at least;
//   read       one fresh reading of the task list (TaskList::Read);
//   read+names the same with the marks and the record learnt (ReadWithNames, what
//              `tendrel list` reads on its thread);
//   watch      one reading of the task watch after the first (what each pass reads);
//   watch+100  the same and the lookup of 100 names, half of them running.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/Interleaved.h"
#include "bench/support/ProcFloor.h"
#include "bench/support/SleeperFleet.h"
#include "tasklist/TaskList.h"
#include "tasklist/TaskWatch.h"

namespace {

using benchcommon::RatioOf;
using benchcommon::RatioText;
using benchcommon::Rounds;
using benchcommon::Times;
using benchsupport::BareLoop;

constexpr int kFleetSizes[] = {0, 2000};
constexpr int kRounds = 9;

void Measure(std::size_t extra) {
    std::unique_ptr<benchsupport::SleeperFleet> fleet;
    if (extra > 0) fleet = std::make_unique<benchsupport::SleeperFleet>(extra);
    // The first walks over new processes cost more than later ones (the kernel builds the
    // /proc entries on first use); what is measured is the settled state.
    for (int pass = 0; pass < 20; ++pass) {
        BareLoop("cmdline");
        BareLoop("environ");
    }
    tasklist::TaskNames names;
    for (std::size_t i = 0; fleet && i < 50 && i < fleet->size(); ++i) {
        names.Add(fleet->names()[i]);
    }
    while (names.size() < 100) names.Add("tendrel-absent-" + std::to_string(names.size()));

    benchsupport::HeldLoop held;
    held();
    tasklist::TaskWatch watch;
    watch.Read();
    tasklist::TaskWatch lookups;
    lookups.Read().FindTasks(names);
    const std::vector<benchcommon::Contestant> contestants = {
        {"bare",
         [] {
             BareLoop("cmdline");
             return 0.0;
         }},
        {"held",
         [&held] {
             held();
             return 0.0;
         }},
        {"bare+env",
         [] {
             BareLoop("cmdline");
             BareLoop("environ");
             return 0.0;
         }},
        {"read",
         [] {
             tasklist::TaskList::Read();
             return 0.0;
         }},
        {"read+names",
         [] {
             tasklist::TaskList::ReadWithNames();
             return 0.0;
         }},
        {"watch",
         [&watch] {
             watch.Read();
             return 0.0;
         }},
        {"watch+100",
         [&] {
             lookups.Read().FindTasks(names);
             return 0.0;
         }},
    };
    const std::vector<Rounds> r =
        benchcommon::RunInterleaved(contestants, benchcommon::Schedule{kRounds});

    std::printf("\n%zu extra processes, %zu in all; %d interleaved rounds\n", extra,
                BareLoop("cmdline").processes, kRounds);
    std::printf("  %-11s %10s %10s   %-21s %-21s %s\n", "", "cpu ms", "wall ms", "cpu / bare",
                "cpu / held", "wall / held");
    for (std::size_t i = 0; i < r.size(); ++i) {
        std::printf("  %-11s %10.3f %10.3f   %-21s %-21s %.2fx\n", r[i].name.c_str(),
                    r[i].Median(&Times::cpu) * 1000, r[i].Median(&Times::wall) * 1000,
                    RatioText(RatioOf(r[i], r[0], &Times::cpu)).c_str(),
                    RatioText(RatioOf(r[i], r[1], &Times::cpu)).c_str(),
                    RatioOf(r[i], r[1], &Times::wall).median);
    }
}

}  // namespace

int main() {
    // A runtime directory of its own: readings take the record of started tasks in env:,
    // and a watch may prune it; neither may touch the user's.
    char runtime[] = "/tmp/tendrel-tasks-bench-XXXXXX";
    if (::mkdtemp(runtime) == nullptr) return 2;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    std::printf(
        "Task list readings; times are medians (CPU time of the measuring thread, and wall\n"
        "time), ratios medians of the per-round ratios with their range.\n");
    for (const int n : kFleetSizes) Measure(static_cast<std::size_t>(n));
    std::filesystem::remove_all(runtime);
    return 0;
}
