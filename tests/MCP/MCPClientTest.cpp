// The connector protocol client against real MCP servers: the reference test server (streamable
// HTTP and the older HTTP+SSE transport) and a server scripted on the reference SDK for paged
// lists, dropped sessions, refusals, slow tools and oversized answers.
#include "MCP/Client/MCPClient.h"
#include "Net/DomainError.h"
#include "Net/EventStream.h"
#include "support/LoopbackHttpServer.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Peer = SharedLoopbackPeer;

// The peer is created on first use and shared by the tests of this process. SetUp calls start
// before each test, so a repeated start has to succeed. What the server records may outlast a
// test, so checks on its counts are lower bounds.
Peer &scripted()
{
    static Peer peer;
    return peer;
}

// Keeps one peer per transport, so both can run side by side. Neither is started here; the caller
// does that with the matching argument. A transport other than "sse" gets the streamable peer.
Peer &everything(const QString &transport)
{
    static Peer streamable;
    static Peer sse;
    Peer &peer = transport == u"sse"_s ? sse : streamable;
    return peer;
}

// Turns the outcome into a string, so one comparison covers both success and failure: a run that
// does not throw gives "(no error)". Exceptions outside the Error family pass through and fail the
// test.
QString errorText(const std::function<void()> &run)
{
    try {
        run();
    } catch (const Error &error) {
        return error.userMessage();
    }
    return u"(no error)"_s;
}

// Skips blocks of other kinds. A result without a text block gives an empty string, so a failed
// comparison against "" can also mean that no text came at all.
QString firstText(const MCPToolCallResult &result)
{
    for (const MCPContentBlock &block : result.content) {
        if (block.kind == MCPContentBlock::Kind::text)
            return block.text;
    }
    return {};
}

// Writes a call's arguments as pairs: { "a", 2 }, { "b", 3 } becomes the object {"a":2,"b":3}.
MCPValue arguments(std::initializer_list<std::pair<QString, MCPValue>> members)
{
    MCPValue object = MCPValue::object();
    for (const auto &[key, value] : members)
        object.insert(key, value);
    return object;
}

// Gives each test a running scripted server and a network manager. Tests of the reference server
// start that peer themselves, because SetUp launches only the scripted one.
class MCPClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_NODE_PEERS();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so bodies may take
        // a started server for granted.
        ASSERT_TRUE(scripted().start(u"mcp-scripted-server.mjs"_s, {}));
    }

    // Runs connect to its end before returning, so the caller gets a client whose handshake is
    // done. A refused connect throws out of here, which is why the tests of refusals build their
    // client directly.
    std::unique_ptr<MCPClient> connected(const QString &path, MCPClientOptions options = {})
    {
        auto client = std::make_unique<MCPClient>(network, scripted().url(path), std::move(options));
        runAsync(client->connect(TaskContext()));
        return client;
    }

    // What the scripted server saw, as its "observed" tool reports it.
    MCPValue observed()
    {
        // Opens a client of its own for each call, so asking what the server saw adds another
        // handshake to it. Callers therefore compare with lower bounds or search for one entry.
        // Text that is no JSON becomes a default value instead of an exception.
        auto client = connected(u"/json"_s);
        const MCPToolCallResult result = runAsync(client->callTool(TaskContext(), u"observed"_s, std::nullopt));
        return MCPValue::parse(firstText(result).toUtf8()).value_or(MCPValue());
    }

    // Belongs to the fixture, so it outlives the clients that a test body creates on it.
    QNetworkAccessManager network;
};

} // namespace

