/*
 * Posts desktop notifications to the freedesktop service over D-Bus and passes clicks on them back
 * to onResponse. A request goes through add(), which either posts it at once or keeps it in
 * m_pending with a task that sleeps until it is due and then posts it. A successful post() files
 * the request in m_delivered under the id the service returned, together with the bus name that
 * answered. Incoming signals are checked against those records and m_owner before they have an
 * effect. Calls wait through an awaiter that cancellation or the loss of its owner can end early.
 */
#include "UserNotificationCenter.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

Q_LOGGING_CATEGORY(lcNotify, "ai.kestrom.velmora.notifications", QtInfoMsg)

// D-Bus calls to the service: long enough for a busy desktop, short enough not to hang a caller.
constexpr int callTimeoutMs = 5000;

// The reply of `call`, resumed from the watcher's signal as the bus delivers it (so a signal the
// service sends after its reply is handled after the caller has seen the reply). The watcher is a
// child of `owner`: a reply that never comes (a hung service, the bus gone, the process ending)
// is freed with the owner instead of staying allocated, and cancelling `context` ends the wait
// at once rather than at the call's timeout.
class ReplyAwaiter final
{
public:
    ReplyAwaiter(TaskContext context, QDBusPendingCall call, QObject *owner)
        : m_context(std::move(context))
        , m_call(std::move(call))
        , m_owner(owner)
    { }

    // A cancelled context skips the suspension, so no watcher is made; await_resume() then chooses
    // between the reply and CancellationError.
    bool await_ready() const { return m_context.isCancelled() || m_call.isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        auto *watcher = new QDBusPendingCallWatcher(m_call, m_owner);
        m_state->watcher = watcher;
        // The callbacks hold the state weakly. Once the coroutine frame and this awaiter are gone,
        // lock() fails and the stale handle is not resumed.
        const std::weak_ptr<State> weak = m_state;
        auto once = [weak, waiter](bool cancelled) {
            const std::shared_ptr<State> state = weak.lock();
            if (!state || state->resumed)
                return;
            // Set before resume(), because the resumed coroutine may run to its end and destroy
            // the awaiter inside that call. Finish, cancel and destruction can each arrive, and
            // only the first may resume the handle.
            state->resumed = true;
            state->cancelled = cancelled;
            waiter.resume();
        };
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [once] { once(false); });
        // Queued to the watcher's thread, and never once the watcher (with its owner) is gone.
        m_state->cancellation = m_context.onCancel(watcher, [once] { once(true); });
        // An owner that goes first ends the wait as cancelled, from the event loop rather than
        // inside the owner's destructor.
        QObject *const app = QCoreApplication::instance();
        // This also fires after a normal end, when deleteLater() destroys the watcher; the resumed
        // flag or the expired state then makes it a no-op. The application object is the receiver
        // because the owner may already be half destroyed.
        QObject::connect(
            watcher, &QObject::destroyed, app, [once, app] { QTimer::singleShot(0, app, [once] { once(true); }); });
    }
    QDBusMessage await_resume()
    {
        m_state->cancellation.reset();
        // Not deleted directly, since this may be running inside the watcher's own finished
        // signal.
        if (m_state->watcher)
            m_state->watcher->deleteLater();
        // The second half covers a context that was cancelled before the wait began, where no
        // callback has set the flag. A reply that had already arrived by then is still returned,
        // which is why callers check the context again after the wait.
        if (m_state->cancelled || (m_context.isCancelled() && !m_call.isFinished()))
            throw CancellationError();
        return m_call.reply();
    }

private:
    struct State
    {
        // Guarded because the owner may delete the watcher before the coroutine resumes.
        QPointer<QDBusPendingCallWatcher> watcher;
        CancellationHandler cancellation;
        bool resumed = false;
        bool cancelled = false;
    };

    TaskContext m_context;
    QDBusPendingCall m_call;
    QObject *m_owner;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Covers the C0 range, DEL and the C1 range, so 0x09 and 0x85 count as controls. With
