/*
 * Tests a loopback WebSocket peer from two sides: a real QWebSocket shows that a standard client
 * can talk to it, and a plain TCP client shows the exact bytes it writes and sends it frames a
 * correct client would not. The fixture holds one peer, one client and the messages that client
 * got; the table tests make a fresh peer for each case, so their records do not mix. The work is
 * asynchronous, so a test acts, waits on a condition or a signal, and then reads the peer's
 * record. What the client has seen and what the peer has recorded change at different times, so
 * each needs its own wait.
 */
#include "support/LoopbackWebSocketPeer.h"

#include "support/RunAsync.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The well-known sample key and its answer, so the accept hash is checked against a value
// computed elsewhere rather than by the code under test.
constexpr const char *SampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char *SampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Extra headers must each end in CRLF, since only the blank line that closes the request is added
// after them. Without any, the request carries no Sec-WebSocket-Version.
QByteArray handshakeRequest(QByteArrayView extraHeaders = {})
{
    return "GET /raw HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: "
        + QByteArray(SampleKey) + "\r\n" + extraHeaders.toByteArray() + "\r\n";
}

// A client frame as bytes: `first` is the FIN/RSV/opcode byte.
QByteArray clientFrame(quint8 first, const QByteArray &payload, bool masked = true)
{
    QByteArray frame(1, char(first));
    const char maskBit = masked ? char(0x80) : char(0);
    if (payload.size() < 126) {
        frame += char(maskBit | char(payload.size()));
    } else {
        // A length of 126 in the second byte says that a 16-bit big-endian length follows. A
        // masked payload of 126 bytes gives FE 00 7E. The 64-bit form is not written, so payloads
        // must stay below 65536 bytes.
        frame += char(maskBit | 126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xFF);
    }
    if (!masked)
        return frame + payload;
    // The key travels in the frame, so any four bytes would do; fixed ones make each run send the
    // same bytes.
    const char mask[4] = { 0x1B, 0x2C, 0x3D, 0x4E };
    frame.append(mask, 4);
    // Each byte is XORed with the key, which repeats every four bytes: "hi" (68 69) goes out as 73
    // 45.
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += char(payload[i] ^ mask[i % 4]);
    return frame;
}

// Knows nothing of WebSocket beyond the bytes it is given. The handshake response and any frames
// after it end up in one buffer, so a test has to split them itself.
class RawWebSocketClient final
{
public:
    explicit RawWebSocketClient(quint16 port)
    {
        // TCP may deliver a response in several pieces, so they are gathered here and the waits
        // search the whole buffer.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        // Fatal assertions cannot be used in a constructor, so a failed connect is only recorded
        // and the test runs on to its next wait.
        EXPECT_TRUE(waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }));
    }

    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    bool waitForReceived(QByteArrayView text)
    {
        return waitUntil([&] { return m_received.contains(text); });
    }
    // This class does not close the socket itself, so after a successful connect the wait ends
    // when the connection is ended from outside. A connect that failed satisfies it too.
    bool waitForClose()
    {
        return waitUntil([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; });
    }
    const QByteArray &received() const { return m_received; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// Text is kept as UTF-8, so both kinds compare as bytes, and the defaulted equality lets a test
// compare whole lists.
struct ClientMessage
{
    WebSocketMessage::Kind kind;
    QByteArray payload;
    bool operator==(const ClientMessage &) const = default;
};

class LoopbackWebSocket : public testing::Test
{
protected:
    // Both handlers append to one list, which keeps the order between text and binary messages; a
    // signal spy for each kind would lose it.
    LoopbackWebSocket()
    {
        QObject::connect(&client, &QWebSocket::textMessageReceived, &client, [this](const QString &text) {
            received.append({ WebSocketMessage::Kind::Text, text.toUtf8() });
        });
        QObject::connect(&client, &QWebSocket::binaryMessageReceived, &client, [this](const QByteArray &data) {
            received.append({ WebSocketMessage::Kind::Binary, data });
        });
    }

    // QWebSocket reports the connected state only after the handshake, so true means the upgrade
    // was accepted and not just that TCP connected.
    bool open(const QNetworkRequest &request, const QWebSocketHandshakeOptions &options = {})
    {
        client.open(request, options);
        return waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; });
    }
    bool open() { return open(QNetworkRequest(peer.url("/socket"))); }
    bool waitForClientClosed()
    {
        return waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; });
    }
    // Counts from the start of the test, not from the last call, so later waits must add what has
    // already arrived.
    bool waitForReceived(qsizetype count)
    {
        return waitUntil([&] { return received.size() >= count; });
    }

    LoopbackWebSocketPeer peer;
    QWebSocket client;
    QList<ClientMessage> received;
};

