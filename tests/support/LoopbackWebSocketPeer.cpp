/*
 * Plays the server side of WebSocket on a loopback port, so that tests can watch and steer a
 * client's connection. Each accepted socket gets a Connection, which parses the HTTP upgrade,
 * refuses or accepts it, then cuts the byte stream into frames and delivers whole messages. What
 * happens is written to the peer's record for that connection first and then announced by signal
 * or handler. Connection number, record and Connection share one index in two lists that only grow
 * until the peer is destroyed. All of it is driven by the event loop, so the wait functions have
 * to let it run.
 */
#include "support/LoopbackWebSocketPeer.h"

#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace velmora::test {

namespace {

// Far above anything a test sends, low enough that a corrupt length fails instead of buffering.
constexpr quint64 MaxMessageBytes = 64ull * 1024 * 1024;
// How long a close this side started waits for the client's answer before giving up on it.
constexpr auto CloseHandshakeGuard = 2s;

constexpr int ProtocolError = 1002;
constexpr int InvalidPayload = 1007;
constexpr int MessageTooBig = 1009;
// Means a close frame without a payload. closePayload() turns it into an empty payload, so the
// number itself is not sent.
constexpr int NoStatus = 1005;

// Tells which codes may be echoed to a client: 1000, 1011 and 4000 pass, while 999, 1004 to 1006
// and 2000 do not. The caller handles NoStatus separately.
bool validCloseCode(int code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Returns nothing if the bytes are not valid UTF-8. Stateless makes a sequence cut off at the end
// an error instead of keeping it for a next call.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work on conversion to QString, so the result must be stored before
    // hasError() is asked.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Hashes the key as the text the client sent, not its decoded bytes; the client compares the
// result with its own.
QByteArray acceptKey(const QByteArray &key)
{
    return QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
        .toBase64();
}

// Builds the two-byte big-endian code followed by the reason: 1000 with "bye" gives the 5 bytes 03
// E8 62 79 65.
QByteArray closePayload(int code, const QByteArray &reason)
{
    if (code == NoStatus)
        return {};
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian(quint16(code), payload.data());
    // A control frame may carry 125 bytes; the code takes 2 of them, which leaves 123 for the
    // reason.
    return payload + reason.left(123);
}

} // namespace

// One accepted socket, from handshake to close. Kept until the peer is destroyed so timers and
// late calls only ever find it closed.
class LoopbackWebSocketPeer::Connection final : public QObject
{
public:
    Connection(LoopbackWebSocketPeer *peer, QTcpSocket *socket, int index);
    ~Connection() override;

    bool isOpen() const { return m_state == State::Open; }
    bool sendFrame(WebSocketOpcode opcode, const QByteArray &payload, bool fin);
    bool close(int code, const QByteArray &reason);
    void drop();
    void stall(std::chrono::milliseconds duration);
    void resume();

private:
    // Runs from left to right, though any state can jump to Closed. Upgrading is the time between
    // a complete request and its answer; Closing means this side has sent a close frame and waits
    // for the client's.
    enum class State { Handshake, Upgrading, Open, Closing, Closed };

    // Looked up by index on each call, because the list may move its elements when a new
    // connection is appended. Don't keep the reference across anything that can accept one.
    WebSocketConnectionRecord &record() { return m_peer->m_records[m_index]; }
    void readIncoming();
    void answerHandshake();
    void refuse(int status, const HttpHeaders &headers, const QByteArray &body);
    void processFrames();
    // False when more bytes are needed or the connection ended.
    bool processFrame();
    void handleControl(WebSocketOpcode opcode, const QByteArray &payload);
    void handleClose(const QByteArray &payload);
    void deliver(WebSocketOpcode kind, const QByteArray &payload);
    void fail(int code, QByteArray why);
    void writeFrame(WebSocketOpcode opcode, const QByteArray &payload, bool fin = true);
    void onDisconnected();