// keepLineBreaks only the line feed is exempt; a carriage return or tab still counts.
bool isControl(char32_t c, bool keepLineBreaks)
{
    if (keepLineBreaks && c == U'\n')
        return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Turns tabs and line breaks into spaces and drops other controls, so a tab between a and b gives
// "a b" while a bell character vanishes. A kept line feed passes through unchanged, but a carriage
// return before it still becomes a space.
QString withoutControls(const QString &text, bool keepLineBreaks)
{
    QString result;
    result.reserve(text.size());
    // Walks code points rather than UTF-16 units, so a character stored as a surrogate pair is
    // tested and copied whole.
    for (const char32_t c : text.toUcs4()) {
        if (isControl(c, keepLineBreaks)) {
            // A line break or tab in a one-line title reads as a space.
            if (c == U'\n' || c == U'\t' || c == U'\r')
                result += u' ';
            continue;
        }
        result += QString::fromUcs4(&c, 1);
    }
    return result;
}

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again. Text that already holds an entity is escaped like any other and shows literally.
QString escapedMarkup(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            result += u"&amp;"_s;
            break;
        case u'<':
            result += u"&lt;"_s;
            break;
        case u'>':
            result += u"&gt;"_s;
            break;
        case u'"':
            result += u"&quot;"_s;
            break;
        case u'\'':
            result += u"&apos;"_s;
            break;
        default:
            result += c;
        }
    }
    return result;
}

// Leaves a hint out when the request asks for the platform's default, so the service applies its
// own choice of urgency or sound.
QVariantMap hintsFor(const NotificationContent &content)
{
    QVariantMap hints;
    switch (content.interruptionLevel) {
    case NotificationInterruptionLevel::passive:
        // The uchar type matters: it travels as a D-Bus byte, which the urgency hint requires,
        // where a plain int would be sent as a 32-bit integer.
        hints.insert(u"urgency"_s, QVariant::fromValue<uchar>(0));
        break;
    case NotificationInterruptionLevel::active:
        hints.insert(u"urgency"_s, QVariant::fromValue<uchar>(1));
        break;
    case NotificationInterruptionLevel::timeSensitive:
        hints.insert(u"urgency"_s, QVariant::fromValue<uchar>(2));
        break;
    case NotificationInterruptionLevel::platformDefault:
        break;
    }
    switch (content.sound.kind) {
    case NotificationSound::none:
        hints.insert(u"suppress-sound"_s, true);
        break;
    case NotificationSound::named:
        hints.insert(u"sound-name"_s, content.sound.name);
        break;
    case NotificationSound::standard:
        break;
    }
    return hints;
}

} // namespace

// What m_pending keeps for a request that waits for its time. The task handle is what lets add()
// and removePendingRequests() stop the wait.
struct UserNotificationCenter::Pending
{
    NotificationRequest request;
    AnyTaskHandle task;
};

QString NotificationResponse::defaultActionIdentifier()
{
    return u"default"_s;
}

// Converts to local time first, then drops the milliseconds: 10:00:05.750 becomes 10:00:05, so the
// trigger may fire up to a second before the given date.
NotificationCalendarTrigger NotificationCalendarTrigger::matching(const QDateTime &date)
{
    const QDateTime local = date.toLocalTime();
    return { local.date().year(), local.date().month(), local.date().day(), local.time().hour(), local.time().minute(),
        local.time().second(), false };
}

// Components that name no real moment, such as 30 February or the default month 0, give an invalid
// date, and postWhenDue() then drops the request. The repeats flag is not consulted.
QDateTime NotificationCalendarTrigger::fireDate() const
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::LocalTime);
}

QString UserNotificationCenter::serviceName()
{
    return u"org.freedesktop.Notifications"_s;
}

QString UserNotificationCenter::objectPath()
{
    return u"/org/freedesktop/Notifications"_s;
}

QString UserNotificationCenter::interfaceName()
{
    return u"org.freedesktop.Notifications"_s;
}

