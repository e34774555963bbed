// tendrel-notify --service NAME, as the supervisor runs it: where the desktop shows
// actions, the notification offers "Show output" and "Restart", the program returns as soon
// as it is shown, and a part of it left behind in a session of its own waits for the
// user's choice and runs what was chosen with this build's programs, on a real table in
// scratch XDG directories with a real service.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Programs.h"
#include "tests/common/SessionBus.h"
#include "tests/common/Tasks.h"

namespace {

namespace fs = std::filesystem;

using testsupport::NotificationServer;
using testsupport::WaitUntil;

const std::vector<std::string> kShowsActions = {"body", "actions"};
const std::vector<std::string> kActionList = {"output", "Show output", "restart", "Restart"};

// The words of a process's command line; empty once it has ended.
std::vector<std::string> CommandLineOf(pid_t pid) {
    const std::string text =
        testsupport::ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        words.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return words;
}

class NotifyActions : public ::testing::Test {
protected:
    NotifyActions() {
        testsupport::MakeUserDirectories(root_.path());
        fs::create_directories(svc_);
        testsupport::CopySleep(svc_ / "ticker");
        // A name that a shell would split and expand, and that a command would take for an
        // option: it must reach the commands as one word, as it is.
        testsupport::WriteFile(root_ / "config/tendrel/services.ini",
                               "[" + kName + "]\nDisplayName=Ticker\nPath=" + svc_.string() +
                                   "/\nCommand=ticker\nArgs=600\nCDToPath=0\nAutoStart=0\n");
    }
    ~NotifyActions() override {
        // Whatever the program left running, and what that started: the services, their
        // supervisors, the window.
        testsupport::EndProcessesCarrying(Mark());
    }

    // The environment entry that every process started here carries, and only those.
    std::string Mark() const { return "XDG_RUNTIME_DIR=" + (root_ / "run"); }

    // A program of this build, in the scratch directories, on the test's bus (or another),
    // with Qt's windows on the offscreen platform.
    testsupport::ProgramRun Program(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const testsupport::SessionBus* bus = nullptr) const {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return {.argv = argv,
                .env = {Mark(), "XDG_CONFIG_HOME=" + (root_ / "config"),
                        "XDG_STATE_HOME=" + (root_ / "state"), "HOME=" + root_.path(),
                        "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen",
                        (bus != nullptr ? *bus : bus_).environmentEntry()},
                .directory = root_.path(),
                .deadline = std::chrono::seconds(20)};
    }

    // tendrel-notify with those arguments, to its end.
    testsupport::ProgramOutcome Notify(const std::vector<std::string>& args,
                                       const testsupport::SessionBus* bus = nullptr) const {
        return testsupport::RunProgram(Program(TENDREL_NOTIFY, args, bus));
    }

    // The live processes started here whose command line is `argv`. A process forked by
    // one of them that has not exec'd (the leak checker's tracer of a sanitized build, as
    // its program ends) is its parent's, not one more.
    std::vector<pid_t> Running(const std::vector<std::string>& argv) const {
        std::vector<pid_t> found;
        for (const pid_t pid : testsupport::ProcessesCarrying(Mark())) {
            if (CommandLineOf(pid) == argv) found.push_back(pid);
        }
        const std::vector<pid_t> all = found;
        std::erase_if(found, [&](pid_t pid) {
            const std::string status =
                testsupport::ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/status");
            const std::size_t at = status.find("\nPPid:");
            if (at == std::string::npos) return false;
            const pid_t parent = std::atoi(status.c_str() + at + 7);
            return std::find(all.begin(), all.end(), parent) != all.end();
        });
        return found;
    }

    // The part of tendrel-notify that stays behind: none, or its pid.
    std::optional<pid_t> Detached(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {TENDREL_NOTIFY};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::vector<pid_t> found = Running(argv);
        EXPECT_LE(found.size(), 1u);
        if (found.empty()) return std::nullopt;
        return found[0];
    }

    // The service's task, as the task list finds it.
    std::string Task() const { return (svc_ / "ticker").string(); }

    inline static const std::string kName = "-Tick $(true) 'Job'";
    const std::vector<std::string> kArgs = {"--service", kName, kName + " ended: exit status 3",
                                            "KeyError"};

    testsupport::TempDir root_{"tendrel-notify-actions"};
    const fs::path svc_ = fs::path(root_.path()) / "svc";
    testsupport::SessionBus bus_;
};

TEST_F(NotifyActions, OffersTheActionsOnlyForAServiceWhereTheDesktopShowsThem) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> capabilities;
        bool offered;
    } cases[] = {
        {kArgs, kShowsActions, true},
        // A desktop that shows no actions gets the notification of before.
        {kArgs, {"body"}, false},
        // Without a service there is nothing for the actions to act on.
        {{kArgs[2], kArgs[3]}, kShowsActions, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.offered ? " offered" : ""));
        const NotificationServer server(bus_, NotificationServer::Behaviour::Answer,
                                        c.capabilities);
        const testsupport::ProgramOutcome outcome = Notify(c.args);
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        const auto received = server.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].summary, kArgs[2]);
        EXPECT_EQ(received[0].body, kArgs[3]);
        EXPECT_EQ(received[0].actions, c.offered ? kActionList : std::vector<std::string>{});
        EXPECT_EQ(received[0].appName, "Tendrel");
        EXPECT_EQ(received[0].expireTimeout, -1);

        // Only a notification with actions leaves a part behind, until it is closed.
        if (c.offered) {
            const std::optional<pid_t> detached = Detached(c.args);
            ASSERT_TRUE(detached.has_value());
            server.close(received[0].id, 2);
        }
        EXPECT_TRUE(WaitUntil([&] { return !Detached(c.args).has_value(); }));
    }
}

