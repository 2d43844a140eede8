/*
 * Plays scripted HTTP responses over real sockets, one Connection per accepted client. Incoming
 * bytes go to the connection's parser; pump() takes out one complete request, records it, lets
 * dispatch() choose a Response and hands that to respond(). From there start() writes the head and
 * continueBody() the parts, each returning to the event loop whenever a delay or a hold is due,
 * until finishResponse() closes the connection or pumps the next request. Timers carry
 * m_generation, so one set for an earlier response does nothing, and the server's counters are
 * updated as connections open and close.
 */
#include "support/LoopbackHttpServer.h"

#include "support/RunAsync.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace velmora::test {

namespace {

// Statuses whose responses never carry a body, whatever their headers say.
bool bodylessStatus(int status)
{
    // Integer division puts 100 to 199 in the first case: 103 / 100 is 1.
    return status / 100 == 1 || status == 204 || status == 304;
}

} // namespace

QByteArray SseEvent::encoded() const
{
    QByteArray out;
    // A null id leaves the field out, while an empty but non-null one is still written, since an
    // empty id has a meaning of its own in the event format.
    if (!id.isNull())
        out += "id: " + id + '\n';
    if (!event.isEmpty())
        out += "event: " + event + '\n';
    if (retry)
        out += "retry: " + QByteArray::number(*retry) + '\n';
    // Data of "a\r\nb" becomes two data fields without the carriage return. Empty data still
    // splits into one empty line, so the event keeps a data field.
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        out += "data: " + line + '\n';
    }
    out += '\n';
    return out;
}

Response::Response(int status, QByteArray body)
    : m_status(status)
    , m_body(std::move(body))
{ }

Response Response::json(QByteArray json, int status)
{
    Response response(status, std::move(json));
    response.header("Content-Type", "application/json");
    return response;
}

Response Response::sse(const QList<SseEvent> &events)
{
    Response response(200);
    response.header("Content-Type", "text/event-stream").header("Cache-Control", "no-cache").chunked();
    for (const SseEvent &event : events)
        response.m_parts.append({ event.delay, event.encoded(), event.held });
    return response;
}

Response Response::closeWithoutResponse()
{
    // Only the action is set here; start() acts on it, so a head delay or a held head also
    // postpones the close.
    Response response;
    response.m_action = Action::Close;
    return response;
}

Response Response::hang()
{
    Response response;
    response.m_action = Action::Hang;
    return response;
}

Response &Response::reason(QByteArray reason)
{
    m_reason = std::move(reason);
    return *this;
}

Response &Response::header(QByteArray name, QByteArray value)
{
    m_headers.append({ std::move(name), std::move(value) });
    return *this;
}

Response &Response::body(QByteArray bytes)
{
    m_body = std::move(bytes);
    return *this;
}

Response &Response::delayHead(std::chrono::milliseconds delay)
{
    m_headDelay = delay;
    return *this;
}

Response &Response::part(std::chrono::milliseconds delay, QByteArray bytes)
{
    m_parts.append({ delay, std::move(bytes) });
    return *this;
}

Response &Response::heldPart(QByteArray bytes)
{
    m_parts.append({ 0ms, std::move(bytes), true });
    return *this;
}

Response &Response::holdHead()
{
    m_headHeld = true;
    return *this;
}

Response &Response::chunked()
{
    m_chunked = true;
    return *this;
}

Response &Response::noContentLength()
{
    m_contentLength = false;
    return *this;
}

Response &Response::closeConnection()
{
    m_close = true;
    return *this;
}

Response &Response::dropAfterBytes(qint64 count)
{
    m_dropAfterBytes = count;
    return *this;
}

Response &Response::dropAfterParts(int count)
{
    m_dropAfterParts = count;
    return *this;
}

// One accepted socket: reads requests one after another and plays each response's script.
// It outlives its socket's connection (the server keeps it until destroyed), so a timer firing
// after the client left only finds m_closed set.
class LoopbackHttpServer::Connection final : public QObject
{
public:
    Connection(LoopbackHttpServer *server, QTcpSocket *socket, int index);
    ~Connection() override;

    // False unless the response was waiting at a held part.
    bool release();
    // Writes `last` and ends the body now, dropping the parts not sent yet; false unless a
    // response was still being sent to a client that had not gone.
    bool endNow(const QByteArray &last);
    // Stays true for a response that hangs or waits for a release, because m_busy is cleared only
    // in finishResponse().
    bool responding() const { return m_busy && !m_closed; }
    // The index of the request whose response is in progress; -1 before the first.
    int requestIndex() const { return m_requestIndex; }

private:
    void readIncoming();
    void pump();
    void respond(const RecordedRequest &request, Response response);
    void start();
    void continueBody();
    void writeSegment(const QByteArray &bytes);
    void finishResponse();
    void closeByServer();
    void onDisconnected();

