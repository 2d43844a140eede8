#pragma once

#include "Models/Integrations/CalendarAgenda.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora {

class CalendarError final : public Error
{
public:
    enum class Code {
        http,
        noEvent,
    };
    static CalendarError http(int status);
    static CalendarError noEvent();
    Code code() const { return m_code; }
    // 0 unless `http`.
    int status() const { return m_status; }
    QString userMessage() const override;

private:
    CalendarError(Code code, int status);
    Code m_code;
    int m_status;
};

// Reads of the signed-in user's primary Google calendar (Calendar API v3). The access token goes
// only to an https base (or plain http on a loopback host, for tests) and never into a URL.
namespace CalendarService {

// Google's API host, where the calendar paths live.
QUrl defaultBase();

// The first event of the coming hour (one in progress included) whose id is not in
// `excluding`. Throws CalendarError (http for a status outside 200-299, noEvent when no event
// qualifies or the answer is unreadable), the transport's error, or CancellationError.
QCoro::Task<CalendarAgenda> currentAgenda(TaskContext context, QString accessToken, QSet<QString> excluding,
    QNetworkAccessManager &network, QUrl base = defaultBase(), QDateTime now = QDateTime::currentDateTimeUtc());

// The timed events of the primary calendar from `now` to `horizon` seconds ahead, one per
// occurrence, in start order, at most `maxResults`; an answer that is not an events list reads as
// none. Throws CalendarError::http for a status outside 200-299, the transport's error, or
// CancellationError.
QCoro::Task<QList<UpcomingMeeting>> upcomingEvents(TaskContext context, QString accessToken, double horizon,
    int maxResults, QNetworkAccessManager &network, QUrl base = defaultBase(),
    QDateTime now = QDateTime::currentDateTimeUtc());
// The timed events of an events list that start after `after` or are in progress at it (all-day
// events have no start time and are left out); none for a body that is not an events list.
QList<UpcomingMeeting> parseUpcoming(const QByteArray &body, const QDateTime &after);
// The other people of an event: its attendees' e-mails, trimmed and lower-cased, once each, at
// most 25, leaving out the user's own entry, resources and declined guests.
QStringList counterparties(const QJsonObject &event);
// One event of the primary calendar by its id, which goes into the path as one percent-encoded
// segment. Throws CalendarError (http for a status outside 200-299, noEvent for an empty id or an
// answer that is no event: not an object holding "summary", "description" or "attendees"), the
// transport's error, or CancellationError.
QCoro::Task<CalendarAgenda> eventAgenda(TaskContext context, QString eventID, QString accessToken,
    QNetworkAccessManager &network, QUrl base = defaultBase());

// The first item of an events list not excluded by id; throws CalendarError::noEvent.
CalendarAgenda parse(const QByteArray &body, const QSet<QString> &excluding);
CalendarAgenda agenda(const QJsonObject &event);

} // namespace CalendarService

} // namespace velmora