// The clock and sleeper are held by reference, so they must outlive the center. m_owner starts
// empty, and no signal is believed until a reply or an owner change has filled it.
UserNotificationCenter::UserNotificationCenter(QDBusConnection bus, Clock &clock, Sleeper &sleeper, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_clock(clock)
    , m_sleeper(sleeper)
    , m_tasks(std::make_unique<TaskScope>())
{
    // Signals from any sender reach us; handleActionInvoked decides whom to believe, so the
    // rule does not rest on how the bus library matches well-known names.
    m_bus.connect(
        QString(), objectPath(), interfaceName(), u"ActionInvoked"_s, this, SLOT(handleActionInvoked(QDBusMessage)));
    m_bus.connect(QString(), objectPath(), interfaceName(), u"NotificationClosed"_s, this,
        SLOT(handleNotificationClosed(QDBusMessage)));
    m_watcher = new QDBusServiceWatcher(serviceName(), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &UserNotificationCenter::handleOwnerChanged);
}

UserNotificationCenter::~UserNotificationCenter()
{
    m_tasks->close();
    // A disconnect only matches the rule made with the same service, path, interface, signal and
    // slot, so these calls must stay in step with those in the constructor.
    m_bus.disconnect(
        QString(), objectPath(), interfaceName(), u"ActionInvoked"_s, this, SLOT(handleActionInvoked(QDBusMessage)));
    m_bus.disconnect(QString(), objectPath(), interfaceName(), u"NotificationClosed"_s, this,
        SLOT(handleNotificationClosed(QDBusMessage)));
}

// Allocated once and not deleted, so the reference stays valid until the process ends and the
// destructor does not run during static destruction.
UserNotificationCenter &UserNotificationCenter::current()
{
    static auto *center = new UserNotificationCenter(QDBusConnection::sessionBus(), systemClock(), systemSleeper());
    return *center;
}

// Read when a notification is posted, not when it is added: a scheduled request gets the buttons
// in force at its due time, and one already shown keeps its own.
void UserNotificationCenter::setNotificationCategories(const QList<NotificationCategory> &categories)
{
    m_categories = categories;
}

QCoro::Task<NotificationAuthorizationStatus> UserNotificationCenter::authorizationStatus(TaskContext context)
{
    // The center may be deleted while the reply is awaited, so the members are touched afterwards
    // only through this guard.
    QPointer<UserNotificationCenter> self(this);
    QDBusMessage call
        = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(), u"GetServerInformation"_s);
    const QDBusMessage reply = co_await ReplyAwaiter(context, m_bus.asyncCall(call, callTimeoutMs), this);
    context.checkCancellation();
    // An error reply, including the one the bus library makes when the timeout passes, counts as
    // denied rather than being thrown.
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return NotificationAuthorizationStatus::denied;
    if (self)
        self->m_owner = reply.service();
    co_return NotificationAuthorizationStatus::authorized;
}

QCoro::Task<bool> UserNotificationCenter::requestAuthorization(TaskContext context)
{
    co_return co_await authorizationStatus(context) == NotificationAuthorizationStatus::authorized;
}

// A pending request with the same identifier is cancelled in either case. A shown one stays up
// until the new request is posted, since post() does the replacing; for a scheduled request that
// is at its due time. With a trigger this returns as soon as the wait is set up, so a later
// failure to post reaches the log and not the caller.
QCoro::Task<void> UserNotificationCenter::add(TaskContext context, NotificationRequest request)
{
    if (auto it = m_pending.find(request.identifier); it != m_pending.end()) {
        (*it)->task.cancel();
        m_pending.erase(it);
    }
    if (!request.trigger) {
        co_await post(context, std::move(request));
        co_return;
    }
    const QString identifier = request.identifier;
    auto pending = std::make_shared<Pending>();
    pending->request = request;
    // Entered before the task is spawned: if the task starts at once, postWhenDue() may remove the
    // entry straight away, as it does for an invalid date, and a later insert would leave the
    // identifier pending for good.
    m_pending.insert(identifier, pending);
    QPointer<UserNotificationCenter> self(this);
    pending->task = m_tasks->spawn([self, request](TaskContext task) -> QCoro::Task<void> {
        if (self)
            co_await self->postWhenDue(task, request);
    });
}