    LoopbackWebSocketPeer *m_peer;
    QTcpSocket *m_socket;
    int m_index;
    State m_state = State::Handshake;
    detail::HttpRequestParser m_parser;
    QByteArray m_buffer; // unparsed frame bytes
    std::optional<WebSocketOpcode> m_fragmentKind; // set while a fragmented message is open
    QByteArray m_fragments;
    bool m_stalled = false;
    int m_stallGeneration = 0;
};

LoopbackWebSocketPeer::Connection::Connection(LoopbackWebSocketPeer *peer, QTcpSocket *socket, int index)
    : QObject(peer)
    , m_peer(peer)
    , m_socket(socket)
    , m_index(index)
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, [this] { readIncoming(); });
    connect(socket, &QTcpSocket::disconnected, this, [this] { onDisconnected(); });
}

LoopbackWebSocketPeer::Connection::~Connection()
{
    // abort() emits disconnected() at once; without this cut, onDisconnected() would signal from a
    // peer that is being destroyed.
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

bool LoopbackWebSocketPeer::Connection::sendFrame(WebSocketOpcode opcode, const QByteArray &payload, bool fin)
{
    // Frames may go out only between the 101 answer and the first close frame, so this is false
    // before, during and after closing.
    if (m_state != State::Open)
        return false;
    writeFrame(opcode, payload, fin);
    return true;
}

// Starts the closing handshake. In Closing, incoming frames are still parsed, so messages the
// client sent before its own close are delivered, while sendFrame() already refuses.
bool LoopbackWebSocketPeer::Connection::close(int code, const QByteArray &reason)
{
    if (m_state != State::Open)
        return false;
    writeFrame(WebSocketOpcode::Close, closePayload(code, reason));
    record().sentCloseCode = code;
    m_state = State::Closing;
    // If the client's close arrives in time, the state is Closed by then and the timer does
    // nothing.
    QTimer::singleShot(CloseHandshakeGuard, this, [this] {
        if (m_state == State::Closing)
            drop();
    });
    return true;
}

void LoopbackWebSocketPeer::Connection::drop()
{
    // Set before abort(), which emits disconnected() synchronously; a frame loop further up the
    // stack also sees it and stops.
    m_state = State::Closed;
    m_socket->abort();
}

// Stops reading and parsing, while sending still works. A duration of zero or less lasts until
// resume().
void LoopbackWebSocketPeer::Connection::stall(std::chrono::milliseconds duration)
{
    m_stalled = true;
    // Ties the timer to this stall. After stall(100ms) and then stall(500ms), the first timer
    // finds generation 1 against 2 and leaves the longer stall alone.
    const int generation = ++m_stallGeneration;
    if (duration > 0ms) {
        QTimer::singleShot(duration, this, [this, generation] {
            if (generation == m_stallGeneration)
                resume();
        });
    }
}

void LoopbackWebSocketPeer::Connection::resume()
{
    m_stalled = false;
    // Makes the timer of the stall that just ended stale, so it cannot cut a later stall short.
    ++m_stallGeneration;
    // Bytes that arrived meanwhile raised no new readyRead; read them now.
    QTimer::singleShot(0, this, [this] { readIncoming(); });
}

void LoopbackWebSocketPeer::Connection::readIncoming()
{
    if (m_stalled)
        return; // left in the socket until resume()
    const QByteArray bytes = m_socket->readAll();
    switch (m_state) {
    case State::Handshake: {
        // The request may arrive in pieces; the parser keeps them until it is complete or fails.
        m_parser.append(bytes);
        const auto parsed = m_parser.advance();
        if (parsed == detail::HttpRequestParser::State::Failed) {
            record().protocolError = m_parser.error();
            refuse(400, {}, m_parser.error());
            return;
        }
        if (parsed != detail::HttpRequestParser::State::Complete)
            return;
        RecordedRequest handshake = m_parser.take();
        handshake.connection = m_index;
        record().handshake = std::move(handshake);
        // Bytes that came in behind the request belong to the frame stream; answerHandshake()
        // parses them after the upgrade.
        m_buffer = m_parser.takeBuffered();
        m_state = State::Upgrading;
        if (m_peer->m_handshakeDelay > 0ms)
            QTimer::singleShot(m_peer->m_handshakeDelay, this, [this] { answerHandshake(); });
        else
            answerHandshake();
        return;
    }
    case State::Upgrading:
        // The answer is still being delayed, so frames sent early are only collected.
        m_buffer += bytes;
        return;
    case State::Open:
    case State::Closing:
        m_buffer += bytes;
        processFrames();
        return;
    case State::Closed:
        return;
    }
}

void LoopbackWebSocketPeer::Connection::answerHandshake()
{
    // The connection may have been dropped or lost during the handshake delay.
    if (m_state != State::Upgrading)
        return;
    // Stays valid through this function because nothing here returns to the event loop, where a
    // new connection could make the list grow.
    const RecordedRequest &request = record().handshake;
    const QByteArray key = request.header("Sec-WebSocket-Key");
    QByteArray problem;
    if (request.method != "GET")
        problem = "handshake is not a GET";
    else if (!request.headerHasToken("Upgrade", "websocket"))
        problem = "no Upgrade: websocket";
    else if (!request.headerHasToken("Connection", "Upgrade"))
        problem = "no Connection: Upgrade";
    else if (QByteArray::fromBase64(key).size() != 16)
        problem = "bad Sec-WebSocket-Key";
    if (!problem.isEmpty()) {
        record().protocolError = problem;
        refuse(400, {}, problem);
        return;
    }
    // The refusal names the supported version, so the client can see what to offer instead.
    if (request.header("Sec-WebSocket-Version") != "13") {
        record().protocolError = "unsupported Sec-WebSocket-Version";
        refuse(426, { { "Sec-WebSocket-Version", "13" } }, {});
        return;
    }
    // A positive count runs down, a negative one refuses without end, and 0 accepts. With 2, two
    // well-formed handshakes are refused and the third succeeds; malformed ones were answered
    // above and use none up.
    if (m_peer->m_refusalsLeft != 0) {
        if (m_peer->m_refusalsLeft > 0)
            --m_peer->m_refusalsLeft;
        refuse(m_peer->m_refusalStatus, m_peer->m_refusalHeaders, m_peer->m_refusalBody);
        return;
    }

    QByteArray head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: "
        + acceptKey(key) + "\r\n";
    for (const auto &[name, value] : m_peer->m_handshakeHeaders)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    m_socket->write(head);
    // Record and state are set and the 101 is queued before the signal, so a slot can already send
    // frames and they follow the head.
    record().upgraded = true;
    m_state = State::Open;
    Q_EMIT m_peer->clientConnected(m_index);
    // Frames that came in with the request or during the delay raise no further readyRead, so they
    // are parsed here.
    processFrames();
}

void LoopbackWebSocketPeer::Connection::refuse(int status, const HttpHeaders &headers, const QByteArray &body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + detail::standardReason(status) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    // A Content-Length among the given headers wins, which lets a test announce a length that
    // differs from the body.
    if (!hasHeader(headers, "Content-Length"))
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "\r\n";
    m_socket->write(head + body);
    // Later input is now ignored, while disconnectFromHost() still sends what is queued before it
    // closes.
    m_state = State::Closed;
    m_socket->disconnectFromHost();
}

void LoopbackWebSocketPeer::Connection::processFrames()
{
    // State and stall are checked again before each frame, because a handler called for the last
    // one may have stalled, closed or dropped the connection.
    while (!m_stalled && (m_state == State::Open || m_state == State::Closing) && processFrame()) { }
}

// Handles at most one frame from the front of `m_buffer`. Nothing is removed until the whole frame
// is there, so a partial one is parsed again from its first byte when more arrives.
bool LoopbackWebSocketPeer::Connection::processFrame()
{
    if (m_buffer.size() < 2)
        return false;
    const auto *bytes = reinterpret_cast<const uchar *>(m_buffer.constData());
    const bool fin = bytes[0] & 0x80;
    const auto opcode = WebSocketOpcode(bytes[0] & 0x0F);
    const bool masked = bytes[1] & 0x80;
    if (bytes[0] & 0x70) {
        fail(ProtocolError, "reserved bits set without an extension");
        return false;
    }
    if (!masked) {
        fail(ProtocolError, "client frame not masked");
        return false;
    }
    // The low 7 bits are the length itself up to 125; 126 and 127 announce a 16-bit or 64-bit
    // length after them. A masked 300-byte frame has FE 01 2C from its second byte on.
    quint64 length = bytes[1] & 0x7F;
    qsizetype headerSize = 2;
    if (length == 126) {
        if (m_buffer.size() < 4)
            return false;
        length = qFromBigEndian<quint16>(bytes + 2);
        headerSize = 4;
    } else if (length == 127) {
        if (m_buffer.size() < 10)
            return false;
        length = qFromBigEndian<quint64>(bytes + 2);
        headerSize = 10;
    }
    // Checked before waiting for the payload, so an absurd length fails at once. It also keeps the
    // conversions to qsizetype below in range.
    if (length > MaxMessageBytes) {
        fail(MessageTooBig, "frame too large");
        return false;
    }
    // The 4 mask bytes follow the length. A 5-byte text therefore has a 6-byte header and needs 11
    // bytes in all.
    const qsizetype maskAt = headerSize;
    headerSize += 4;
    // The first test keeps the subtraction from going negative, which the unsigned conversion
    // would turn into a huge number.
    if (m_buffer.size() < headerSize || quint64(m_buffer.size() - headerSize) < length)
        return false;

    // A copy, so unmasking leaves the buffer untouched.
    QByteArray payload = m_buffer.sliced(headerSize, qsizetype(length));
    const uchar *mask = bytes + maskAt;
    char *data = payload.data();
    for (qsizetype i = 0; i < payload.size(); ++i)
        data[i] = char(data[i] ^ mask[i % 4]);
    // Must come after unmasking, as `bytes` and `mask` point into the buffer. It comes before the
    // dispatch so that a handler never finds its own frame still waiting there.
    m_buffer.remove(0, headerSize + qsizetype(length));

    switch (opcode) {
    case WebSocketOpcode::Continuation:
        if (!m_fragmentKind) {
            fail(ProtocolError, "continuation frame outside a message");
            return false;
        }
        // Each frame passed the size check alone; this one limits the sum, so many small fragments
        // cannot grow without bound.
        if (quint64(m_fragments.size()) + length > MaxMessageBytes) {
            fail(MessageTooBig, "message too large");
            return false;
        }
        m_fragments += payload;
        // Both members are reset before deliver() runs, so the handler is called with no
        // fragmented message open.
        if (fin)
            deliver(*std::exchange(m_fragmentKind, std::nullopt), std::exchange(m_fragments, {}));
        break;
    case WebSocketOpcode::Text:
    case WebSocketOpcode::Binary:
        // Only data frames are barred in the middle of a fragmented message. Control frames may
        // come between fragments and leave the collected bytes alone.
        if (m_fragmentKind) {
            fail(ProtocolError, "new message before the fragmented one ended");
            return false;
        }
        if (fin) {
            deliver(opcode, payload);
        } else {
            m_fragmentKind = opcode;
            m_fragments = payload;
        }
        break;
    case WebSocketOpcode::Close:
    case WebSocketOpcode::Ping:
    case WebSocketOpcode::Pong:
        // Control frames must be whole and carry at most 125 bytes, so they never need the
        // fragment buffer.
        if (!fin || length > 125) {
            fail(ProtocolError, "fragmented or oversized control frame");
            return false;
        }
        handleControl(opcode, payload);
        break;
    default:
        fail(ProtocolError, "unknown opcode");
        return false;
    }
    // Also reached when the frame ended the connection; processFrames() then stops on the state.
    return true;
}

void LoopbackWebSocketPeer::Connection::handleControl(WebSocketOpcode opcode, const QByteArray &payload)
{
    switch (opcode) {
    case WebSocketOpcode::Ping:
        record().pings.append(payload);
        // Once this side has sent its close frame, no further frame may follow, so a ping in
        // Closing is only recorded.
        if (m_peer->m_autoPong && m_state == State::Open)
            writeFrame(WebSocketOpcode::Pong, payload);
        break;
    case WebSocketOpcode::Pong:
        record().pongs.append(payload);
        break;
    case WebSocketOpcode::Close:
        handleClose(payload);
        break;
    default:
        break;
    }
}

void LoopbackWebSocketPeer::Connection::handleClose(const QByteArray &payload)
{
    // A payload is either empty or starts with a two-byte code, so a single byte cannot be read as
    // either.
    if (payload.size() == 1) {
        fail(ProtocolError, "close frame with a one-byte payload");
        return;
    }
    int code = NoStatus;
    QString reason;
    if (payload.size() >= 2) {
        code = qFromBigEndian<quint16>(payload.constData());
        const auto decoded = decodeUtf8(payload.sliced(2));
        if (!decoded) {
            fail(InvalidPayload, "close reason is not UTF-8");
            return;
        }
        reason = *decoded;
    }
    // Keeps the code as the client sent it, even where the answer differs: 999 is recorded as
    // closeCode and answered with 1002.
    record().closeCode = code;
    record().closeReason = reason;
    // In Closing, this frame is the client's answer to ours, and a second close frame must not go
    // out.
    if (m_state == State::Open) {
        // The client started the closing handshake: echo its code (or a protocol error).
        const int answer = code == NoStatus || validCloseCode(code) ? code : ProtocolError;
        writeFrame(WebSocketOpcode::Close, closePayload(answer, {}));
        record().sentCloseCode = answer;
    }
    // Both close frames are out: the server closes TCP first.
    m_state = State::Closed;
    m_socket->disconnectFromHost();
    Q_EMIT m_peer->clientClosed(code, reason, m_index);
}

// Takes whole messages only, so a character split across two fragments is checked after they are
// joined. Record, signal and handler follow in that order, so the later two can already read the
// message from the record.
void LoopbackWebSocketPeer::Connection::deliver(WebSocketOpcode kind, const QByteArray &payload)
{
    if (kind == WebSocketOpcode::Text) {
        const auto text = decodeUtf8(payload);
        if (!text) {
            fail(InvalidPayload, "text message is not UTF-8");
            return;
        }
        record().messages.append({ WebSocketMessage::Kind::Text, payload });
        Q_EMIT m_peer->textReceived(*text, m_index);
        // Calls a copy, since the handler may itself call onText() and would otherwise destroy the
        // function that is running.
        if (m_peer->m_onText)
            std::function(m_peer->m_onText)(*text, m_index);
    } else {
        record().messages.append({ WebSocketMessage::Kind::Binary, payload });
        Q_EMIT m_peer->binaryReceived(payload, m_index);
        // Copied for the same reason as the text handler.
        if (m_peer->m_onBinary)
            std::function(m_peer->m_onBinary)(payload, m_index);
    }
}

// Fails the connection: a close frame with the reason, then the TCP close without waiting.
void LoopbackWebSocketPeer::Connection::fail(int code, QByteArray why)
{
    record().protocolError = why;
    // In Closing, a close frame has already gone out, so only the TCP close follows.
    if (m_state == State::Open) {
        writeFrame(WebSocketOpcode::Close, closePayload(code, why));
        record().sentCloseCode = code;
    }
    m_state = State::Closed;
    m_socket->disconnectFromHost();
}

// Writes the shortest length form and no mask, as a server's frames must be unmasked. 5 bytes of
// text become 81 05 and the data; 300 bytes have the length 7E 01 2C. The state is left to the
// callers.
void LoopbackWebSocketPeer::Connection::writeFrame(WebSocketOpcode opcode, const QByteArray &payload, bool fin)
{
    QByteArray frame;
    // 10 bytes is the largest header: 2 plus a 64-bit length.
    frame.reserve(payload.size() + 10);
    frame += char((fin ? 0x80 : 0x00) | quint8(opcode));
    const auto length = quint64(payload.size());
    if (length < 126) {
        frame += char(length);
    } else if (length <= 0xFFFF) {
        frame += char(126);
        char size[2];
        qToBigEndian(quint16(length), size);
        frame.append(size, 2);
    } else {
        frame += char(127);
        char size[8];
        qToBigEndian(length, size);
        frame.append(size, 8);
    }
    frame += payload;
    m_socket->write(frame);
}

void LoopbackWebSocketPeer::Connection::onDisconnected()
{
    m_state = State::Closed;
    // Keeps the signal to one per connection.
    if (record().disconnected)
        return;
    record().disconnected = true;
    Q_EMIT m_peer->disconnected(m_index);
}

LoopbackWebSocketPeer::LoopbackWebSocketPeer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] { acceptConnections(); });
    // Reports the failure to the running test, as a constructor has no result to return.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        ADD_FAILURE() << "LoopbackWebSocketPeer cannot listen: " << m_server->errorString().toStdString();
}

