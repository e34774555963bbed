// test_notification_server LOG [--never-answer | --refuse] [--capabilities LIST]: a
// freedesktop notification server of the tests' own. It owns org.freedesktop.Notifications
// on the session bus (DBUS_SESSION_BUS_ADDRESS), answers Notify with a new id,
// GetCapabilities with LIST split at commas ("body" when not given), GetServerInformation
// and CloseNotification, and appends every Notify call it receives to LOG as one line of
// JSON, before it answers. --never-answer leaves Notify unanswered; --refuse answers it
// with an error. Prints "ready" on stdout once it owns the name.
//
// It takes orders on stdin, one a line, and prints "sent" on stdout once it has sent the
// signals an order asks for:
//   action ID KEY     the user chose the action KEY of notification ID: ActionInvoked(ID,
//                     KEY), then NotificationClosed(ID, 2), as a desktop closes a
//                     notification whose action was chosen
//   close ID REASON   NotificationClosed(ID, REASON)
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QVariantMap>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

enum class Behaviour { Answer, NeverAnswer, Refuse };

constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// The D-Bus signature of a value that Qt has taken out of a variant.
QString SignatureOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return value.value<QDBusArgument>().currentSignature();
    }
    const char* signature = QDBusMetaType::typeToSignature(value.metaType());
    return signature != nullptr ? QString::fromLatin1(signature) : QStringLiteral("?");
}

// A value that Qt has taken out of a variant, as text. A byte (the urgency hint's type) is
// a number, not a character.
QString TextOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<uchar>()) {
        return QString::number(value.value<uchar>());
    }
    return value.toString();
}

class Server : public QDBusVirtualObject {
public:
    Server(int log, Behaviour behaviour, QStringList capabilities)
        : log_(log), behaviour_(behaviour), capabilities_(std::move(capabilities)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\">"
            "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"u\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
            "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
            "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
            "<arg type=\"s\" direction=\"out\"/></method>"
            "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        const QString member = message.member();
        const QString signature = message.signature();
        // Qt hands introspection of a virtual object to the object, as any other call.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
            member == QLatin1String("Introspect") && signature.isEmpty()) {
            return bus.send(message.createReply(
                QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
                               "Introspection 1.0//EN\" \"http://www.freedesktop.org/standards/"
                               "dbus/1.0/introspect.dtd\">\n<node>"
                               "<interface name=\"org.freedesktop.DBus.Introspectable\">"
                               "<method name=\"Introspect\"><arg type=\"s\" direction=\"out\"/>"
                               "</method></interface>") +
                introspect(message.path()) + QStringLiteral("</node>\n")));
        }
        if (!message.interface().isEmpty() && message.interface() != QLatin1String(kInterface)) {
            return Refuse(message, bus, "org.freedesktop.DBus.Error.UnknownInterface");
        }
        if (member == QLatin1String("Notify") && signature == QLatin1String("susssasa{sv}i")) {
            return Notify(message, bus);
        }
        if (member == QLatin1String("GetCapabilities") && signature.isEmpty()) {
            return bus.send(message.createReply(capabilities_));
        }
        if (member == QLatin1String("GetServerInformation") && signature.isEmpty()) {
            return bus.send(message.createReply(
                QVariantList{QStringLiteral("tendrel-test-server"), QStringLiteral("Tendrel"),
                             QStringLiteral("1.0"), QStringLiteral("1.2")}));
        }
        if (member == QLatin1String("CloseNotification") && signature == QLatin1String("u")) {
            return bus.send(message.createReply());
        }
        return Refuse(message, bus, "org.freedesktop.DBus.Error.UnknownMethod");
    }

