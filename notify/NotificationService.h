// The desktop's notification service (org.freedesktop.Notifications) as tendrel-notify
// calls it on the session bus: where that bus is, what the service offers, and the calls
// that show and close a notification of Tendrel's.
#pragma once

#include <QDBusConnection>
#include <QStringList>
#include <cstdint>
#include <string>
#include <string_view>

namespace notify {

// The session bus's address as libdbus finds it (DBUS_SESSION_BUS_ADDRESS, else the
// user's socket $XDG_RUNTIME_DIR/bus), but never by autolaunch, which would start a bus
// of its own that no desktop listens on. Empty when there is none.
std::string SessionBusAddress();

// A value in a D-Bus address: bytes outside [-0-9A-Za-z_/.\*] go as %XX.
std::string EscapeAddressValue(std::string_view value);

// The notification service's well-known name, its object and its interface.
inline constexpr const char* kServiceName = "org.freedesktop.Notifications";
inline constexpr const char* kServicePath = "/org/freedesktop/Notifications";
inline constexpr const char* kServiceInterface = "org.freedesktop.Notifications";

// What the service offers. `failure`, when not empty, is the line that says why no
// notification can be shown at all (no service, no answer, no bus); a service that answers
// GetCapabilities with an error is taken to offer no actions.
struct Offer {
    bool actions = false;
    std::string failure;
};

// The answer to Notify: the notification's id, or the line that says why there is none.
struct Shown {
    std::uint32_t id = 0;
    std::string failure;
    bool ok() const { return failure.empty(); }
};

// The calls to the notification service on one connection, each answered within
// `replyTimeoutMs` or failed.
class NotificationService {
public:
    NotificationService(QDBusConnection bus, int replyTimeoutMs);

    // Asks the service what it offers (GetCapabilities).
    Offer Capabilities() const;
    // Shows a notification of Tendrel's with the summary and body as they are (NotifyText
    // makes them) and `actions`, pairs of an action's key and its label.
    Shown Notify(const std::string& summary, const std::string& body,
                 const QStringList& actions = {}) const;
    // Asks the service to close notification `id` (CloseNotification); what it answers
    // changes nothing for the caller.
    void Close(std::uint32_t id) const;

private:
    QDBusConnection bus_;
    int replyTimeoutMs_;
};

}  // namespace notify