LoopbackWebSocketPeer::~LoopbackWebSocketPeer()
{
    m_server->close();
    // Deletes the connections while the records they refer to still exist, rather than leaving
    // them to QObject, which deletes children after the members are gone.
    qDeleteAll(std::exchange(m_connections, {}));
}

quint16 LoopbackWebSocketPeer::port() const
{
    return m_server->serverPort();
}

QUrl LoopbackWebSocketPeer::url(QByteArrayView pathAndQuery) const
{
    return QUrl::fromEncoded("ws://127.0.0.1:" + QByteArray::number(port()) + pathAndQuery.toByteArray());
}

// Applies to handshakes answered from now on, including one still waiting out its delay. Each call
// replaces the earlier settings and count.
void LoopbackWebSocketPeer::refuseHandshakes(int status, HttpHeaders headers, QByteArray body, int times)
{
    m_refusalStatus = status;
    m_refusalHeaders = std::move(headers);
    m_refusalBody = std::move(body);
    m_refusalsLeft = times;
}

bool LoopbackWebSocketPeer::sendText(const QString &text, int connection)
{
    return sendFrame(WebSocketOpcode::Text, text.toUtf8(), true, connection);
}

bool LoopbackWebSocketPeer::sendBinary(const QByteArray &data, int connection)
{
    return sendFrame(WebSocketOpcode::Binary, data, true, connection);
}