    LoopbackHttpServer *m_server;
    QTcpSocket *m_socket;
    int m_index;
    int m_requestIndex = -1;
    detail::HttpRequestParser m_parser;
    bool m_busy = false; // a response is in progress; later requests wait in the parser
    bool m_closed = false; // nothing more is written
    // Tells onDisconnected() which side ended the connection, so that the client counters leave
    // out closes made here.
    bool m_closedByServer = false;
    bool m_disconnected = false;
    // Keeps the interim 100 to one per request, though pump() may look at the same unfinished
    // request many times.
    bool m_continueSent = false;

    // The response in progress.
    Response m_response;
    // The body, if not empty, followed by the parts; m_nextSegment is the first one not written
    // yet.
    QList<ResponsePart> m_segments;
    qsizetype m_nextSegment = 0;
    // The delay of the segment at m_nextSegment is over. It stays set while that segment is held,
    // so a release does not start the delay again.
    bool m_delayElapsed = false;
    bool m_waitingForRelease = false;
    // Lets exactly one held segment pass; continueBody() clears it as it takes the segment.
    bool m_released = false;
    // Set from the start of a response with a held head, before the head delay has run;
    // m_waitingForRelease follows once start() gets there.
    bool m_waitingForHead = false;
    qint64 m_bodySent = 0;
    bool m_headOnly = false;
    bool m_closeAfter = false;
    // Counts responses begun and ended early: a timer of an earlier one does nothing.
    quint64 m_generation = 0;
    bool m_headWritten = false;
};

LoopbackHttpServer::Connection::Connection(LoopbackHttpServer *server, QTcpSocket *socket, int index)
    : QObject(server)
    , m_server(server)
    , m_socket(socket)
    , m_index(index)
{
    // Takes the socket over from the QTcpServer, which would otherwise delete it together with
    // itself.
    socket->setParent(this);
    // Turns off the delay that gathers small writes, so short parts leave when they are written.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, [this] { readIncoming(); });
    connect(socket, &QTcpSocket::disconnected, this, [this] { onDisconnected(); });
}

LoopbackHttpServer::Connection::~Connection()
{
    // The server is going away: no signal may reach it from here on.
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

bool LoopbackHttpServer::Connection::release()
{
    if (!m_waitingForRelease || m_closed)
        return false;
    // Cleared before going on, because continueBody() can reach the next held part and set it
    // again within this call.
    m_waitingForRelease = false;
    if (m_waitingForHead) {
        // Must be cleared first, or start() would stop at the held head once more.
        m_waitingForHead = false;
        start();
        return true;
    }
    m_released = true;
    continueBody();
    return true;
}

bool LoopbackHttpServer::Connection::endNow(const QByteArray &last)
{
    // A client that already left is seen leaving first: its response is not one to end.
    m_socket->waitForReadyRead(0);
    if (!responding() || m_waitingForHead || m_response.m_action != Response::Action::Respond)
        return false;
    // Disarms any timer still pending for the head or a part: it compares its own number with this
    // one and returns.
    ++m_generation;
    m_waitingForRelease = false;
    m_released = false;
    m_delayElapsed = false;
    m_segments = { ResponsePart { 0ms, last } };
    m_nextSegment = 0;
    // When the head is still delayed, start() writes it now, so the client gets a complete
    // response holding nothing but `last`.
    if (m_headWritten)
        continueBody();
    else
        start();
    return true;
}

void LoopbackHttpServer::Connection::readIncoming()
{
    // Read even when closed, so late bytes are drained from the socket and then dropped.
    const QByteArray bytes = m_socket->readAll();
    if (m_closed)
        return;
    m_parser.append(bytes);
    pump();
}

void LoopbackHttpServer::Connection::pump()
{
    // Does nothing while a response is in progress: requests sent ahead stay in the parser until
    // finishResponse() calls back here.
    while (!m_busy && !m_closed) {
        const auto state = m_parser.advance();
        if (state == detail::HttpRequestParser::State::Failed) {
            qWarning("LoopbackHttpServer: %s", m_parser.error().constData());
            const QByteArray reason = m_parser.error();
            // After a parse error there is no telling where the next request begins, so the
            // connection ends with this answer.
            m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: " + QByteArray::number(reason.size())
                + "\r\nConnection: close\r\n\r\n" + reason);
            closeByServer();
            return;
        }
        // The headers are not complete yet; the Expect check below needs them.
        if (state == detail::HttpRequestParser::State::Head)
            return;
        if (!m_continueSent && m_server->m_sendContinue
            && m_parser.current().headerHasToken("Expect", "100-continue")) {
            // Sent even when the body is already here, so the interim response is predictable.
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_continueSent = true;
        }
        if (state != detail::HttpRequestParser::State::Complete)
            return;
        m_continueSent = false;
        RecordedRequest request = m_parser.take();
        request.connection = m_index;
        // Recorded before the signal and the dispatch, so slots and handlers find this request as
        // the last one in the list.
        const int index = m_server->record(request);
        m_requestIndex = index;
        Q_EMIT m_server->requestReceived(index);
        // A slot on the signal may have let the connection close. The request then stays recorded
        // but takes no queued response.
        if (m_closed)
            return;
        // The handler runs before respond() sets m_busy, so isResponding() is still false for this
        // request while its handler is at work.
        respond(request, m_server->dispatch(request));
    }
}

