/*
 * Turns each chat request into an Arrival, then into a timed script of HTTP body parts. Inside the
 * route handler, respond() parses the body, answers refused formats at once, ends streams still
 * running when requests take turns, and only then asks the script for a Reply. It returns a
 * Response that merely describes the stream; the HTTP server plays it afterwards from its event
 * loop. m_arrivals is the shared state: a later request looks through it for earlier ones still
 * being sent.
 */
#include "support/LocalModelPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

// Used both to cut replies into pieces and to estimate prompt tokens in paced(), so the two rates
// keep the same idea of a token.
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

// The finish event and the end marker form one part, so a client gets them in a single chunk after
// a single delay.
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
    // These requests take an index in the server's list too, so an arrival's index can run ahead
    // of its position in m_arrivals.
    m_server.on("GET", "/v1/models", Response::json(R"({"object":"list","data":[{"id":"smol/smol-135m"}]})"));
}

void LocalModelPeer::refuseResponseFormats(QStringList types, int status)
{
    // Replaces the earlier list; an empty one turns refusals off.
    m_refusedFormats = std::move(types);
    m_refusalStatus = status;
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
    // A body that is not a JSON object parses to an empty one, so the request still arrives, with
    // empty texts.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QJsonArray messages = body.value(u"messages"_s).toArray();
    arrival.responseFormat = body.value(u"response_format"_s).toObject();
    for (const QJsonValue &message : messages) {
        // Any role but system counts as user, and the texts of several messages are joined with no
        // separator.
        const QJsonObject object = message.toObject();
        (object.value(u"role"_s).toString() == u"system"_s ? arrival.system : arrival.user)
            += object.value(u"content"_s).toString();
    }
    const QString format = arrival.responseFormat.value(u"type"_s).toString();
    if (!arrival.responseFormat.isEmpty() && m_refusedFormats.contains(format)) {
        arrival.refused = true;
        m_arrivals.append(arrival);
        if (m_refusalStatus == 500) {
            return Response::json(
                R"({"error":{"message":"1 validation error:\n  {'type': 'literal_error', 'loc': ('body', )"
                R"('response_format', 'type'), 'msg': \"Input should be 'text' or 'json_object'\", 'input': ')"
                    + format.toUtf8() + R"('}","type":"internal_server_error"}})",
                500);
        }
        if (m_refusalStatus == 422) {
            return Response::json(R"({"detail":[{"type":"literal_error","loc":["body","response_format","type"],)"
                                  R"("msg":"Input should be 'text' or 'json_object'","input":")"
                    + format.toUtf8() + R"("}]})",
                422);
        }
        return Response::json(R"({"error":{"code":)" + QByteArray::number(m_refusalStatus)
                + R"(,"message":"response_format type ')" + format.toUtf8()
                + R"(' is not supported","type":"invalid_request_error"}})",
            m_refusalStatus);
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
    // Ten characters give pieces of 4, 4 and 2; an empty text gives none, leaving just the ending.
    for (qsizetype at = 0; at < reply.text.size(); at += charactersPerPiece)
        pieces.append(piece(reply.text.mid(at, charactersPerPiece)));
    const QByteArray ending = reply.cut ? done : finished();
    // The first piece goes out after its delay and everything else waits as one chunk. With no
    // text, an empty part takes that delay and writes nothing.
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
    // With 400 prompt characters, 50 prompt tokens and 8 reply tokens a second: 100 tokens, so
    // 2000 ms of reading, then 125 ms before each piece. Both rates must be above zero.
    const double promptTokens = double(arrival.system.size() + arrival.user.size()) / double(charactersPerPiece);
    Reply reply;
    reply.text = std::move(text);
    reply.reading = std::chrono::milliseconds(qint64(std::lround(1000.0 * promptTokens / promptTokensPerSecond)));
    reply.perPiece = std::chrono::milliseconds(qint64(std::lround(1000.0 / tokensPerSecond)));
    return reply;
}

} // namespace velmora::test
