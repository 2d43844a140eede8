#pragma once

#include "support/HttpWire.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QTcpServer;

namespace velmora::test {

struct WebSocketMessage
{
    enum class Kind { Text, Binary };

    Kind kind = Kind::Text;
    QByteArray payload; // reassembled from every fragment

    QString text() const { return QString::fromUtf8(payload); }
};

// Everything that happened on one client connection.
struct WebSocketConnectionRecord
{
    RecordedRequest handshake;
    bool upgraded = false; // 101 sent; false when refused or malformed
    QList<WebSocketMessage> messages;
    QList<QByteArray> pings; // payloads of the client's pings
    QList<QByteArray> pongs; // payloads of the client's pongs
    std::optional<int> closeCode; // from the client's close frame; 1005 when it carried none
    QString closeReason;
    std::optional<int> sentCloseCode; // the close frame this side sent, if any
    bool disconnected = false;
    QByteArray protocolError; // why this side failed the connection, if it did
};

enum class WebSocketOpcode : quint8 {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA
};

// The server end of WebSocket connections on 127.0.0.1, handshake and framing done by hand so a
// test controls every byte: refuse or delay the upgrade, stall, drop without a close frame.
// Connections are numbered in accept order; `Latest` means the most recently accepted one.
// Lives on the thread that creates it.
class LoopbackWebSocketPeer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoopbackWebSocketPeer)

public:
    static constexpr int Latest = -1;
    static constexpr int Always = -1;

    explicit LoopbackWebSocketPeer(QObject *parent = nullptr);
    ~LoopbackWebSocketPeer() override;

    quint16 port() const;
    // ws://127.0.0.1:<port> followed by `pathAndQuery` (already percent-encoded).
    QUrl url(QByteArrayView pathAndQuery = "/") const;

    // The next `times` handshakes (or all of them) get this answer and a closed connection.
    void refuseHandshakes(int status, HttpHeaders headers = {}, QByteArray body = {}, int times = Always);
    void acceptHandshakes() { m_refusalsLeft = 0; }
    // Added to every 101 response, e.g. the chosen Sec-WebSocket-Protocol.
    void setHandshakeHeaders(HttpHeaders headers) { m_handshakeHeaders = std::move(headers); }
    void setHandshakeDelay(std::chrono::milliseconds delay) { m_handshakeDelay = delay; }
    // Answer pings with pongs (the default); off, the client's heartbeat goes unanswered.
    void setAutoPong(bool enabled) { m_autoPong = enabled; }

    // Each returns false when the connection is not open.
    bool sendText(const QString &text, int connection = Latest);
    bool sendBinary(const QByteArray &data, int connection = Latest);
    bool sendPing(const QByteArray &payload = {}, int connection = Latest);
    // One frame as given, for fragmented messages or deliberately odd frames.
    bool sendFrame(WebSocketOpcode opcode, const QByteArray &payload, bool fin = true, int connection = Latest);
    // Starts the closing handshake; the TCP connection closes once the client answers.
    bool close(int code = 1000, const QString &reason = {}, int connection = Latest);
    // Closes the TCP connection at once, without a close frame.
    void drop(int connection = Latest);
    // Stops reading and answering (pongs included); a zero duration lasts until resume().
    void stall(std::chrono::milliseconds duration = {}, int connection = Latest);
    void resume(int connection = Latest);

    // Called for every complete message, after it is recorded; may send replies.
    void onText(std::function<void(const QString &text)> handler);
    void onText(std::function<void(const QString &text, int connection)> handler);
    void onBinary(std::function<void(const QByteArray &data)> handler);
    void onBinary(std::function<void(const QByteArray &data, int connection)> handler);

    int connectionCount() const { return int(m_records.size()); }
    WebSocketConnectionRecord record(int connection = Latest) const;
    QList<WebSocketMessage> messages(int connection = Latest) const;
    bool isOpen(int connection = Latest) const;

    // Guards stop a broken client from hanging the test; they are not timing assertions.
    // Counts upgraded connections only; connectionCount() includes refused handshakes.
    bool waitForConnections(int count, std::chrono::milliseconds guard = std::chrono::seconds(5));
    bool waitForMessages(int count, int connection = Latest, std::chrono::milliseconds guard = std::chrono::seconds(5));
    bool waitForDisconnect(int connection = Latest, std::chrono::milliseconds guard = std::chrono::seconds(5));

Q_SIGNALS:
    // After a successful upgrade.
    void clientConnected(int connection);
    void textReceived(const QString &text, int connection);
    void binaryReceived(const QByteArray &data, int connection);
    void clientClosed(int code, const QString &reason, int connection);
    void disconnected(int connection);

private:
    class Connection;

    void acceptConnections();
    // Null, with a test failure, when `connection` names no connection.
    Connection *find(int connection) const;
    int resolve(int connection) const;

    QTcpServer *m_server;
    QList<Connection *> m_connections;
    QList<WebSocketConnectionRecord> m_records;
    int m_refusalsLeft = 0;
    int m_refusalStatus = 0;
    HttpHeaders m_refusalHeaders;
    QByteArray m_refusalBody;
    HttpHeaders m_handshakeHeaders;
    std::chrono::milliseconds m_handshakeDelay { 0 };
    bool m_autoPong = true;
    std::function<void(const QString &, int)> m_onText;
    std::function<void(const QByteArray &, int)> m_onBinary;
};

} // namespace velmora::test
