// The session bus fixture and the tests' notification server, which other test binaries
// build on: the bus is there for the scope alone, and the server answers the calls of the
// notification interface and logs each Notify call exactly.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fileio/UniqueFd.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/SessionBus.h"

namespace {

using testsupport::NotificationServer;
using testsupport::SessionBus;

// True when something accepts connections on the Unix socket at `path`.
bool Listens(const std::string& path) {
    const fileio::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) testsupport::Fail("socket");
    sockaddr_un address{};
    // The address starts zeroed and at most one byte less than the size of sun_path is copied, so
    // the path always ends in a null byte.
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // connect fails both when the socket file is gone and when the file remains but nobody listens
    // on it, so false covers either way a bus can have ended.
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

TEST(SessionBusFixture, NamesItsBusForTheScopeAndEndsIt) {
    // A made-up address that is only compared, never connected to. It lets the last check tell a
    // restored variable from one that was merely unset.
    const testsupport::ScopedEnv before("DBUS_SESSION_BUS_ADDRESS", "unix:path=/before");
    // Declared outside the scope so that the path is still known once the bus is gone.
    std::string socket;
    {
        const SessionBus bus;
        socket = bus.socketPath();
        // rfind from position 0 matches only at the start. The comma in the pattern makes sure the
        // path ends there and is not just the beginning of a longer one.
        EXPECT_EQ(bus.address().rfind("unix:path=" + socket + ",", 0), 0u) << bus.address();
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), bus.address().c_str());
        EXPECT_EQ(bus.environmentEntry(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address());
        EXPECT_TRUE(Listens(socket));

        // A second bus is one of its own, and the first is named again after it.
        {
            const SessionBus other;
            EXPECT_NE(other.socketPath(), socket);
            EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), other.address().c_str());
        }
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), bus.address().c_str());
    }
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/before");
    EXPECT_FALSE(Listens(socket));
}

