// tendrel-notify as the supervisor runs it: a real process talking to a real notification
// server on a private session bus, and failing plainly, without hanging, when there is
// no bus, no server or no answer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/UniqueFd.h"
#include "tests/common/Files.h"
#include "tests/common/Programs.h"
#include "tests/common/SessionBus.h"

namespace {

using testsupport::Notification;
using testsupport::NotificationServer;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

using Outcome = testsupport::ProgramOutcome;

class NotifyProgram : public ::testing::Test {
protected:
    // Runs tendrel-notify with `args` in this process's environment changed by `env`:
    // "NAME=VALUE" sets a variable, "NAME" alone takes it away. One that still runs after a
    // generous deadline is killed.
    Outcome Run(const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) const {
        std::vector<std::string> argv = {TENDREL_NOTIFY};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProgram(
            {.argv = argv, .env = env, .inheritEnv = true, .deadline = std::chrono::seconds(20)});
    }

    // The program failed as it should: exit status 1 and one line on stderr that says why.
    static void ExpectFailure(const Outcome& outcome, const std::string& why) {
        EXPECT_TRUE(outcome.ended) << "still running after the deadline";
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err.rfind("tendrel-notify: " + why, 0), 0u) << outcome.err;
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    }

    testsupport::TempDir scratch_{"tendrel-notify"};
    testsupport::SessionBus bus_;
};

void ExpectTendrelNotification(const Notification& n) {
    EXPECT_EQ(n.appName, "Tendrel");
    EXPECT_EQ(n.replacesId, 0u);
    EXPECT_EQ(n.appIcon, "tendrel");
    EXPECT_TRUE(n.actions.empty());
    const std::map<std::string, testsupport::NotificationHint> hints = {
        {"desktop-entry", {"s", "tendrel"}}};
    EXPECT_EQ(n.hints, hints);
    EXPECT_EQ(n.expireTimeout, -1);
}

TEST_F(NotifyProgram, DeliversSummaryAndBodyAsTextTheServerShows) {
    struct Case {
        std::vector<std::string> args;
        std::string summary;
        std::string body;
    };
    const Case cases[] = {
        {{"Ticker ended: exit status 3", "KeyError: 'price'"},
         "Ticker ended: exit status 3",
         "KeyError: 'price'"},
        {{"Ticker ended: killed by signal 9"}, "Ticker ended: killed by signal 9", ""},
        {{"Gr\xC3\xBC\xC3\x9F"
          "e ended",
          "Datei \xE2\x80\x9E\xC3\xA4\xE2\x80\x9C fehlt \xF0\x9F\x8E\x89"},
         "Gr\xC3\xBC\xC3\x9F"
         "e ended",
         "Datei \xE2\x80\x9E\xC3\xA4\xE2\x80\x9C fehlt \xF0\x9F\x8E\x89"},
        // Markup in the body shows as text; the summary is plain text already.
        {{"a <b> & c", "<i>x</i> & y > z"}, "a <b> & c", "&lt;i&gt;x&lt;/i&gt; &amp; y &gt; z"},
        // Neither argument is read as an option.
        {{"--help", "-v"}, "--help", "-v"},
        // Bytes that are no UTF-8, and a terminal's colour codes.
        {{"Tick\xE9r ended", "bad \xFF\xFE bytes \x1B[0m"},
         "Tick" + kReplacement + "r ended",
         "bad " + kReplacement + kReplacement + " bytes " + kReplacement + "[0m"},
        {{"two lines", "first\nsecond"}, "two lines", "first\nsecond"},
        {{"", ""}, "", ""},
    };
    const NotificationServer server(bus_);
    std::size_t count = 0;
    for (const Case& c : cases) {
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.status, 0) << c.args[0];
        EXPECT_EQ(outcome.err, "") << c.args[0];
        // The server writes down a call before it answers it.
        const std::vector<Notification> received = server.received();
        ASSERT_EQ(received.size(), ++count) << c.args[0];
        const Notification& n = received.back();
        EXPECT_EQ(n.summary, c.summary);
        EXPECT_EQ(n.body, c.body);
        EXPECT_EQ(n.id, count);
        ExpectTendrelNotification(n);
    }
}

