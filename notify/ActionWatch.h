// What the user does with a notification that offers actions: the wait on the session bus
// for the notification service's ActionInvoked or NotificationClosed of that notification.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>

namespace notify {

// The actions a notification of a service's end offers, by their keys.
enum class Action { ShowOutput, Restart };

// The actions for Notify: each key followed by its label.
QStringList ActionList();

// Listens for the notification service's signals from the moment it is made, and, once
// told which notification is its own (Watch), ends the event loop (QCoreApplication::exit)
// at the first of these: the user chose one of ActionList's actions (chosen() tells
// which), the notification was closed, the bound passed, or the bus went away. Signals of
// other notifications, and actions of other keys, change nothing.
class ActionWatch : public QObject {
    Q_OBJECT

public:
    explicit ActionWatch(QDBusConnection bus);

    // False when the bus refused to route the signals here.
    bool listening() const { return listening_; }
    // Waits for the signals of notification `id`, for at most `bound`.
    void Watch(std::uint32_t id, std::chrono::milliseconds bound);

    // The action the user chose; none when the wait ended otherwise.
    std::optional<Action> chosen() const { return chosen_; }
    // True when the wait ended because the bound passed.
    bool expired() const { return expired_; }

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString& key);
    void OnNotificationClosed(uint id, uint reason);
    void OnDisconnected();

private:
    void End();

    QDBusConnection bus_;
    bool listening_ = false;
    std::optional<std::uint32_t> id_;
    std::optional<Action> chosen_;
    bool expired_ = false;
    bool ended_ = false;
    QTimer bound_;
};

}  // namespace notify