TEST(NotificationServerProgram, AnswersTheNotificationInterfaceAndLogsEachCall) {
    const SessionBus bus;
    const NotificationServer server(bus);

    // A client of its own in a child process, so that Qt's D-Bus thread never runs in the
    // test process, which forks.
    const auto outcome = testsupport::RunInChild([&] {
        // QCoreApplication keeps references to argc and argv, so these must be declared before it
        // and outlive it.
        int argc = 1;
        char name[] = "client";
        char* argv[] = {name, nullptr};
        const QCoreApplication app(argc, argv);
        const QDBusConnection client = QDBusConnection::connectToBus(
            QString::fromStdString(bus.address()), QStringLiteral("client"));
        const auto call = [&](const QString& method, const QVariantList& args = {}) {
            QDBusMessage message = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"),
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), method);
            message.setArguments(args);
            // Blocks for up to 20 seconds. A failed call comes back as an error message and not as
            // an exception, so its outcome still ends up in the text.
            return client.call(message, QDBus::Block, 20000);
        };
        // A gtest failure recorded in the forked child would not reach the parent, so the child
        // only gathers what it saw, one line a call, and the parent compares the whole.
        std::string text;
        const QDBusMessage capabilities = call(QStringLiteral("GetCapabilities"));
        // value(0) on an empty argument list is an invalid QVariant, so an error reply yields a
        // differing line here and no crash.
        text += capabilities.signature().toStdString() + " " +
                capabilities.arguments().value(0).toStringList().join(',').toStdString() + "\n";
        const QDBusMessage information = call(QStringLiteral("GetServerInformation"));
        text += information.signature().toStdString();
        for (const QVariant& v : information.arguments()) text += " " + v.toString().toStdString();
        text += "\n";
        // The C++ types decide the D-Bus types: uchar is sent as a byte (y), QString as a string
        // (s) and bool as a boolean (b). A plain int for the urgency would go out as i.
        const QVariantMap hints{
            {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(2))},
            {QStringLiteral("category"), QStringLiteral("device.error")},
            {QStringLiteral("transient"), true},
        };
        // Both calls carry the same replaces_id, 7, yet the replies are expected to number them 1
        // and 2.
        for (const char* summary : {"first", "second"}) {
            const QDBusMessage reply =
                call(QStringLiteral("Notify"),
                     {QStringLiteral("Other"), 7u, QStringLiteral("dialog-error"),
                      QString::fromUtf8(summary), QString::fromUtf8("<b>bold</b>\n\xE2\x9C\x93"),
                      QStringList{QStringLiteral("default"), QStringLiteral("Open")}, hints, 5000});
            text += reply.signature().toStdString() + " " +
                    std::to_string(reply.arguments().value(0).toUInt()) + "\n";
        }
        const QDBusMessage closed = call(QStringLiteral("CloseNotification"), {1u});
        // The bool is promoted to int, so a normal reply adds "1" and an error adds "0".
        text += std::to_string(closed.type() == QDBusMessage::ReplyMessage) + "\n";
        const QDBusMessage wrong = call(QStringLiteral("Notify"), {QStringLiteral("too few")});
        text += wrong.errorName().toStdString() + "\n";
        return text;
    });
    ASSERT_FALSE(outcome.skipped) << outcome.output;
    EXPECT_EQ(outcome.output,
              "as body\n"
              "ssss tendrel-test-server Tendrel 1.0 1.2\n"
              "u 1\n"
              "u 2\n"
              "1\n"
              "org.freedesktop.DBus.Error.UnknownMethod\n");

    // A call with the wrong arguments is not logged.
    EXPECT_TRUE(server.waitUntilReceived(2));
    // Runs after the two valid calls are known to be logged, so only a third record could end this
    // wait early; when all is well it takes the full 100 ms.
    EXPECT_FALSE(server.waitUntilReceived(3, std::chrono::milliseconds(100)));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    for (std::size_t i = 0; i < received.size(); ++i) {
        const testsupport::Notification& n = received[i];
        EXPECT_EQ(n.appName, "Other");
        EXPECT_EQ(n.replacesId, 7u);
        EXPECT_EQ(n.appIcon, "dialog-error");
        EXPECT_EQ(n.summary, i == 0 ? "first" : "second");
        EXPECT_EQ(n.body, "<b>bold</b>\n\xE2\x9C\x93");
        EXPECT_EQ(n.actions, (std::vector<std::string>{"default", "Open"}));
        // Each hint is logged as its D-Bus signature and its value as text, so the byte 2 becomes
        // {"y", "2"}. Comparing whole maps also catches a hint too many.
        const std::map<std::string, testsupport::NotificationHint> hintsSeen = {
            {"category", {"s", "device.error"}},
            {"transient", {"b", "true"}},
            {"urgency", {"y", "2"}},
        };
        EXPECT_EQ(n.hints, hintsSeen);
        EXPECT_EQ(n.expireTimeout, 5000);
        // Ids count from 1 in the order of the log, matching the replies the client got: index 0
        // has id 1.
        EXPECT_EQ(n.id, i + 1);
    }
}

TEST(NotificationLog, LeavesOutALineNotYetCompleteAndRefusesAGarbledOne) {
    const testsupport::TempDir dir;
    const std::string log = dir / "received.jsonl";
    // The log does not exist yet, which reads as no notifications and not as an error.
    EXPECT_TRUE(testsupport::ReadNotifications(log).empty());
    // In the raw string \n stays a backslash and an n, the JSON escape, so the record takes up a
    // single line; parsing turns it into the real newline expected below.
    const std::string record =
        R"({"app_name":"Tendrel","replaces_id":0,"app_icon":"tendrel","summary":"s\nt",)"
        R"("body":"b","actions":[],"hints":{},"expire_timeout":-1,"id":3})";
    // The first 20 characters, {"app_name":"Tendrel, stand for a record still being written: with
    // no newline after them they are skipped, and the whole record before them is still returned.
    testsupport::WriteFile(log, record + "\n" + record.substr(0, 20));
    const auto received = testsupport::ReadNotifications(log);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].summary, "s\nt");
    EXPECT_EQ(received[0].id, 3u);

    // The same fragment, now ended by a newline, counts as a complete line and has to parse, so
    // reading throws.
    testsupport::WriteFile(log, record + "\n" + record.substr(0, 20) + "\n");
    EXPECT_THROW(testsupport::ReadNotifications(log), std::runtime_error);
}

}  // namespace
