// The wait for what the user does with a notification that offers actions.
#include "notify/ActionWatch.h"

#include <QCoreApplication>
#include <utility>

#include "notify/NotificationService.h"

namespace notify {
namespace {

constexpr char kShowOutputKey[] = "output";
constexpr char kRestartKey[] = "restart";

}  // namespace

QStringList ActionList() {
    return {QLatin1String(kShowOutputKey), QStringLiteral("Show output"),
            QLatin1String(kRestartKey), QStringLiteral("Restart")};
}

ActionWatch::ActionWatch(QDBusConnection bus) : bus_(std::move(bus)) {
    // The service's signals are taken only from the owner of its name. Each connect adds
    // its match rule to the bus before any later call leaves this connection, so a Notify
    // sent after this cannot have its answer's signals go by unseen.
    const QString service = QLatin1String(kServiceName);
    const QString path = QLatin1String(kServicePath);
    const QString interface = QLatin1String(kServiceInterface);
    listening_ = bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                              SLOT(OnActionInvoked(uint, QString))) &&
                 bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                              SLOT(OnNotificationClosed(uint, uint)));
    // libdbus tells of a lost bus with this signal of its own, which never leaves the
    // process; without it a watch on a bus that went away would wait out its whole bound.
    bus_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                 QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                 SLOT(OnDisconnected()));
    bound_.setSingleShot(true);
    connect(&bound_, &QTimer::timeout, this, [this] {
        expired_ = true;
        End();
    });
}

void ActionWatch::Watch(std::uint32_t id, std::chrono::milliseconds bound) {
    id_ = id;
    bound_.start(bound);
    if (!bus_.isConnected()) End();
}

void ActionWatch::OnActionInvoked(uint id, const QString& key) {
    if (!id_ || id != *id_) return;
    if (key == QLatin1String(kShowOutputKey)) {
        chosen_ = Action::ShowOutput;
    } else if (key == QLatin1String(kRestartKey)) {
        chosen_ = Action::Restart;
    } else {
        return;
    }
    End();
}

void ActionWatch::OnNotificationClosed(uint id, uint) {
    if (id_ && id == *id_) End();
}

void ActionWatch::OnDisconnected() {
    End();
}

void ActionWatch::End() {
    // The first reason ends the wait; the signals queued behind it change nothing.
    if (ended_) return;
    ended_ = true;
    bound_.stop();
    // Queued, so that it also ends a loop that has yet to start.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace notify
