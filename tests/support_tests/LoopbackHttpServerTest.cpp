/*
 * Pins down the loopback server from two sides. RawClient speaks plain bytes over a socket, so the
 * wire format can be compared exactly, while Exchange records each read that a QNetworkReply
 * delivers, so the splitting and timing of a body can be checked. A test registers a route on the
 * fixture's server, sends a request, and compares what came back with what the server recorded.
 * Progress depends on the event loop that the waits keep running, so a test must wait for a state
 * before it checks it. Request indexes, connection numbers and disconnect counts run on through a
 * whole test.
 */
#include "support/LoopbackHttpServer.h"

#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// A client that writes exactly the bytes given and keeps every byte it gets back.
class RawClient final
{
public:
    // The socket is connected by the time the constructor returns, so a test can send at once; a
    // failed connection shows up as a failed expectation.
    explicit RawClient(quint16 port)
    {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }));
    }

    // flush() passes the bytes to the system now, where they would otherwise sit in Qt's buffer
    // until the event loop runs. That keeps each send() a write of its own.
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // One byte per write, letting the server read in between.
    void sendByteByByte(const QByteArray &bytes)
    {
        for (char byte : bytes) {
            send(QByteArray(1, byte));
            QCoreApplication::processEvents();
        }
    }

    bool waitForReceived(qsizetype size)
    {
        return waitUntil([&] { return m_received.size() >= size; });
    }
    // Searches everything received so far, and nothing is ever cleared, so text that came earlier
    // counts too. To wait for a second response, ask for something the first one does not contain.
    bool waitForReceived(QByteArrayView text)
    {
        return waitUntil([&] { return m_received.contains(text); });
    }
    // The close marks the end of the answer, so received() can be compared as a whole afterwards.
    bool waitForClose()
    {
        return waitUntil([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; });
    }

    const QByteArray &received() const { return m_received; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// A request in flight, keeping each read the client made as it made it.
class Exchange final
{
public:
    // Takes ownership of the reply. The handler is connected before the event loop runs again, so
    // it sees the first bytes as well. Inside the lambda, this->reply is the member, as the
    // parameter of the same name would hide it.
    explicit Exchange(QNetworkReply *reply)
        : reply(reply)
    {
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { reads.append(this->reply->readAll()); });
    }
    // The handler holds this object's address, so a copy would leave it writing into the
    // original's reads.
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    bool waitForReads(qsizetype count)
    {
        return waitUntil([&] { return reads.size() >= count; });
    }
    bool finish()
    {
        const bool finished = waitUntil([&] { return reply->isFinished(); });
        // Picks up bytes that are still unread when the reply ends, so body() is complete. An
        // empty remainder is not appended, because tests compare reads with a list of parts and an
        // empty entry would count as one read too many.
        if (reply->bytesAvailable() > 0)
            reads.append(reply->readAll());
        return finished;
    }
    int status() const { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    QByteArray reason() const { return reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(); }
    QNetworkReply::NetworkError error() const { return reply->error(); }
    // Joins the recorded reads and leaves the reply alone, so it can be called repeatedly; before
    // finish() it holds just what has been read so far.
    QByteArray body() const { return reads.join(); }

    const std::unique_ptr<QNetworkReply> reply;
    QList<QByteArray> reads;
};

class LoopbackHttp : public testing::Test
{
protected:
    QNetworkRequest request(QByteArrayView pathAndQuery) const { return QNetworkRequest(server.url(pathAndQuery)); }

    // Returns with the request still in flight, for tests that act before it ends. A GET goes
    // through get(), which takes no body, so a body passed with it is dropped; the routing test
    // hands "payload" to its GET steps too.
    std::unique_ptr<Exchange> start(
        const QNetworkRequest &request, const QByteArray &verb = "GET", const QByteArray &body = {})
    {
        return std::make_unique<Exchange>(
            verb == "GET" ? nam.get(request) : nam.sendCustomRequest(request, verb, body));
    }

    // A reply that does not finish in time is reported as a failed expectation, but the exchange
    // is still returned, so the caller's own checks run on whatever it holds.
    std::unique_ptr<Exchange> fetch(
        const QNetworkRequest &request, const QByteArray &verb = "GET", const QByteArray &body = {})
    {
        auto exchange = start(request, verb, body);
        EXPECT_TRUE(exchange->finish());
        return exchange;
    }

    std::unique_ptr<Exchange> get(QByteArrayView pathAndQuery) { return fetch(request(pathAndQuery)); }

    // Declared before nam and so destroyed after it: the client's connections go while the server
    // still exists.
    LoopbackHttpServer server;
    QNetworkAccessManager nam;
};

// The exact bytes on the wire, read from a raw socket so nothing is normalised away. Each
// request asks for Connection: close so the whole response is everything before the close.
TEST_F(LoopbackHttp, writesResponsesByteForByte)
{
    const struct
    {
        const char *name;
        QByteArray method;
        Response response;
        QByteArray expected;
    } cases[] = {
        { "status, reason and headers as given, duplicates kept, length added", "GET",
            Response(418, "short").reason("Custom Reason").header("X-Dup", "1").header("x-dup", "2"),
            "HTTP/1.1 418 Custom Reason\r\nX-Dup: 1\r\nx-dup: 2\r\nContent-Length: 5\r\n\r\nshort" },
        { "a length the test set is not repeated", "GET", Response(200, "abc").header("content-length", "3"),
            "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc" },
        { "standard reason when none is given", "GET", Response(503),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n" },
        { "body and parts counted together", "GET", Response(200, "ab").part(0ms, "cd").part(1ms, "e"),
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde" },
        { "one chunk per part, then the last chunk", "GET", Response(200, "ab").part(1ms, "cde").chunked(),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n" },
        { "no length: the close ends the body", "GET", Response(200, "until close").noContentLength(),
            "HTTP/1.1 200 OK\r\n\r\nuntil close" },
        { "HEAD gets the GET length and no body", "HEAD", Response(200, "hidden"),
            "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n" },
        { "server-sent events: a chunk per event, multi-line data split", "GET",
            Response::sse({ { .data = "one\ntwo", .event = "delta", .id = "7" }, { .data = "{}", .retry = 500 } }),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Transfer-Encoding: chunked\r\n\r\n"
            "28\r\nid: 7\nevent: delta\ndata: one\ndata: two\n\n\r\n"
            "15\r\nretry: 500\ndata: {}\n\n\r\n0\r\n\r\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Registering the same method and path again replaces the previous case's response, so the
        // cases can share /wire.
        server.on(c.method, "/wire", c.response);
        RawClient client(server.port());
        // The expected bytes contain no Connection header although the request asks for the close:
        // the server closes without announcing it.
        client.send(c.method + " /wire HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(client.waitForClose());
        EXPECT_EQ(client.received(), c.expected);
    }
}

TEST_F(LoopbackHttp, recordsWhatAQnamClientSentAndAnswersItExactly)
{
    server.on("POST", "/v1/items", Response::json(R"({"id":7})", 201).reason("Made").header("X-Request-Id", "abc"));
    QNetworkRequest post = request("/v1/items?name=a%20b&flag");
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    post.setRawHeader("Authorization", "Bearer secret");
    const auto fetched = fetch(post, "POST", R"({"name":"a b"})");

    EXPECT_EQ(fetched->error(), QNetworkReply::NoError);
    EXPECT_EQ(fetched->status(), 201);
    EXPECT_EQ(fetched->reason(), "Made");
    EXPECT_EQ(fetched->reply->rawHeader("X-Request-Id"), "abc");
    EXPECT_EQ(fetched->reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), "application/json");
    EXPECT_EQ(fetched->body(), R"({"id":7})");

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest recorded = server.requests().at(0);
    EXPECT_EQ(recorded.method, "POST");
    // The target keeps the query as sent, escapes included, and path stops before the question
    // mark. Decoding happens in the parsed query, where a%20b can be read as "a b".
    EXPECT_EQ(recorded.target, "/v1/items?name=a%20b&flag");
    EXPECT_EQ(recorded.path, "/v1/items");
    EXPECT_EQ(recorded.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), QStringLiteral("a b"));
    EXPECT_TRUE(recorded.query.hasQueryItem(QStringLiteral("flag")));
    // These names are asked for in a different case from the one they were sent in, so the lookup
    // has to ignore case.
    EXPECT_EQ(recorded.header("authorization"), "Bearer secret");
    EXPECT_EQ(recorded.header("CONTENT-TYPE"), "application/json");
    // The body {"name":"a b"} is 14 bytes long; the network manager fills in this header itself.
    EXPECT_EQ(recorded.header("Content-Length"), "14");
    EXPECT_EQ(recorded.body, R"({"name":"a b"})");
    // Checked at its two ends only, because the client adds headers of its own in between.
    EXPECT_TRUE(recorded.raw.startsWith("POST /v1/items?name=a%20b&flag HTTP/1.1\r\n"));
    EXPECT_TRUE(recorded.raw.endsWith("\r\n\r\n"
                                      R"({"name":"a b"})"));
}

// A chunked upload followed at once by a second request on the same connection, all written a
// byte at a time: every split point of the head, the chunk sizes and the body gets exercised.
TEST_F(LoopbackHttp, parsesRequestsArrivingByteByByteIncludingChunkedBodies)
{
    server.on("POST", "/upload", Response(204));
    server.on("PUT", "/next", Response(200));
    // The chunks hold 5, 1 and hex A = 10 bytes, which join to the 16 bytes "hello chunked!!!".
    // The extension after the first size must not reach the body, and the field after the zero
    // chunk is a trailer, not a header.
    const QByteArray chunked = "POST /upload?part=1 HTTP/1.1\r\nHost: x\r\nX-Trace: a\r\nx-trace: b\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n"
                               "5;ext=1\r\nhello\r\n1\r\n \r\nA\r\nchunked!!!\r\n0\r\nX-Checksum: 42\r\n\r\n";
    const QByteArray sized = "PUT /next HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nend";
    RawClient client(server.port());
    // The PUT starts right after the upload's last byte, so a parser that took one byte too many
    // or too few would spoil the raw text of both requests.
    client.sendByteByByte(chunked + sized);
    ASSERT_TRUE(server.waitForRequests(2));

    const RecordedRequest first = server.requests().at(0);
    EXPECT_EQ(first.path, "/upload");
    EXPECT_EQ(first.query.queryItemValue(QStringLiteral("part")), QStringLiteral("1"));
    EXPECT_EQ(first.headerValues("X-TRACE"), (QList<QByteArray> { "a", "b" }));
    // Order, spelling and duplicates have to survive the parsing. X-Checksum is absent because it
    // is recorded with the trailers.
    const HttpHeaders expectedHeaders { { "Host", "x" }, { "X-Trace", "a" }, { "x-trace", "b" },
        { "Transfer-Encoding", "chunked" } };
    EXPECT_EQ(first.headers, expectedHeaders);
    EXPECT_EQ(first.body, "hello chunked!!!");
    EXPECT_EQ(first.trailers, (HttpHeaders { { "X-Checksum", "42" } }));
    EXPECT_EQ(first.raw, chunked);

    const RecordedRequest second = server.requests().at(1);
    EXPECT_EQ(second.method, "PUT");
    EXPECT_EQ(second.body, "end");
    EXPECT_EQ(second.raw, sized);
    EXPECT_EQ(first.connection, second.connection);
    ASSERT_TRUE(client.waitForReceived(QByteArrayView("HTTP/1.1 200 OK")));
    // Answers go out in the order of the requests, so the 204 stands in front. It carries no
    // Content-Length, whereas other empty responses get one of 0.
    EXPECT_TRUE(client.received().startsWith("HTTP/1.1 204 No Content\r\n\r\n"));
}

TEST_F(LoopbackHttp, sendsContinueBeforeTheBodyOfAnExpectingRequest)
{
    server.on("PUT", "/blob", Response(200, "stored"));
    RawClient client(server.port());
    // Sends the head alone and holds back the four bytes it announces, which is the point where
    // the server has to answer with the interim response.
    client.send("PUT /blob HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_TRUE(client.waitForReceived(QByteArrayView("\r\n\r\n")));
    EXPECT_EQ(client.received(), "HTTP/1.1 100 Continue\r\n\r\n");
    // A request is recorded once its body is complete, not when its head has been read.
    EXPECT_EQ(server.requestCount(), 0);

    client.send("data");
    ASSERT_TRUE(client.waitForReceived(QByteArrayView("stored")));
    // received() still holds the interim response, so the whole exchange is compared in one go.
    EXPECT_EQ(client.received(), "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nstored");
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().at(0).body, "data");

    // A real client skips the interim response and sees only the final one.
    QNetworkRequest put = request("/blob");
    put.setRawHeader("Expect", "100-continue");
    const auto fetched = fetch(put, "PUT", "more");
    EXPECT_EQ(fetched->status(), 200);
    EXPECT_EQ(fetched->body(), "stored");
    EXPECT_EQ(server.requests().at(1).body, "more");
}

// True when every read is one or more whole parts, in order. A busy event loop may merge
// parts into one read; nothing may split, reorder or lose them.
bool readsFollowParts(const QList<QByteArray> &reads, const QList<QByteArray> &parts)
{
    qsizetype next = 0;
    for (const QByteArray &read : reads) {
        QByteArray expected;
        // Takes whole parts until they are at least as long as the read. With the parts "one" and
        // "two", a read of "onetwo" takes both and matches, while a read of "on" takes "one" and
        // fails as a split part.
        while (next < parts.size() && expected.size() < read.size())
            expected += parts[next++];
        if (expected != read)
            return false;
    }
    // Parts left over mean that bytes were lost, even if every read so far matched.
    return next == parts.size();
}

// Timed parts arrive complete and in order; a read may merge parts only when the client's
// loop falls behind the delays.
TEST_F(LoopbackHttp, streamsTimedPartsInOrder)
{
    const struct
    {
        const char *name;
        Response response;
        QList<QByteArray> parts;
    } cases[] = {
        { "sized body", Response(200, "first;").part(20ms, "second;").part(20ms, "third"),
            { "first;", "second;", "third" } },
        { "chunked body", Response(200).part(0ms, "one").part(20ms, "two").part(20ms, "three").chunked(),
            { "one", "two", "three" } },
        { "server-sent events",
            Response::sse({ { .data = "a", .event = "delta" }, { .data = "b", .delay = 20ms },
                { .data = "[DONE]", .delay = 20ms } }),
            { "event: delta\ndata: a\n\n", "data: b\n\n", "data: [DONE]\n\n" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/stream", c.response);
        const auto fetched = get("/stream");
        EXPECT_EQ(fetched->error(), QNetworkReply::NoError);
        // EXPECT_PRED2 prints both lists when the predicate returns false, which shows where the
        // reads and the parts went apart.
        EXPECT_PRED2(readsFollowParts, fetched->reads, c.parts);
    }
}

// Held parts make partial reads certain: each read happens before the next part exists.
TEST_F(LoopbackHttp, holdsPartsSoTheClientReadsEachOnItsOwn)
{
    const struct
    {
        const char *name;
        Response response;
        QList<QByteArray> parts;
    } cases[] = {
        { "sized body", Response(200, "first;").heldPart("second;").heldPart("third"),
            { "first;", "second;", "third" } },
        { "chunked body", Response(200).part(0ms, "one").heldPart("two").heldPart("three").chunked(),
            { "one", "two", "three" } },
        { "server-sent events",
            Response::sse({ { .data = "a", .event = "delta" }, { .data = "b", .held = true },
                { .data = "[DONE]", .held = true } }),
            { "event: delta\ndata: a\n\n", "data: b\n\n", "data: [DONE]\n\n" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/stream", c.response);
        const auto exchange = start(request("/stream"));
        // The first part goes out unheld, so three parts need two releases. Read i is checked
        // before part i + 1 is let go, which makes an exact comparison possible; until the last
        // part the reply must stay unfinished, and each release must report exactly one part.
        for (qsizetype i = 0; i < c.parts.size(); ++i) {
            ASSERT_TRUE(exchange->waitForReads(i + 1));
            EXPECT_EQ(exchange->reads.at(i), c.parts.at(i));
            if (i + 1 < c.parts.size()) {
                EXPECT_FALSE(exchange->reply->isFinished());
                EXPECT_EQ(server.releaseHeldParts(), 1);
            }
        }
        EXPECT_EQ(server.releaseHeldParts(), 0);
        ASSERT_TRUE(exchange->finish());
        EXPECT_EQ(exchange->error(), QNetworkReply::NoError);
        // Stricter than readsFollowParts(), as parts released one at a time have no chance to
        // merge into one read.
        EXPECT_EQ(exchange->reads, c.parts);
    }
}

// A held head delays even an answer without a body, which no held part could.
TEST_F(LoopbackHttp, aHeldHeadWaitsForTheRelease)
{
    server.on("DELETE", "/item", Response(204).holdHead());
    const auto exchange = start(request("/item"), "DELETE");
    // Without this wait the 50 ms below could pass before the request has even arrived, and would
    // prove nothing.
    ASSERT_TRUE(server.waitForRequests(1));
    // A condition that never holds turns the wait into 50 ms of running the event loop, in which
    // an answer sent too early would come through. Its false result is expected and therefore
    // ignored.
    waitUntil([] { return false; }, 50ms);
    EXPECT_FALSE(exchange->reply->isFinished()) << "nothing is written before the release";
    // The held head counts as one held part in the number returned.
    EXPECT_EQ(server.releaseHeldParts(), 1);
    ASSERT_TRUE(exchange->finish());
    EXPECT_EQ(exchange->error(), QNetworkReply::NoError);
    EXPECT_EQ(exchange->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
}

// A wait whose condition releases the reply holds once it has released it: the reply is not
// waiting any more when the wait looks again.
TEST_F(LoopbackHttp, aWaitThatReleasesAHeldReplyHoldsOnceItReleasedIt)
{
    server.on("GET", "/item", Response(200, "done").holdHead());
    const auto exchange = start(request("/item"));
    // The request is only sent once the event loop runs, so the first look finds nothing held.
    EXPECT_TRUE(waitUntil([&] { return server.releaseHeldParts(0); }));
    // Finishing shows that the release really let the response out and was not merely reported.
    ASSERT_TRUE(exchange->finish());
    EXPECT_EQ(exchange->error(), QNetworkReply::NoError);
}

// Drops close the connection with the framing unfinished: the promised length is never
// reached, the terminating chunk never comes.
TEST_F(LoopbackHttp, dropsMidResponseLeavingTheFramingUnfinished)
{
    // dropAfterBytes() counts body bytes and leaves out the head and the chunk framing: 7 bytes of
    // "hello" and "world" are "hellowo". With 2 bytes of a six-byte chunk, the size line still
    // says 6 and "ab" follows. dropAfterParts() counts the initial body as a part, so 1 lets "all"
    // through and stops before the last chunk.
    const struct
    {
        const char *name;
        Response response;
        QByteArray wire;
    } cases[] = {
        { "inside a sized part", Response(200, "hello").part(5ms, "world").dropAfterBytes(7),
            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhellowo" },
        { "between chunks", Response(200).part(0ms, "one").part(5ms, "two").chunked().dropAfterParts(1),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n" },
        { "inside a chunk", Response(200).part(5ms, "abcdef").chunked().dropAfterBytes(2),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nab" },
        { "before the terminating chunk", Response(200, "all").chunked().dropAfterParts(1),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nall\r\n" },
        { "right after the head", Response(200, "never").dropAfterBytes(0),
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" },
        { "before any response", Response::closeWithoutResponse(), "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/drop", c.response);
        RawClient client(server.port());
        // No Connection: close is sent here, so the close the test waits for has to come from the
        // drop itself.
        client.send("GET /drop HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(client.waitForClose());
        EXPECT_EQ(client.received(), c.wire);
    }
    EXPECT_EQ(server.clientDisconnects(), 0) << "the server closed, not the client";

    // What a real client makes of it: an error, and the bytes that did arrive.
    server.on("GET", "/drop", Response(200, "hello").part(5ms, "world").dropAfterBytes(7));
    const auto cut = get("/drop");
    EXPECT_EQ(cut->error(), QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(cut->body(), "hellowo");
    server.on("GET", "/drop", Response::closeWithoutResponse());
    const auto nothing = get("/drop");
    EXPECT_EQ(nothing->error(), QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(nothing->body(), "");
}

TEST_F(LoopbackHttp, routesByMethodAndPathWithQueuesAndLatestRegistrationWinning)
{
    // Queued responses go first, even when the fallback was registered before them: /retry gives
    // 503, then 429, then its fallback. on() also discards what was queued, so the 500 for
    // /cleared is not sent. A route with nothing but a queue, like /once, is back to 404 when the
    // queue is empty.
    server.on("GET", "/retry", Response(200, "fallback"));
    server.enqueue("GET", "/retry", Response(503));
    server.enqueue("GET", "/retry", Response(429).header("Retry-After", "0"));
    server.on("GET", "/replaced", Response(200, "old"));
    server.on("GET", "/replaced", Response(200, "new"));
    server.enqueue("GET", "/cleared", Response(500));
    server.on("GET", "/cleared", Response(200, "fixed"));
    server.enqueue("GET", "/once", Response(202));
    // A handler builds its response from the recorded request: q=x and the body "payload" give
    // "x:payload". It is bound to POST, so a GET of the same path finds no route.
    server.on("POST", "/echo", [](const RecordedRequest &request) {
        return Response(200, request.query.queryItemValue(QStringLiteral("q")).toUtf8() + ':' + request.body);
    });

    const struct
    {
        QByteArray method;
        QByteArray target;
        int status;
        QByteArray body;
    } steps[] = {
        { "GET", "/retry", 503, "" },
        { "GET", "/retry?attempt=2", 429, "" },
        { "GET", "/retry", 200, "fallback" },
        { "GET", "/retry", 200, "fallback" },
        { "GET", "/replaced", 200, "new" },
        { "GET", "/cleared", 200, "fixed" },
        { "GET", "/once", 202, "" },
        { "GET", "/once", 404, "no route for GET /once\n" },
        { "POST", "/echo?q=x", 200, "x:payload" },
        { "GET", "/echo", 404, "no route for GET /echo\n" },
        { "GET", "/missing", 404, "no route for GET /missing\n" },
    };
    // The steps share one server and depend on their order, as each GET of /retry uses up the next
    // response. The query plays no part in the matching: /retry?attempt=2 takes the second queued
    // one.
    for (const auto &step : steps) {
        SCOPED_TRACE(QByteArray(step.method + ' ' + step.target).constData());
        const auto fetched = fetch(request(step.target), step.method, "payload");
        EXPECT_EQ(fetched->status(), step.status);
        EXPECT_EQ(fetched->body(), step.body);
    }
}

TEST_F(LoopbackHttp, keepsConnectionsAliveUntilEitherSideAsksToClose)
{
    server.on("GET", "/a", Response(200, "a"));
    server.on("GET", "/bye", Response(200, "bye").closeConnection());

    EXPECT_EQ(get("/a")->body(), "a");
    EXPECT_EQ(get("/a")->body(), "a");
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests().at(1).connection, server.requests().at(0).connection);
    EXPECT_EQ(server.connectionCount(), 1);

    // The server closing after its response is not a client disconnect.
    EXPECT_EQ(get("/bye")->body(), "bye");
    // The server's close has to go through before the next request, so that the request needs a
    // new connection and cannot be sent on the old one.
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    EXPECT_EQ(get("/a")->body(), "a");
    // Requests and connections are both numbered from 0. Two of /a and one of /bye came before, so
    // this is request 3, on the second connection.
    EXPECT_EQ(server.requests().at(3).connection, 1);

    QNetworkRequest closing = request("/a");
    closing.setRawHeader("Connection", "close");
    EXPECT_EQ(fetch(closing)->body(), "a");
    EXPECT_EQ(get("/a")->body(), "a");
    // Request 4 asked for the close, so request 5 cannot reuse its connection and opens the third,
    // number 2.
    EXPECT_EQ(server.requests().at(5).connection, 2);
    EXPECT_EQ(server.clientDisconnects(), 0);
}

TEST_F(LoopbackHttp, seesAClientAbortAsADisconnect)
{
    server.on("GET", "/hang", Response::hang());
    QSignalSpy disconnects(&server, &LoopbackHttpServer::clientDisconnected);
    std::unique_ptr<QNetworkReply> reply(nam.get(request("/hang")));
    // The abort must come after the server has read the request; otherwise no response would be
    // owed and none could be dropped.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_FALSE(reply->isFinished());

    reply->abort();
    ASSERT_TRUE(server.waitForClientDisconnects(1));
    EXPECT_EQ(disconnects.count(), 1);
    EXPECT_EQ(server.openConnections(), 0);
    EXPECT_EQ(server.droppedResponses(), 1);

    // A connection let go between requests is a disconnect, but no response was dropped.
    {
        // /idle has no route and gets a 404 at once. Leaving the block destroys the client and
        // closes its socket with nothing outstanding, so the disconnect count goes up while the
        // dropped count stays at 1.
        RawClient idle(server.port());
        idle.send("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(idle.waitForReceived(QByteArrayView("\r\n\r\n")));
    }
    ASSERT_TRUE(server.waitForClientDisconnects(2));
    EXPECT_EQ(server.droppedResponses(), 1);
}

// One head waits a few milliseconds, the other an hour: the first arrives, the second has not
// when the first does, so the wait is a timer and not a blocking sleep.
TEST_F(LoopbackHttp, delaysTheHeadOnATimer)
{
    server.on("GET", "/late", Response(200, "late").delayHead(20ms));
    server.on("GET", "/never", Response(200, "never").delayHead(1h));
    // The slow request is sent first, so a server that slept or handled requests strictly in turn
    // would keep the quick one waiting behind it.
    RawClient never(server.port());
    never.send("GET /never HTTP/1.1\r\nHost: x\r\n\r\n");
    RawClient late(server.port());
    late.send("GET /late HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(2));
    ASSERT_TRUE(late.waitForReceived(QByteArrayView("late")));
    EXPECT_EQ(late.received(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
    // The test ends with this answer still an hour away, so the fixture has to come down without
    // waiting for pending responses.
    EXPECT_EQ(never.received(), "");
}

} // namespace

} // namespace VELMORA_UNITY_ID
