// The command line as a user's script runs it: the real program as a process, with no
// display, on a real table in scratch XDG directories, with real services.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/Commands.h"
#include "fileio/ProcFile.h"
#include "services/ServiceState.h"
#include "servicetable/ServiceDetails.h"
#include "servicetable/ServiceRecord.h"
#include "supervise/ServiceLife.h"
#include "support/Launcher.h"
#include "tasklist/TaskList.h"
#include "tests/cli/ListingProperties.h"
#include "tests/cli/StrictJson.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Programs.h"
#include "tests/common/Tasks.h"

namespace {

namespace fs = std::filesystem;

using Outcome = testsupport::ProgramOutcome;
using testsupport::WaitUntil;

class CommandLine : public ::testing::Test {
protected:
    CommandLine() {
        testsupport::MakeUserDirectories(root_.path());
        fs::create_directories(svc_);
        // A program of its own name, so that its task is nobody else's.
        testsupport::CopySleep(svc_ / "runner");
        testsupport::WriteFile(
            svc_ / "counted.sh",
            "#!/bin/sh\necho $$ >> '" + (svc_ / "starts").string() + "'\nexec sleep 600\n");
        fs::permissions(svc_ / "counted.sh", fs::perms::owner_all);
    }
    ~CommandLine() override {
        for (const std::string& task : {Task("runner"), Task("counted.sh")}) EndTasks(task);
        // Every other process the test started through the program, supervisors included.
        testsupport::EndProcessesCarrying("XDG_RUNTIME_DIR=" + (root_ / "run"));
        fs::remove_all(root_.path());
    }

    // Kills every process that bears the task name, and its group.
    static void EndTasks(const std::string& task) {
        while (const auto pid = testsupport::LowestPidOf(task)) {
            ::kill(-*pid, SIGKILL);
            ::kill(*pid, SIGKILL);
            WaitUntil([&] { return testsupport::LowestPidOf(task) != pid; });
        }
    }

    std::string Task(const std::string& command) const { return (svc_ / command).string(); }

    // Starts a service Crasher that runs `body` and exits 3, restarted when it fails;
    // returns the path of its end record.
    std::string StartCrasher(const std::string& body) const {
        testsupport::WriteFile(svc_ / "crasher.sh", "#!/bin/sh\n" + body + "\nexit 3\n");
        fs::permissions(svc_ / "crasher.sh", fs::perms::owner_all);
        Table(Record("Crasher", svc_.string() + "/", "crasher.sh") + "Restart=on-failure\n");
        EXPECT_EQ(Run({"start", "Crasher"}).status, 0);
        return root_ / "run/tendrel/ends/Crasher";
    }

    void Table(const std::string& records) const {
        testsupport::WriteFile(root_ / "config/tendrel/services.ini", records);
    }
    std::string Record(const std::string& name, const std::string& path, const std::string& command,
                       bool autostart = false) const {
        return "[" + name + "]\nDisplayName=" + name + "\nPath=" + path + "\nCommand=" + command +
               "\nArgs=600\nCDToPath=0\nAutoStart=" + (autostart ? "1" : "0") + "\n\n";
    }

    // Runs the program with those arguments to its end, as Command has it run.
    Outcome Run(const std::vector<std::string>& args,
                const std::function<void()>& prepare = {}) const {
        return testsupport::RunProgram(Command(args, prepare));
    }

    // The program with those arguments, from the scratch root, with no display; `prepare`
    // runs in the child just before the program.
    testsupport::ProgramRun Command(const std::vector<std::string>& args,
                                    const std::function<void()>& prepare = {}) const {
        std::vector<std::string> argv = {TENDREL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return {
            .argv = argv,
            .env = {"XDG_RUNTIME_DIR=" + (root_ / "run"), "XDG_CONFIG_HOME=" + (root_ / "config"),
                    "HOME=" + root_.path(), "PATH=/usr/bin:/bin", "TZ=UTC"},
            .directory = root_.path(),
            .prepare = prepare};
    }

    // Writes the end record of the service `section` where its supervisor would write it.
    void WriteEnd(const std::string& section, const supervision::ServiceEnd& end) const {
        const testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", (root_ / "run").c_str());
        const auto path = supervision::EndRecordPathOf(section);
        ASSERT_TRUE(path.has_value());
        ASSERT_TRUE(supervision::WriteServiceEnd(*path, end).ok()) << *path;
    }

    testsupport::TempDir root_;
    const fs::path svc_ = fs::path(root_.path()) / "svc";
};

TEST_F(CommandLine, StartListStopWithTheirStatuses) {
    const std::string path = svc_.string() + "/";
    Table(Record("Running", path, "runner") + Record("Stopped", path, "counted.sh") +
          Record("Failing", "/nonexistent/", "runner"));

    // A name is found as a double-click finds it: letter case aside.
    const Outcome started = Run({"start", "running"});
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "");
    const auto pid = testsupport::LowestPidOf(Task("runner"));
    ASSERT_TRUE(pid.has_value());