TEST_F(MCPClientTest, theReferenceServerInitializesListsAndCallsItsTools)
{
    Peer &peer = everything(u"streamableHttp"_s);
    ASSERT_TRUE(peer.start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    MCPClientOptions options;
    // Asks for the server's own event stream besides the answers to requests; hasEventStream below
    // checks that it opened.
    options.streaming = true;
    MCPClient client(network, peer.url(u"/mcp"_s), options);
    runAsync(client.connect(TaskContext()));
    EXPECT_TRUE(client.isConnected());
    EXPECT_FALSE(client.usesLegacyTransport());
    EXPECT_FALSE(client.sessionID().isEmpty());
    EXPECT_EQ(client.agreedProtocolVersion(), "2025-06-18");
    EXPECT_TRUE(client.hasEventStream());
    EXPECT_TRUE(client.serverInfo().member(u"name"_s).has_value());

    QStringList names;
    std::optional<QString> cursor;
    // The first request carries no cursor, so the body has to run once before there is anything to
    // test. The loop ends when a page brings no cursor; an empty string would still count as one.
    do {
        const MCPToolListPage page = runAsync(client.listTools(TaskContext(), cursor));
        for (const MCPValue &tool : page.tools)
            names.append(tool.member(u"name"_s)->toString().value_or(QString()));
        cursor = page.nextCursor;
    } while (cursor);
    EXPECT_TRUE(names.contains(u"echo"_s)) << qPrintable(names.join(u", "_s));
    EXPECT_TRUE(names.contains(u"get-sum"_s));

    // The accented letters and the slash show that text survives encoding and JSON escaping in
    // both directions.
    const MCPToolCallResult echo
        = runAsync(client.callTool(TaskContext(), u"echo"_s, arguments({ { u"message"_s, u"héllo / wörld"_s } })));
    EXPECT_EQ(firstText(echo), u"Echo: héllo / wörld"_s);
    const MCPToolCallResult sum
        = runAsync(client.callTool(TaskContext(), u"get-sum"_s, arguments({ { u"a"_s, 2 }, { u"b"_s, 3 } })));
    EXPECT_TRUE(firstText(sum).contains(u"5"_s)) << qPrintable(firstText(sum));
    // The flag is optional: absent and false both mean success, and only an explicit true fails.
    EXPECT_NE(sum.isError, std::optional<bool>(true));

    runAsync(client.disconnect(TaskContext()));
    EXPECT_FALSE(client.isConnected());
    // A closed client refuses the call instead of quietly connecting again.
    EXPECT_THROW(runAsync(client.listTools(TaskContext())), MCPClientError);
}

TEST_F(MCPClientTest, aServerOfTheOlderTransportIsReachedThroughItsEventStream)
{
    Peer &peer = everything(u"sse"_s);
    ASSERT_TRUE(peer.start(u"everything.mjs"_s, { u"sse"_s }));
    // Nothing tells the client which transport this address speaks; with default options it finds
    // the older one by itself.
    MCPClient client(network, peer.url(u"/sse"_s));
    runAsync(client.connect(TaskContext()));
    EXPECT_TRUE(client.usesLegacyTransport());
    const MCPToolListPage page = runAsync(client.listTools(TaskContext()));
    EXPECT_FALSE(page.tools.isEmpty());
    const MCPToolCallResult echo
        = runAsync(client.callTool(TaskContext(), u"echo"_s, arguments({ { u"message"_s, u"legacy"_s } })));
    EXPECT_EQ(firstText(echo), u"Echo: legacy"_s);

    MCPClientOptions without;
    without.allowsLegacyEventStream = false;
    // Same address with the fallback turned off: the refusal of the first POST is now the final
    // result. Its text is the one the 404 row of the refusal table expects.
    MCPClient strict(network, peer.url(u"/sse"_s), without);
    EXPECT_EQ(errorText([&] { runAsync(strict.connect(TaskContext())); }), u"Internal error: Endpoint not found"_s);
}

TEST_F(MCPClientTest, anOlderTransportStreamNamingAnotherOriginIsRefused)
{
    // In the older transport the stream names the address that requests are posted to. Following
    // it to another origin would send the client's messages to a host the user never configured,
    // so connect has to fail.
    MCPClient client(network, scripted().url(u"/foreign-sse"_s));
    EXPECT_EQ(
        errorText([&] { runAsync(client.connect(TaskContext())); }), u"Internal error: Endpoint of another origin"_s);
    EXPECT_FALSE(client.isConnected());
}

// The older transport's answers come on its stream: a stream that falls silent says what the
// client waited for, not only that time ran out.
TEST_F(MCPClientTest, anOlderTransportStreamThatFallsSilentSaysWhatItWaitedFor)
{
    MCPClientOptions options;
    // The message is built from this option, 500 ms becoming "0.5 s", and the short value keeps
    // the test quick.
    options.requestInactivityTimeout = std::chrono::milliseconds(500);
    MCPClient client(network, scripted().url(u"/silent-sse"_s), options);
    EXPECT_EQ(errorText([&] { runAsync(client.connect(TaskContext())); }),
        u"The request timed out: the server took it, but its event stream sent no answer for 0.5 s."_s);
    EXPECT_FALSE(client.isConnected());
}

TEST_F(MCPClientTest, toolsAreListedPageByPageWithTheServersCursors)
{
    struct Case
    {
        const char *path;
        int pages;
        // The next cursor expected after each page in turn, so the list has one entry per page and
        // ends in nullopt.
        QList<std::optional<QString>> cursors;
    };
    // In the last row the first next cursor is an empty string. It is still a cursor and has to be
    // sent back: a client that took it for the end would ask for the first page again and get
    // tool-0-0 where tool-1-0 is due.
    const Case cases[] = {
        { "/mcp?pages=1&size=3", 1, { std::nullopt } },
        { "/mcp?pages=3&size=2", 3, { u"page-1"_s, u"page-2"_s, std::nullopt } },
        { "/json?pages=3&size=2&empty=1", 3, { u""_s, u"page-2"_s, std::nullopt } },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.path);
        auto client = connected(QString::fromLatin1(test.path));
        std::optional<QString> cursor;
        QList<std::optional<QString>> seen;
        // Runs for the expected number of pages instead of until the cursor is gone, so a server
        // or client that never ends the list cannot hang the test.
        for (int page = 0; page < test.pages; ++page) {
            const MCPToolListPage listed = runAsync(client->listTools(TaskContext(), cursor));
            ASSERT_FALSE(listed.tools.isEmpty());
            // The tool's name carries the page index, so page 1 must begin with tool-1-0. This
            // proves the cursor reached the server, not just that another page came.
            EXPECT_EQ(listed.tools.first().member(u"name"_s)->toString(), u"tool-%1-0"_s.arg(page));
            seen.append(listed.nextCursor);
            cursor = listed.nextCursor;
        }
        EXPECT_EQ(seen, test.cursors);
    }
}