// For a request with a trigger this task ends once add() has registered it; the wait itself is a
// second task in the same scope.
void UserNotificationCenter::addDetached(NotificationRequest request)
{
    QPointer<UserNotificationCenter> self(this);
    m_tasks->spawn([self, request = std::move(request)](TaskContext context) -> QCoro::Task<void> {
        if (!self)
            co_return;
        try {
            co_await self->add(context, request);
        } catch (const Error &) { }
    });
}

// Runs as the task behind a pending entry. It removes that entry on both the invalid and the due
// path.
QCoro::Task<void> UserNotificationCenter::postWhenDue(TaskContext context, NotificationRequest request)
{
    const QDateTime fire = request.trigger->fireDate();
    if (!fire.isValid()) {
        m_pending.remove(request.identifier);
        co_return;
    }
    // A date already past is posted without delay: three seconds late gives -3000, clamped to 0.
    // The wait is worked out once and not adjusted if the clock is changed meanwhile.
    const qint64 wait = std::max<qint64>(0, m_clock.now().msecsTo(fire));
    QPointer<UserNotificationCenter> self(this);
    co_await m_sleeper.sleep(context, std::chrono::milliseconds(wait));
    if (!self)
        co_return;
    // Removed before posting, so removePendingRequests() can no longer stop it. Until the reply
    // arrives the identifier is listed neither as pending nor as a new delivery.
    m_pending.remove(request.identifier);
    try {
        request.trigger.reset();
        co_await post(context, request);
    } catch (const Error &error) {
        // No caller awaits this task, so the failure ends here. The line names the category and
        // the error rather than the notification's title or body.
        qCWarning(lcNotify, "failed to post %s notification when due — %s",
            qUtf8Printable(request.content.categoryIdentifier), error.what());
    }
}

// Builds and sends the Notify call, then records the result. It throws NotificationError on an
// error reply or one of the wrong shape, and records nothing in those cases.
QCoro::Task<void> UserNotificationCenter::post(TaskContext context, NotificationRequest request)
{
    QStringList actions;
    for (const NotificationCategory &category : std::as_const(m_categories)) {
        if (category.identifier != request.content.categoryIdentifier)
            continue;
        // The protocol wants a flat list of key and label pairs. One action "reply" titled "Reply"
        // ends up as default, an empty label, reply, Reply. Categories sharing an identifier add
        // their buttons together.
        for (const NotificationAction &action : category.actions)
            actions << action.identifier << summaryText(action.title);
    }
    // Only a category with buttons answers a click on the notification itself.
    if (!actions.isEmpty())
        actions = QStringList { NotificationResponse::defaultActionIdentifier(), QString() } + actions;

    // An id of 0 asks the service for a new notification; another value asks it to replace that
    // one in place.
    const quint32 replaces = deliveredID(request.identifier).value_or(0);
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(), u"Notify"_s);
    // The order and integer types must fit the signature of Notify: application name, id to
    // replace, icon, summary, body, actions, hints, expiry. The final -1 leaves the expiry to the
    // service.
    call << u"Brindove"_s << replaces << QString() << summaryText(request.content.title)
         << bodyText(request.content.subtitle, request.content.body) << actions << hintsFor(request.content)
         << qint32(-1);
    QPointer<UserNotificationCenter> self(this);
    const QDBusMessage reply = co_await ReplyAwaiter(context, m_bus.asyncCall(call, callTimeoutMs), this);
    context.checkCancellation();
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw NotificationError(u"The notification service did not post the notification: %1"_s.arg(reply.errorName()));
    // Checked before the conversion, since toUInt() on another type could yield 0 and file the
    // notification under an id that was not assigned.
    if (reply.arguments().size() != 1 || reply.arguments().constFirst().metaType().id() != QMetaType::UInt)
        throw NotificationError(u"The notification service gave an unexpected reply."_s);
    const quint32 notificationID = reply.arguments().constFirst().toUInt();
    if (!self)
        co_return;
    // The service may answer with another id than the one to be replaced. If 7 was asked for and 9
    // came back, the record for 7 is dropped, so the identifier is not listed twice.
    if (replaces != 0 && replaces != notificationID)
        m_delivered.remove(replaces);
    // Whoever answered is the service now.
    m_owner = reply.service();
    m_delivered.insert(notificationID, { request.identifier, request.content.categoryIdentifier, reply.service() });
}

