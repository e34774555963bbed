// The desktop's notification service as tendrel-notify calls it.
#include "notify/NotificationService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace notify {
namespace {

// The line for an error reply.
std::string Failure(const QDBusError& error) {
    // Several error codes share one line because the user sees the same thing in each case. An
    // error without a code of its own here is told by its D-Bus name, as that name is all that
    // sets it apart.
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
            return "no notification service on the session bus";
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
            return "the notification service did not answer";
        case QDBusError::Disconnected:
            return "the session bus closed the connection";
        default:
            if (error.name().isEmpty()) return "the call to the notification service failed";
            return "the notification service refused: " + error.name().toStdString();
    }
}

// Whether an error says that no call to the service can succeed, rather than that the
// service does not know this one.
bool NothingAnswers(const QDBusError& error) {
    // These are the codes that Failure has fixed lines for. An error outside them came back as a
    // reply, so Capabilities treats the service as present and Notify can still be tried.
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
        case QDBusError::Disconnected:
            return true;
        default:
            return false;
    }
}

// Only builds the message; the caller appends the arguments in the order the method takes them and
// sends it through bus_.
QDBusMessage Call(const QString& method) {
    return QDBusMessage::createMethodCall(QLatin1String(kServiceName), QLatin1String(kServicePath),
                                          QLatin1String(kServiceInterface), method);
}

}  // namespace

// Works byte by byte, so a character of several bytes becomes several escapes: a space gives %20,
// and "é" (C3 A9) gives %c3%a9.
std::string EscapeAddressValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared as unsigned, so bytes from 0x80 up lie above all three ranges whether or not
        // plain char is signed.
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= 'a' && byte <= 'z') || std::strchr("-_/.\\*", c) != nullptr) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High half first: a comma, 0x2C, gives '2' and then 'c'.
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

std::string SessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Returned as it stands, since it is already a whole address; escaping it would spoil its ':',
    // '=' and ','. An empty variable counts as unset.
    if (address != nullptr && *address != '\0') return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    // The tests run in this order because st holds nothing of use until stat succeeds. A plain
    // file, or a socket that another user owns, counts as no bus.
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
        return {};
    }
    // Only the path is escaped: a ',' or ';' in it would otherwise end the value or the address
    // early. /run/user/1000/bus passes through unchanged.
    return "unix:path=" + EscapeAddressValue(socket);
}

NotificationService::NotificationService(QDBusConnection bus, int replyTimeoutMs)
    : bus_(std::move(bus)), replyTimeoutMs_(replyTimeoutMs) {}

Offer NotificationService::Capabilities() const {
    // Blocks until the reply, an error or the time limit, so it needs no running event loop.
    const QDBusMessage reply =
        bus_.call(Call(QStringLiteral("GetCapabilities")), QDBus::Block, replyTimeoutMs_);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QDBusError error(reply);
        // An empty failure with actions false tells the caller to go on with a notification
        // without buttons.
        return {false, NothingAnswers(error) ? Failure(error) : std::string()};
    }
    // A reply without arguments gives an invalid variant here, hence an empty list and no actions.
    const QStringList capabilities = reply.arguments().value(0).toStringList();
    return {capabilities.contains(QLatin1String("actions")), {}};
}

Shown NotificationService::Notify(const std::string& summary, const std::string& body,
                                  const QStringList& actions) const {
    QDBusMessage call = Call(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tendrel")}};
    // The order and the C++ types make up the D-Bus signature, so 0u must stay unsigned and -1
    // signed. The 0 replaces no earlier notification, and the -1 leaves the time on screen to the
    // server.
    call << QStringLiteral("Tendrel") << 0u << QStringLiteral("tendrel")
         << QString::fromUtf8(summary) << QString::fromUtf8(body) << actions << hints << -1;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, replyTimeoutMs_);
    // Callers must judge by ok(), which looks at the failure text and not at the id.
    if (reply.type() != QDBusMessage::ReplyMessage) return {0, Failure(QDBusError(reply))};
    return {reply.arguments().value(0).toUInt(), {}};
}

void NotificationService::Close(std::uint32_t id) const {
    QDBusMessage call = Call(QStringLiteral("CloseNotification"));
    // Goes out as an unsigned 32-bit number, the type in which Notify received the id.
    call << id;
    // Waited for, so that the call has left before the program ends.
    static_cast<void>(bus_.call(call, QDBus::Block, replyTimeoutMs_));
}

}  // namespace notify
