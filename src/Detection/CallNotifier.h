#pragma once

#include "Detection/NoticeText.h"
#include "Platform/Async/TaskScope.h"

#include <QObject>
#include <QString>

#include <functional>

namespace velmora {

class UserNotificationCenter;
struct NotificationCategory;
struct NotificationRequest;
struct NotificationResponse;
struct NotificationSound;
enum class NotificationInterruptionLevel;

// The app's use of the system notifications: registers the categories and their buttons, posts
// the call prompt and the two idle notices, and turns the user's clicks into the store's
// callbacks. Main thread only.
class CallNotifier final : public QObject
{
    Q_OBJECT

public:
    // `center` null: the current center, except inside a test host (TestHost::isActive),
    // where nothing is ever posted. `postsNotifications` false makes every post a no-op as well.
    explicit CallNotifier(UserNotificationCenter *center = nullptr, QObject *parent = nullptr);
    CallNotifier(UserNotificationCenter *center, bool postsNotifications, QObject *parent = nullptr);
    ~CallNotifier() override;
    // Cancels its tasks and waits for them to unwind (the replies they await); the destructor does
    // it too, an owner calls it while the callbacks' targets are still whole. Nothing is posted after.
    void close();
    Q_DISABLE_COPY_MOVE(CallNotifier)

    std::function<void()> onStartRecording;
    std::function<void()> onStopRecording;
    std::function<void()> onKeepRecording;
    std::function<void()> onResumeRecording;
    std::function<void()> onNotificationsDenied;

    // Becomes the center's response handler, sets the categories and asks for permission.
    void configure();
    // Posts "Call started — <appName>"; returns at once.
    void promptForCall(const QString &appName);
    // The idle notice and the paused notice with the idle guard's words for the silent minutes
    // (IdleRecording's notice and pause texts); return at once.
    void promptIdleRecording(const NoticeText &text);
    void announceIdlePause(const NoticeText &text);

    static QList<NotificationCategory> categories();
    static NotificationRequest notificationRequest(const QString &title, const QString &body, const QString &category,
        const NotificationSound &sound, NotificationInterruptionLevel interruptionLevel);
    // What a click means: the center's response handler.
    void handleResponse(const NotificationResponse &response);

private:
    QCoro::Task<void> deliver(TaskContext context, NotificationRequest request);
    QCoro::Task<bool> authorizedToPost(TaskContext context);
    void startTask(std::function<QCoro::Task<void>(TaskContext)> body);

    UserNotificationCenter *m_center;
    bool m_postsNotifications;
    // Its tasks await the notification service's replies; closing waits for them, so none is
    // still on the bus when the notifier (or the bus) goes.
    TaskScope m_tasks;
};

} // namespace velmora