bool LoopbackWebSocketPeer::sendPing(const QByteArray &payload, int connection)
{
    return sendFrame(WebSocketOpcode::Ping, payload, true, connection);
}

// False when the connection is not open; a number that does not exist also fails the test, through
// find().
bool LoopbackWebSocketPeer::sendFrame(WebSocketOpcode opcode, const QByteArray &payload, bool fin, int connection)
{
    Connection *target = find(connection);
    return target && target->sendFrame(opcode, payload, fin);
}

bool LoopbackWebSocketPeer::close(int code, const QString &reason, int connection)
{
    Connection *target = find(connection);
    return target && target->close(code, reason.toUtf8());
}

void LoopbackWebSocketPeer::drop(int connection)
{
    if (Connection *target = find(connection))
        target->drop();
}

void LoopbackWebSocketPeer::stall(std::chrono::milliseconds duration, int connection)
{
    if (Connection *target = find(connection))
        target->stall(duration);
}

void LoopbackWebSocketPeer::resume(int connection)
{
    if (Connection *target = find(connection))
        target->resume();
}

void LoopbackWebSocketPeer::onText(std::function<void(const QString &)> handler)
{
    // An empty handler must stay empty. Wrapped in the lambda it would look set, and calling it
    // would throw.
    m_onText = handler ? [handler = std::move(handler)](const QString &text, int) { handler(text); }
                       : std::function<void(const QString &, int)>();
}

