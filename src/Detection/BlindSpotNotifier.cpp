#include "BlindSpotNotifier.h"

#include "Platform/Notifications/UserNotificationCenter.h"
#include "Platform/TestHost.h"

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
    center.addDetached(request);
}

} // namespace velmora::BlindSpotNotifier
