// The commands that start and stop services: start, stop, restart, autostart.
#include <cstdio>

#include "cli/Live.h"
#include "cli/Verbs.h"
#include "servicetable/ServiceRecord.h"
#include "support/srvsupport.h"
#include "tasklist/TaskList.h"

namespace cli {
namespace {

// How often, and how far apart, autostart looks whether the marked services run.
constexpr int kRunningLooks = 3;
constexpr long kRunningLookMs = 100;

}  // namespace

// As systemctl start: a service that runs already is not started again (the window's
// Start starts another instance on request instead).
int Start(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        const auto lock = TakeStartLock();
        if (!lock) return kNoTable;
        if (srvsupport::TaskExists(servicetable::TaskNameOf(store, name))) {
            std::printf("%s runs already\n", name.c_str());
            return kOk;
        }
        if (const auto failure = StartRecord(store, name)) {
            PrintError(*failure);
            return kFailed;
        }
        return kOk;
    });
}

int Stop(const std::string& name) {
    return OnService(name,
                     [&](const servicetable::TIniFile& store) { return StopRecord(store, name); });
}

int Restart(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        if (const int stopped = StopRecord(store, name); stopped != kOk) {
            PrintError(name + " was not started again");
            return stopped;
        }
        const auto lock = TakeStartLock();
        if (!lock) return kNoTable;
        if (const auto failure = StartRecord(store, name)) {
            PrintError(*failure);
            return kFailed;
        }
        return kOk;
    });
}

int Autostart() {
    const auto store = OpenLiveTable();
    if (!store) return kNoTable;
    std::vector<std::string> marked;
    for (const std::string& name : ListedNames(*store)) {
        if (store->ReadBool(name, "AutoStart", false)) marked.push_back(name);
    }
    const auto lock = TakeStartLock();
    if (!lock) return kNoTable;
    // Each service is asked for on a fresh reading, so that two records of one task name
    // start it once.
    for (const std::string& name : marked) {
        if (srvsupport::TaskExists(servicetable::TaskNameOf(*store, name))) continue;
        if (const auto failure = StartRecord(*store, name)) {
            PrintError(*failure);
        } else {
            std::printf("started %s\n", name.c_str());
        }
    }
    // A program caught in the middle of an exec (a script that execs its daemon) shows no
    // command line for that moment: what is not seen is looked for again, a little later.
    std::vector<std::string> unseen = marked;
    for (int look = 0; look < kRunningLooks && !unseen.empty(); ++look) {
        if (look > 0) SleepMs(kRunningLookMs);
        tasklist::TaskList after = tasklist::TaskList::Read();
        std::erase_if(unseen, [&](const std::string& name) {
            return after.Contains(servicetable::TaskNameOf(*store, name));
        });
    }
    if (unseen.empty()) return kOk;
    std::string notRunning;
    for (const std::string& name : unseen) notRunning += (notRunning.empty() ? "" : ", ") + name;
    PrintError("marked Autostart but not running: " + notRunning);
    return kFailed;
}

}  // namespace cli
