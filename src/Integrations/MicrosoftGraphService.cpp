/*
 * Reads a shared OneDrive file, a OneNote page, a mail message or calendar events from Microsoft
 * Graph and turns them into documents, meetings and an agenda. The JSON and page reads go through
 * getData, which stops before sending when the host gives no valid address for a token; the bytes
 * of a shared file are instead streamed into a file for the importer. The calendar requests ask
 * for UTC times, and the two parse functions work on the answer's bytes alone. Nothing is kept
 * between calls: token, session, host and current time come from the caller.
 */
#include "Integrations/MicrosoftGraphService.h"

#include "Integrations/CalendarService.h"
#include "Integrations/GoogleEndpoints.h"
#include "Models/Integrations/HtmlText.h"
#include "Net/HttpExchange.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::MicrosoftGraphService {

namespace {

// In bytes, 2,097,152. A file of exactly this size still passes; one byte more is refused.
constexpr qint64 largestFileBytes = 2 * 1024 * 1024;
constexpr qint64 agendaWindowSeconds = 3600;
// These names tell the services apart in error values. The first also stands in as the title of a
// file whose metadata gives no name.
const QString oneDriveName = u"OneDrive"_s;
const QString oneNoteName = u"OneNote"_s;
const QString mailName = u"Outlook Mail"_s;
const QString calendarName = u"Outlook Calendar"_s;

LLMError tooLarge(const QString &name)
{
    return LLMError::badResponse(oneDriveName + u": "_s + name + u" is larger than 2 MB"_s);
}

// "/v1.0/" + `collection` + the id as one encoded segment + `rest`; the service's badResponse when
// the id could leave its segment.
QString itemPath(const QString &collection, const QString &id, const QString &rest, const QString &service)
{
    // The id comes from outside, so it is encoded before it joins the path; a slash left in it
    // would address another Graph resource. `rest` is appended as it stands and has to be encoded
    // already.
    const std::optional<QString> segment = Http::encodedPathSegment(id);
    if (!segment)
        throw LLMError::badResponse(service);
    return u"/v1.0/"_s + collection + *segment + rest;
}

// The JSON object of a Graph answer; an error object, whatever its status, is no answer.
QJsonObject graphObject(const QByteArray &body, const QString &service)
{
    QJsonObject object = GoogleDocumentRequest::object(body, service);
    // Only an object counts as an error here; an "error" that is null or missing lets the answer
    // through.
    if (object.value(u"error"_s).isObject())
        throw LLMError::badResponse(service);
    return object;
}

// A Graph dateTimeTimeZone: its local "dateTime" (seven fraction digits, no offset) in its
// "timeZone", which the request asks to be UTC; invalid when either does not read.
QDateTime graphDateTime(const QJsonObject &value)
{
    QString local = value.value(u"dateTime"_s).toString();
    if (local.isEmpty())
        return {};
    // Keeps three fraction digits, as QDateTime holds milliseconds: "2025-03-04T09:30:00.1234567"
    // has its dot at 19 and is cut to 23 characters, ending in "00.123". The minimum leaves
    // shorter fractions as they are.
    if (const qsizetype dot = local.indexOf(u'.'); dot >= 0)
        local.truncate(std::min(local.size(), dot + 4));
    const QDateTime parsed = QDateTime::fromString(local, Qt::ISODateWithMs);
    // A text that carries its own "Z" or offset is already a fixed moment, so "timeZone" is not
    // consulted. An unreadable text also leaves here, still invalid after toUTC.
    if (!parsed.isValid() || parsed.timeSpec() != Qt::LocalTime)
        return parsed.toUTC();
    const QString zoneName = value.value(u"timeZone"_s).toString();
    // A missing zone name counts as UTC, the zone both calendar requests ask for.
    const QTimeZone zone = zoneName.isEmpty() || zoneName.compare(u"UTC"_s, Qt::CaseInsensitive) == 0
        ? QTimeZone::utc()
        : QTimeZone(zoneName.toUtf8());
    // An unknown zone gives an invalid time rather than a guessed one: parseCalendarView then
    // drops the event or leaves its end unset, and parseCurrentAgenda sorts it last.
    if (!zone.isValid())
        return {};
    return QDateTime(parsed.date(), parsed.time(), zone).toUTC();
}

} // namespace

QUrl defaultHost()
{
    return QUrl(u"https://graph.microsoft.com"_s);
}