// The caller is not held up: the program ends once the notification is shown, even for a
// caller that reads its output to the end, while the part left behind waits in a session
// of its own, holding none of the caller's files.
TEST_F(NotifyActions, ReturnsOnceShownWhileTheDetachedPartWaitsAlone) {
    const NotificationServer server(bus_, NotificationServer::Behaviour::Answer, kShowsActions);
    std::vector<std::string> throughPipe = {"-c", "\"$@\" 2>&1 | cat", "sh", TENDREL_NOTIFY};
    throughPipe.insert(throughPipe.end(), kArgs.begin(), kArgs.end());
    const testsupport::ProgramOutcome outcome =
        testsupport::RunProgram(Program("/bin/sh", throughPipe));
    EXPECT_TRUE(outcome.ended) << "the pipe stayed open";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");

    const std::optional<pid_t> detached = Detached(kArgs);
    ASSERT_TRUE(detached.has_value());
    EXPECT_EQ(::getsid(*detached), *detached);
    EXPECT_NE(::getpgid(*detached), ::getpgrp());
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code error;
        const fs::path file = "/proc/" + std::to_string(*detached) + "/fd/" + std::to_string(fd);
        EXPECT_EQ(fs::read_symlink(file, error).string(), "/dev/null") << fd;
    }
}

// A session that ends takes its bus along: the part left behind does not wait out its
// bound for a choice that can no longer come.
TEST_F(NotifyActions, TheDetachedPartEndsWithTheSessionBus) {
    std::optional<testsupport::SessionBus> session(std::in_place);
    std::optional<pid_t> detached;
    {
        const NotificationServer server(*session, NotificationServer::Behaviour::Answer,
                                        kShowsActions);
        ASSERT_EQ(Notify(kArgs, &*session).status, 0);
        detached = Detached(kArgs);
        ASSERT_TRUE(detached.has_value());
    }
    session.reset();
    EXPECT_TRUE(WaitUntil([&] { return !testsupport::IsAlive(*detached); }));
}

// Each way a notification ends, with the service running: the action chosen runs its
// command for the service, once, and a closed notification runs nothing. Either way the
// part left behind ends.
TEST_F(NotifyActions, TheChosenActionRunsItsCommandAndAClosedNotificationNothing) {
    enum class End { Restart, ShowOutput, Closed };
    const std::vector<std::string> window = {TENDREL_WINDOW, "--output", kName};
    for (const End end : {End::Restart, End::ShowOutput, End::Closed}) {
        SCOPED_TRACE(static_cast<int>(end));
        const testsupport::ProgramOutcome started =
            testsupport::RunProgram(Program(TENDREL_BINARY, {"start", "--", kName}));
        ASSERT_EQ(started.status, 0) << started.err;
        const std::optional<pid_t> first = testsupport::LowestPidOf(Task());
        ASSERT_TRUE(first.has_value());

        const NotificationServer server(bus_, NotificationServer::Behaviour::Answer, kShowsActions);
        ASSERT_EQ(Notify(kArgs).status, 0);
        const std::optional<pid_t> detached = Detached(kArgs);
        ASSERT_TRUE(detached.has_value());
        const std::uint32_t id = server.received().at(0).id;
        switch (end) {
            case End::Restart:
                server.invokeAction(id, "restart");
                // Stopped and started afresh by `tendrel restart`.
                EXPECT_TRUE(WaitUntil([&] {
                    const auto now = testsupport::LowestPidOf(Task());
                    return now.has_value() && *now != *first && !testsupport::IsAlive(*first);
                }));
                break;
            case End::ShowOutput: {
                server.invokeAction(id, "output");
                std::vector<pid_t> windows;
                EXPECT_TRUE(WaitUntil([&] {
                    windows = Running(window);
                    return !windows.empty();
                }));
                EXPECT_EQ(windows.size(), 1u);
                for (const pid_t pid : windows) ::kill(pid, SIGKILL);
                EXPECT_TRUE(WaitUntil([&] { return Running(window).empty(); }));
                break;
            }
            case End::Closed:
                server.close(id, 1);
                break;
        }
        EXPECT_TRUE(WaitUntil([&] { return !testsupport::IsAlive(*detached); }));
        // What the part left behind started, it started before it ended: a window would
        // still run, and a restart would have ended the service it found.
        if (end != End::Restart) {
            EXPECT_TRUE(testsupport::IsAlive(*first));
            EXPECT_TRUE(Running(window).empty());
            EXPECT_TRUE(Running({TENDREL_BINARY, "restart", "--", kName}).empty());
        }
        EXPECT_EQ(testsupport::RunProgram(Program(TENDREL_BINARY, {"stop", "--", kName})).status,
                  0);
        ASSERT_TRUE(WaitUntil([&] { return !testsupport::LowestPidOf(Task()).has_value(); }));
    }
}

}  // namespace