TEST_F(MCPClientTest, schemaNumbersKeepTheirKindAcrossTheWire)
{
    auto client = connected(u"/json?pages=1&size=1"_s);
    const MCPToolListPage page = runAsync(client->listTools(TaskContext()));
    ASSERT_EQ(page.tools.size(), 1);
    // The server wrote 3.0; JavaScript sends it as 3, an integer, and so it stays here.
    const std::optional<MCPValue> maximum
        = page.tools[0].member(u"inputSchema"_s)->member(u"properties"_s)->member(u"n"_s)->member(u"maximum"_s);
    ASSERT_TRUE(maximum);
    EXPECT_EQ(maximum->kind(), MCPValue::Kind::integer);

    // One fraction and one integer: 1.5 + 2 is 3.5, which a double holds exactly, so the equality
    // below needs no tolerance.
    const MCPToolCallResult sum
        = runAsync(client->callTool(TaskContext(), u"add"_s, arguments({ { u"a"_s, 1.5 }, { u"b"_s, 2 } })));
    ASSERT_TRUE(sum.structuredContent);
    EXPECT_EQ(sum.structuredContent->member(u"sum"_s)->kind(), MCPValue::Kind::number);
    EXPECT_EQ(sum.structuredContent->member(u"sum"_s)->toNumber(), 3.5);
}

TEST_F(MCPClientTest, theSessionProtocolVersionAndInitializedNoticeReachTheServer)
{
    int modified = 0;
    MCPClientOptions options;
    // Runs for each request a client sends. It captures the counter by reference, which works
    // because the counter is declared before the clients and outlives them.
    options.requestModifier = [&](QNetworkRequest request) {
        ++modified;
        return request;
    };
    for (const QString &path : { u"/mcp"_s, u"/json"_s }) {
        SCOPED_TRACE(qPrintable(path));
        auto client = connected(path, options);
        const MCPToolCallResult echo
            = runAsync(client->callTool(TaskContext(), u"echo"_s, arguments({ { u"message"_s, u"x"_s } })));
        EXPECT_EQ(firstText(echo), u"Echo: x"_s);
    }
    // Two paths with three POSTs each: initialize, the initialized notice and the tool call. An
    // event stream request would only add to the count, and the client that observed() opens has
    // no modifier and is not counted.
    EXPECT_GE(modified, 6);
    const MCPValue seen = observed();
    // One notice from each of the two clients above; other clients of the same server may have
    // added more.
    EXPECT_GE(seen.member(u"initialized"_s)->toInteger().value_or(0), 2);
    ASSERT_GE(seen.member(u"protocolVersions"_s)->size(), 1);
    for (const MCPValue &version : seen.member(u"protocolVersions"_s)->elements())
        EXPECT_EQ(version.toString(), u"2025-06-18"_s);
}

