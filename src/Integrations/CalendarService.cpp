/*
 * Reads events from the primary calendar over HTTP and reduces them to agendas or upcoming
 * meetings. Each fetching coroutine builds its URL, refuses one that may not carry the token,
 * sends it through calendarAuthorizedGet() and hands the body to a parser that needs no network.
 * The two list readers differ on bad input: parse() throws noEvent, whereas parseUpcoming()
 * returns an empty list. Both single-event paths end in agenda(), which writes the summary text
 * and collects the attached documents.
 */
#include "Integrations/CalendarService.h"

#include "Models/Coding/JsonCoding.h"
#include "Net/Credentials.h"
#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int calendarTimeoutMs = 60'000;
constexpr qint64 agendaWindowSeconds = 3600;
constexpr qsizetype counterpartyLimit = 25;

// An internet date and time: a "T", whole seconds with or without a fraction, and a zone.
std::optional<QDateTime> internetDateTime(const QJsonValue &value)
{
    // The pattern is stricter than Qt's ISO parser, which would also take a bare date, or a time
    // without a zone and read it as local time.
    static const QRegularExpression form(uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"_s);
    if (!value.isString() || !form.match(value.toString()).hasMatch())
        return std::nullopt;
    // The pattern checks only the shape: "2024-13-01T10:00:00Z" matches it, but month 13 gives an
    // invalid time and so none.
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

// Converting to UTC first makes the text end in "Z", so the query never holds a "+" offset, which
// servers may decode as a space. Fractions of a second are dropped.
QString isoSeconds(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

constexpr std::array<std::pair<const char16_t *, GoogleService::Value>, 4> attachmentTypes { {
    { u"application/vnd.google-apps.document", GoogleService::docs },
    { u"application/vnd.google-apps.spreadsheet", GoogleService::sheets },
    { u"application/vnd.google-apps.presentation", GoogleService::slides },
    { u"application/vnd.google-apps.form", GoogleService::forms },
} };

// Supported attachments in their order in the event, once each. An entry of another type, or
// without a usable file id, is skipped and does not spoil the rest.
QList<GoogleLinkedDocumentReference> attachmentReferences(const QJsonObject &event)
{
    QList<GoogleLinkedDocumentReference> references;
    for (const QJsonValue &entry : event.value(u"attachments"_s).toArray()) {
        const QJsonObject attachment = entry.toObject();
        const QJsonValue fileID = attachment.value(u"fileId"_s);
        const QJsonValue mimeType = attachment.value(u"mimeType"_s);
        if (!fileID.isString() || fileID.toString().isEmpty() || !mimeType.isString())
            continue;
        // The four types are distinct, so an attachment matches one row at most; with no match it
        // adds nothing.
        for (const auto &[type, service] : attachmentTypes) {
            if (mimeType.toString() != QStringView(type))
                continue;
            const GoogleLinkedDocumentReference reference { service, fileID.toString() };
            if (!references.contains(reference))
                references.append(reference);
        }
    }
    return references;
}

} // namespace

CalendarError::CalendarError(Code code, int status)
    : Error(code == Code::http ? u"calendar http status"_s : u"no calendar event"_s)
    , m_code(code)
    , m_status(status)
{ }

CalendarError CalendarError::http(int status)
{
    return CalendarError(Code::http, status);
}

CalendarError CalendarError::noEvent()
{
    return CalendarError(Code::noEvent, 0);
}

QString CalendarError::userMessage() const
{
    if (m_code == Code::http)
        return u"Google Calendar responded "_s + QString::number(m_status) + u"."_s;
    return u"No calendar event found near now."_s;
}

namespace CalendarService {

namespace {

// A GET under the access token, not following redirects (the token would go with them); a status
// outside 200-299 throws CalendarError::http.
QCoro::Task<HttpReply> calendarAuthorizedGet(
    TaskContext context, QNetworkAccessManager &network, const QUrl &url, const QString &accessToken)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(calendarTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    HttpReply reply = co_await Http::send(context, network, request, "GET");
    // Since redirects are not followed, a 302 also ends here as an error carrying 302. A reply
    // without a status is returned for the caller's parser to judge.
    if (reply.status && !reply.isSuccess())
        throw CalendarError::http(*reply.status);
    co_return reply;
}

} // namespace

QUrl defaultBase()
{
    return QUrl(u"https://www.googleapis.com"_s);
}

QCoro::Task<CalendarAgenda> currentAgenda(TaskContext context, QString accessToken, QSet<QString> excluding,
    QNetworkAccessManager &network, QUrl base, QDateTime now)
{
    QUrl url = base;
    // The API path is added to whatever path the base already has, so a base with a prefix keeps
    // it.
    url.setPath(url.path() + u"/calendar/v3/calendars/primary/events"_s);
    QUrlQuery query;
    // The API compares timeMin with an event's end and timeMax with its start, which is why a
    // meeting already in progress is still returned.
    query.addQueryItem(u"timeMin"_s, isoSeconds(now));
    query.addQueryItem(u"timeMax"_s, isoSeconds(now.addSecs(agendaWindowSeconds)));
    // Recurring events are expanded into single occurrences; the API accepts ordering by start
    // time only with this set.
    query.addQueryItem(u"singleEvents"_s, u"true"_s);
    query.addQueryItem(u"orderBy"_s, u"startTime"_s);
    url.setQuery(query);
    // Checked before the token is put on a request. This caller gets noEvent for an unsuitable
    // base, while upcomingEvents() reports http with status 0.
    if (!Net::mayCarryCredentials(url))
        throw CalendarError::noEvent();

    const HttpReply reply = co_await calendarAuthorizedGet(context, network, url, accessToken);
    co_return parse(reply.body, excluding);
}

QCoro::Task<QList<UpcomingMeeting>> upcomingEvents(TaskContext context, QString accessToken, double horizon,
    int maxResults, QNetworkAccessManager &network, QUrl base, QDateTime now)
{
    QUrl url = base;
    url.setPath(url.path() + u"/calendar/v3/calendars/primary/events"_s);
    QUrlQuery query;
    query.addQueryItem(u"timeMin"_s, isoSeconds(now));
    // A horizon past what a date holds reads as far ahead as one goes.
    const double seconds = std::clamp(horizon, 0.0, 100.0 * 365 * 86'400);
    // The clamped value reaches 3,153,600,000 seconds, which is more than 32 bits hold, hence
    // qint64. A negative horizon counts as 0.
    query.addQueryItem(u"timeMax"_s, isoSeconds(now.addSecs(qint64(seconds))));
    query.addQueryItem(u"singleEvents"_s, u"true"_s);
    query.addQueryItem(u"orderBy"_s, u"startTime"_s);
    // The request asks for at least one event even when the caller wants none; the trim after
    // parsing then restores the limit. With maxResults 0, one event is requested and an empty list
    // returned.
    query.addQueryItem(u"maxResults"_s, QString::number(std::max(maxResults, 1)));
    url.setQuery(query);
    if (!Net::mayCarryCredentials(url))
        throw CalendarError::http(0);

    const HttpReply reply = co_await calendarAuthorizedGet(context, network, url, accessToken);
    QList<UpcomingMeeting> meetings = parseUpcoming(reply.body, now);
    if (meetings.size() > maxResults)
        meetings.resize(std::max(maxResults, 0));
    co_return meetings;
}

QCoro::Task<CalendarAgenda> eventAgenda(
    TaskContext context, QString eventID, QString accessToken, QNetworkAccessManager &network, QUrl base)
{
    // "." and ".." would climb out of the events collection once the URL is normalised.
    if (eventID.isEmpty() || eventID == u"."_s || eventID == u".."_s)
        throw CalendarError::noEvent();
    QUrl url = base;
    // The id is already encoded, so the path is set in tolerant mode, which keeps its escapes:
    // "a/b" stays the single segment "a%2Fb". The default mode would encode the percent sign
    // again. The base path is read fully encoded to match.
    url.setPath(url.path(QUrl::FullyEncoded) + u"/calendar/v3/calendars/primary/events/"_s
            + QString::fromLatin1(QUrl::toPercentEncoding(eventID)),
        QUrl::TolerantMode);
    if (!Net::mayCarryCredentials(url))
        throw CalendarError::noEvent();

    const HttpReply reply = co_await calendarAuthorizedGet(context, network, url, accessToken);
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    const QJsonObject event = document.object();
    // A JSON body that holds none of these three members is taken for something other than an
    // event, even though the status was a success.
    if (!document.isObject()
        || !(event.contains(u"summary"_s) || event.contains(u"description"_s) || event.contains(u"attendees"_s)))
        throw CalendarError::noEvent();
    co_return agenda(event);
}

QList<UpcomingMeeting> parseUpcoming(const QByteArray &body, const QDateTime &after)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue items = document.object().value(u"items"_s);
    if (!document.isObject() || !items.isArray())
        return {};
    const QJsonArray list = items.toArray();
    // One item that is not an object discards the whole list, whereas an object lacking an id or a
    // timed start is only skipped further down.
    if (!std::all_of(list.begin(), list.end(), [](const QJsonValue &item) { return item.isObject(); }))
        return {};
    QList<UpcomingMeeting> meetings;
    for (const QJsonValue &item : list) {
        const QJsonObject event = item.toObject();
        const QJsonValue id = event.value(u"id"_s);
        const std::optional<QDateTime> start
            = internetDateTime(event.value(u"start"_s).toObject().value(u"dateTime"_s));
        if (!id.isString() || !start)
            continue;
        // The end is optional. With `after` at 10:00, an event from 9:30 to 10:30 is kept, one
        // from 9:30 to 10:00 is dropped, and so is one begun at 9:30 without a readable end.
        const std::optional<QDateTime> end = internetDateTime(event.value(u"end"_s).toObject().value(u"dateTime"_s));
        // A meeting that has started stays only while it is still going on.
        if (*start <= after && !(end && *end > after))
            continue;
        UpcomingMeeting meeting;
        meeting.id = id.toString();
        const QJsonValue summary = event.value(u"summary"_s);
        meeting.title = summary.isString() ? summary.toString() : u"Meeting"_s;
        meeting.start = *start;
        meeting.end = end;
        meeting.attendees = counterparties(event);
        meetings.append(std::move(meeting));
    }
    // The order is set here and does not rely on the reply; the stable sort leaves meetings with
    // equal starts as the reply had them.
    std::stable_sort(meetings.begin(), meetings.end(),
        [](const UpcomingMeeting &a, const UpcomingMeeting &b) { return a.start < b.start; });
    return meetings;
}

QStringList counterparties(const QJsonObject &event)
{
    const QJsonValue attendees = event.value(u"attendees"_s);
    if (!attendees.isArray())
        return {};
    QStringList emails;
    for (const QJsonValue &entry : attendees.toArray()) {
        // The limit counts addresses kept, not entries read, so skipped guests do not use it up.
        if (emails.size() >= counterpartyLimit)
            break;
        const QJsonObject attendee = entry.toObject();
        // Missing flags read as false and a missing response as empty text, so a guest who has not
        // answered is kept.
        if (attendee.value(u"self"_s).toBool(false) || attendee.value(u"resource"_s).toBool(false)
            || attendee.value(u"responseStatus"_s).toString() == u"declined"_s)
            continue;
        const QJsonValue email = attendee.value(u"email"_s);
        if (!email.isString())
            continue;
        // Normalising comes before the duplicate test, so addresses that differ only in case or
        // outer spaces count once.
        const QString address = text::lowercased(text::trimmed(email.toString()));
        if (!address.isEmpty() && !emails.contains(address))
            emails.append(address);
    }
    return emails;
}

CalendarAgenda parse(const QByteArray &body, const QSet<QString> &excluding)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue items = document.object().value(u"items"_s);
    if (!document.isObject() || !items.isArray())
        throw CalendarError::noEvent();
    // All items are checked before one is chosen, so a malformed item late in the list rejects the
    // answer even if the first would do.
    for (const QJsonValue &item : items.toArray())
        if (!item.isObject())
            throw CalendarError::noEvent();
    for (const QJsonValue &item : items.toArray()) {
        const QJsonValue id = item.toObject().value(u"id"_s);
        // An item without a string id cannot be excluded and is therefore accepted. When every
        // item is excluded, or the list is empty, the loop falls through to the throw.
        if (id.isString() && excluding.contains(id.toString()))
            continue;
        return agenda(item.toObject());
    }
    throw CalendarError::noEvent();
}

CalendarAgenda agenda(const QJsonObject &event)
{
    CalendarAgenda agenda;
    const QJsonValue summary = event.value(u"summary"_s);
    agenda.title = summary.isString() ? summary.toString() : u"Calendar event"_s;
    QStringList lines { u"Event: "_s + agenda.title };
    const QJsonValue description = event.value(u"description"_s);
    if (description.isString() && !description.toString().isEmpty())
        lines.append(u"Agenda:\n"_s + description.toString());
    const QJsonArray attendees = event.value(u"attendees"_s).toArray();
    QStringList emails;
    // Addresses are listed as received, including the user's own and those of declined guests,
    // unlike in counterparties().
    for (const QJsonValue &attendee : attendees)
        if (const QJsonValue email = attendee.toObject().value(u"email"_s); email.isString())
            emails.append(email.toString());
    if (!emails.isEmpty())
        lines.append(u"Attendees: "_s + emails.join(u", "_s));
    agenda.summary = lines.join(u'\n');
    // Counts every attendee entry, with or without an e-mail: three entries of which one has no
    // address give a count of 3 and two listed addresses.
    agenda.attendeeCount = int(attendees.size());
    agenda.attachmentReferences = attachmentReferences(event);
    const QJsonValue id = event.value(u"id"_s);
    agenda.id = id.isString() ? id.toString() : QString();
    return agenda;
}

} // namespace CalendarService

} // namespace velmora