// Whole responses are compared, so header order and line ends count as much as the status.
TEST_F(LoopbackWebSocket, answersHandshakesByteForByte)
{
    const struct
    {
        const char *name;
        // Runs on the fresh peer before anything connects, so it already applies to the first
        // handshake.
        std::function<void(LoopbackWebSocketPeer &)> setup;
        QByteArray request;
        QByteArray response;
    } cases[] = {
        { "accepted, with the test's extra headers",
            [](LoopbackWebSocketPeer &peer) {
                peer.setHandshakeHeaders({ { "Sec-WebSocket-Protocol", "chat" } });
            },
            handshakeRequest("Sec-WebSocket-Version: 13\r\n"),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                + QByteArray(SampleAccept) + "\r\nSec-WebSocket-Protocol: chat\r\n\r\n" },
        { "refused by the test",
            [](LoopbackWebSocketPeer &peer) {
                // Only Content-Type is given here; the expected Content-Length of 21 is the size
                // of this body and must be added by the peer.
                peer.refuseHandshakes(401, { { "Content-Type", "application/json" } }, R"({"error":"bad token"})");
            },
            handshakeRequest("Sec-WebSocket-Version: 13\r\n"),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 21\r\n\r\n"
            R"({"error":"bad token"})" },
        { "unsupported version", [](LoopbackWebSocketPeer &) {}, handshakeRequest("Sec-WebSocket-Version: 8\r\n"),
            "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n" },
        { "no key", [](LoopbackWebSocketPeer &) {},
            "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 21\r\n\r\nbad Sec-WebSocket-Key" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackWebSocketPeer fresh;
        c.setup(fresh);
        RawWebSocketClient raw(fresh.port());
        raw.send(c.request);
        ASSERT_TRUE(raw.waitForReceived(QByteArrayView("\r\n\r\n")));
        // An accepted connection stays open, so waiting for its close would fail. A refusal is
        // read to its end, because the body can arrive after the blank line that ended the wait
        // above.
        if (!c.response.startsWith("HTTP/1.1 101")) {
            ASSERT_TRUE(raw.waitForClose());
        }
        EXPECT_EQ(raw.received(), c.response);
        EXPECT_EQ(fresh.record().handshake.raw, c.request);
    }
}

TEST_F(LoopbackWebSocket, recordsTheHandshakeOfARealClient)
{
    // The client takes its subprotocol from the response, so it must report v2.json although it
    // lists v1 first.
    peer.setHandshakeHeaders({ { "Sec-WebSocket-Protocol", "v2.json" } });
    // The spy must exist before the client opens, or the signal could be sent while nobody is
    // counting.
    QSignalSpy connected(&peer, &LoopbackWebSocketPeer::clientConnected);
    QNetworkRequest request(peer.url("/realtime?token=a%20b"));
    request.setRawHeader("Authorization", "Bearer secret");
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({ u"v1"_s, u"v2.json"_s });
    ASSERT_TRUE(open(request, options));
    EXPECT_EQ(client.subprotocol(), u"v2.json"_s);

    ASSERT_EQ(connected.count(), 1);
    EXPECT_EQ(connected.at(0).at(0).toInt(), 0);
    const WebSocketConnectionRecord record = peer.record();
    EXPECT_TRUE(record.upgraded);
    EXPECT_EQ(record.handshake.path, "/realtime");
    EXPECT_EQ(record.handshake.query.queryItemValue(u"token"_s, QUrl::FullyDecoded), u"a b"_s);
    // Asked for in lower case though it was set with a capital: header names do not depend on
    // case.
    EXPECT_EQ(record.handshake.header("authorization"), "Bearer secret");
    EXPECT_EQ(record.handshake.header("Sec-WebSocket-Protocol"), "v1, v2.json");
    EXPECT_EQ(record.handshake.header("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(record.handshake.connection, 0);
}

TEST_F(LoopbackWebSocket, exchangesTextAndBinaryBothWaysInOrder)
{
    QSignalSpy texts(&peer, &LoopbackWebSocketPeer::textReceived);
    QSignalSpy binaries(&peer, &LoopbackWebSocketPeer::binaryReceived);
    // One handler leaves out the connection index and the other takes it; both forms must be
    // accepted.
    peer.onText([&](const QString &text) { peer.sendText(text.toUpper()); });
    peer.onBinary([&](const QByteArray &data, int connection) { peer.sendBinary(data + data, connection); });
    ASSERT_TRUE(open());

    client.sendTextMessage(u"hello"_s);
    // The length is given because the first byte is zero, which would end a C string.
    client.sendBinaryMessage(QByteArray("\x00\x01", 2));
    client.sendTextMessage(u"ünïcode ✓"_s);
    ASSERT_TRUE(peer.waitForMessages(3));
    // The peer holding three messages does not mean that its three replies have reached the
    // client.
    ASSERT_TRUE(waitForReceived(3));

    const QList<WebSocketMessage> messages = peer.messages();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].kind, WebSocketMessage::Kind::Text);
    EXPECT_EQ(messages[0].payload, "hello");
    EXPECT_EQ(messages[1].kind, WebSocketMessage::Kind::Binary);
    EXPECT_EQ(messages[1].payload, QByteArray("\x00\x01", 2));
    EXPECT_EQ(messages[2].text(), u"ünïcode ✓"_s);
    ASSERT_EQ(texts.count(), 2);
    EXPECT_EQ(texts.at(1).at(0).toString(), u"ünïcode ✓"_s);
    EXPECT_EQ(texts.at(1).at(1).toInt(), 0);
    EXPECT_EQ(binaries.count(), 1);

    const QList<ClientMessage> expected {
        { WebSocketMessage::Kind::Text, "HELLO" },
        { WebSocketMessage::Kind::Binary, QByteArray("\x00\x01\x00\x01", 4) },
        { WebSocketMessage::Kind::Text, u"ÜNÏCODE ✓"_s.toUtf8() },
    };
    EXPECT_EQ(received, expected);

    // Frames as given: one message in two fragments.
    EXPECT_TRUE(peer.sendFrame(WebSocketOpcode::Text, "frag", false));
    // Final unless told otherwise, so this completes the message. The client must report one
    // message, the fourth in the list, and not one per fragment.
    EXPECT_TRUE(peer.sendFrame(WebSocketOpcode::Continuation, "mented"));
    ASSERT_TRUE(waitForReceived(4));
    EXPECT_EQ(received.back(), (ClientMessage { WebSocketMessage::Kind::Text, "fragmented" }));
}

// Sizes on each side of the 7-, 16- and 64-bit length encodings, in both directions. The
// largest is split by the client into continuation frames that the peer must reassemble.
TEST_F(LoopbackWebSocket, carriesPayloadsAcrossEveryLengthEncoding)
{
    peer.onBinary([&](const QByteArray &data) { peer.sendBinary(data); });
    ASSERT_TRUE(open());
    // 125 is the last size for the 7-bit form, 126 and 65535 bound the 16-bit form, and 65536 is
    // the first to need 64 bits. Size 0 checks that an empty message is still delivered.
    for (const qsizetype size : { 0, 1, 125, 126, 65535, 65536, 300'000, 3 * 1024 * 1024 }) {
        SCOPED_TRACE(size);
        QByteArray payload(size, Qt::Uninitialized);
        // Neighbouring bytes differ by 31, so swapped or wrongly unmasked bytes show. For size 126
        // the payload starts 7E 9D.
        for (qsizetype i = 0; i < size; ++i)
            payload[i] = char((i * 31 + size) & 0xFF);
        const qsizetype before = received.size();
        client.sendBinaryMessage(payload);
        ASSERT_TRUE(waitForReceived(before + 1));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both payloads on a failure, up
        // to three megabytes each.
        EXPECT_TRUE(peer.messages().back().payload == payload);
        EXPECT_TRUE(received.back().payload == payload);
    }
}

// Faults a peer must not let slide: each fails the connection with the right close code.
TEST_F(LoopbackWebSocket, failsConnectionsOnProtocolViolations)
{
    const struct
    {
        const char *name;
        // In the first byte, 0x80 is the final bit, 0x40 a reserved bit and the low four bits the
        // opcode: 0x81 is a whole text message, 0x01 the first fragment of one, 0x09 a ping
        // without its final bit. The bytes E2 82 are a valid start of a three-byte character, so
        // that fault shows only when the second fragment brings 28.
        QByteArray frames;
        // 1002 stands for a protocol error, 1007 for data that does not fit the message type, here
        // text that is not UTF-8.
        int closeCode;
    } cases[] = {
        { "unmasked frame", clientFrame(0x81, "hi", false), 1002 },
        { "reserved bit without an extension", clientFrame(0xC1, "hi"), 1002 },
        { "continuation with no message", clientFrame(0x80, "hi"), 1002 },
        { "new message inside a fragmented one", clientFrame(0x01, "a") + clientFrame(0x81, "b"), 1002 },
        { "fragmented ping", clientFrame(0x09, "hi"), 1002 },
        { "oversized ping", clientFrame(0x89, QByteArray(126, 'p')), 1002 },
        { "unknown opcode", clientFrame(0x83, "hi"), 1002 },
        { "text that is not UTF-8", clientFrame(0x81, "\xC3\x28"), 1007 },
        { "fragmented text that is not UTF-8", clientFrame(0x01, "\xE2\x82") + clientFrame(0x80, "\x28"), 1007 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackWebSocketPeer fresh;
        RawWebSocketClient raw(fresh.port());
        raw.send(handshakeRequest("Sec-WebSocket-Version: 13\r\n"));
        ASSERT_TRUE(raw.waitForReceived(QByteArrayView("\r\n\r\n")));
        // The buffer also holds the handshake response; what the peer sent as frames starts after
        // its blank line.
        const qsizetype headEnd = raw.received().indexOf("\r\n\r\n") + 4;
        raw.send(c.frames);
        ASSERT_TRUE(raw.waitForClose());

        const QByteArray frame = raw.received().sliced(headEnd);
        // Two header bytes and a two-byte code are the least a close frame with a code can have,
        // and the reads below rely on them.
        ASSERT_GE(frame.size(), 4);
        EXPECT_EQ(quint8(frame[0]), 0x88) << "a final close frame";
        // The second byte holds the mask bit and the length. A mask bit would add 128 to the sum,
        // so this one check covers masking, length and trailing bytes.
        EXPECT_EQ(frame.size(), 2 + quint8(frame[1])) << "unmasked, nothing after it";
        // The code is big-endian: 03 EA is 1002.
        EXPECT_EQ((quint8(frame[2]) << 8) | quint8(frame[3]), c.closeCode);
        const WebSocketConnectionRecord record = fresh.record();
        EXPECT_FALSE(record.protocolError.isEmpty());
        EXPECT_EQ(record.sentCloseCode, c.closeCode);
        // Neither the faulty message nor an unfinished one before it may be recorded as received.
        EXPECT_TRUE(record.messages.isEmpty());
    }
}

TEST_F(LoopbackWebSocket, answersPingsUnlessToldNotTo)
{
    QSignalSpy pongs(&client, &QWebSocket::pong);
    ASSERT_TRUE(open());
    client.ping("are you there");
    ASSERT_TRUE(pongs.wait());
    EXPECT_EQ(pongs.at(0).at(1).toByteArray(), "are you there");

    peer.sendPing("server ping");
    // QWebSocket answers pings by itself, so the payload must come back without any code on the
    // client side.
    EXPECT_TRUE(waitUntil([&] { return peer.record().pongs == QList<QByteArray> { "server ping" }; }));

    // Whatever the peer writes after seeing the ping would follow a pong, so the text arriving
    // alone proves no pong went out.
    peer.setAutoPong(false);
    client.ping("unanswered");
    // The count includes the first ping, so two means that the unanswered one has been seen.
    ASSERT_TRUE(waitUntil([&] { return peer.record().pings.size() == 2; }));
    peer.sendText(u"after"_s);
    ASSERT_TRUE(waitForReceived(1));
    EXPECT_EQ(pongs.count(), 1);
}

TEST_F(LoopbackWebSocket, stallsUntilResumedOrForAWhile)
{
    QSignalSpy pongs(&client, &QWebSocket::pong);
    ASSERT_TRUE(open());
    peer.stall();
    client.sendTextMessage(u"held"_s);
    client.ping("held ping");
    // Pushes the frames out to the socket now, so that the pause below tests the stall and not the
    // client's own buffering.
    client.flush();
    // That nothing happens cannot be awaited, so this is a fixed pause. One that is too short
    // could only hide a fault, not fail a working peer.
    QTest::qWait(30);
    EXPECT_TRUE(peer.messages().isEmpty());
    EXPECT_EQ(pongs.count(), 0);

    peer.resume();
    ASSERT_TRUE(peer.waitForMessages(1));
    EXPECT_EQ(peer.messages().at(0).text(), u"held"_s);
    EXPECT_TRUE(waitUntil([&] { return pongs.count() == 1; }));

    // This stall has to end by itself: resume() is not called again, yet the message must arrive.
    peer.stall(20ms);
    client.sendTextMessage(u"later"_s);
    EXPECT_TRUE(peer.waitForMessages(2));
}

TEST_F(LoopbackWebSocket, closesFromEitherSideWithCodeAndReason)
{
    QSignalSpy closed(&peer, &LoopbackWebSocketPeer::clientClosed);
    ASSERT_TRUE(open());
    client.close(QWebSocketProtocol::CloseCodeGoingAway, u"client leaving"_s);
    ASSERT_TRUE(closed.wait());
    EXPECT_EQ(closed.at(0).at(0).toInt(), 1001);
    EXPECT_EQ(closed.at(0).at(1).toString(), u"client leaving"_s);
    EXPECT_TRUE(waitForClientClosed());
    WebSocketConnectionRecord record = peer.record();
    EXPECT_EQ(record.closeCode, 1001);
    EXPECT_EQ(record.closeReason, u"client leaving"_s);
    EXPECT_EQ(record.sentCloseCode, 1001) << "the peer echoes the client's code";
    EXPECT_TRUE(peer.waitForDisconnect());

    ASSERT_TRUE(open());
    // Made after the first close, so it counts only the close that the peer starts.
    QSignalSpy aboutToClose(&client, &QWebSocket::aboutToClose);
    EXPECT_TRUE(peer.close(4000, u"server going away"_s));
    ASSERT_TRUE(waitForClientClosed());
    EXPECT_GE(aboutToClose.count(), 1);
    // Read as an int: 4000 lies outside the CloseCode enumerators, and a sanitizer checks enum loads.
    const int code = client.closeCode();
    EXPECT_EQ(code, 4000);
    EXPECT_EQ(client.closeReason(), u"server going away"_s);
    ASSERT_TRUE(peer.waitForDisconnect()) << "the client's answer may still be in flight";
    record = peer.record();
    EXPECT_EQ(record.sentCloseCode, 4000);
    // Only the presence of an answer is checked, not which code the client chose for it.
    EXPECT_TRUE(record.closeCode.has_value()) << "the client answered the close";
    EXPECT_FALSE(peer.sendText(u"too late"_s));
}

// A drop is a TCP close with no close frame, and a client that reconnects gets a fresh record.
TEST_F(LoopbackWebSocket, dropsWithoutACloseFrameAndRecordsReconnectsSeparately)
{
    QSignalSpy aboutToClose(&client, &QWebSocket::aboutToClose);
    ASSERT_TRUE(open());
    client.sendTextMessage(u"first"_s);
    ASSERT_TRUE(peer.waitForMessages(1));

    peer.drop();
    ASSERT_TRUE(waitForClientClosed());
    EXPECT_EQ(aboutToClose.count(), 0) << "no close frame reached the client";
    WebSocketConnectionRecord first = peer.record(0);
    EXPECT_FALSE(first.closeCode.has_value());
    EXPECT_FALSE(first.sentCloseCode.has_value());
    EXPECT_TRUE(first.disconnected);

    ASSERT_TRUE(open());
    client.sendTextMessage(u"second"_s);
    // One message on connection 1: indexes start at 0, so this is the reconnect.
    ASSERT_TRUE(peer.waitForMessages(1, 1));
    EXPECT_EQ(peer.connectionCount(), 2);
    ASSERT_EQ(peer.messages(0).size(), 1);
    EXPECT_EQ(peer.messages(0).at(0).text(), u"first"_s);
    // Without an index the newest connection is meant, so "first" must not appear here.
    ASSERT_EQ(peer.messages().size(), 1);
    EXPECT_EQ(peer.messages().at(0).text(), u"second"_s);
    EXPECT_EQ(peer.record().handshake.connection, 1);

    // On the wire: not a byte after the handshake response.
    RawWebSocketClient raw(peer.port());
    raw.send(handshakeRequest("Sec-WebSocket-Version: 13\r\n"));
    ASSERT_TRUE(raw.waitForReceived(QByteArrayView("\r\n\r\n")));
    // The client's two connections and the raw one make three. The peer must have counted the raw
    // one before the drop that is meant for it.
    ASSERT_TRUE(peer.waitForConnections(3));
    peer.drop();
    ASSERT_TRUE(raw.waitForClose());
    // A close frame would follow the blank line, so the buffer must still end with it.
    EXPECT_TRUE(raw.received().endsWith("\r\n\r\n"));
}

TEST_F(LoopbackWebSocket, refusesTheNextHandshakesThenAcceptsAReconnect)
{
    // The last argument limits the refusal to one handshake; the second attempt below depends on
    // that.
    peer.refuseHandshakes(401, { { "Content-Type", "application/json" } }, R"({"error":"bad token"})", 1);
    // QWebSocket has both a getter and a signal named error, so the overload has to be chosen.
    QSignalSpy errors(&client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
    client.open(peer.url("/realtime"));
    ASSERT_TRUE(errors.wait());
    EXPECT_TRUE(waitForClientClosed());
    EXPECT_TRUE(client.errorString().contains(u"401"_s)) << client.errorString().toStdString();
    // A refused handshake still takes an index and a record, so the accepted retry becomes
    // connection 1.
    ASSERT_EQ(peer.connectionCount(), 1);
    EXPECT_FALSE(peer.record(0).upgraded);
    EXPECT_EQ(peer.record(0).handshake.path, "/realtime");

    ASSERT_TRUE(open());
    EXPECT_EQ(peer.connectionCount(), 2);
    EXPECT_TRUE(peer.record(1).upgraded);
    EXPECT_TRUE(peer.isOpen());
    EXPECT_FALSE(peer.isOpen(0));
}

} // namespace

} // namespace VELMORA_UNITY_ID