TEST_F(MCPClientTest, aServerEventStreamThatNeverStartsIsGoneWithoutAfterItsStartUpTime)
{
    // The path makes the server leave the stream's GET unanswered. Connect must give up on the
    // stream after 500 ms and still succeed, since tool calls get their answers without it.
    MCPClientOptions options;
    options.streaming = true;
    options.eventStreamStartTimeout = std::chrono::milliseconds(500);
    auto client = connected(u"/mcp?stallGet=1"_s, options);
    EXPECT_FALSE(client->hasEventStream());
    const MCPToolCallResult echo
        = runAsync(client->callTool(TaskContext(), u"echo"_s, arguments({ { u"message"_s, u"still"_s } })));
    EXPECT_EQ(firstText(echo), u"Echo: still"_s);

    // The counterpart with the same options on a healthy path: the short start time alone does not
    // cost the client its stream.
    auto streaming = connected(u"/mcp"_s, options);
    EXPECT_TRUE(streaming->hasEventStream());
}

TEST_F(MCPClientTest, aDroppedSessionAnswers404AsSessionExpired)
{
    for (const QString &path : { u"/mcp"_s, u"/json"_s }) {
        SCOPED_TRACE(qPrintable(path));
        auto client = connected(path);
        // The server forgets the session without the client knowing, so the next request carries a
        // dead session id and gets a 404. The same status during connect reads "Endpoint not
        // found"; once a session exists it has to say that the session is gone.
        runAsync(client->callTool(TaskContext(), u"forget-session"_s, std::nullopt));
        try {
            runAsync(client->listTools(TaskContext()));
            ADD_FAILURE() << "no error";
        } catch (const MCPClientError &error) {
            EXPECT_EQ(error.kind(), MCPClientError::Kind::internal);
            EXPECT_EQ(error.detail(), u"Session expired"_s);
            EXPECT_EQ(error.userMessage(), u"Internal error: Session expired"_s);
        }
    }
}

TEST_F(MCPClientTest, refusalsOfTheInitializeRequestGiveTheTransportsTexts)
{
    // The first number is the answer to the POST, and the one after "get" is the answer to the
    // stream request that follows. The number itself appears in the text only for the 500.
    const std::pair<const char *, QString> cases[] = {
        { "/status/400", u"Internal error: Bad request"_s },
        { "/status/404", u"Internal error: Endpoint not found"_s },
        { "/status/405", u"Internal error: Method not allowed"_s },
        { "/status/408", u"Internal error: Request timeout"_s },
        { "/status/429", u"Internal error: Too many requests"_s },
        { "/status/500", u"Internal error: Server error (HTTP 500)"_s },
        // The older transport's stream is tried and not there either: the POST's refusal stands.
        { "/status/400/get/405", u"Internal error: Bad request"_s },
        { "/status/405/get/200", u"Internal error: Method not allowed"_s },
    };
    for (const auto &[path, text] : cases) {
        SCOPED_TRACE(path);
        MCPClient client(network, scripted().url(QString::fromLatin1(path)));
        EXPECT_EQ(errorText([&] { runAsync(client.connect(TaskContext())); }), text);
    }
}

TEST_F(MCPClientTest, cancellingAToolCallTellsTheServerAndDropsTheAnswer)
{
    auto client = connected(u"/mcp"_s);
    // A child context, so cancelling it ends this one call and leaves the client usable for the
    // calls below.
    const TaskContext call = TaskContext().child();
    qint64 requestID = 0;
    // Fires while runAsync turns the event loop. The tool would need 20 s, so after 300 ms the
    // call is surely still waiting.
    QTimer::singleShot(300, [call] { call.cancel(); });
    // The callback reports the request's id once the call is under way. The id is kept because the
    // server's record is searched for it below.
    EXPECT_THROW(runAsync(client->callTool(
                     call, u"slow"_s, arguments({ { u"ms"_s, 20000 } }), [&](qint64 id) { requestID = id; })),
        CancellationError);
    ASSERT_GT(requestID, 0);

    bool told = false;
    // The exception reaches the caller without waiting for the server to hear of the cancellation,
    // so the record is polled for up to 10 s. Both id and reason must match, as the shared server
    // may list cancellations of other calls.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const MCPValue &each : observed().member(u"cancellations"_s).value_or(MCPValue()).elements()) {
                told = told
                    || (each.member(u"requestId"_s)->toInteger() == requestID
                        && each.member(u"reason"_s)->toString() == u"Read cancelled"_s);
            }
            return told;
        },
        std::chrono::seconds(10)));

    // A call already cancelled sends nothing.
    const TaskContext early = TaskContext().child();
    early.cancel();
    // The callback hands out a request id, so its silence shows that the call never got as far as
    // having one.
    bool started = false;
    EXPECT_THROW(
        runAsync(client->callTool(early, u"echo"_s, std::nullopt, [&](qint64) { started = true; })), CancellationError);
    EXPECT_FALSE(started);
}

