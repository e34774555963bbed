// Test helpers for the desktop's session bus: a private dbus-daemon for the life of a
// scope, a notification server of the tests' own on it, and the notifications that server
// received, read back exactly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fileio/UniqueFd.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"

namespace testsupport {

// A session bus of the test's own: dbus-daemon with a configuration in a temporary
// directory, listening on a socket there. Nothing on it can be started on demand, so only
// the programs the test starts answer there. For the life of the scope,
// DBUS_SESSION_BUS_ADDRESS names it; afterwards the variable is as before and the daemon
// is gone. The constructor throws when the daemon cannot be started or gives no address
// within a generous deadline; the daemon also ends when the test process dies.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The address as dbus-daemon printed it ("unix:path=...,guid=...").
    const std::string& address() const { return address_; }
    // The path of the bus's socket.
    const std::string& socketPath() const { return socket_; }
    // "DBUS_SESSION_BUS_ADDRESS=address", for the environment of a program the test runs.
    std::string environmentEntry() const;

private:
    TempDir dir_;
    std::string socket_;
    std::string address_;
    std::optional<Child> daemon_;
    std::optional<ScopedEnv> env_;
};

// A hint of a notification: the D-Bus signature of its value and the value as text.
struct NotificationHint {
    std::string type;
    std::string value;
    bool operator==(const NotificationHint&) const = default;
};

// One Notify call as the server received it; text in UTF-8.
struct Notification {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, NotificationHint> hints;
    std::int32_t expireTimeout = 0;
    std::uint32_t id = 0;  // what the server answered; 0 when it did not answer with an id
};

// The records of a notification server's log, one Notify call a line, oldest first. A
// last line not yet complete is left out; throws when a complete line is no record.
std::vector<Notification> ReadNotifications(const std::string& logPath);

// test_notification_server, built with the tests: the program's path.
const char* NotificationServerProgram();

// The test's own notification server on `bus`, for the life of the scope: it owns
// org.freedesktop.Notifications there and logs every Notify call before it answers, so
// once a caller has its answer, received() holds the call. The constructor returns once
// the server owns the name, and throws when it cannot start or does not get the name
// within a generous deadline; the server also ends when the test process dies.
class NotificationServer {
public:
    enum class Behaviour {
        Answer,       // answers Notify with a new id (1, 2, ...)
        NeverAnswer,  // logs Notify and never answers it
        Refuse,       // logs Notify and answers it with an error
    };

    // GetCapabilities answers `capabilities`: "body" alone, unless the test names others
    // ("actions" for a server that shows the actions of a notification).
    explicit NotificationServer(const SessionBus& bus, Behaviour behaviour = Behaviour::Answer,
                                const std::vector<std::string>& capabilities = {"body"});
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // The Notify calls received so far, oldest first.
    std::vector<Notification> received() const { return ReadNotifications(log_); }
    // Polls until at least `count` calls have arrived; false when the deadline passes first.
    bool waitUntilReceived(std::size_t count,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
    const std::string& logPath() const { return log_; }

    // Acts as the desktop does when the user chooses the action `key` of notification `id`:
    // emits ActionInvoked(id, key) and then NotificationClosed(id, 2) (dismissed). Returns
    // once the server has sent both; throws when it cannot.
    void invokeAction(std::uint32_t id, const std::string& key) const;
    // Emits NotificationClosed(id, reason) (1 expired, 2 dismissed, 3 closed by a call) and
    // returns once the server has sent it; throws when it cannot.
    void close(std::uint32_t id, std::uint32_t reason) const;

private:
    // Gives the server one order of its stdin and waits until it says it has carried it out.
    void order(const std::string& line) const;

    TempDir dir_;
    std::string log_;
    std::optional<Child> server_;
    fileio::UniqueFd orders_;   // the server's stdin
    fileio::UniqueFd answers_;  // the server's stdout
};

}  // namespace testsupport
