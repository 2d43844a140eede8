/*
 * Posts notices through the notification center as background tasks and routes the user's answers
 * back through replaceable callbacks. The three prompt methods build a request and hand it to
 * startTask(), whose task runs deliver(), which asks authorizedToPost() before adding the request.
 * In the other direction, configure() hooks handleResponse() into the center, and the category and
 * action strings below tie each button to its callback. A task is suspended while the center
 * replies, so the code after such a wait checks that the notifier still exists before it touches
 * members.
 */
#include "CallNotifier.h"

#include "Config/Log.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Notifications/UserNotificationCenter.h"
#include "Platform/TestHost.h"

#include <QPointer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString startRecording = u"START_RECORDING"_s;
const QString stopRecording = u"STOP_RECORDING"_s;
const QString keepRecording = u"KEEP_RECORDING"_s;
const QString resumeRecording = u"RESUME_RECORDING"_s;
const QString callDetected = u"CALL_DETECTED"_s;
const QString idleRecording = u"IDLE_RECORDING"_s;
const QString idlePaused = u"IDLE_PAUSED"_s;

} // namespace

// A center passed in is kept even inside a test host, so configure() still registers with it, but
// posting is off there and deliver() ends before add().
CallNotifier::CallNotifier(UserNotificationCenter *center, QObject *parent)
    : CallNotifier(center          ? center
            : TestHost::isActive() ? nullptr
                                   : &UserNotificationCenter::current(),
        !TestHost::isActive(), parent)
{ }

CallNotifier::CallNotifier(UserNotificationCenter *center, bool postsNotifications, QObject *parent)
    : QObject(parent)
    , m_center(center)
    , m_postsNotifications(postsNotifications)
{ }

CallNotifier::~CallNotifier()
{
    // Runs before the members are destroyed, since tasks still unwinding may use the callbacks and
    // m_center.
    close();
}

void CallNotifier::close()
{
    m_tasks.close();
}

QList<NotificationCategory> CallNotifier::categories()
{
    const NotificationAction start { startRecording, u"Start recording"_s, true };
    const NotificationAction stop { stopRecording, u"Stop & save"_s, true };
    const NotificationAction keep { keepRecording, u"Keep recording"_s, false };
    const NotificationAction resume { resumeRecording, u"Resume"_s, true };
    // A category with no buttons is still listed, and its identifier has to match the one set on
    // requests: MEETING_REMINDER is what MeetingReminderScheduler puts on its reminders.
    return {
        { callDetected, { start } },
        { u"MEETING_REMINDER"_s, {} },
        { u"BLIND_SPOT"_s, {} },
        { idleRecording, { stop, keep } },
        { idlePaused, { resume, stop } },
    };
}

void CallNotifier::configure()
{
    if (!m_center)
        return;
    QPointer<CallNotifier> self(this);
    // The handler stays installed in the center after this object is destroyed, so it goes through
    // a QPointer and then does nothing.
    m_center->onResponse = [self](const NotificationResponse &response) {
        if (self)
            self->handleResponse(response);
    };
    m_center->setNotificationCategories(categories());
    // The answer does not matter here; posting checks again.
    UserNotificationCenter *center = m_center;
    startTask([center](TaskContext context) -> QCoro::Task<void> { co_await center->requestAuthorization(context); });
}

NotificationRequest CallNotifier::notificationRequest(const QString &title, const QString &body,
    const QString &category, const NotificationSound &sound, NotificationInterruptionLevel interruptionLevel)
{
    NotificationRequest request;
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.content.title = title;
    request.content.body = body;
    request.content.categoryIdentifier = category;
    request.content.sound = sound;
    request.content.interruptionLevel = interruptionLevel;
    return request;
}

void CallNotifier::promptForCall(const QString &appName)
{
    NotificationRequest request
        = notificationRequest(u"Call started — "_s + appName, u"Brindove can capture this meeting. Start recording?"_s,
            callDetected, NotificationSound {}, NotificationInterruptionLevel::active);
    QPointer<CallNotifier> self(this);
    // The task can run on after this method has returned, so it owns a copy of the request and
    // looks up the notifier again when it starts.
    startTask([self, request](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->deliver(context, request);
    });
}