TEST_F(MCPClientTest, answersPastTheCapFailWithoutFillingMemory)
{
    for (const QString &path : { u"/mcp"_s, u"/json"_s }) {
        SCOPED_TRACE(qPrintable(path));
        auto client = connected(path);
        // An answer of 1 MiB has to pass whole on both paths, so the failure below comes from the
        // cap and not from size as such.
        const MCPToolCallResult fits
            = runAsync(client->callTool(TaskContext(), u"big"_s, arguments({ { u"bytes"_s, 1024 * 1024 } })));
        EXPECT_EQ(firstText(fits).size(), 1024 * 1024);
        // The text alone is one byte over the cap, before the JSON around it is counted.
        EXPECT_EQ(errorText([&] {
            runAsync(client->callTool(
                TaskContext(), u"big"_s, arguments({ { u"bytes"_s, qint64(MCPClient::maxAnswerBytes) + 1 } })));
        }),
            u"Internal error: Response too large"_s);
    }
}

// An answer names its request by the id the client sent, however the server's JSON writer spelled
// that number; a string or another number is no answer to it.
TEST(MCPClientAnswerIDs, anIntegerIdMatchesAlsoWrittenWithAFractionOrAnExponent)
{
    const struct
    {
        // With id 1 the accepted rows read 1, 1.0, 1e0 and 1.000e0, all the same number. The
        // refused ones read "1" as a string, 1.5 and -1.
        const char *spelled; // %1 is the request's id
        bool answers;
    } cases[] = {
        { "%1", true },
        { "%1.0", true },
        { "%1e0", true },
        { "%1.000e0", true },
        { "\"%1\"", false },
        { "%1.5", false },
        { "-%1", false },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.spelled);
        LoopbackHttpServer server;
        server.on("POST", "/mcp", [&](const RecordedRequest &request) {
            const std::optional<MCPValue> sent = MCPValue::parse(request.body);
            const std::optional<MCPValue> id = sent ? sent->member(u"id"_s) : std::nullopt;
            // The initialized notice carries no id and expects no answer, so it gets an empty 202.
            if (!id)
                return Response(202);
            const QString spelled = QString::fromLatin1(test.spelled).arg(id->toInteger().value_or(-1));
            return Response::json((u"{\"jsonrpc\":\"2.0\",\"id\":"_s + spelled
                + u",\"result\":{\"protocolVersion\":\"2025-06-18\",\"capabilities\":{},"
                  "\"serverInfo\":{\"name\":\"spelled\",\"version\":\"1\"}}}"_s)
                                      .toUtf8());
        });
        QNetworkAccessManager network;
        MCPClient client(network, server.url("/mcp"));
        // A wrong id ends the connect with an error at once: the response is complete, and nothing
        // that could still match will follow.
        EXPECT_EQ(errorText([&] { runAsync(client.connect(TaskContext())); }),
            test.answers ? u"(no error)"_s : u"Internal error: Invalid response"_s);
    }
}

TEST(EventStreamEventReader, assemblesEventsByTheStreamRules)
{
    EventStreamEventReader reader(16);
    QList<EventStreamEvent> events;
    // "data:a" and "data:  b" lose at most one space after the colon and are joined by a newline
    // into "a\n b". An empty line closes the event, a second one in a row adds nothing, and "data"
    // without a colon counts as one empty data line.
    for (const char *line : { ": comment", "event: endpoint", "data: /message", "", "data:a", "data:  b", "id: 7", "",
             "", "event: x", "", "data", "" }) {
        if (std::optional<EventStreamEvent> event = reader.line(QByteArrayView(line)))
            events.append(*event);
    }
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].type, "endpoint");
    EXPECT_EQ(events[0].data, "/message");
    EXPECT_EQ(events[1].type, "");
    EXPECT_EQ(events[1].data, "a\n b");
    EXPECT_EQ(events[1].id, "7");
    // An event without data is not dispatched and its type does not carry over.
    EXPECT_EQ(events[2].type, "");
    EXPECT_EQ(events[2].data, "");
    // No id line belongs to this event. The last id seen stays in force for later events, unlike
    // the type, which starts afresh.
    EXPECT_EQ(events[2].id, "7");

    // The first line is 10 bytes long and passes a cap of 8, so the cap applies to the gathered
    // data and not to the raw line. The second brings that data to "1234", a newline and "5678",
    // which is 9 bytes.
    EventStreamEventReader capped(8);
    EXPECT_NO_THROW(capped.line("data: 1234"));
    EXPECT_THROW(capped.line("data: 5678"), EventStreamLineTooLong);
}

} // namespace VELMORA_UNITY_ID