private:
    bool Notify(const QDBusMessage& message, const QDBusConnection& bus) {
        const QList<QVariant> args = message.arguments();
        const unsigned id = behaviour_ == Behaviour::Answer ? ++lastId_ : 0;
        QJsonObject hints;
        const auto hintMap = qdbus_cast<QVariantMap>(args[6].value<QDBusArgument>());
        for (auto it = hintMap.cbegin(); it != hintMap.cend(); ++it) {
            hints.insert(it.key(), QJsonObject{{QStringLiteral("type"), SignatureOf(it.value())},
                                               {QStringLiteral("value"), TextOf(it.value())}});
        }
        const QJsonObject record{
            {QStringLiteral("app_name"), args[0].toString()},
            {QStringLiteral("replaces_id"), static_cast<qint64>(args[1].toUInt())},
            {QStringLiteral("app_icon"), args[2].toString()},
            {QStringLiteral("summary"), args[3].toString()},
            {QStringLiteral("body"), args[4].toString()},
            {QStringLiteral("actions"), QJsonArray::fromStringList(args[5].toStringList())},
            {QStringLiteral("hints"), hints},
            {QStringLiteral("expire_timeout"), args[7].toInt()},
            {QStringLiteral("id"), static_cast<qint64>(id)},
        };
        if (!Append(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n')) {
            std::fprintf(stderr, "test_notification_server: cannot write the log: %s\n",
                         std::strerror(errno));
            std::exit(1);
        }
        switch (behaviour_) {
            case Behaviour::Answer:
                return bus.send(message.createReply(id));
            case Behaviour::NeverAnswer:
                return true;
            case Behaviour::Refuse:
                return Refuse(message, bus, "org.freedesktop.Notifications.Error.Refused");
        }
        return false;
    }

    // One write per record, so that a reader never sees two records mixed.
    bool Append(const QByteArray& line) {
        const char* p = line.constData();
        auto left = static_cast<std::size_t>(line.size());
        while (left > 0) {
            const ssize_t n = ::write(log_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }

    static bool Refuse(const QDBusMessage& message, const QDBusConnection& bus, const char* name) {
        return bus.send(message.createErrorReply(QString::fromLatin1(name),
                                                 QStringLiteral("refused by the test server")));
    }

    int log_;
    Behaviour behaviour_;
    QStringList capabilities_;
    unsigned lastId_ = 0;
};

// Sends a signal of the notification interface from the server's object.
bool Emit(const QDBusConnection& bus, const char* name, const QVariantList& args) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(kPath), QLatin1String(kInterface), QLatin1String(name));
    signal.setArguments(args);
    return bus.send(signal);
}

// Carries out one order of stdin (see the top of the file); false for one it does not know.
bool Obey(const QDBusConnection& bus, const QByteArray& line) {
    const QList<QByteArray> words = line.split(' ');
    if (words.size() < 3) return false;
    bool numeric = false;
    const uint id = words[1].toUInt(&numeric);
    if (!numeric) return false;
    if (words[0] == "action") {
        // The key is the rest of the line, blanks and all.
        const QString key = QString::fromUtf8(line.mid(words[0].size() + words[1].size() + 2));
        return Emit(bus, "ActionInvoked", {id, key}) && Emit(bus, "NotificationClosed", {id, 2u});
    }
    const uint reason = words[2].toUInt(&numeric);
    if (words[0] == "close" && words.size() == 3 && numeric) {
        return Emit(bus, "NotificationClosed", {id, reason});
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const QCoreApplication app(argc, argv);
    Behaviour behaviour = Behaviour::Answer;
    QStringList capabilities{QStringLiteral("body")};
    bool understood = argc >= 2;
    for (int i = 2; i < argc && understood; ++i) {
        if (std::strcmp(argv[i], "--never-answer") == 0) {
            behaviour = Behaviour::NeverAnswer;
        } else if (std::strcmp(argv[i], "--refuse") == 0) {
            behaviour = Behaviour::Refuse;
        } else if (std::strcmp(argv[i], "--capabilities") == 0 && i + 1 < argc) {
            capabilities = QString::fromUtf8(argv[++i]).split(u',', Qt::SkipEmptyParts);
        } else {
            understood = false;
        }
    }
    if (!understood) {
        std::fputs(
            "usage: test_notification_server LOG [--never-answer | --refuse] "
            "[--capabilities LIST]\n",
            stderr);
        return 2;
    }
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        std::fputs("test_notification_server: DBUS_SESSION_BUS_ADDRESS is not set\n", stderr);
        return 2;
    }
    const int log = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        std::fprintf(stderr, "test_notification_server: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }

    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(address),
                                                        QStringLiteral("notification-server"));
    Server server(log, behaviour, capabilities);
    if (!bus.isConnected() || !bus.registerVirtualObject(QLatin1String(kPath), &server) ||
        !bus.registerService(QLatin1String(kInterface))) {
        std::fprintf(stderr, "test_notification_server: cannot serve on %s: %s\n", address,
                     qPrintable(bus.lastError().message()));
        return 1;
    }

    // The orders on stdin, a line at a time; what is not yet a whole line waits for the rest.
    QByteArray pending;
    QSocketNotifier orders(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&orders, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // The test is gone, or gave up its end: no more orders come.
            if (n == 0 || errno != EINTR) orders.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (!Obey(bus, line)) {
                std::fprintf(stderr, "test_notification_server: no such order: %s\n",
                             line.constData());
                std::exit(2);
            }
            std::fputs("sent\n", stdout);
            std::fflush(stdout);
        }
    });

    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}