void CallNotifier::promptIdleRecording(const NoticeText &text)
{
    NotificationRequest request = notificationRequest(text.title, text.body, idleRecording,
        NotificationSound::defaultSound(), NotificationInterruptionLevel::timeSensitive);
    QPointer<CallNotifier> self(this);
    startTask([self, request](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->deliver(context, request);
    });
}

void CallNotifier::announceIdlePause(const NoticeText &text)
{
    NotificationRequest request = notificationRequest(text.title, text.body, idlePaused,
        NotificationSound::defaultSound(), NotificationInterruptionLevel::timeSensitive);
    QPointer<CallNotifier> self(this);
    startTask([self, request](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->deliver(context, request);
    });
}

void CallNotifier::startTask(std::function<QCoro::Task<void>(TaskContext)> body)
{
    // The captures of a coroutine lambda live in the closure object, not in the coroutine's frame.
    // Moving body into the spawned closure keeps it from ending with this function's parameter
    // while the task is suspended.
    m_tasks.spawn([body = std::move(body)](TaskContext context) -> QCoro::Task<void> { co_await body(context); });
}

QCoro::Task<void> CallNotifier::deliver(TaskContext context, NotificationRequest request)
{
    QPointer<CallNotifier> self(this);
    const bool authorized = co_await authorizedToPost(context);
    if (!authorized || !self || !m_center)
        co_return;
    try {
        co_await m_center->add(context, request);
    } catch (const Error &error) {
        qCWarning(Log::notify, "failed to post %s notification — %s",
            qUtf8Printable(request.content.categoryIdentifier), error.what());
    }
}

// Permission is read anew for each post, so a change the center reports counts from the next
// notice on.
QCoro::Task<bool> CallNotifier::authorizedToPost(TaskContext context)
{
    if (!m_postsNotifications || !m_center)
        co_return false;
    QPointer<CallNotifier> self(this);
    const NotificationAuthorizationStatus status = co_await m_center->authorizationStatus(context);
    if (!self)
        co_return false;
    switch (status) {
    case NotificationAuthorizationStatus::authorized:
    case NotificationAuthorizationStatus::provisional:
        co_return true;
    case NotificationAuthorizationStatus::notDetermined: {
        bool granted = false;
        // Asking may end in an Error as well as in a refusal; both leave granted false, so both
        // run onNotificationsDenied.
        try {
            granted = co_await m_center->requestAuthorization(context);
        } catch (const Error &) {
            granted = false;
        }
        if (!self)
            co_return false;
        if (!granted && onNotificationsDenied)
            onNotificationsDenied();
        co_return granted;
    }
    case NotificationAuthorizationStatus::denied:
    case NotificationAuthorizationStatus::ephemeral:
        break;
    }
    // Reached for denied and ephemeral. Nothing remembers an earlier call, so the callback runs
    // again for every post that ends here.
    if (onNotificationsDenied)
        onNotificationsDenied();
    co_return false;
}

// Category and action are matched together: a click on the body of a call notice, the default
// action, starts recording just as its button does, while the same click on an idle notice matches
// no branch and does nothing.
void CallNotifier::handleResponse(const NotificationResponse &response)
{
    const bool start = response.categoryIdentifier == callDetected
        && (response.actionIdentifier == startRecording
            || response.actionIdentifier == NotificationResponse::defaultActionIdentifier());
    const bool idle = response.categoryIdentifier == idleRecording || response.categoryIdentifier == idlePaused;
    // The center delivers on the main thread already; the callbacks may replace the notifier's
    // state, so each is read at the time it runs.
    if (start && onStartRecording)
        onStartRecording();
    if (!idle)
        return;
    if (response.actionIdentifier == stopRecording) {
        if (onStopRecording)
            onStopRecording();
    } else if (response.actionIdentifier == keepRecording) {
        if (onKeepRecording)
            onKeepRecording();
    } else if (response.actionIdentifier == resumeRecording) {
        if (onResumeRecording)
            onResumeRecording();
    }
}

} // namespace velmora