    // The live table was seeded from the permanent one, as the window seeds it.
    EXPECT_TRUE(fs::exists(root_ / "run/tendrel/services.ini"));
    const Outcome listed = Run({"list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "Failing\tnever-started\nRunning\trunning\t" + std::to_string(*pid) +
                              "\nStopped\tnever-started\n");
    const Outcome json = Run({"list", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(
        json.out.find("{\"name\": \"Running\", \"name_bytes\": \"UnVubmluZw==\", "
                      "\"state\": \"running\", \"pid\": " +
                      std::to_string(*pid) + ", \"origin\": \"tendrel\", \"last_exit\": null}"),
        std::string::npos)
        << json.out;

    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } failures[] = {
        {{"start", "Failing"}, 1, "tendrel: Failing: directory /nonexistent/ does not exist\n"},
        {{"start", "Nobody"}, 2, "tendrel: no service named Nobody\n"},
        {{"stop", "Nobody"}, 2, "tendrel: no service named Nobody\n"},
    };
    for (const auto& f : failures) {
        const Outcome o = Run(f.args);
        EXPECT_EQ(o.status, f.status) << f.args[0] << " " << f.args[1];
        EXPECT_EQ(o.err, f.err);
    }

    // Stop asks nothing, and the task ends.
    const Outcome stopped = Run({"stop", "Running"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_TRUE(WaitUntil([&] { return !tasklist::TaskList::Read().Contains(Task("runner")); }));
    // Stopped once its supervisor has recorded the end.
    EXPECT_TRUE(WaitUntil([&] {
        return Run({"list"}).out ==
               "Failing\tnever-started\nRunning\tstopped\nStopped\tnever-started\n";
    })) << Run({"list"}).out;
}

TEST_F(CommandLine, AutostartStartsTheMarkedServicesThatDoNotRun) {
    const std::string path = svc_.string() + "/";
    Table(Record("Counted", path, "counted.sh", true) + Record("Runner", path, "runner", true) +
          Record("Manual", "/nonexistent/", "runner"));
    ASSERT_EQ(Run({"start", "Runner"}).status, 0);
    const auto runner = testsupport::LowestPidOf(Task("runner"));
    ASSERT_TRUE(runner.has_value());

    const Outcome first = Run({"autostart"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "started Counted\n");
    // The one that ran already was not started twice.
    EXPECT_EQ(testsupport::LowestPidOf(Task("runner")), runner);

    // Once everything runs there is nothing to start and nothing to say.
    const Outcome again = Run({"autostart"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(svc_ / "starts"); }));
    EXPECT_EQ(testsupport::ReadFile(svc_ / "starts").find('\n'),
              testsupport::ReadFile(svc_ / "starts").size() - 1)
        << "started more than once";

    // A marked service that cannot start is said, and the status says not all run.
    testsupport::WriteFile(
        root_ / "run/tendrel/services.ini",
        Record("Broken", "/nonexistent/", "runner", true) + Record("Runner", path, "runner", true));
    const Outcome failing = Run({"autostart"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.err,
              "tendrel: Broken: directory /nonexistent/ does not exist\n"
              "tendrel: marked Autostart but not running: Broken\n");
    EXPECT_EQ(failing.out, "");
}

// How many processes carry the task name as their mark (TENDREL_TASK): one per start, for
// as long as it runs, whatever it execs.
int MarkedProcesses(const std::string& task) {
    const std::string mark = "TENDREL_TASK=" + task;
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string variables = testsupport::ReadFileOrEmpty(entry.path() / "environ");
        std::string_view rest = variables;
        while (!rest.empty()) {
            const size_t end = rest.find('\0');
            if (rest.substr(0, end) == mark) {
                ++count;
                break;
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return count;
}

// The most processes found carrying the mark over a few readings: a start's program in the
// middle of its exec (the script execs sleep) shows no environment for that moment, so one
// reading alone may miss it.
int MostMarkedProcesses(const std::string& task) {
    int most = 0;
    for (int reading = 0; reading < 20; ++reading) {
        most = std::max(most, MarkedProcesses(task));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return most;
}

// Two sessions logging in at once run two autostarts (or a start meets an autostart, or a
// restart meets either): "does it run" and "start it", and a restart's stop and start, are
// one step under a lock, so the service starts once. Every start
// has run its program by the time its command returns, so counting the marked processes
// then counts every start.
TEST_F(CommandLine, ConcurrentStartsStartAServiceOnce) {
    const std::string path = svc_.string() + "/";
    Table(Record("Counted", path, "counted.sh", true));
    const std::string task = Task("counted.sh");
    const std::vector<std::string> autostart = {"autostart"};
    const std::vector<std::string> start = {"start", "Counted"};
    const std::vector<std::string> restart = {"restart", "Counted"};
    const std::pair<std::vector<std::string>, std::vector<std::string>> pairs[] = {
        {autostart, autostart}, {start, start},   {start, autostart},
        {restart, restart},     {restart, start}, {restart, autostart}};
    constexpr int kTrials = 5;
    for (const auto& [first, second] : pairs) {
        for (int trial = 0; trial < kTrials; ++trial) {
            SCOPED_TRACE(first[0] + " and " + second[0] + ", trial " + std::to_string(trial));
            int gate[2];
            ASSERT_EQ(::pipe(gate), 0);
            const auto waitAtGate = [&] {
                char c;
                if (::read(gate[0], &c, 1) != 1) ::_exit(125);
            };
            testsupport::StartedProgram a(Command(first, waitAtGate));
            testsupport::StartedProgram b(Command(second, waitAtGate));
            // Both are at the gate; open it for both at once.
            ASSERT_EQ(::write(gate[1], "gg", 2), 2);
            const Outcome outA = a.Finish();
            const Outcome outB = b.Finish();
            ::close(gate[0]);
            ::close(gate[1]);
            EXPECT_EQ(outA.status, 0) << outA.err;
            EXPECT_EQ(outB.status, 0) << outB.err;
            EXPECT_EQ(MostMarkedProcesses(task), 1);
            EndTasks(task);
        }
    }

    // A start of a service that runs says so and starts nothing.
    ASSERT_EQ(Run({"start", "Counted"}).status, 0);
    const Outcome again = Run({"start", "counted"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "counted runs already\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(MostMarkedProcesses(task), 1);
}

// Whatever took the start lock's name (a directory that holds something, a FIFO, a link
// to a device) gives way to the lock: no start is refused for it, and nothing is written
// through it.
TEST_F(CommandLine, JunkInThePlaceOfTheStartLockGivesWay) {
    Table(Record("Runner", svc_.string() + "/", "runner"));
    ASSERT_EQ(Run({"list"}).status, 0);  // the live table is in place
    const std::string lock = root_ / "run/tendrel/start.lock";
    const struct {
        const char* trap;
        std::function<void()> junk;
    } cases[] = {
        {"a directory that holds something", [&] { fs::create_directories(lock + "/inside"); }},
        {"a FIFO",
         [&] { ASSERT_TRUE(testsupport::MakeSpecialFile(testsupport::Special::Fifo, lock)); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", lock); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        fs::remove_all(lock);
        c.junk();
        const Outcome started = Run({"start", "Runner"});
        EXPECT_EQ(started.status, 0) << started.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        EndTasks(Task("runner"));
    }
}

// A directory or a loop of links in the live table's place: the window shows an empty
// table, but a command would act on a table that is not there, and says so instead.
TEST_F(CommandLine, ATableThatIsNoFileStopsEveryCommand) {
    Table(Record("Svc", "/nonexistent/", "x"));
    ASSERT_EQ(Run({"list"}).status, 0);
    const std::string live = root_ / "run/tendrel/services.ini";
    const std::string other = root_ / "run/tendrel/other.ini";
    const struct {
        const char* trap;
        std::function<void()> plant;
        std::string reason;
    } cases[] = {
        {"a directory", [&] { fs::create_directory(live); }, "it is a directory"},
        {"a link to itself", [&] { fs::create_symlink("services.ini", live); },
         "its symbolic links form a loop"},
        {"two links that point at each other",
         [&] {
             fs::create_symlink("other.ini", live);
             fs::create_symlink("services.ini", other);
         },
         "its symbolic links form a loop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        fs::remove_all(live);
        fs::remove_all(other);
        c.plant();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list"}, std::vector<std::string>{"list", "--json"},
              std::vector<std::string>{"start", "Svc"}, std::vector<std::string>{"stop", "Svc"},
              std::vector<std::string>{"autostart"}}) {
            const Outcome o = Run(args);
            EXPECT_EQ(o.status, 3) << args[0];
            EXPECT_EQ(o.err, "tendrel: cannot use the live table " + live + ": " + c.reason + "\n");
            EXPECT_EQ(o.out, "");
        }
    }
}

// `list` reads the table by itself, without the store, and must meet it as the store does:
// the temporaries a crashed rewrite left go first, and a table that cannot be read stops
// it with the store's message, as it stops a command that opens the store.
TEST_F(CommandLine, ListMeetsAnUnreadableTableAsTheOtherCommandsDo) {
    Table(Record("Svc", "/nonexistent/", "x"));
    ASSERT_EQ(Run({"list"}).status, 0);
    const std::string live = root_ / "run/tendrel/services.ini";
    const std::string stale = root_ / "run/tendrel/.services.ini.tendrel-tmp-Ab12Cd";
    testsupport::WriteFile(stale, "[Half]\n");
    testsupport::SetAge(stale, 3600);
    EXPECT_EQ(Run({"list"}).out, "Svc\tnever-started\n");
    EXPECT_FALSE(testsupport::PathExists(stale)) << "list left a crashed rewrite's temporary";

    fs::remove(live);
    ASSERT_TRUE(testsupport::MakeSpecialFile(testsupport::Special::Fifo, live));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"list", "--json"},
          std::vector<std::string>{"start", "Svc"}}) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 3) << args[0];
        EXPECT_EQ(o.err, "tendrel: Unable to open file \"services.ini\"\n") << args[0];
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(CommandLine, ArgumentsThatMakeNoCommandAndTheHelp) {
    Table(Record("Svc", "/nonexistent/", "x"));
    const std::vector<std::string> usage[] = {
        {"frob"},
        {"start"},
        {"stop", "a", "b"},
        {"list", "Svc"},
        {"--json", "start", "Svc"},
        {"--nonsense"},
        {"--no-wait", "start", "Svc"},
        {"list", "--no-wait"},
    };
    for (const auto& args : usage) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 64) << args[0];
        EXPECT_NE(o.err.find("tendrel: "), std::string::npos) << args[0];
    }
    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("autostart"), std::string::npos);
    EXPECT_NE(help.out.find("--help-all"), std::string::npos);
    // What the help lists works.
    const Outcome all = Run({"--help-all"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out.rfind(help.out, 0), 0u);
    EXPECT_NE(all.out.find("-stylesheet FILE"), std::string::npos);
    const Outcome version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tendrel ", 0), 0u) << version.out;
}

TEST_F(CommandLine, AnUntrustworthyLiveDirectoryStopsEveryCommand) {
    Table(Record("Svc", "/nonexistent/", "x"));
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "run/tendrel");
    for (const char* command : {"list", "autostart"}) {
        const Outcome o = Run({command});
        EXPECT_EQ(o.status, 3) << command;
        EXPECT_NE(o.err.find("it is a symbolic link"), std::string::npos) << o.err;
    }
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

// A record edited by hand with a blank inside the quotes of its path: the running list
// trims the name it looks the task up by, and stop ends what list calls running.
TEST_F(CommandLine, StopEndsWhatListCallsRunning) {
    const std::string path = svc_.string() + "/";
    Table("[Quoted]\nDisplayName=Quoted\nPath=\" " + path + "\"\nCommand=runner\nArgs=600\n" +
          "CDToPath=0\nAutoStart=0\n");
    testsupport::Child runner([&] {
        testsupport::ExecWith(Task("runner"), {Task("runner"), "600"});
    });
    ASSERT_TRUE(WaitUntil([&] { return testsupport::LowestPidOf(Task("runner")).has_value(); }));
    EXPECT_EQ(Run({"list"}).out, "Quoted\trunning\t" + std::to_string(runner.pid()) + "\n");

    const Outcome stopped = Run({"stop", "Quoted"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    // It waited for the task to end.
    EXPECT_TRUE(testsupport::IsInState(runner.pid(), 'Z') || !testsupport::IsAlive(runner.pid()));
    // No supervisor recorded an end of a process that Tendrel did not start.
    EXPECT_EQ(Run({"list"}).out, "Quoted\tnever-started\n");
    // Stopping what does not run is no failure.
    EXPECT_EQ(Run({"stop", "Quoted"}).status, 0);
}

// A name that is not UTF-8 and holds a tab and a backslash, as a hand edit can make one:
// the tab-separated form keeps it in one field, and the exact bytes that the JSON form
// gives in name_bytes are what stop takes to find the service.
TEST_F(CommandLine, ANameThatIsNotUtf8GoesBackToStopExactly) {
    const std::string path = svc_.string() + "/";
    const std::string name = "Caf\xE9\tNacht\\";
    Table(Record(name, path, "runner") + Record("Other", path, "counted.sh"));
    ASSERT_EQ(Run({"start", name}).status, 0);
    const auto pid = testsupport::LowestPidOf(Task("runner"));
    ASSERT_TRUE(pid.has_value());

    EXPECT_EQ(Run({"list"}).out,
              "Caf\xE9\\tNacht\\\\\trunning\t" + std::to_string(*pid) + "\nOther\tnever-started\n");
    const Outcome json = Run({"list", "--json"});
    ASSERT_EQ(json.status, 0);
    std::string error;
    const auto listed = testsupport::json::Reader::Parse(json.out, error);
    ASSERT_TRUE(listed.has_value()) << error << "\n" << json.out;
    ASSERT_EQ(listed->items.size(), 2u) << json.out;
    const testsupport::json::Value& service = listed->items[0];
    ASSERT_NE(service.Member("name"), nullptr);
    EXPECT_EQ(service.Member("name")->text, "Caf\xEF\xBF\xBD\tNacht\\");
    ASSERT_NE(service.Member("name_bytes"), nullptr);
    const auto bytes = cli::properties::DecodeBase64(service.Member("name_bytes")->text);
    ASSERT_EQ(bytes, name);

    const Outcome stopped = Run({"stop", *bytes});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_TRUE(WaitUntil([&] { return !tasklist::TaskList::Read().Contains(Task("runner")); }));
    // The text with U+FFFD names no service.
    EXPECT_EQ(Run({"stop", service.Member("name")->text}).status, 2);
}

// Arguments in quotes, stored as the editor stores what was typed: `start` gives the
// program the words that the window's Start gives it, also when Args begins and ends with
// a quote, which a value read from the table would otherwise lose.
TEST_F(CommandLine, StartGivesTheProgramTheWordsTheEditorStored) {
    const std::string path = svc_.string() + "/";
    const std::string said = (svc_ / "said").string();
    testsupport::WriteFile(svc_ / "say.sh",
                           "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + said +
                               ".new'\nmv '" + said + ".new' '" + said + "'\n");
    fs::permissions(svc_ / "say.sh", fs::perms::owner_all);
    Table("");
    ASSERT_EQ(Run({"list"}).status, 0);  // makes the live table
    const std::string live = root_ / "run/tendrel/services.ini";

    const struct {
        std::string arguments;
        std::string said;
    } cases[] = {
        {"\"a b\" \"c d\"", "[a b][c d]"},
        {"\"two  blanks\"", "[two  blanks]"},
        {"\"say *\"hi*\"\"", "[say \"hi\"]"},
        {"'x'", "['x']"},
        {"'x' 'y'", "['x']['y']"},
        {"\"\"", "[]"},
        {"plain \"quoted\"", "[plain][quoted]"},
    };
    for (const auto& c : cases) {
        {
            servicetable::TIniFile store(live);
            servicetable::StoreRecord(store, {"Say", path, "say.sh", c.arguments, false, false});
        }
        fs::remove(said);
        const Outcome started = Run({"start", "Say"});
        EXPECT_EQ(started.status, 0) << started.err;
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(said); })) << c.arguments;
        EXPECT_EQ(testsupport::ReadFileOrEmpty(said), c.said) << c.arguments;
    }
}

TEST_F(CommandLine, StopFailsWhenTheTaskCannotBeSignalledOrDoesNotEnd) {
    const std::string path = svc_.string() + "/";
    Table(Record("Runner", path, "runner"));
    ASSERT_EQ(Run({"start", "Runner"}).status, 0);
    const auto pid = testsupport::LowestPidOf(Task("runner"));
    ASSERT_TRUE(pid.has_value());

    // The system refuses the signals (as for another user's process).
    const Outcome refused = Run({"stop", "Runner"}, [] {
        if (!testsupport::RefuseSignalling()) ::_exit(125);
    });
    ASSERT_NE(refused.status, 125) << "no seccomp filter here";
    EXPECT_EQ(refused.status, 1);
    // Its supervisor's group first, then the service itself.
    EXPECT_EQ(refused.err, "tendrel: cannot stop Runner: processes " +
                               std::to_string(::getsid(*pid)) + ", " + std::to_string(*pid) +
                               ": Operation not permitted\n");
    EXPECT_TRUE(testsupport::IsAlive(*pid));

    // A service that ignores the break signals, where StopTimeout=0 turns the kill off,
    // still runs when the wait is over.
    testsupport::WriteFile(svc_ / "stubborn.sh",
                           "#!/bin/sh\ntrap '' INT TERM\nwhile :; do sleep 1; done\n");
    fs::permissions(svc_ / "stubborn.sh", fs::perms::owner_all);
    testsupport::WriteFile(root_ / "run/tendrel/services.ini",
                           Record("Stubborn", path, "stubborn.sh") + "StopTimeout=0\n");
    ASSERT_EQ(Run({"start", "Stubborn"}).status, 0);
    testsupport::TaskCleanup cleanup(Task("stubborn.sh"));
    const Outcome stubborn = Run({"stop", "Stubborn"});
    EXPECT_EQ(stubborn.status, 1);
    EXPECT_NE(stubborn.err.find("tendrel: Stubborn still runs 10 s after the break signals"),
              std::string::npos)
        << stubborn.err;
}

TEST_F(CommandLine, StopKillsWhatOutlivesTheStopTimeout) {
    const std::string path = svc_.string() + "/";
    testsupport::WriteFile(svc_ / "stubborn.sh",
                           "#!/bin/sh\ntrap '' INT TERM\nwhile :; do sleep 1; done\n");
    fs::permissions(svc_ / "stubborn.sh", fs::perms::owner_all);
    Table(Record("Stubborn", path, "stubborn.sh") + "StopTimeout=1\n");
    ASSERT_EQ(Run({"start", "Stubborn"}).status, 0);
    testsupport::TaskCleanup cleanup(Task("stubborn.sh"));
    const auto pid = testsupport::LowestPidOf(Task("stubborn.sh"));
    ASSERT_TRUE(pid.has_value());

    const Outcome stopped = Run({"stop", "Stubborn"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_FALSE(testsupport::IsAlive(*pid));
    const auto end = supervision::ReadServiceEndAt(root_ / "run/tendrel/ends/Stubborn");
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->stopped);
    EXPECT_EQ(end->killedAfter, 1u);
    const Outcome status = Run({"status", "Stubborn"});
    EXPECT_NE(status.out.find(", killed after 1 s"), std::string::npos) << status.out;
}

TEST_F(CommandLine, StopCancelsTheRestartOfAServiceWaitingToRestart) {
    const std::string record = StartCrasher("echo boom >&2");
    // Between its crashes no task of it runs; its supervisor waits to start it again.
    ASSERT_TRUE(WaitUntil([&] {
        const auto end = supervision::ReadServiceEndAt(record);
        return end && end->restarts >= 2 && end->restartAt > 0 && services::RestartComing(*end);
    }));
    const Outcome stopped = Run({"stop", "Crasher"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    const auto end = supervision::ReadServiceEndAt(record);
    ASSERT_TRUE(end);
    EXPECT_FALSE(services::RestartComing(*end));
    EXPECT_EQ(services::StateOf(false, end), services::ServiceState::Stopped);
    EXPECT_FALSE(services::SupervisorLives(*end));
}

TEST_F(CommandLine, StartOfAServiceWaitingToRestartStartsNoSecond) {
    const std::string record = StartCrasher("echo $$ >>'" + (svc_ / "runs").string() + "'");
    // The third restart waits 4 s.
    ASSERT_TRUE(WaitUntil([&] {
        const auto end = supervision::ReadServiceEndAt(record);
        return end && end->restarts == 3;
    }));
    // While it waits, the service is restarting, to list and status alike.
    const Outcome status = Run({"status", "Crasher"});
    EXPECT_EQ(status.status, 7);
    EXPECT_EQ(status.out.rfind("Crasher: restarting, next try ", 0), 0u) << status.out;
    EXPECT_NE(status.out.find("(restart 3)"), std::string::npos) << status.out;
    EXPECT_EQ(Run({"list"}).out, "Crasher\trestarting\n");
    const Outcome again = Run({"start", "Crasher"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Crasher is waiting to restart\n");
    EXPECT_EQ(Run({"stop", "Crasher"}).status, 0);
    // Three runs, and no fourth from the supervisor or from the start.
    const std::string runs = testsupport::ReadFileOrEmpty(svc_ / "runs");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 3) << runs;
}

TEST_F(CommandLine, StartGivesTheServiceItsOwnEnvironmentAndDirectory) {
    const std::string path = svc_.string() + "/";
    fs::create_directories(svc_ / "data");
    const std::string said = svc_ / "said";
    testsupport::WriteFile(svc_ / "show.sh", "#!/bin/sh\necho \"$GREETING|$FROM_FILE|$(pwd)\" >'" +
                                                 said + "'\nexec sleep 600\n");
    fs::permissions(svc_ / "show.sh", fs::perms::owner_all);
    testsupport::WriteFile(svc_ / "show.env", "# for show\nFROM_FILE='a file'\n");
    const std::string base = "[Show]\nDisplayName=Show\nPath=" + path +
                             "\nCommand=show.sh\nArgs=\nCDToPath=1\nAutoStart=0\n";
    const struct {
        std::string keys;
        std::string said;  // empty: the start fails
        std::string err;
    } cases[] = {
        // Without WorkDir the service starts in its path, as CDToPath says.
        {"Env=\"GREETING=hello world\" OTHER=1\nEnvFile=" + path + "show.env\n",
         "hello world|a file|" + svc_.string() + "\n", ""},
        // A relative WorkDir is taken inside the path, and wins over CDToPath.
        {"WorkDir=data\n", "||" + (svc_ / "data").string() + "\n", ""},
        {"WorkDir=" + (svc_ / "data").string() + "\n", "||" + (svc_ / "data").string() + "\n", ""},
        {"WorkDir=missing\n", "",
         "tendrel: cannot start Show (" + path + "show.sh): cannot enter the working directory " +
             path + "missing: No such file or directory\n"},
        {"EnvFile=" + path + "none.env\n", "",
         "tendrel: cannot start Show (" + path + "show.sh): cannot read the environment file " +
             path + "none.env: No such file or directory\n"},
        {"Env=GREETING\n", "",
         "tendrel: cannot start Show (" + path + "show.sh): Env: GREETING is not NAME=VALUE\n"},
        {"Restart=sometimes\n", "",
         "tendrel: cannot start Show: Restart=sometimes is not one of no, on-failure, always\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // The live table, once the first command made it from the permanent one.
        Table(base + c.keys + "\n");
        if (fs::exists(root_ / "run/tendrel/services.ini")) {
            testsupport::WriteFile(root_ / "run/tendrel/services.ini", base + c.keys + "\n");
        }
        fs::remove(said);
        const Outcome started = Run({"start", "Show"});
        if (c.said.empty()) {
            EXPECT_EQ(started.status, 1);
            EXPECT_EQ(started.err, c.err);
            continue;
        }
        EXPECT_EQ(started.status, 0) << started.err;
        EXPECT_TRUE(WaitUntil([&] { return !testsupport::ReadFileOrEmpty(said).empty(); }));
        EXPECT_EQ(testsupport::ReadFileOrEmpty(said), c.said);
        EXPECT_EQ(Run({"stop", "Show"}).status, 0);
    }
}

// Without a display the window cannot open: the program says what to do instead of
// letting Qt abort, and exits with a status of its own, also when a display is named but
// nothing answers there.
TEST_F(CommandLine, WithoutADisplayTheWindowSaysWhatToDo) {
    Table(Record("Svc", "/nonexistent/", "x"));
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{},
         "tendrel: no display: set DISPLAY or WAYLAND_DISPLAY, or use a command (tendrel "
         "--help)\n"},
        {{"-style", "Fusion"},
         "tendrel: no display: set DISPLAY or WAYLAND_DISPLAY, or use a command (tendrel "
         "--help)\n"},
        // No X server listens on that display (its socket would be /tmp/.X11-unix/X9731).
        {{"-display", ":9731", "-platform", "xcb"}, "tendrel: no display"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.status, 69) << outcome.err;
        EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.err.find("Reinstalling"), std::string::npos) << outcome.err;
    }
}

// Given nothing but options that Qt's applications take, the program opens the window
// with them.
TEST_F(CommandLine, QtOptionsAloneOpenTheWindow) {
    Table(Record("Svc", "/nonexistent/", "x"));
    testsupport::WriteFile(root_ / "style.qss", "QWidget { color: black; }\n");
    const fs::path live = root_ / "run/tendrel";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-platform", "offscreen", "-stylesheet", root_ / "style.qss"},
          std::vector<std::string>{"-platform", "offscreen", "-style=Fusion", "-reverse"}}) {
        std::vector<std::string> argv = {TENDREL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::StartedProgram window(
            {.argv = argv,
             .env = {"XDG_RUNTIME_DIR=" + (root_ / "run"), "XDG_CONFIG_HOME=" + (root_ / "config"),
                     "HOME=" + root_.path()},
             .inheritEnv = true});
        // The window program works in the live directory, which a refused option never
        // reaches.
        EXPECT_TRUE(WaitUntil([&] {
            return fs::read_symlink("/proc/" + std::to_string(window.pid()) + "/cwd") == live;
        })) << testsupport::ReadFileOrEmpty(window.errPath());
        EXPECT_TRUE(testsupport::IsAlive(window.pid()))
            << testsupport::ReadFileOrEmpty(window.errPath());
    }
}

// A service that dies: status and log tell what happened, and list --json tells its last
// exit; a service that runs: status tells who started it and its processes, restart
// starts it afresh, and a process outside Tendrel that only bears the name gives way.
TEST_F(CommandLine, StatusLogRestartAndListTellAServicesLife) {
    const std::string path = svc_.string() + "/";
    testsupport::WriteFile(svc_ / "crash.sh",
                           "#!/bin/sh\necho starting\necho 'fatal: config missing' >&2\nexit 3\n");
    fs::permissions(svc_ / "crash.sh", fs::perms::owner_all);
    Table(Record("Ticker", path, "crash.sh") + Record("Runner", path, "runner"));
    testsupport::TaskCleanup cleanup(Task("runner"));

    ASSERT_EQ(Run({"start", "Ticker"}).status, 0);
    Outcome status;
    ASSERT_TRUE(WaitUntil([&] {
        status = Run({"status", "Ticker"});
        return status.out.find("last end: ended ") != std::string::npos;
    }));
    EXPECT_EQ(status.status, 8) << "a service that failed";
    const std::string log = root_ / ".local/state/tendrel/log/Ticker.log";
    for (const std::string& line :
         {std::string("Ticker: failed\n"), std::string(" with exit status 3 after "),
          std::string("; last output: fatal: config missing\n"), "log: " + log + "\n",
          std::string("\nstarting\nfatal: config missing\n")}) {
        EXPECT_NE(status.out.find(line), std::string::npos) << line << " in\n" << status.out;
    }
    EXPECT_EQ(Run({"log", "Ticker"}).out, "starting\nfatal: config missing\n");
    EXPECT_EQ(Run({"log", "Ticker", "-n", "1"}).out, "fatal: config missing\n");
    EXPECT_EQ(Run({"log", "-n1", "Ticker"}).out, "fatal: config missing\n");
    const Outcome json = Run({"list", "--json"});
    EXPECT_NE(json.out.find("\"name\": \"Ticker\", \"name_bytes\": \"VGlja2Vy\", \"state\": "
                            "\"failed\", \"pid\": null, \"origin\": null, \"last_exit\": "
                            "{\"status\": 3, \"signal\": null, \"time\": \""),
              std::string::npos)
        << json.out;

    // log -f shows what comes next, until it is stopped.
    testsupport::StartedProgram follower(Command({"log", "-f", "-n", "0", "Ticker"}));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(follower.outPath()); }));
    // What follow sees from now on: appended as a supervisor appends.
    ASSERT_TRUE(WaitUntil([&] {
        testsupport::WriteFile(log, testsupport::ReadFile(log) + "more\n");
        return testsupport::ReadFileOrEmpty(follower.outPath()).find("more\n") != std::string::npos;
    }));
    ::kill(follower.pid(), SIGTERM);
    follower.Finish();

    // A running service: who started it, its processes.
    ASSERT_EQ(Run({"start", "Runner"}).status, 0);
    const auto first = testsupport::LowestPidOf(Task("runner"));
    ASSERT_TRUE(first.has_value());
    status = Run({"status", "Runner"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(
        status.out.rfind("Runner: running, started by Tendrel\npid: " + std::to_string(*first) +
                             ", supervisor " + std::to_string(::getsid(*first)) + "\nsince: ",
                         0),
        0u)
        << status.out;

    // A process of the task name that Tendrel did not start gives way to Tendrel's own.
    testsupport::Child outside([&] {
        testsupport::ExecWith(Task("runner"), {Task("runner"), "600"});
    });
    ASSERT_TRUE(
        WaitUntil([&] { return testsupport::ArgvZeroOf(outside.pid()) == Task("runner"); }));
    const auto listsAs = [&](pid_t pid, const char* origin) {
        return Run({"list", "--json"})
                   .out.find("\"pid\": " + std::to_string(pid) + ", \"origin\": \"" + origin +
                             "\"") != std::string::npos;
    };
    EXPECT_TRUE(listsAs(*first, "tendrel"));
    const Outcome restarted = Run({"restart", "Runner"});
    EXPECT_EQ(restarted.status, 0) << restarted.err;
    const auto second = testsupport::LowestPidOf(Task("runner"));
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(testsupport::IsAlive(*first));
    EXPECT_NE(*second, outside.pid());
    EXPECT_TRUE(listsAs(*second, "tendrel"));

    // Stop ends Tendrel's and leaves the outside one, which is then what the name stands for.
    EXPECT_EQ(Run({"stop", "Runner"}).status, 0);
    EXPECT_FALSE(testsupport::IsAlive(*second));
    EXPECT_TRUE(testsupport::IsAlive(outside.pid()));
    EXPECT_TRUE(listsAs(outside.pid(), "outside"));
}

// set writes the record that Use writes for the same fields: the same bytes as StoreRecord
// on the same table, Path and Command cut as the editor's fields cut them, quotes kept.
TEST_F(CommandLine, SetStoresTheRecordThatUseStores) {
    Table("");
    ASSERT_EQ(Run({"list"}).status, 0);  // makes the live table
    const std::string live = root_ / "run/tendrel/services.ini";
    const std::string byUse = root_ / "use.ini";
    const struct {
        servicetable::ServiceRecord fields;
        const char* trap;
    } cases[] = {
        {{"Backup", "/usr/local/backup/", "backupd", "-q -t 60", true, false}, "plain"},
        {{"Cut", "/opt/app/bin", "/opt/app/bin/run", "", false, true},
         "a Path without a final / and a Command with a directory"},
        {{"Quoted", "/opt/q/", "run", "\"a b\"", false, false}, "Args of one quoted word"},
        {{"'Named'", "/opt/q/", "run", "  'x' 'y'\t", false, false},
         "quotes around the name, blanks at the ends"},
        {{"Caf\xE9 \"Nacht\"", "/opt/", "r:un", "*\"", true, true}, "bytes that are no UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        testsupport::WriteFile(live, "");
        testsupport::WriteFile(byUse, "");
        const servicetable::ServiceRecord& f = c.fields;
        const Outcome set =
            Run({"set", f.displayName, "Path=" + f.path, "Command=" + f.command,
                 "Args=" + f.arguments, std::string("CDToPath=") + (f.changeToPath ? "1" : "0"),
                 std::string("AutoStart=") + (f.autoStart ? "yes" : "no")});
        EXPECT_EQ(set.status, 0) << set.err;
        {
            servicetable::TIniFile store(byUse);
            servicetable::StoreRecord(store, f);
        }
        EXPECT_EQ(testsupport::ReadFile(live), testsupport::ReadFile(byUse));
        // A Path or Command cut short is said, and nothing else is.
        const bool cut = servicetable::StoredForm(f).path != f.path ||
                         servicetable::StoredForm(f).command != f.command;
        EXPECT_EQ(set.err.find("tendrel: note: "), cut ? 0 : std::string::npos) << set.err;
    }
    EXPECT_EQ(Run({"set", "Backup", "Path=/usr/local/backup"}).err,
              "tendrel: note: Path stored as \"/usr/local/\": Path is the program's directory, "
              "and a Path without a final \"/\" loses its last part\n");
}

// A new record is the editor's six keys with DisplayName=NAME; a record that exists keeps
// its other keys and comments, and its keys are found in any letter case, as is the record.
TEST_F(CommandLine, SetCreatesOrChangesOnlyTheKeysGiven) {
    const std::string path = svc_.string() + "/";
    Table(
        "; leading comment\n\n[Backup]\n; keep me\nDisplayName=Backup\nPath=/old/\nOwn=mine\n"
        "Command=b\nArgs=\nCDToPath=0\nAutoStart=0\n");
    const Outcome changed =
        Run({"set", "backup", "path=/new/dir/", "AUTOSTART=on", "Log=off", "args=-v"});
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.err, "");
    const std::string live = root_ / "run/tendrel/services.ini";
    EXPECT_EQ(testsupport::ReadFile(live),
              "; leading comment\n[Backup]\n; keep me\nDisplayName=Backup\nPath=/new/dir/\n"
              "Own=mine\nCommand=b\nArgs=-v\nCDToPath=0\nAutoStart=1\nLog=0\n");

    // A record made from a terminal starts as one made in the window does.
    const Outcome made = Run({"set", "Runner", "Command=" + Task("runner"), "Path=" + path,
                              "Args=600", "CDToPath=true"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(testsupport::ReadFile(live).find("[Runner]\nDisplayName=Runner\nPath=" + path +
                                               "\nCommand=runner\nArgs=600\nCDToPath=1\n"
                                               "AutoStart=0\n"),
              std::string::npos)
        << testsupport::ReadFile(live);
    const Outcome started = Run({"start", "Runner"});
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(Run({"list"}).out.rfind("Backup\tnever-started\nRunner\trunning\t", 0), 0u);
    EXPECT_EQ(Run({"stop", "Runner"}).status, 0);

    // Only what is given, for a new record too: the rest empty or not set.
    ASSERT_EQ(Run({"set", "Bare", "Log=0"}).status, 0);
    EXPECT_NE(testsupport::ReadFile(live).find("[Bare]\nDisplayName=Bare\nPath=\nCommand=\nArgs=\n"
                                               "CDToPath=0\nAutoStart=0\nLog=0\n"),
              std::string::npos)
        << testsupport::ReadFile(live);
    // The permanent table is Save's business.
    EXPECT_EQ(testsupport::ReadFile(root_ / "config/tendrel/services.ini").find("Runner"),
              std::string::npos);
}

// Every argument is checked before the table is touched: a mistake anywhere leaves the
// table as it was, with a status that tells the kind of mistake.
TEST_F(CommandLine, SetRefusesWhatARecordCannotHoldAndChangesNothing) {
    Table(Record("Backup", "/opt/", "b"));
    ASSERT_EQ(Run({"list"}).status, 0);
    const std::string live = root_ / "run/tendrel/services.ini";
    const std::string before = testsupport::ReadFile(live);
    const std::string keys =
        "; the keys are DisplayName, Path, Command, Args, CDToPath, AutoStart, Log, Restart, "
        "StopTimeout, Env, EnvFile, WorkDir, Notify\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"set", "Backup", "Colour=red"}, 5, "tendrel: no key Colour in a record" + keys},
        {{"set", "Backup", "Path=/a/", "Comand=x"},
         5,
         "tendrel: no key Comand in a record (did you mean Command?)" + keys},
        {{"set", "Backup", "=x"}, 5, "tendrel: no key  in a record" + keys},
        {{"set", "Backup", "Args=ok", "AutoStart=maybe"},
         6,
         "tendrel: AutoStart takes 1 or 0 (or true/false, yes/no, on/off), not \"maybe\"\n"},
        {{"set", "Backup", "CDToPath="},
         6,
         "tendrel: CDToPath takes 1 or 0 (or true/false, yes/no, on/off), not \"\"\n"},
        {{"set", "Backup", "Args=a\nb"},
         6,
         "tendrel: Args cannot be stored: a record holds no line break\n"},
        {{"set", "Backup", "DisplayName=a\rb"},
         6,
         "tendrel: DisplayName cannot be stored: a record holds no line break\n"},
        {{"set", "Two\nLines", "Args=x"},
         6,
         "tendrel: a service's name cannot hold a line break\n"},
        {{"set", ";Backup", "Args=x"},
         6,
         "tendrel: a service's name cannot begin with \";\" (the table reads it as a comment)\n"},
        {{"set", "", "Args=x"}, 6, "tendrel: a service needs a name\n"},
        {{"set", "Backup"},
         64,
         "tendrel: set takes a service name and KEY=VALUE... (tendrel --help tells the "
         "commands)\n"},
        {{"set", "Backup", "Path"},
         64,
         "tendrel: set takes KEY=VALUE after the name, not Path (tendrel --help tells the "
         "commands)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(testsupport::ReadFile(live), before);
    }

    // A rewrite that fails changes nothing either: here no file may grow past the table's
    // size now (stderr's file neither, which keeps the message's beginning).
    const Outcome full = Run({"set", "Backup", "Args=-v -v -v", "AutoStart=1"}, [&] {
        if (!testsupport::LimitFileSize(before.size())) ::_exit(125);
    });
    EXPECT_EQ(full.status, 3);
    EXPECT_EQ(full.err.rfind("tendrel: cannot change Backup: ", 0), 0u) << full.err;
    EXPECT_EQ(testsupport::ReadFile(live), before);

    // A new record close to one that exists is made, and said.
    const Outcome close = Run({"set", "Bakcup", "Args=-v"});
    EXPECT_EQ(close.status, 0);
    EXPECT_EQ(close.err, "tendrel: note: made a new record Bakcup (did you mean Backup?)\n");
}

// remove, enable and disable change the live table as Delete and the editor's check box
// do; enable, disable and save make it permanent and keep the login entry in step.
TEST_F(CommandLine, RemoveSaveEnableAndDisable) {
    Table(Record("Runner", "/opt/", "r") + Record("Other", "/opt/", "o"));
    const std::string live = root_ / "run/tendrel/services.ini";
    const std::string permanent = root_ / "config/tendrel/services.ini";
    const std::string entry = root_ / "config/autostart/tendrel-autostart.desktop";

    const Outcome enabled = Run({"enable", "runner"});
    EXPECT_EQ(enabled.status, 0) << enabled.err;
    EXPECT_EQ(enabled.out + enabled.err, "");
    EXPECT_NE(testsupport::ReadFile(live).find("Command=r\nArgs=600\nCDToPath=0\nAutoStart=1\n"),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(permanent), testsupport::ReadFile(live));
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(testsupport::ReadFile(entry).find(" autostart"), std::string::npos);

    // remove and set change the live table only.
    const Outcome removed = Run({"remove", "Other"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(testsupport::ReadFile(live).find("[Other]"), std::string::npos);
    EXPECT_NE(testsupport::ReadFile(permanent).find("[Other]"), std::string::npos);
    const Outcome saved = Run({"save"});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(testsupport::ReadFile(permanent), testsupport::ReadFile(live));

    const Outcome disabled = Run({"disable", "Runner"});
    EXPECT_EQ(disabled.status, 0) << disabled.err;
    EXPECT_NE(testsupport::ReadFile(live).find("AutoStart=0\n"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(permanent), testsupport::ReadFile(live));
    EXPECT_FALSE(fs::exists(entry));

    // A login entry that cannot be written fails the save, after the permanent copy.
    fs::remove_all(root_ / "config/autostart");
    testsupport::WriteFile(root_ / "config/autostart", "not a directory\n");
    const Outcome blocked = Run({"enable", "Runner"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err.rfind("tendrel: the login entry " + entry + " could not be updated: ", 0),
              0u)
        << blocked.err;
    EXPECT_EQ(testsupport::ReadFile(permanent), testsupport::ReadFile(live));

    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } failures[] = {
        {{"remove", "Other"}, 2, "tendrel: no service named Other\n"},
        {{"enable", "Nobody"}, 2, "tendrel: no service named Nobody\n"},
        {{"disable", "Runer"}, 2, "tendrel: no service named Runer (did you mean Runner?)\n"},
        {{"save", "Runner"},
         64,
         "tendrel: save takes no name (tendrel --help tells the commands)\n"},
        {{"remove"},
         64,
         "tendrel: remove takes one service name (tendrel --help tells the commands)\n"},
    };
    for (const auto& f : failures) {
        const Outcome o = Run(f.args);
        EXPECT_EQ(o.status, f.status) << f.args[0];
        EXPECT_EQ(o.err, f.err) << f.args[0];
    }
}

// Every command that takes a name says which record was likely meant.
TEST_F(CommandLine, AMistypedNameGetsASuggestion) {
    Table(Record("Ticker", "/opt/", "t") + Record("Backup", "/opt/", "b"));
    for (const cli::Command& c : cli::Commands()) {
        if (c.takes != cli::Takes::kName) continue;
        const std::string command(c.name);
        const Outcome o = Run({command, "Tickr"});
        EXPECT_EQ(o.status, 2) << command;
        EXPECT_EQ(o.err, "tendrel: no service named Tickr (did you mean Ticker?)\n") << command;
    }
    EXPECT_EQ(Run({"start", "Nothing"}).err, "tendrel: no service named Nothing\n");
    EXPECT_EQ(Run({"list", "--names"}).out, "Backup\nTicker\n");
}

// Each key that says how a service is kept, from a terminal: a value that a start takes is
// stored as given, and one that would fail the start is refused in the start's words, which
// name the key and the values it takes, leaving the table as it was.
TEST_F(CommandLine, SetTakesTheKeysOfHowAServiceIsKeptAndRefusesWhatMeansNothing) {
    Table(Record("Backup", "/opt/", "b"));
    ASSERT_EQ(Run({"list"}).status, 0);
    const std::string live = root_ / "run/tendrel/services.ini";
    const std::string before = testsupport::ReadFile(live);
    const std::string restartWords = " is not one of no, on-failure, always\n";
    const std::string seconds = " is not a number of seconds from 0 to 86400\n";
    const struct {
        std::string setting;
        std::string stored;  // the record's line; empty: refused, with `err`
        std::string err;
        const char* trap;
    } cases[] = {
        {"Restart=on-failure", "Restart=on-failure", "", "a word of the list"},
        {"restart=ALWAYS", "Restart=ALWAYS", "", "the key and the word in any letter case"},
        {"Restart=", "Restart=", "", "empty stands for the default"},
        {"Restart=sometimes", "", "tendrel: Restart=sometimes" + restartWords, "no such word"},
        {"Restart=on failure", "", "tendrel: Restart=on failure" + restartWords,
         "a blank for the dash"},
        {"StopTimeout=0", "StopTimeout=0", "", "0 turns the SIGKILL off"},
        {"StopTimeout=86400", "StopTimeout=86400", "", "a day is the most"},
        {"StopTimeout=86401", "", "tendrel: StopTimeout=86401" + seconds, "past a day"},
        {"StopTimeout=-1", "", "tendrel: StopTimeout=-1" + seconds, "below 0"},
        {"StopTimeout=10s", "", "tendrel: StopTimeout=10s" + seconds, "a unit after the number"},
        {"Notify=never", "Notify=never", "", "a word of the list"},
        {"Notify=errors", "", "tendrel: Notify=errors is not one of failure, always, never\n",
         "no such word"},
        {"Env=PORT=8080 \"GREETING=hello world\"", "Env=PORT=8080 \"GREETING=hello world\"", "",
         "a value with blanks inside the quotes of its word, as Args quotes"},
        {"Env=\"GREETING=hi there\"", "Env=\"\"GREETING=hi there\"\"", "",
         "one quoted word is protected as Args is"},
        {"Env=_x1= B=", "Env=_x1= B=", "", "empty values, a name of \"_\" and digits"},
        {"Env=PORT=8080 1X=y", "", "tendrel: Env: 1X=y is not NAME=VALUE\n",
         "the second word's name begins with a digit"},
        {"Env=PORT", "", "tendrel: Env: PORT is not NAME=VALUE\n", "a word without ="},
        {"Env==x", "", "tendrel: Env: =x is not NAME=VALUE\n", "a word without a name"},
        {"Env=A-B=1", "", "tendrel: Env: A-B=1 is not NAME=VALUE\n", "a dash in the name"},
        {"EnvFile=/etc/backup.env", "EnvFile=/etc/backup.env", "",
         "whether the file is there is for the start to find"},
        {"WorkDir=/var/lib/backup", "WorkDir=/var/lib/backup", "", "an absolute directory"},
        {"workdir=data", "WorkDir=data", "", "a relative one, taken inside Path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        testsupport::WriteFile(live, before);
        const Outcome o = Run({"set", "Backup", "Args=-v", c.setting});
        if (c.stored.empty()) {
            EXPECT_EQ(o.status, 6) << c.setting;
            EXPECT_EQ(o.err, c.err);
            EXPECT_EQ(testsupport::ReadFile(live), before);
            continue;
        }
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_NE(testsupport::ReadFile(live).find("\nArgs=-v\nCDToPath=0\nAutoStart=0\n" +
                                                   c.stored + "\n"),
                  std::string::npos)
            << testsupport::ReadFile(live);
        // What set stored is what a start reads and takes.
        const servicetable::TIniFile store(live);
        const auto kept = servicetable::Interpret(servicetable::LoadDetails(store, "Backup"));
        ASSERT_TRUE(kept.ok()) << kept.error().text();
        EXPECT_TRUE(srvsupport::CheckEnvironment(kept->env).ok()) << kept->env;
    }

    // A new record gets them after the editor's six keys, in the order given.
    const Outcome made =
        Run({"set", "Fresh", "Notify=always", "Command=f", "StopTimeout=3", "Log=0"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(testsupport::ReadFile(live).find("[Fresh]\nDisplayName=Fresh\nPath=\nCommand=f\n"
                                               "Args=\nCDToPath=0\nAutoStart=0\nNotify=always\n"
                                               "StopTimeout=3\nLog=0\n"),
              std::string::npos)
        << testsupport::ReadFile(live);
}

// Each state of a service as list and status tell it, and the exit status of status for it.
// The ends are written as a supervisor writes them; a restart still to come needs a live
// supervisor, which this test's own process stands in for.
TEST_F(CommandLine, ListAndStatusTellEachStateOfAService) {
    testsupport::CopySleep(svc_ / "veteran");
    const std::string path = svc_.string() + "/";
    testsupport::TaskCleanup cleanRunner(Task("runner"));
    testsupport::TaskCleanup cleanVeteran(Task("veteran"));
    const testsupport::ScopedEnv utc("TZ", "UTC");
    ::tzset();

    const auto self = fileio::ReadStat(fileio::kProcByName, ::getpid());
    ASSERT_TRUE(self.has_value());
    constexpr std::int64_t kSecond = 1000000000;
    const std::int64_t now = supervision::RealtimeNow();
    const std::int64_t endedAt = now - 2 * kSecond;
    const std::int64_t restartAt = now + 30 * kSecond;
    const std::string ended = supervision::MomentText(endedAt, now);
    // An end with its supervisor: this process, or one that is gone (its pid with another
    // start time: the pid passed to a newer process).
    enum class Supervisor { None, Live, Gone };
    const auto end = [&](int status, int signal, Supervisor supervisor) {
        supervision::ServiceEnd e;
        e.pid = 4321;
        e.startedAt = endedAt - 5 * kSecond;
        e.endedAt = endedAt;
        e.exitStatus = status;
        e.signal = signal;
        if (supervisor != Supervisor::None) {
            e.supervisorPid = ::getpid();
            e.supervisorStart = self->startTime + (supervisor == Supervisor::Gone ? 1 : 0);
        }
        return e;
    };
    auto restarting = end(3, 0, Supervisor::Live);
    restarting.restarts = 2;
    restarting.restartAt = restartAt;
    auto orphaned = restarting;
    orphaned.supervisorStart = self->startTime + 1;
    auto gaveUp = end(3, 0, Supervisor::Live);
    gaveUp.restarts = 5;
    gaveUp.gaveUp = true;
    auto cancelled = restarting;
    cancelled.restartCancelled = true;
    auto killed = end(0, 9, Supervisor::None);
    killed.stopped = true;
    killed.killedAfter = 10;
    auto rerun = end(3, 0, Supervisor::Live);  // the runner's earlier end, by its supervisor
    rerun.restarts = 3;
    auto veteran = rerun;  // the same, by a supervisor that is gone
    veteran.supervisorStart = self->startTime + 1;

    const std::string outside =
        ": running, started outside Tendrel (it only bears the "
        "service's name)\n";
    // Of the two restarts the record counts, the second was only announced.
    const std::string oneRestart = "restarts: 1, the last after exit status 3 at " + ended + "\n";
    const struct {
        std::string name;
        std::optional<supervision::ServiceEnd> end;
        std::string token;     // in list's tab-separated form and in its JSON
        std::string first;     // status's first line, after the name
        std::string restarts;  // status's line of the restarts; empty: none
        std::string lastEnd;   // part of status's line of the last end
        int status;
        const char* trap;
    } cases[] = {
        {"Cancelled", cancelled, "stopped", ": stopped\n", oneRestart, "restart cancelled by Stop",
         4, "a Stop came while the live supervisor waited"},
        {"Crashed", end(0, 11, Supervisor::None), "failed", ": failed\n", "", "killed by signal 11",
         8, "a signal that no Stop sent, no restart"},
        {"Done", end(0, 0, Supervisor::None), "exited", ": exited\n", "", "with exit status 0", 9,
         "status 0 without a Stop"},
        {"Fresh", std::nullopt, "never-started", ": never started\n", "", "none recorded", 10,
         "no end recorded"},
        {"GaveUp", gaveUp, "failed", ": failed\n",
         "restarts: 5, then gave up after exit status 3 at " + ended + "\n",
         "gave up after 5 restarts", 8, "its restarts gave up"},
        {"Killed", killed, "stopped", ": stopped\n", "", "killed after 10 s", 4,
         "a Stop that needed its SIGKILL"},
        {"Orphaned", orphaned, "failed", ": failed\n", oneRestart, "restart 2 due", 8,
         "the restart it announced cannot come: its supervisor is gone"},
        {"Restarting", restarting, "restarting",
         ": restarting, next try " + supervision::MomentText(restartAt, now) + " (restart 2)\n",
         oneRestart, "with exit status 3", 7, "the live supervisor waits to start it again"},
        {"Runner", rerun, "running", outside,
         "restarts: 3, the last after exit status 3 at " + ended + "\n", "with exit status 3", 0,
         "it runs, restarted by the supervisor that still runs"},
        {"Veteran", veteran, "running", outside, "", "with exit status 3", 0,
         "it runs; the restarts were another supervisor's, which is gone"},
    };
    std::string table;
    for (const auto& c : cases) {
        // The two that run have programs of their own names; the others none.
        if (c.name == "Runner" || c.name == "Veteran") {
            table += Record(c.name, path, c.name == "Runner" ? "runner" : "veteran");
        } else {
            table += Record(c.name, "/nonexistent/", "x");
        }
    }
    Table(table);
    ASSERT_EQ(Run({"list"}).status, 0);  // makes the live directory
    for (const auto& c : cases) {
        if (c.end) WriteEnd(c.name, *c.end);
    }
    testsupport::Child runner([&] {
        testsupport::ExecWith(Task("runner"), {Task("runner"), "600"});
    });
    testsupport::Child veteranTask([&] {
        testsupport::ExecWith(Task("veteran"), {Task("veteran"), "600"});
    });
    ASSERT_TRUE(WaitUntil([&] {
        return testsupport::LowestPidOf(Task("runner")) &&
               testsupport::LowestPidOf(Task("veteran"));
    }));

    std::string tabs;
    for (const auto& c : cases) {
        tabs += c.name + "\t" + c.token;
        if (c.name == "Runner") tabs += "\t" + std::to_string(runner.pid());
        if (c.name == "Veteran") tabs += "\t" + std::to_string(veteranTask.pid());
        tabs += "\n";
    }
    EXPECT_EQ(Run({"list"}).out, tabs);
    const Outcome json = Run({"list", "--json"});
    std::string error;
    const auto listed = testsupport::json::Reader::Parse(json.out, error);
    ASSERT_TRUE(listed.has_value()) << error << "\n" << json.out;
    ASSERT_EQ(listed->items.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_NE(listed->items[i].Member("state"), nullptr);
        EXPECT_EQ(listed->items[i].Member("state")->text, cases[i].token) << cases[i].name;
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        const Outcome status = Run({"status", c.name});
        EXPECT_EQ(status.status, c.status) << status.err;
        const std::size_t lastEnd = status.out.find("\nlast end: ");
        ASSERT_NE(lastEnd, std::string::npos) << status.out;
        const std::string head = status.out.substr(0, lastEnd + 1);
        EXPECT_EQ(head.rfind(c.name + c.first, 0), 0u) << status.out;
        if (c.restarts.empty()) {
            EXPECT_EQ(head.find("restarts: "), std::string::npos) << status.out;
        } else {
            EXPECT_EQ(head.substr(head.size() - c.restarts.size()), c.restarts) << status.out;
        }
        const std::size_t endLineEnd = status.out.find('\n', lastEnd + 1);
        const std::string endLine = status.out.substr(lastEnd, endLineEnd - lastEnd);
        EXPECT_NE(endLine.find(c.lastEnd), std::string::npos) << status.out;
    }
    // A name in another letter case finds the record, and so the end kept under its own name.
    const Outcome lower = Run({"status", "restarting"});
    EXPECT_EQ(lower.status, 7) << lower.out;
    EXPECT_EQ(lower.out.rfind("restarting: restarting, next try ", 0), 0u) << lower.out;
}

// stop --no-wait sends what the window's Stop sends and returns: the service ends by the
// signals, one that ignores them is still running when the command is done, and a process
// that may not be signalled fails the command.
TEST_F(CommandLine, StopWithoutWaitingSendsTheSignalsAndReturns) {
    const std::string path = svc_.string() + "/";
    testsupport::WriteFile(svc_ / "stubborn.sh",
                           "#!/bin/sh\ntrap '' INT TERM\nwhile :; do sleep 1; done\n");
    fs::permissions(svc_ / "stubborn.sh", fs::perms::owner_all);
    // No SIGKILL after the stop, which would end it whatever it ignores.
    Table(Record("Runner", path, "runner") + "[Stubborn]\nDisplayName=Stubborn\nPath=" + path +
          "\nCommand=stubborn.sh\nArgs=\nCDToPath=0\nAutoStart=0\nStopTimeout=0\n");
    testsupport::TaskCleanup cleanup(Task("stubborn.sh"));

    // Nothing runs: nothing to signal, and no failure.
    const Outcome idle = Run({"stop", "--no-wait", "Runner"});
    EXPECT_EQ(idle.status, 0) << idle.err;
    EXPECT_EQ(idle.out + idle.err, "");

    ASSERT_EQ(Run({"start", "Runner"}).status, 0);
    const auto pid = testsupport::LowestPidOf(Task("runner"));
    ASSERT_TRUE(pid.has_value());
    const Outcome refused = Run({"stop", "Runner", "--no-wait"}, [] {
        if (!testsupport::RefuseSignalling()) ::_exit(125);
    });
    ASSERT_NE(refused.status, 125) << "no seccomp filter here";
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("tendrel: cannot stop Runner: processes ", 0), 0u) << refused.err;
    EXPECT_TRUE(testsupport::IsAlive(*pid));

    const Outcome stopped = Run({"stop", "--no-wait", "Runner"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out + stopped.err, "");
    // The signals reached it: it ends, and its supervisor records a stop.
    EXPECT_TRUE(WaitUntil([&] { return !testsupport::IsAlive(*pid); }));
    EXPECT_TRUE(WaitUntil([&] { return Run({"list"}).out.starts_with("Runner\tstopped\n"); }))
        << Run({"list"}).out;

    ASSERT_EQ(Run({"start", "Stubborn"}).status, 0);
    const auto stubborn = testsupport::LowestPidOf(Task("stubborn.sh"));
    ASSERT_TRUE(stubborn.has_value());
    const Outcome ignored = Run({"stop", "--no-wait", "Stubborn"});
    EXPECT_EQ(ignored.status, 0) << ignored.err;
    // It did not wait for an end that does not come.
    EXPECT_TRUE(testsupport::IsAlive(*stubborn));
    EXPECT_NE(Run({"list"}).out.find("Stubborn\trunning\t"), std::string::npos);
}

}  // namespace
