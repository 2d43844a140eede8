#include "BlindSpotNotifier.h"

#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Notifications/UserNotificationCenter.h"
#include "Platform/TestHost.h"

#include <QPointer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::BlindSpotNotifier {

std::optional<Summary> body(const QList<Suggestion> &suggestions)
{
    if (suggestions.isEmpty())
        return std::nullopt;
    QString title = suggestions.constFirst().title;
    if (suggestions.size() > 1)
        title += u"  (+"_s + QString::number(suggestions.size() - 1) + u" more)"_s;
    return Summary { title, suggestions.constFirst().detail };
}

void post(const QList<Suggestion> &suggestions, const QString &meetingTitle)
{
    // Outside the installed app there is nothing to post to.
    if (TestHost::isActive())
        return;
    post(suggestions, meetingTitle, UserNotificationCenter::current());
}

void post(const QList<Suggestion> &suggestions, const QString &meetingTitle, UserNotificationCenter &center)
{
    const std::optional<Summary> summary = body(suggestions);
    if (!summary)
        return;
    NotificationRequest request;
    request.identifier = u"blindspot-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.content.title = meetingTitle.isEmpty() ? u"Blind spot"_s : meetingTitle;
    request.content.subtitle = summary->title;
    request.content.body = summary->detail;
    request.content.sound = NotificationSound {};
    request.content.categoryIdentifier = u"BLIND_SPOT"_s;
    // Fire and forget, like an add without a completion handler: failures stay silent.
    QPointer<UserNotificationCenter> target(&center);
    async::spawn(TaskContext(), [target, request](TaskContext context) -> QCoro::Task<void> {
        if (!target)
            co_return;
        try {
            co_await target->add(context, request);
        } catch (const Error &) { }
    });
}

} // namespace velmora::BlindSpotNotifier