void LoopbackHttpServer::Connection::respond(const RecordedRequest &request, Response response)
{
    m_busy = true;
    ++m_generation;
    m_response = std::move(response);
    // Such a response ends with its head: body and parts are never written, nor do the drop limits
    // apply.
    m_headOnly = request.method == "HEAD" || bodylessStatus(m_response.m_status);
    m_segments.clear();
    if (!m_response.m_body.isEmpty())
        m_segments.append({ 0ms, m_response.m_body });
    m_segments.append(m_response.m_parts);
    m_nextSegment = 0;
    m_delayElapsed = false;
    m_waitingForRelease = false;
    m_released = false;
    m_waitingForHead = m_response.m_headHeld;
    m_bodySent = 0;
    m_headWritten = false;

    // With neither chunks nor a length, only the closing of the connection can tell the client
    // where the body ends.
    const bool closeDelimited = !m_response.m_chunked && !m_response.m_contentLength
        && !hasHeader(m_response.m_headers, "Content-Length") && !m_headOnly;
    // HTTP/1.0 closes unless the client asks to keep the connection; later versions keep it unless
    // the client asks to close.
    const bool clientCloses = request.headerHasToken("Connection", "close")
        || (request.version == "HTTP/1.0" && !request.headerHasToken("Connection", "keep-alive"));
    m_closeAfter = m_response.m_close || clientCloses || closeDelimited;

    // m_busy remains set, so further requests on this connection wait as well, and the client's
    // leaving counts as a dropped response.
    if (m_response.m_action == Response::Action::Hang)
        return;
    if (m_response.m_headDelay > 0ms)
        QTimer::singleShot(m_response.m_headDelay, this, [this, generation = m_generation] {
            if (generation == m_generation)
                start();
        });
    else
        start();
}

void LoopbackHttpServer::Connection::start()
{
    if (m_closed)
        return;
    if (m_response.m_action == Response::Action::Close) {
        closeByServer();
        return;
    }
    // Reached after the head delay, so the two add up. release() clears the flag and calls this
    // method again.
    if (m_waitingForHead) {
        m_waitingForRelease = true;
        return;
    }

    const Response &r = m_response;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.m_status) + ' '
        + r.m_reason.value_or(detail::standardReason(r.m_status)) + "\r\n";
    for (const auto &[name, value] : r.m_headers)
        head += name + ": " + value + "\r\n";
    // A framing header given by the test is kept as it is and not added a second time, which
    // allows a deliberately wrong length.
    if (r.m_chunked) {
        if (!hasHeader(r.m_headers, "Transfer-Encoding"))
            head += "Transfer-Encoding: chunked\r\n";
    } else if (r.m_contentLength && !hasHeader(r.m_headers, "Content-Length") && !bodylessStatus(r.m_status)) {
        // Covers the body and all parts, also those a drop will withhold: a body of 2 bytes and a
        // part of 3 announce 5. A HEAD answer states the same length without sending the bytes.
        qint64 length = 0;
        for (const ResponsePart &segment : m_segments)
            length += segment.bytes.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    if (r.m_close && !hasHeader(r.m_headers, "Connection"))
        head += "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);
    m_headWritten = true;

    if (m_headOnly) {
        finishResponse();
        return;
    }
    // A limit of zero must be caught here, since writeSegment() checks its limits only once a part
    // is already being written. An unset limit does not equal zero.
    if (r.m_dropAfterBytes == 0 || r.m_dropAfterParts == 0) {
        closeByServer();
        return;
    }
    continueBody();
}

