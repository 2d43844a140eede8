#include "support/LocalModelPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

constexpr qsizetype charactersPerPiece = 4;

QByteArray event(const QJsonObject &choice)
{
    const QJsonObject chunk { { u"object"_s, u"chat.completion.chunk"_s }, { u"choices"_s, QJsonArray { choice } } };
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray piece(const QString &text)
{
    return event(QJsonObject { { u"index"_s, 0 }, { u"delta"_s, QJsonObject { { u"content"_s, text } } } });
}

const QByteArray done = "data: [DONE]\n\n";

QByteArray finished()
{
    return event(QJsonObject { { u"index"_s, 0 }, { u"delta"_s, QJsonObject() }, { u"finish_reason"_s, u"stop"_s } })
        + done;
}

} // namespace

LocalModelPeer::LocalModelPeer(Script script, bool oneAtATime)
    : m_script(std::move(script))
    , m_oneAtATime(oneAtATime)
{
    m_server.on("POST", "/v1/chat/completions", [this](const RecordedRequest &request) { return respond(request); });
    m_server.on("GET", "/v1/models", Response::json(R"({"object":"list","data":[{"id":"smol/smol-135m"}]})"));
}

QString LocalModelPeer::address() const
{
    return m_server.url("/v1").toString();
}

Response LocalModelPeer::respond(const RecordedRequest &request)
{
    Arrival arrival;
    // The handler runs once the request is recorded: its index is the last one.
    arrival.index = m_server.requestCount() - 1;
    const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(u"messages"_s).toArray();
    for (const QJsonValue &message : messages) {
        const QJsonObject object = message.toObject();
        (object.value(u"role"_s).toString() == u"system"_s ? arrival.system : arrival.user)
            += object.value(u"content"_s).toString();
    }
    for (const Arrival &earlier : std::as_const(m_arrivals)) {
        if (!m_server.isResponding(earlier.index))
            continue;
        if (m_oneAtATime)
            m_server.endResponse(earlier.index, done);
        arrival.cut.append(earlier.index);
    }
    if (!m_oneAtATime)
        arrival.cut.clear();
    m_arrivals.append(arrival);

    const Reply reply = m_script(arrival);
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    if (reply.reading.count() > 0)
        response.delayHead(reply.reading);
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < reply.text.size(); at += charactersPerPiece)
        pieces.append(piece(reply.text.mid(at, charactersPerPiece)));
    const QByteArray ending = reply.cut ? done : finished();
    if (reply.held) {
        response.part(reply.perPiece, pieces.isEmpty() ? QByteArray() : pieces.takeFirst());
        response.heldPart(pieces.join() + ending);
        return response;
    }
    for (const QByteArray &each : std::as_const(pieces))
        response.part(reply.perPiece, each);
    response.part(reply.perPiece, ending);
    return response;
}

LocalModelPeer::Reply LocalModelPeer::paced(
    const Arrival &arrival, QString text, double promptTokensPerSecond, double tokensPerSecond)
{
    const double promptTokens = double(arrival.system.size() + arrival.user.size()) / double(charactersPerPiece);
    Reply reply;
    reply.text = std::move(text);
    reply.reading = std::chrono::milliseconds(qint64(std::lround(1000.0 * promptTokens / promptTokensPerSecond)));
    reply.perPiece = std::chrono::milliseconds(qint64(std::lround(1000.0 / tokensPerSecond)));
    return reply;
}

} // namespace velmora::test
