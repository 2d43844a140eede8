/*
 * Turns a meeting, an optional agenda and recalled texts into one authenticated POST, and the
 * reply into a brief. brief() drives the rest in order: endpoint() vets the address, requestBody()
 * builds the JSON, and decodeResponse() reads the answer once the status has passed. Nothing is
 * kept between calls. Failures found here are thrown as Failure, while the transport's errors
 * travel through untouched.
 */
#include "Integrations/BriefService.h"

#include "Models/Coding/JsonCoding.h"
#include "Models/UpcomingMeeting.h"
#include "Net/BackendEndpoints.h"
#include "Net/Credentials.h"
#include "Net/HttpExchange.h"

#include <QJsonArray>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora::BriefService {

QJsonObject Source::toJson() const
{
    QJsonObject object { { u"server"_s, server }, { u"text"_s, text } };
    if (readFor)
        object.insert(u"readFor"_s, *readFor);
    return object;
}

Failure::Failure(Kind kind, std::optional<int> status, QString description)
    : Error(std::move(description))
    , m_kind(kind)
    , m_status(status)
{ }

Failure Failure::http(int status)
{
    return Failure(Kind::http, status, u"The brief service answered with status "_s + QString::number(status) + u"."_s);
}

Failure Failure::notConfigured()
{
    return Failure(Kind::notConfigured, std::nullopt, u"No backend is configured for meeting briefs."_s);
}

Failure Failure::malformed()
{
    return Failure(Kind::malformed, std::nullopt, u"The brief service returned an unreadable reply."_s);
}

std::optional<QUrl> endpoint(const QString &base)
{
    QString root = base;
    if (root.endsWith(u'/'))
        root.chop(1);
    if (root.isEmpty())
        return std::nullopt;
    const std::optional<QUrl> url = BackendEndpoints::endpoint(root, "/api/brief");
    // The request carries the account's bearer token.
    if (!url || !Net::mayCarryCredentials(*url))
        return std::nullopt;
    return url;
}

QByteArray requestBody(
    const UpcomingMeeting &meeting, const std::optional<QString> &agendaText, const QList<Source> &sources)
{
    QJsonArray sent;
    for (const Source &source : sources)
        sent.append(source.toJson());
    QJsonObject body {
        { u"eventId"_s, meeting.id },
        { u"title"_s, meeting.title },
        { u"startsAt"_s, json::iso8601(meeting.start) },
        { u"attendees"_s, QJsonArray::fromStringList(meeting.attendees) },
        { u"sources"_s, sent },
    };
    if (agendaText)
        body.insert(u"agendaText"_s, *agendaText);
    return json::serialize(body);
}

BriefResponse decodeResponse(const QByteArray &body)
{
    // Parsing and field decoding share one try, so a DecodingError from either step reaches the
    // caller as the same failure.
    try {
        return BriefResponse::fromJson(json::parse(body), CodingOptions {});
    } catch (const DecodingError &) {
        throw Failure::malformed();
    }
}

// The texts are taken by value so that the coroutine owns them while it is suspended; session is a
// reference and has to outlive the task.
QCoro::Task<BriefResponse> brief(TaskContext context, UpcomingMeeting meeting, std::optional<QString> agendaText,
    QList<Source> sources, QString base, QString token, QNetworkAccessManager &session,
    std::chrono::milliseconds timeout)
{
    const std::optional<QUrl> url = endpoint(base);
    if (!url)
        throw Failure::notConfigured();
    QNetworkRequest request(*url);
    request.setTransferTimeout(int(timeout.count()));
    request.setRawHeader("Authorization", BackendEndpoints::bearer(token));
    request.setRawHeader("Content-Type", "application/json");
    const HttpReply reply
        = co_await Http::send(context, session, request, "POST", requestBody(meeting, agendaText, sources));
    // A reply that came without a status skips this check and is judged by its body alone.
    if (reply.status && !reply.isSuccess())
        throw Failure::http(*reply.status);
    co_return decodeResponse(reply.body);
}

} // namespace velmora::BriefService