// Writes the parts in order, waiting each one's delay on a timer first.
void LoopbackHttpServer::Connection::continueBody()
{
    while (!m_closed && m_nextSegment < m_segments.size()) {
        const ResponsePart &segment = m_segments.at(m_nextSegment);
        // Returns to the event loop and comes back through the timer, with m_delayElapsed letting
        // the same segment pass.
        if (segment.delay > 0ms && !m_delayElapsed) {
            QTimer::singleShot(segment.delay, this, [this, generation = m_generation] {
                if (generation != m_generation)
                    return;
                m_delayElapsed = true;
                continueBody();
            });
            return;
        }
        // Checked after the delay, so a release that comes while the delay still runs finds
        // nothing waiting.
        if (segment.held && !m_released) {
            m_waitingForRelease = true;
            return;
        }
        m_delayElapsed = false;
        m_released = false;
        // Advanced before the write because writeSegment() reads it as the number of parts begun,
        // this one included.
        ++m_nextSegment;
        writeSegment(segment.bytes);
    }
    if (m_closed)
        return;
    // A drop that the body never reached still leaves the framing unfinished.
    if (m_response.m_dropAfterBytes || m_response.m_dropAfterParts) {
        closeByServer();
        return;
    }
    if (m_response.m_chunked)
        m_socket->write("0\r\n\r\n");
    // Can start the next waiting request before it returns, so nothing of the current response may
    // be used after it.
    finishResponse();
}

void LoopbackHttpServer::Connection::writeSegment(const QByteArray &bytes)
{
    qsizetype count = bytes.size();
    bool drop = false;
    // With a limit of 5 and 3 bytes sent, a part of 4 is cut to 2 and the connection drops.
    // Reaching the limit exactly drops it too.
    if (const auto limit = m_response.m_dropAfterBytes) {
        const qint64 left = *limit - m_bodySent;
        if (count >= left) {
            count = qsizetype(left);
            drop = true;
        }
    }
    if (m_response.m_dropAfterParts && m_nextSegment >= *m_response.m_dropAfterParts)
        drop = true;

    // An empty chunk would end the body early; an empty part just takes its delay.
    if (m_response.m_chunked && !bytes.isEmpty()) {
        // A drop mid-part announces the whole chunk and delivers only some of it.
        m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes.first(count)
            + (count == bytes.size() ? QByteArrayLiteral("\r\n") : QByteArray()));
    } else if (!m_response.m_chunked) {
        m_socket->write(bytes.first(count));
    }
    // Counts body bytes only, not chunk sizes and line ends, so a byte limit means the same with
    // and without chunking.
    m_bodySent += count;
    if (drop)
        closeByServer();
}

void LoopbackHttpServer::Connection::finishResponse()
{
    if (m_closeAfter) {
        closeByServer();
        return;
    }
    // The old response is put away before pump(), which may begin a new one in these same fields.
    m_busy = false;
    m_response = Response();
    m_segments.clear();
    pump();
}

// Flushes what was written, then closes; the client sees the end of the stream, not a reset.
void LoopbackHttpServer::Connection::closeByServer()
{
    if (m_closed)
        return;
    // Both flags are set before the call below, since the socket can report the disconnection from
    // within it when nothing is left to send.
    m_closed = true;
    m_closedByServer = true;
    m_socket->disconnectFromHost();
}

void LoopbackHttpServer::Connection::onDisconnected()
{
    if (m_disconnected)
        return;
    m_disconnected = true;
    m_closed = true;
    --m_server->m_openConnections;
    if (!m_closedByServer) {
        ++m_server->m_clientDisconnects;
        // Still set if the client left in the middle of a response, including one that hangs or is
        // held; an idle connection has it cleared.
        if (m_busy)
            ++m_server->m_droppedResponses;
        Q_EMIT m_server->clientDisconnected(m_index);
    }
}

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] { acceptConnections(); });
    // Port 0 lets the system pick a free one. It is kept in m_port because listenAgain() and url()
    // need it after listening has stopped.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        ADD_FAILURE() << "LoopbackHttpServer cannot listen: " << m_server->errorString().toStdString();
    m_port = m_server->serverPort();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    m_server->close();
    // Deleted here rather than as children by the QObject base, which runs after this class's
    // members are gone. The list is emptied first, so it never holds deleted connections.
    qDeleteAll(std::exchange(m_connections, {}));
}