// The strings are taken by value because the task can outlive the caller's temporaries while it
// waits. `session` is only a reference and must live until the task ends.
QCoro::Task<QByteArray> getData(TaskContext context, QUrl host, QString pathAndQuery, QString accessToken,
    QNetworkAccessManager &session, QString service, QList<std::pair<QByteArray, QByteArray>> headers,
    GoogleDocumentRequest::Redirect redirect)
{
    // Checked ahead of the request, so the token is not sent when the host and path give no usable
    // address.
    const QUrl url = GoogleEndpoints::credentialed(host, pathAndQuery);
    if (!url.isValid())
        throw LLMError::badResponse(service);
    const HttpReply reply = co_await GoogleDocumentRequest::get(
        context, session, url, std::move(accessToken), std::move(service), std::move(headers), redirect);
    co_return reply.body;
}

QString plainText(const QString &html)
{
    return HtmlText::plainText(html);
}

// The URL-safe alphabet without padding lets the id stand in a path as it is. For example " ab "
// is trimmed to "ab", whose base64 is "YWI=", and the result is "u!YWI".
QString shareID(const QString &shareURL)
{
    return u"u!"_s
        + QString::fromLatin1(
            text::trimmed(shareURL).toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Two requests in a fixed order: the metadata gives the name and an early size check, then the
// content is downloaded under that name. Without an importer the read ends before either.
QCoro::Task<FetchedDocument> driveItemDocument(TaskContext context, QString shareURL, QString accessToken,
    QNetworkAccessManager &session, DownloadedFileImport::Importer importFile, QUrl host)
{
    if (!importFile)
        throw Error(u"Downloaded files can't be read here."_s);
    const QString item = u"/v1.0/shares/"_s + shareID(shareURL) + u"/driveItem"_s;
    const QJsonObject metadata = graphObject(
        co_await getData(context, host, item + u"?$select=name,size,file"_s, accessToken, session, oneDriveName),
        oneDriveName);
    const QString name = GoogleDocumentRequest::string(metadata, u"name"_s).value_or(oneDriveName);
    // A missing size reads as 0 and passes, which leaves the limit on the download to catch a
    // large file.
    if (metadata.value(u"size"_s).toInteger(0) > largestFileBytes)
        throw tooLarge(name);

    const QUrl content = GoogleEndpoints::credentialed(host, item + u"/content"_s);
    if (!content.isValid())
        throw LLMError::badResponse(oneDriveName);
    // The size in the metadata is the server's word: the download itself stops one byte past the
    // limit, straight into the file, so a larger answer is never held.
    const auto fill = [&session, content, accessToken, name](TaskContext inner, QIODevice &file) -> QCoro::Task<void> {
        const Http::StreamedReply reply = co_await GoogleDocumentRequest::download(
            inner, session, content, accessToken, oneDriveName, &file, largestFileBytes);
        // Thrown inside the fill step, so an incomplete download ends the read instead of
        // returning as if the file were filled.
        if (reply.overLimit)
            throw tooLarge(name);
    };
    // A coroutine lambda finds its captures in the lambda object, not in its own frame. `fill` is
    // therefore a named local, which stays alive until this await is over.
    const QString text = co_await DownloadedFileImport::importFilled(context, name, fill, std::move(importFile));
    co_return FetchedDocument { name, text::trimmed(FetchedDocument::cutText(text)) };
}

// The title is read first, from JSON; if that fails, the content is not requested. The content is
// HTML, so it skips graphObject and goes through plainText before it is cut.
QCoro::Task<FetchedDocument> oneNotePageDocument(
    TaskContext context, QString pageID, QString accessToken, QNetworkAccessManager &session, QUrl host)
{
    const QString page = itemPath(u"me/onenote/pages/"_s, pageID, QString(), oneNoteName);
    const QJsonObject metadata = graphObject(
        co_await getData(context, host, page + u"?$select=title"_s, accessToken, session, oneNoteName), oneNoteName);
    const QString title = GoogleDocumentRequest::string(metadata, u"title"_s).value_or(u"OneNote page"_s);
    const QByteArray content = co_await getData(context, host, page + u"/content"_s, accessToken, session, oneNoteName);
    co_return FetchedDocument { title, FetchedDocument::cutText(plainText(QString::fromUtf8(content))) };
}

QCoro::Task<FetchedDocument> mailMessageDocument(
    TaskContext context, QString messageID, QString accessToken, QNetworkAccessManager &session, QUrl host)
{
    const QString path
        = itemPath(u"me/messages/"_s, messageID, u"?$select=subject,from,receivedDateTime,body"_s, mailName);
    // The header asks Graph for a plain-text body. Nothing below converts HTML, so without it the
    // tags of an HTML message would end up in the document.
    const QJsonObject message = graphObject(co_await getData(context, host, path, accessToken, session, mailName,
                                                { { "Prefer", "outlook.body-content-type=\"text\"" } }),
        mailName);
    QStringList header;
    // A missing level reads as an empty object, so a message without a sender, such as a draft,
    // just gets no "From" line.
    const QJsonObject sender = message.value(u"from"_s).toObject().value(u"emailAddress"_s).toObject();
    if (const auto address = GoogleDocumentRequest::string(sender, u"address"_s))
        header.append(u"From: "_s + *address);
    if (const auto received = GoogleDocumentRequest::string(message, u"receivedDateTime"_s))
        header.append(u"Received: "_s + *received);
    const QString body
        = GoogleDocumentRequest::string(message.value(u"body"_s).toObject(), u"content"_s).value_or(QString());
    // With both header lines the text is "From: a", "Received: t", an empty line, then the body;
    // with neither it is the body alone, without leading blank lines.
    const QString text = header.isEmpty() ? body : header.join(u"\n"_s) + u"\n\n"_s + body;
    co_return FetchedDocument { GoogleDocumentRequest::string(message, u"subject"_s).value_or(u"Email"_s),
        FetchedDocument::cutText(text) };
}

// An answer without a "value" array throws, while an empty array is a valid answer and gives an
// empty list.
QList<UpcomingMeeting> parseCalendarView(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue items = document.object().value(u"value"_s);
    if (!document.isObject() || !items.isArray())
        throw LLMError::badResponse(calendarName);
    QList<UpcomingMeeting> meetings;
    for (const QJsonValue &item : items.toArray()) {
        const QJsonObject event = item.toObject();
        const QString id = event.value(u"id"_s).toString();
        // A flag that is missing reads as false, so the event stays. An event without an id is
        // dropped.
        if (id.isEmpty() || event.value(u"isCancelled"_s).toBool() || event.value(u"isAllDay"_s).toBool())
            continue;
        const QDateTime start = graphDateTime(event.value(u"start"_s).toObject());
        if (!start.isValid())
            continue;
        UpcomingMeeting meeting;
        meeting.id = id;
        const QString subject = event.value(u"subject"_s).toString();
        // The trimmed subject only decides whether there is a title; a subject with visible text
        // is kept with its own spacing.
        meeting.title = text::trimmed(subject).isEmpty() ? u"Calendar event"_s : subject;
        meeting.start = start;
        if (const QDateTime end = graphDateTime(event.value(u"end"_s).toObject()); end.isValid())
            meeting.end = end;
        for (const QJsonValue &attendee : event.value(u"attendees"_s).toArray()) {
            const QString address
                = attendee.toObject().value(u"emailAddress"_s).toObject().value(u"address"_s).toString();
            if (!address.isEmpty())
                meeting.attendees.append(address);
        }
        meetings.append(std::move(meeting));
    }
    // Sorted again by the parsed times; the stable sort keeps events that start together in the
    // order of the answer.
    std::stable_sort(meetings.begin(), meetings.end(),
        [](const UpcomingMeeting &a, const UpcomingMeeting &b) { return a.start < b.start; });
    return meetings;
}

QCoro::Task<QList<UpcomingMeeting>> upcomingEvents(TaskContext context, QString accessToken, double horizon,
    int maxResults, QNetworkAccessManager &session, QUrl host, QDateTime now)
{
    // Comes first so that a NaN, infinite, zero or negative horizon neither reaches the arithmetic
    // below nor causes a request; the result is an empty list.
    if (!std::isfinite(horizon) || horizon <= 0 || maxResults <= 0)
        co_return QList<UpcomingMeeting> {};
    // Graph pages a calendar view at 999 events at most.
    const int top = std::min(maxResults, 999);
    const QDateTime from = now.toUTC();
    // The horizon is capped at 366 days before the cast, so a huge value can't overflow qint64: at
    // most 31,622,400 seconds, or 31,622,400,000 ms.
    const QDateTime until = from.addMSecs(qint64(std::min(horizon, 366.0 * 86'400) * 1000));
    QUrlQuery query;
    // A UTC time is written with a final "Z". A local offset would bring a "+", which a query may
    // read as a space.
    query.addQueryItem(u"startDateTime"_s, from.toString(Qt::ISODate));
    query.addQueryItem(u"endDateTime"_s, until.toString(Qt::ISODate));
    query.addQueryItem(u"$top"_s, QString::number(top));
    query.addQueryItem(u"$orderby"_s, u"start/dateTime"_s);
    query.addQueryItem(u"$select"_s, u"id,subject,start,end,attendees,isCancelled,isAllDay"_s);
    const QByteArray body
        = co_await getData(context, host, u"/v1.0/me/calendarView?"_s + query.toString(QUrl::FullyEncoded),
            std::move(accessToken), session, calendarName, { { "Prefer", "outlook.timezone=\"UTC\"" } });
    QList<UpcomingMeeting> meetings = parseCalendarView(body);
    // The list is in start order by now, so the cut takes the latest events, should the answer
    // hold more than was asked for.
    if (meetings.size() > top)
        meetings.resize(top);
    co_return meetings;
}

QCoro::Task<CalendarAgenda> currentAgenda(TaskContext context, QString accessToken, QSet<QString> excluding,
    QNetworkAccessManager &session, QUrl host, QDateTime now)
{
    const QDateTime from = now.toUTC();
    QUrlQuery query;
    query.addQueryItem(u"startDateTime"_s, from.toString(Qt::ISODate));
    query.addQueryItem(u"endDateTime"_s, from.addSecs(agendaWindowSeconds).toString(Qt::ISODate));
    query.addQueryItem(u"$orderby"_s, u"start/dateTime"_s);
    query.addQueryItem(u"$select"_s, u"id,subject,start,attendees,isCancelled,body"_s);
    // Both preferences share one header, separated by a comma: UTC times for graphDateTime and a
    // text body for the agenda.
    const QByteArray body = co_await getData(context, host,
        u"/v1.0/me/calendarView?"_s + query.toString(QUrl::FullyEncoded), std::move(accessToken), session, calendarName,
        { { "Prefer", "outlook.timezone=\"UTC\", outlook.body-content-type=\"text\"" } });
    co_return parseCurrentAgenda(body, excluding);
}

// Looser than parseCalendarView: all-day events and events without a readable start or an id stay
// in as candidates.
CalendarAgenda parseCurrentAgenda(const QByteArray &body, const QSet<QString> &excluding)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue items = document.object().value(u"value"_s);
    if (!document.isObject() || !items.isArray())
        throw LLMError::badResponse(calendarName);
    QList<std::pair<QDateTime, QJsonObject>> events;
    for (const QJsonValue &item : items.toArray()) {
        const QJsonObject event = item.toObject();
        const QJsonValue id = event.value(u"id"_s);
        // Only a text id can be excluded; an event without one always stays unless it is
        // cancelled.
        if (event.value(u"isCancelled"_s).toBool() || (id.isString() && excluding.contains(id.toString())))
            continue;
        events.append({ graphDateTime(event.value(u"start"_s).toObject()), event });
    }
    // Graph orders by the local start text; events without a readable start go last.
    std::stable_sort(events.begin(), events.end(),
        [](const auto &a, const auto &b) { return a.first.isValid() && (!b.first.isValid() || a.first < b.first); });
    if (events.isEmpty())
        throw CalendarError::noEvent();
    const QJsonObject &event = events.first().second;

    CalendarAgenda agenda;
    const QString subject = event.value(u"subject"_s).toString();
    agenda.title = text::trimmed(subject).isEmpty() ? u"Calendar event"_s : subject;
    QStringList lines { u"Event: "_s + agenda.title };
    const QJsonObject description = event.value(u"body"_s).toObject();
    QString text = description.value(u"content"_s).toString();
    // The text body was only a preference, so one still marked as HTML is converted here.
    if (description.value(u"contentType"_s).toString().compare(u"html"_s, Qt::CaseInsensitive) == 0)
        text = plainText(text);
    if (!text::trimmed(text).isEmpty())
        lines.append(u"Agenda:\n"_s + text::trimmed(text));
    const QJsonArray attendees = event.value(u"attendees"_s).toArray();
    QStringList emails;
    for (const QJsonValue &attendee : attendees) {
        const QString address = attendee.toObject().value(u"emailAddress"_s).toObject().value(u"address"_s).toString();
        if (!address.isEmpty())
            emails.append(address);
    }
    if (!emails.isEmpty())
        lines.append(u"Attendees: "_s + emails.join(u", "_s));
    agenda.summary = lines.join(u'\n');
    // Counts the entries, not the addresses: three attendees, one without an address, give a count
    // of 3 and two addresses in the summary.
    agenda.attendeeCount = int(attendees.size());
    agenda.id = event.value(u"id"_s).toString();
    return agenda;
}

} // namespace velmora::MicrosoftGraphService
