// tendrel-notify SUMMARY [BODY]: shows a desktop notification through the freedesktop
// notification service on the session bus. The supervisor runs it when a service ends on
// its own. Exit status 0 when the service answered, 1 (with one line on stderr) when there
// is no session bus, no notification service or no answer, 2 for wrong arguments.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "notify/NotifyText.h"

namespace {

// How long the notification service may take to answer, and how long the whole run may
// take, connecting to the bus included: a bus that accepts the connection and then says
// nothing would otherwise hold the program in libdbus's own 25-second wait.
constexpr int kReplyTimeoutMs = 3000;
constexpr unsigned kWatchdogSeconds = 5;

// Writes "tendrel-notify: LINE\n" to stderr. Only write(2), so the watchdog may use it.
void Complain(std::string_view line) {
    static constexpr std::string_view kPrefix = "tendrel-notify: ";
    char buffer[256];
    std::size_t n = 0;
    for (const std::string_view part : {kPrefix, line, std::string_view("\n")}) {
        const std::size_t room = sizeof buffer - n;
        const std::size_t take = part.size() < room ? part.size() : room;
        std::memcpy(buffer + n, part.data(), take);
        n += take;
    }
    // Nothing is left to do when stderr cannot be written: the exit status still tells.
    const ssize_t written = ::write(STDERR_FILENO, buffer, n);
    static_cast<void>(written);
}

extern "C" void OnWatchdog(int) {
    Complain("no answer on the session bus");
    ::_exit(1);
}

bool StartWatchdog() {
    struct sigaction action {};
    action.sa_handler = OnWatchdog;
    if (::sigemptyset(&action.sa_mask) != 0 || ::sigaction(SIGALRM, &action, nullptr) != 0) {
        return false;
    }
    ::alarm(kWatchdogSeconds);
    return true;
}

// Opens /dev/null on any of stdin, stdout and stderr that the caller left closed, so that
// no file this program opens (the bus connection) takes their place and receives what is
// meant for stderr. False when that fails.
bool OpenStandardFiles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is `fd`, as every lower one is open.
        if (::open("/dev/null", O_RDWR) != fd) return false;
    }
    return true;
}

// A value in a D-Bus address: bytes outside [-0-9A-Za-z_/.\*] go as %XX.
std::string EscapeAddressValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= 'a' && byte <= 'z') || std::strchr("-_/.\\*", c) != nullptr) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

// The session bus's address as libdbus finds it (DBUS_SESSION_BUS_ADDRESS, else the
// user's socket $XDG_RUNTIME_DIR/bus), but never by autolaunch, which would start a bus
// of its own that no desktop listens on. Empty when there is none.
std::string SessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
        return {};
    }
    return "unix:path=" + EscapeAddressValue(socket);
}

// The line for an error reply to Notify.
std::string Failure(const QDBusError& error) {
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

// Qt's own warnings would add lines to stderr, where callers expect one at most.
void Silence(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenStandardFiles()) return 1;
    if (argc < 2 || argc > 3) {
        Complain("usage: tendrel-notify SUMMARY [BODY]");
        return 2;
    }
    if (!StartWatchdog()) {
        Complain("cannot set a time limit");
        return 1;
    }
    const std::string summary = notify::SummaryFromBytes(argv[1]);
    const std::string body = notify::BodyFromBytes(argc > 2 ? argv[2] : "");
    const std::string address = SessionBusAddress();
    if (address.empty()) {
        Complain("no session bus");
        return 1;
    }

    qInstallMessageHandler(Silence);
    // Qt sees the program name alone: the arguments are text to show, never options for it.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const QCoreApplication app(qtArgc, qtArgv);

    const QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("tendrel-notify"));
    if (!bus.isConnected()) {
        Complain("no session bus at " + address.substr(0, 160));
        return 1;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tendrel")}};
    call << QStringLiteral("Tendrel") << 0u << QStringLiteral("tendrel")
         << QString::fromUtf8(summary) << QString::fromUtf8(body) << QStringList() << hints << -1;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return 0;
    Complain(Failure(QDBusError(reply)));
    return 1;
}