quint16 LoopbackHttpServer::port() const
{
    return m_port;
}

void LoopbackHttpServer::stopListening()
{
    m_server->close();
}

bool LoopbackHttpServer::listenAgain()
{
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, m_port);
}

QUrl LoopbackHttpServer::url(QByteArrayView pathAndQuery) const
{
    return QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port()) + pathAndQuery.toByteArray());
}

QByteArray LoopbackHttpServer::routeKey(QByteArrayView method, QByteArrayView path)
{
    // For example "GET /v1/models"; the comparison is exact, letter case included.
    return method.toByteArray() + ' ' + path.toByteArray();
}

void LoopbackHttpServer::on(QByteArrayView method, QByteArrayView path, Response response)
{
    // The lambda keeps the response and hands out a copy per request, so the route can answer any
    // number of times.
    on(method, path, Handler([response = std::move(response)](const RecordedRequest &) { return response; }));
}

void LoopbackHttpServer::on(QByteArrayView method, QByteArrayView path, Handler handler)
{
    m_routes.insert(routeKey(method, path), Route { {}, std::move(handler) });
}

void LoopbackHttpServer::enqueue(QByteArrayView method, QByteArrayView path, Response response)
{
    // Creates the route if there is none, and otherwise leaves its handler and earlier queue
    // entries in place.
    m_routes[routeKey(method, path)].queue.push_back(std::move(response));
}

int LoopbackHttpServer::releaseHeldParts()
{
    // A copy: releasing can run a response to its end and start the next one.
    const QList<Connection *> connections = m_connections;
    return int(std::count_if(connections.begin(), connections.end(), [](Connection *c) { return c->release(); }));
}

bool LoopbackHttpServer::releaseHeldParts(int requestIndex)
{
    // A connection knows only its latest request, so an index it has moved past matches nothing
    // and gives false.
    const QList<Connection *> connections = m_connections;
    for (Connection *connection : connections)
        if (connection->requestIndex() == requestIndex)
            return connection->release();
    return false;
}

bool LoopbackHttpServer::isResponding(int requestIndex) const
{
    return std::any_of(m_connections.cbegin(), m_connections.cend(), [requestIndex](const Connection *connection) {
        return connection->requestIndex() == requestIndex && connection->responding();
    });
}

bool LoopbackHttpServer::endResponse(int requestIndex, const QByteArray &last)
{
    const QList<Connection *> connections = m_connections;
    for (Connection *connection : connections)
        if (connection->requestIndex() == requestIndex)
            return connection->endNow(last);
    return false;
}

bool LoopbackHttpServer::waitForRequests(int count, std::chrono::milliseconds guard)
{
    // Counts all requests since the server was created, so a test waiting for one more has to ask
    // for the earlier total plus one.
    return waitUntil([&] { return requestCount() >= count; }, guard);
}

bool LoopbackHttpServer::waitForClientDisconnects(int count, std::chrono::milliseconds guard)
{
    return waitUntil([&] { return m_clientDisconnects >= count; }, guard);
}

void LoopbackHttpServer::acceptConnections()
{
    // One signal may stand for several waiting clients, so all are taken. Connections are numbered
    // from 0 and stay in the list after they close.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const int index = m_connectionCount++;
        ++m_openConnections;
        m_connections.append(new Connection(this, socket, index));
        Q_EMIT clientConnected(index);
    }
}

int LoopbackHttpServer::record(RecordedRequest request)
{
    m_requests.append(std::move(request));
    return int(m_requests.size()) - 1;
}

Response LoopbackHttpServer::dispatch(const RecordedRequest &request)
{
    // Looks up without inserting, so an unknown path leaves no empty route behind.
    const auto route = m_routes.find(routeKey(request.method, request.path));
    if (route != m_routes.end()) {
        if (!route->queue.empty()) {
            Response response = std::move(route->queue.front());
            route->queue.pop_front();
            return response;
        }
        if (route->handler) {
            // A copy: the handler may register its own route again.
            const Handler handler = route->handler;
            return handler(request);
        }
    }
    // Also reached by a route whose queue has run out and which has no handler.
    Response missing(404, "no route for " + request.method + ' ' + request.path + '\n');
    missing.header("Content-Type", "text/plain");
    return missing;
}

} // namespace velmora::test
