// The commands that start and stop services: start, stop, restart, autostart.
#include <cstdio>

#include "cli/Live.h"
#include "cli/Verbs.h"
#include "services/ServiceControl.h"

namespace cli {
namespace {

// What a failed start of the service `name` tells the user.
std::string StartFailureText(const std::string& name, const services::StartFailure& failure) {
    using Reason = services::StartFailure::Reason;
    switch (failure.reason) {
        case Reason::NoDisplayName:
            return name + " has no display name";
        case Reason::NoCommand:
            return name + " has no command";
        case Reason::NoDirectory:
            return name + ": directory " + failure.name + " does not exist";
        case Reason::NoFile:
            return name + ": file " + failure.name + " does not exist";
        case Reason::CannotLaunch:
            return "cannot start " + name + " (" + failure.name + "): " + failure.error.text();
        case Reason::BadSetting:
            return "cannot start " + name + ": " + failure.error.text();
    }
    return name + " did not start";
}

// Says what a start by name did where it is news; the exit status for it.
int Told(const std::string& name, const services::NamedStart& start) {
    using Result = services::NamedStart::Result;
    switch (start.result) {
        case Result::Started:
            return kOk;
        case Result::RunsAlready:
            std::printf(start.restarting ? "%s is waiting to restart\n" : "%s runs already\n",
                        name.c_str());
            return kOk;
        case Result::NoLock:
            PrintError(start.lockError.text());
            return kNoTable;
        case Result::Failed:
            PrintError(StartFailureText(name, start.start.failure));
            return kFailed;
    }
    return kFailed;
}

// "cannot stop NAME: processes 12, 34: Operation not permitted", for a stop whose signals
// some processes refused.
std::string RefusedText(const std::string& name, const srvsupport::BreakReport& report) {
    const auto& refused = report.refused;
    std::string pids;
    for (const auto& process : refused) {
        pids += (pids.empty() ? "" : ", ") + std::to_string(process.first);
    }
    return "cannot stop " + name + ": " + (refused.size() == 1 ? "process " : "processes ") + pids +
           ": " + refused.front().second.text();
}

// Says why a stop that waits did not end the service; the exit status for it.
int Told(const std::string& name, const services::WaitedStop& stop) {
    using Result = services::WaitedStop::Result;
    switch (stop.result) {
        case Result::Stopped:
            return kOk;
        case Result::Refused:
            PrintError(RefusedText(name, stop.report));
            return kFailed;
        case Result::StillRuns:
            PrintError(name + " still runs " + std::to_string(stop.waitedMs / 1000) +
                       " s after the break signals (process " + std::to_string(stop.stillRunning) +
                       ")");
            return kFailed;
    }
    return kFailed;
}

}  // namespace

// As systemctl start: a service that runs already is not started again (the window's
// Start starts another instance on request instead).
int Start(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        return Told(name, services::StartUnlessRunning(store, RecordName(store, name)));
    });
}

int Stop(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        return Told(name, services::StopAndWait(store, name));
    });
}

// The window's Stop: the signals, and no wait.
int StopNoWait(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        const srvsupport::BreakReport report =
            services::Stop(servicetable::TaskNameOf(store, name));
        if (report.refused.empty()) return kOk;
        PrintError(RefusedText(name, report));
        return kFailed;
    });
}

int Restart(const std::string& name) {
    return OnService(name, [&](const servicetable::TIniFile& store) {
        const services::Restarted restarted = services::Restart(store, RecordName(store, name));
        if (const int stopped = Told(name, restarted.stop); stopped != kOk) {
            PrintError(name + " was not started again");
            return stopped;
        }
        return Told(name, *restarted.start);
    });
}

int Autostart() {
    const auto store = OpenLiveTable();
    if (!store) return kNoTable;
    const services::Autostarted outcome =
        services::Autostart(*store, ListedNames(*store),
                            [](const std::string& name, const services::StartOutcome& started) {
                                if (started) {
                                    std::printf("started %s\n", name.c_str());
                                } else {
                                    PrintError(StartFailureText(name, started.failure));
                                }
                            });
    if (outcome.lockError) {
        PrintError(outcome.lockError->text());
        return kNoTable;
    }
    if (outcome.notRunning.empty()) return kOk;
    std::string notRunning;
    for (const std::string& name : outcome.notRunning) {
        notRunning += (notRunning.empty() ? "" : ", ") + name;
    }
    PrintError("marked Autostart but not running: " + notRunning);
    return kFailed;
}

}  // namespace cli
