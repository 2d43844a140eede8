#pragma once

#include "Platform/Async/Errors.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace velmora {

class Clock;
class Sleeper;
class TaskContext;
class TaskScope;

// A button of a notification. `foreground` asks to bring the app to the front; the freedesktop
// service has no such option, so it is kept for the callers' tables only.
struct NotificationAction
{
    QString identifier;
    QString title;
    bool foreground = false;

    bool operator==(const NotificationAction &) const = default;
};

// A kind of notification and its buttons, in button order.
struct NotificationCategory
{
    QString identifier;
    QList<NotificationAction> actions;

    bool operator==(const NotificationCategory &) const = default;
};

struct NotificationSound
{
    enum Kind { none, standard, named };
    Kind kind = none;
    // A sound of the freedesktop sound theme ("alarm-clock-elapsed"), for `named`.
    QString name;

    static NotificationSound defaultSound() { return { standard, {} }; }
    static NotificationSound themed(QString name) { return { Kind::named, std::move(name) }; }
    bool operator==(const NotificationSound &) const = default;
};

// How urgently a notification asks for attention; the freedesktop "urgency" hint.
enum class NotificationInterruptionLevel { platformDefault, passive, active, timeSensitive };

struct NotificationContent
{
    QString title;
    QString subtitle;
    QString body;
    NotificationSound sound;
    QString categoryIdentifier;
    NotificationInterruptionLevel interruptionLevel = NotificationInterruptionLevel::platformDefault;

    bool operator==(const NotificationContent &) const = default;
};

// Calendar components in the local time zone, matched once (or every time with `repeats`, which
// this center does not support: such requests fire once).
struct NotificationCalendarTrigger
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool repeats = false;

    static NotificationCalendarTrigger matching(const QDateTime &date);
    // The local date of the components; invalid when they name no date.
    QDateTime fireDate() const;
    bool operator==(const NotificationCalendarTrigger &) const = default;
};

struct NotificationRequest
{
    QString identifier;
    NotificationContent content;
    // None: delivered at once.
    std::optional<NotificationCalendarTrigger> trigger;

    bool operator==(const NotificationRequest &) const = default;
};

enum class NotificationAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

// The user clicked a notification or one of its buttons.
struct NotificationResponse
{
    QString requestIdentifier;
    QString categoryIdentifier;
    QString actionIdentifier;

    // The action of a click on the notification itself (the freedesktop "default" key).
    static QString defaultActionIdentifier();
};

class NotificationError final : public Error
{
public:
    using Error::Error;
};

// The system notification center over the freedesktop Notifications service on D-Bus
// (org.freedesktop.Notifications). The service has no permission prompt: posting is authorized
// while it answers. It has no scheduled notifications either: a request with a calendar trigger
// waits here, on the injected clock, and is posted when it is due, so it counts as pending until
// then and as delivered afterwards until the service closes it.
//
// Clicks come back as ActionInvoked signals; they are believed only from the current owner of the
// service name and only for a notification this center posted and that owner still shows. Texts
// are sent with control characters removed and bodies with markup escaped. Main thread only.
class UserNotificationCenter final : public QObject
{
    Q_OBJECT

public:
    static QString serviceName(); // "org.freedesktop.Notifications"
    static QString objectPath(); // "/org/freedesktop/Notifications"
    static QString interfaceName(); // "org.freedesktop.Notifications"

    UserNotificationCenter(QDBusConnection bus, Clock &clock, Sleeper &sleeper, QObject *parent = nullptr);
    ~UserNotificationCenter() override;
    Q_DISABLE_COPY_MOVE(UserNotificationCenter)

    // The app's center on the session bus with the system clock, made on first use.
    static UserNotificationCenter &current();

    // Replaces the categories: which buttons a notification of each category gets.
    void setNotificationCategories(const QList<NotificationCategory> &categories);
    QList<NotificationCategory> notificationCategories() const { return m_categories; }

    // The delegate's response handler; called on the main thread.
    std::function<void(const NotificationResponse &)> onResponse;

    // authorized while the service answers, else denied. Never throws an Error.
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus(TaskContext context);
    // There is nothing to ask: true exactly when authorizationStatus() is authorized.
    QCoro::Task<bool> requestAuthorization(TaskContext context);

    // Posts the request now, or keeps it until its trigger is due. A request with the identifier
    // of a pending or shown one replaces it. Throws NotificationError when the service refuses
    // or does not answer.
    QCoro::Task<void> add(TaskContext context, NotificationRequest request);
    // add() as a task of the center's own, for a caller that waits for nothing: a failure is
    // dropped.
    void addDetached(NotificationRequest request);

    QStringList pendingRequestIdentifiers() const;
    QStringList deliveredNotificationIdentifiers() const;
    void removePendingRequests(const QStringList &identifiers);
    // Closes the shown notifications with those identifiers.
    void removeDeliveredNotifications(const QStringList &identifiers);

    // The texts as sent: control characters removed (the body keeps its line breaks), the body's
    // markup characters escaped; a subtitle becomes the body's first line.
    static QString summaryText(const QString &title);
    static QString bodyText(const QString &subtitle, const QString &body);

private Q_SLOTS:
    void handleActionInvoked(const QDBusMessage &message);
    void handleNotificationClosed(const QDBusMessage &message);
    void handleOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct Delivered
    {
        QString requestIdentifier;
        QString categoryIdentifier;
        QString owner; // unique bus name of the service that showed it
    };
    struct Pending;

    QCoro::Task<void> post(TaskContext context, NotificationRequest request);
    QCoro::Task<void> postWhenDue(TaskContext context, NotificationRequest request);
    std::optional<quint32> deliveredID(const QString &requestIdentifier) const;
    bool believe(const QDBusMessage &message, quint32 notificationID) const;

    QDBusConnection m_bus;
    Clock &m_clock;
    Sleeper &m_sleeper;
    QList<NotificationCategory> m_categories;
    QString m_owner; // the service's current owner, as last learned; empty when unknown or gone
    QHash<quint32, Delivered> m_delivered;
    QHash<QString, std::shared_ptr<Pending>> m_pending;
    QDBusServiceWatcher *m_watcher = nullptr;
    // Closed first in the destructor: it waits for the replies its tasks still await, so none
    // arrives for a center (or on a connection) that is gone.
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