void LoopbackWebSocketPeer::onText(std::function<void(const QString &, int)> handler)
{
    m_onText = std::move(handler);
}

void LoopbackWebSocketPeer::onBinary(std::function<void(const QByteArray &)> handler)
{
    m_onBinary = handler ? [handler = std::move(handler)](const QByteArray &data, int) { handler(data); }
                         : std::function<void(const QByteArray &, int)>();
}

void LoopbackWebSocketPeer::onBinary(std::function<void(const QByteArray &, int)> handler)
{
    m_onBinary = std::move(handler);
}

// Returns a copy, a snapshot that later traffic does not change. An unknown number fails the test
// and gives an empty record.
WebSocketConnectionRecord LoopbackWebSocketPeer::record(int connection) const
{
    const int index = resolve(connection);
    if (index < 0) {
        ADD_FAILURE() << "no WebSocket connection " << connection;
        return {};
    }
    return m_records.at(index);
}

QList<WebSocketMessage> LoopbackWebSocketPeer::messages(int connection) const
{
    return record(connection).messages;
}

// An unknown connection simply counts as not open and, unlike in find(), does not fail the test.
bool LoopbackWebSocketPeer::isOpen(int connection) const
{
    const int index = resolve(connection);
    return index >= 0 && m_connections.at(index)->isOpen();
}