TEST_F(NotifyProgram, CutsAnOverlongBodyBetweenCharacters) {
    const NotificationServer server(bus_);
    std::string body;
    for (int i = 0; i < 3000; ++i) body += "<\xC3\xA4";
    ASSERT_EQ(Run({"Chatty ended: exit status 1", body}).status, 0);
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    std::string expected;
    for (int i = 0; i < 499; ++i) expected += "&lt;\xC3\xA4";
    expected += "&lt;\xE2\x80\xA6";
    EXPECT_EQ(received[0].body, expected);
}

TEST_F(NotifyProgram, FindsTheUsersBusSocketWhenNoAddressIsSet) {
    // The socket is looked for as $XDG_RUNTIME_DIR/bus, in a directory whose name needs
    // escaping in a bus address.
    const testsupport::TempDir runtime("tendrel notify,run");
    ASSERT_EQ(::symlink(bus_.socketPath().c_str(), (runtime / "bus").c_str()), 0);
    const NotificationServer server(bus_);
    const Outcome outcome = Run({"Ticker ended: exit status 3"},
                                {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime.path()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].summary, "Ticker ended: exit status 3");
}

TEST_F(NotifyProgram, WithoutASessionBusFailsAtOnce) {
    const testsupport::TempDir emptyRuntime("tendrel-notify-run");
    struct Case {
        std::vector<std::string> env;
        std::string why;
    };
    const Case cases[] = {
        {{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch_ / "nobody-listens")},
         "no session bus at unix:path="},
        {{"DBUS_SESSION_BUS_ADDRESS=not-an-address"}, "no session bus at not-an-address"},
        {{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + emptyRuntime.path()}, "no session bus"},
        {{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}, "no session bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[0]);
        ExpectFailure(Run({"Ticker ended: exit status 3", "body"}, c.env), c.why);
    }
}

TEST_F(NotifyProgram, WithoutANotificationServiceOnTheBusFails) {
    ExpectFailure(Run({"Ticker ended: exit status 3"}),
                  "no notification service on the session bus");
}

TEST_F(NotifyProgram, WhenTheServiceNeverAnswersGivesUpAfterItsBound) {
    const NotificationServer server(bus_, NotificationServer::Behaviour::NeverAnswer);
    ExpectFailure(Run({"Ticker ended: exit status 3"}), "the notification service did not answer");
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(NotifyProgram, WhenTheServiceRefusesFailsWithTheErrorsName) {
    const NotificationServer server(bus_, NotificationServer::Behaviour::Refuse);
    ExpectFailure(Run({"Ticker ended: exit status 3"}),
                  "the notification service refused: org.freedesktop.Notifications.Error.Refused");
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(NotifyProgram, ABusThatAcceptsAndNeverSpeaksDoesNotHoldItUp) {
    // A socket that takes connections into its queue and never reads from them: the
    // connection opens and the bus's greeting never comes.
    const std::string path = scratch_ / "silent-bus";
    const fileio::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    ExpectFailure(
        Run({"Ticker ended: exit status 3"}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + path}),
        "no answer on the session bus");
}

TEST_F(NotifyProgram, WrongArgumentCountsAreUsageErrors) {
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{},
             std::vector<std::string>{"summary", "body", "extra"},
             // --service in first place is the option, which needs a name and a summary.
             std::vector<std::string>{"--service"},
             std::vector<std::string>{"--service", "Ticker"},
             std::vector<std::string>{"--service", "Ticker", "summary", "body", "extra"},
         }) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err,
                  "tendrel-notify: usage: tendrel-notify [--service NAME] SUMMARY [BODY]\n");
    }
}

}  // namespace