// A linear search, as the table is keyed by the service's id and not by the request's identifier.
std::optional<quint32> UserNotificationCenter::deliveredID(const QString &requestIdentifier) const
{
    for (auto it = m_delivered.cbegin(); it != m_delivered.cend(); ++it) {
        if (it->requestIdentifier == requestIdentifier)
            return it.key();
    }
    return std::nullopt;
}

QStringList UserNotificationCenter::pendingRequestIdentifiers() const
{
    QStringList identifiers = m_pending.keys();
    // Sorted because a hash gives its keys in no dependable order.
    identifiers.sort();
    return identifiers;
}

QStringList UserNotificationCenter::deliveredNotificationIdentifiers() const
{
    QStringList identifiers;
    for (const Delivered &delivered : m_delivered)
        identifiers << delivered.requestIdentifier;
    identifiers.sort();
    return identifiers;
}

void UserNotificationCenter::removePendingRequests(const QStringList &identifiers)
{
    for (const QString &identifier : identifiers) {
        // Taken out of the table before the cancel, so code that the cancel runs no longer finds
        // the entry. An unknown identifier yields a null pointer and is skipped.
        if (auto pending = m_pending.take(identifier))
            pending->task.cancel();
    }
}

void UserNotificationCenter::removeDeliveredNotifications(const QStringList &identifiers)
{
    for (const QString &identifier : identifiers) {
        const std::optional<quint32> id = deliveredID(identifier);
        if (!id)
            continue;
        // The record goes first, without waiting for the service. The NotificationClosed signal
        // that follows finds no record and is ignored.
        m_delivered.remove(*id);
        QDBusMessage call
            = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(), u"CloseNotification"_s);
        call << *id;
        // Nothing to wait for: a notification already gone is fine.
        m_bus.asyncCall(call, callTimeoutMs);
    }
}

QString UserNotificationCenter::summaryText(const QString &title)
{
    return withoutControls(title, false);
}

QString UserNotificationCenter::bodyText(const QString &subtitle, const QString &body)
{
    // Joins before stripping and escaping, so both parts get the same treatment. The line break is
    // added only when neither part is empty.
    const QString text = subtitle.isEmpty() ? body : body.isEmpty() ? subtitle : subtitle + u'\n' + body;
    return escapedMarkup(withoutControls(text, true));
}

bool UserNotificationCenter::believe(const QDBusMessage &message, quint32 notificationID) const
{
    // The empty test matters: without a known owner, a message that carries no sender name would
    // otherwise compare equal.
    if (m_owner.isEmpty() || message.service() != m_owner)
        return false;
    const auto it = m_delivered.constFind(notificationID);
    return it != m_delivered.cend() && it->owner == m_owner;
}

void UserNotificationCenter::handleActionInvoked(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2 || arguments[0].metaType().id() != QMetaType::UInt
        || arguments[1].metaType().id() != QMetaType::QString)
        return;
    const quint32 id = arguments[0].toUInt();
    if (!believe(message, id)) {
        qCDebug(lcNotify, "ignored a notification action from %s", qUtf8Printable(message.service()));
        return;
    }
    // A copy, because the handler may call back into the center and change m_delivered. The record
    // itself stays until the notification is closed, so a second click still reports.
    const Delivered delivered = m_delivered.value(id);
    if (onResponse)
        onResponse({ delivered.requestIdentifier, delivered.categoryIdentifier, arguments[1].toString() });
}

void UserNotificationCenter::handleNotificationClosed(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Only the id is needed; the close reason that follows it is not read.
    if (arguments.isEmpty() || arguments[0].metaType().id() != QMetaType::UInt)
        return;
    const quint32 id = arguments[0].toUInt();
    if (believe(message, id))
        m_delivered.remove(id);
}

void UserNotificationCenter::handleOwnerChanged(const QString &, const QString &, const QString &newOwner)
{
    // The old service took its notifications with it; ids of the new one start afresh.
    m_owner = newOwner;
    m_delivered.removeIf([&](const auto &entry) { return entry.value().owner != newOwner; });
}

} // namespace velmora
