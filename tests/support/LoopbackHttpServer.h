#pragma once

#include "support/HttpWire.h"

#include <QHash>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QTcpServer;

namespace velmora::test {

class LoopbackHttpServer;

// One piece of a response body, written `delay` after the previous piece. A held piece then
// also waits for LoopbackHttpServer::releaseHeldParts(), so a test can see what a client does
// with a partial body before the rest exists.
struct ResponsePart
{
    std::chrono::milliseconds delay { 0 };
    QByteArray bytes {};
    bool held = false;
};

// One server-sent event; `delay` and `held` as for ResponsePart.
struct SseEvent
{
    QByteArray data {}; // several lines become several data: fields
    QByteArray event {};
    QByteArray id {};
    std::optional<int> retry {};
    std::chrono::milliseconds delay { 0 };
    bool held = false;

    // The event on the wire: its fields, then the blank line that dispatches it.
    QByteArray encoded() const;
};

// What the server answers to one request. Builders return *this so a response reads as one
// expression: Response(200).header("Content-Type", "text/plain").body("hi").
class Response final
{
public:
    explicit Response(int status = 200, QByteArray body = {});

    static Response json(QByteArray json, int status = 200);
    // 200 text/event-stream, chunked, one chunk per event after its delay.
    static Response sse(const QList<SseEvent> &events);
    // Reads the request, then closes the connection without writing a byte.
    static Response closeWithoutResponse();
    // Reads the request and never answers; the connection stays open until the client leaves.
    static Response hang();

    // Replaces the standard reason phrase for the status; may be empty.
    Response &reason(QByteArray reason);
    // Sent in the order added; duplicates stay duplicates.
    Response &header(QByteArray name, QByteArray value);
    // Written right after the head; further parts follow it.
    Response &body(QByteArray bytes);
    Response &delayHead(std::chrono::milliseconds delay);
    Response &part(std::chrono::milliseconds delay, QByteArray bytes);
    Response &heldPart(QByteArray bytes);
    // The head itself waits for LoopbackHttpServer::releaseHeldParts(): for an answer without a
    // body (204), which a held part cannot delay.
    Response &holdHead();
    // Each part (and a non-empty body) becomes one chunk, then the terminating chunk.
    Response &chunked();
    // No Content-Length is added; without chunking the body then ends when the server closes.
    Response &noContentLength();
    // Sends "Connection: close" and closes after the response.
    Response &closeConnection();
    // Closes the connection once `count` body bytes are out, leaving the framing unfinished:
    // Content-Length still promises the whole body, no terminating chunk follows.
    Response &dropAfterBytes(qint64 count);
    // As dropAfterBytes(), after `count` parts; a non-empty body counts as the first part.
    Response &dropAfterParts(int count);

private:
    friend class LoopbackHttpServer;
    enum class Action { Respond, Close, Hang };

    Action m_action = Action::Respond;
    int m_status = 200;
    std::optional<QByteArray> m_reason;
    HttpHeaders m_headers;
    QByteArray m_body;
    QList<ResponsePart> m_parts;
    std::chrono::milliseconds m_headDelay { 0 };
    bool m_headHeld = false;
    bool m_chunked = false;
    bool m_contentLength = true;
    bool m_close = false;
    std::optional<qint64> m_dropAfterBytes;
    std::optional<int> m_dropAfterParts;
};

// A scriptable HTTP/1.1 server on 127.0.0.1 for exercising network clients over real sockets.
// Lives on the thread that creates it; every delay is a timer on that thread's event loop.
class LoopbackHttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoopbackHttpServer)

public:
    using Handler = std::function<Response(const RecordedRequest &)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    quint16 port() const;
    // The server is down: its port refuses every connection (those open stay) until it listens
    // again, on the same port; false when that port was taken meanwhile.
    void stopListening();
    bool listenAgain();
    // http://127.0.0.1:<port> followed by `pathAndQuery` (already percent-encoded).
    QUrl url(QByteArrayView pathAndQuery = "/") const;

    // Routes match method and path (the query is ignored); a later registration of the same
    // route replaces the earlier one, queue included. Anything unmatched gets a 404.
    void on(QByteArrayView method, QByteArrayView path, Response response);
    void on(QByteArrayView method, QByteArrayView path, Handler handler);
    // Queued responses are used one per request, in order, before the route's fixed response or
    // handler (a 404 when it has neither).
    void enqueue(QByteArrayView method, QByteArrayView path, Response response);
    // Answers "Expect: 100-continue" with an interim 100 before reading the body. On by default.
    void setSendContinue(bool send) { m_sendContinue = send; }
    // Every response waiting at a held part writes it and carries on to its next held part.
    // Returns how many were waiting; a release with none waiting is not kept for later.
    int releaseHeldParts();
    // The same for the response to one request (its index in requests()) only; whether it was
    // waiting.
    bool releaseHeldParts(int requestIndex);

    // The response to one request is still being sent (it has not ended, and its client has not
    // gone as far as the server has seen).
    bool isResponding(int requestIndex) const;
    // Ends the response to one request at once, as a server that stops a streamed answer does:
    // `last` (a chunk of its own), then the end of the body; the parts not sent are dropped. For
    // chunked responses.
    // Whether it was still being sent to a client that had not gone.
    bool endResponse(int requestIndex, const QByteArray &last);

    QList<RecordedRequest> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    // The guard stops a broken client from hanging the test; it is not a timing assertion.
    bool waitForRequests(int count, std::chrono::milliseconds guard = std::chrono::seconds(5));

    int connectionCount() const { return m_connectionCount; }
    int openConnections() const { return m_openConnections; }
    // Connections the client closed (or aborted); closes the server did are not counted.
    int clientDisconnects() const { return m_clientDisconnects; }
    // Of those, the ones that went away while a response was still being sent: the streams a
    // client dropped, not the idle connections it let go.
    int droppedResponses() const { return m_droppedResponses; }
    bool waitForClientDisconnects(int count, std::chrono::milliseconds guard = std::chrono::seconds(5));

Q_SIGNALS:
    void requestReceived(int index);
    void clientConnected(int connection);
    void clientDisconnected(int connection);

private:
    class Connection;
    struct Route
    {
        std::deque<Response> queue;
        Handler handler;
    };

    void acceptConnections();
    int record(RecordedRequest request);
    Response dispatch(const RecordedRequest &request);
    static QByteArray routeKey(QByteArrayView method, QByteArrayView path);

    QTcpServer *m_server;
    quint16 m_port = 0;
    QList<Connection *> m_connections;
    QHash<QByteArray, Route> m_routes;
    QList<RecordedRequest> m_requests;
    bool m_sendContinue = true;
    int m_connectionCount = 0;
    int m_openConnections = 0;
    int m_clientDisconnects = 0;
    int m_droppedResponses = 0;
};

} // namespace velmora::test