bool LoopbackWebSocketPeer::waitForConnections(int count, std::chrono::milliseconds guard)
{
    return waitUntil(
        [&] {
            // Counts completed upgrades, so refused handshakes don't count but connections closed
            // since then do.
            return std::count_if(m_records.begin(), m_records.end(), [](const auto &r) { return r.upgraded; }) >= count;
        },
        guard);
}

bool LoopbackWebSocketPeer::waitForMessages(int count, int connection, std::chrono::milliseconds guard)
{
    return waitUntil(
        [&] {
            // Resolved again on each check: the connection may not exist yet, and Latest moves on
            // if a newer one is accepted during the wait.
            const int index = resolve(connection);
            return index >= 0 && m_records.at(index).messages.size() >= count;
        },
        guard);
}

bool LoopbackWebSocketPeer::waitForDisconnect(int connection, std::chrono::milliseconds guard)
{
    return waitUntil(
        [&] {
            const int index = resolve(connection);
            return index >= 0 && m_records.at(index).disconnected;
        },
        guard);
}

void LoopbackWebSocketPeer::acceptConnections()
{
    // Takes all waiting sockets, as one signal may stand for several.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const int index = int(m_records.size());
        // The record is appended before its Connection exists, so record() is valid from the
        // start; both lists must grow together to keep their indexes equal.
        m_records.append(WebSocketConnectionRecord());
        m_connections.append(new Connection(this, socket, index));
    }
}

// For calls that need an existing connection: an unknown number fails the test and gives null,
// which the callers check.
LoopbackWebSocketPeer::Connection *LoopbackWebSocketPeer::find(int connection) const
{
    const int index = resolve(connection);
    if (index < 0) {
        ADD_FAILURE() << "no WebSocket connection " << connection;
        return nullptr;
    }
    return m_connections.at(index);
}

// Turns a number or Latest into a valid index, or -1. With three connections Latest gives 2 and 3
// gives -1; with none, Latest gives -1 as well.
int LoopbackWebSocketPeer::resolve(int connection) const
{
    const int index = connection == Latest ? int(m_records.size()) - 1 : connection;
    return index >= 0 && index < m_records.size() ? index : -1;
}

} // namespace velmora::test
