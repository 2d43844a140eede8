/*
 * Runs the gateway against a scripted loopback HTTP server and checks the request it sends, how it
 * reads the streamed reply, and how each failure is classified and worded. A test scripts the
 * server's replies first, then calls ask(), which drives streamChat to its end and returns the
 * pieces, the answer and the error. Tests that must act in the middle of a stream spawn streamChat
 * themselves and wait for the first piece. The gateway's option callbacks read state held by the
 * fixture, so writing through those pointers changes the token, the recovery result or the account
 * for the next call.
 */
#include "AI/BackendGateway.h"

#include "Dev/DevCallDiagnostics.h"
#include "GatewayTestSupport.h"
#include "Platform/Async/Executor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray chatPath = "/api/llm/chat";

// The option callbacks capture this fixture by pointer, so a gateway built here must not outlive
// the test.
class BackendGatewayTest : public testing::Test
{
protected:
    // Without a base the gateway points at the loopback server, while a blank base is passed on
    // unchanged so that its rejection can be tested. The long default timeout keeps the inactivity
    // limit out of tests that are not about it.
    BackendGateway gateway(std::optional<QString> base = std::nullopt, std::chrono::milliseconds timeout = 120s)
    {
        BackendGateway::Options options;
        // Reads the token when it is asked for, not when the gateway is built. An empty optional
        // can stand for no token.
        options.tokenProvider
            = [this](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(*token); };
        // The account changes before the refreshed token is returned, so a gateway that compares
        // the account scope before and after recovery sees two different values.
        options.unauthorizedRecovery = [this](TaskContext) -> QCoro::Task<std::optional<QString>> {
            ++*recoveries;
            if (switchAccountOnRecovery)
                *account = u"account:other"_s;
            co_return std::optional<QString>(*refreshed);
        };
        // This yields an empty optional, which is not the same as an optional holding an empty
        // list.
        options.originsProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QStringList>> { co_return std::optional<QStringList>(); };
        options.accountScope = [this] { return *account; };
        // Diagnostic events are kept in arrival order, so the last entry belongs to the call that
        // finished most recently.
        options.diagnostics
            = std::make_shared<DevCallDiagnostics>([this](const QString &event, const QVariantMap &fields) {
                  events->append({ event, fields });
              });
        return BackendGateway(network, base ? *base : server.url("/").toString(), timeout, options);
    }

    // Takes the caller's gateway, for tests that need their own base URL or timeout.
    StreamOutcome ask(BackendGateway &backend, ImageList images = {}, std::optional<int> cap = std::nullopt)
    {
        return collect([&](DeltaHandler onDelta) {
            return backend.streamChat(
                TaskContext(), u"sys"_s, u"user text"_s, images, testModel(u"gpt-5.4"_s), cap, onDelta);
        });
    }
    // Builds a fresh gateway for each call, so nothing held in one gateway carries over between
    // the cases of a loop. The local stays alive until the finished outcome is returned.
    StreamOutcome ask(ImageList images = {}, std::optional<int> cap = std::nullopt)
    {
        BackendGateway backend = gateway();
        return ask(backend, images, cap);
    }

    // The index counts from the first request of the test, so the default suits tests that look at
    // their first request. A body that is not a JSON object comes back as an empty object, and the
    // value checks then fail instead of crashing.
    QJsonObject sentBody(int index = 0) const
    {
        return QJsonDocument::fromJson(server.requests().at(index).body).object();
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<std::optional<QString>> token = std::make_shared<std::optional<QString>>(u"tok-1"_s);
    std::shared_ptr<std::optional<QString>> refreshed = std::make_shared<std::optional<QString>>(u"tok-2"_s);
    std::shared_ptr<std::optional<QString>> account = std::make_shared<std::optional<QString>>(u"account:a"_s);
    std::shared_ptr<int> recoveries = std::make_shared<int>(0);
    bool switchAccountOnRecovery = false;
    std::shared_ptr<QList<std::pair<QString, QVariantMap>>> events
        = std::make_shared<QList<std::pair<QString, QVariantMap>>>();
};

TEST_F(BackendGatewayTest, piecesReachTheCallerBeforeTheRestOfTheStreamExists)
{
    // The second part stays on the server until the test releases it. The two parts also end their
    // lines differently, CRLF in the first and LF in the second.
    server.on("POST", chatPath,
        Response(200)
            .header("Content-Type", "text/event-stream")
            .chunked()
            .part(0ms, "data: {\"delta\":\"Hel\"}\r\n\r\n")
            .heldPart("data: {\"delta\":\"lo\"}\n\ndata: [DONE]\n\n"));
    BackendGateway backend = gateway();
    QStringList deltas;
    auto handle = async::spawn(TaskContext(), [&](TaskContext context) {
        return backend.streamChat(context, u"sys"_s, u"hi"_s, {}, testModel(u"m"_s), std::nullopt,
            [&deltas](const QString &piece) { deltas.append(piece); });
    });
    // A gateway that gathered the whole reply before reporting would never satisfy this wait,
    // because the end marker is still held back.
    ASSERT_TRUE(waitUntil([&] { return deltas.size() == 1; }));
    EXPECT_EQ(deltas, QStringList { u"Hel"_s });
    EXPECT_EQ(server.releaseHeldParts(), 1);
    EXPECT_EQ(runAsync(handle.value()), u"Hello"_s);
    EXPECT_EQ(deltas, (QStringList { u"Hel"_s, u"lo"_s }));

    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value(u"model"_s).toString(), u"m"_s);
    EXPECT_EQ(body.value(u"images"_s).toArray(), QJsonArray());
    // An absent cap leaves the key out of the body altogether.
    EXPECT_FALSE(body.contains(u"maxOutputTokens"_s));
    EXPECT_EQ(body.value(u"dataOrigins"_s).toArray(), QJsonArray());
    ASSERT_FALSE(events->isEmpty());
    EXPECT_EQ(events->constLast().first, u"backend_chat_terminal"_s);
    EXPECT_EQ(events->constLast().second.value(u"outcome"_s).toString(), u"succeeded"_s);
}

TEST_F(BackendGatewayTest, theWireIsReadLineByLineWhateverTheFramingAndEndsOnlyAtItsMarker)
{
    struct Case
    {
        // Printed with a failed check, to tell which case broke.
        const char *name;
        QList<QByteArray> parts;
        // Compared only when the call succeeds, so failing cases leave it empty.
        QString answer;
        // Either "ok" or the error's kind, provider and status joined by colons.
        QString outcome;
    };
    // The first case joins to data: {"delta":"a"}, CRLF, CRLF, data:[DONE], CRLF. The CR that ends
    // its third part and the LF that starts the fourth are one line break, and the space after the
    // colon is optional. In the third case a notice suppresses the delta beside it, so "no" must
    // not show up in the answer.
    const Case cases[] = {
        { "lines split inside a field and a CRLF pair",
            { "da", "ta: {\"del", "ta\":\"a\"}\r", "\n\r\ndata:[DONE]\r\n" }, u"a"_s, u"ok"_s },
        { "lone CR breaks, tabs and spaces around the marker",
            { "data: {\"delta\":\"x\"}\r\r", " \tdata: \t[DONE] \t\r" }, u"x"_s, u"ok"_s },
        { "notices, empty deltas, comments and other fields are no text",
            { ": ping\nevent: route\nid: 7\ndata: {\"notice\":\"via b\",\"delta\":\"no\"}\n\n",
                "data: {\"delta\":\"\"}\n\ndata: [1,2]\n\ndata: {\"delta\":\"y\"}\n\nDATA: [DONE]\n\ndata: "
                "[DONE]\n\n" },
            u"y"_s, u"ok"_s },
        { "an error event fails the call", { "data: {\"delta\":\"a\"}\n\n", "data: {\"error\":\"quota\"}\n\n" }, {},
            u"llm:http:Backend:502"_s },
        { "an empty error string fails it too", { "data: {\"error\":\"\"}\n\n" }, {}, u"llm:http:Backend:502"_s },
        { "no end marker is no success", { "data: {\"delta\":\"a\"}\n\n" }, {}, u"llm:badResponse:Backend:0"_s },
        { "a body that is not an event stream", { "{\"delta\":\"a\"}" }, {}, u"llm:badResponse:Backend:0"_s },
    };
    for (const Case &c : cases) {
        server.on("POST", chatPath, eventStream(c.parts));
        const StreamOutcome outcome = ask();
        EXPECT_EQ(outcome.errorKind(), c.outcome) << c.name;
        if (!outcome.error)
            EXPECT_EQ(outcome.answer, c.answer) << c.name;
    }
    // The text of an error event reaches the caller unchanged.
    server.on("POST", chatPath, eventStream({ "data: {\"error\":\"The model is busy, try later.\"}\n\n" }));
    EXPECT_EQ(ask().errorText(), u"The model is busy, try later."_s);
}

TEST_F(BackendGatewayTest, aDropOrAnOverlongLineMidStreamFails)
{
    server.on("POST", chatPath,
        eventStream({ "data: {\"delta\":\"a\"}\n\n", "data: {\"delta\":\"b\"}\n\n" }).dropAfterParts(1));
    StreamOutcome dropped = ask();
    // Only failure is required here, not a particular kind. The piece delivered before the drop
    // stays with the caller.
    EXPECT_NE(dropped.errorKind(), u"ok"_s);
    EXPECT_EQ(dropped.deltas, QStringList { u"a"_s });

    // This makes a single line of 1,126,406 bytes: 6 for the prefix and 1100 * 1024 for the
    // filler. The end marker after it must not turn the call into a success.
    server.on("POST", chatPath, eventStream({ "data: " + QByteArray(1100 * 1024, 'x') + "\n\ndata: [DONE]\n\n" }));
    EXPECT_EQ(ask().errorKind(), u"llm:badResponse:Backend:0"_s);
}

TEST_F(BackendGatewayTest, capsImagesAndOriginsShapeTheBody)
{
    // A stream holding nothing but the marker is a success with an empty answer.
    server.on("POST", chatPath, eventStream({ "data: [DONE]\n\n" }));
    // The explicit length takes exactly the eight signature bytes. Images are passed as bare
    // bytes, so the image/png type expected below has to come from these.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "rest";
    // Caps are clamped to a range: 100 is raised to 256, 10000 is lowered to 8000, and 3000 passes
    // as it is.
    for (const auto &[cap, sent] : { std::pair { 100, 256 }, { 10000, 8000 }, { 3000, 3000 } }) {
        ASSERT_EQ(ask({ png }, cap).errorKind(), u"ok"_s);
        // The request count grows through the loop, so the newest body sits at count - 1.
        const QJsonObject body = sentBody(server.requestCount() - 1);
        EXPECT_EQ(body.value(u"maxOutputTokens"_s).toInt(), sent);
        EXPECT_EQ(body.value(u"images"_s).toArray().first().toString(),
            u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64()));
    }
    // Nine images, or one image a single byte over the limit, fail with 413 before anything is
    // sent, so the count must not move.
    const int sent = server.requestCount();
    EXPECT_EQ(ask(ImageList(9, "x")).errorKind(), u"llm:http:Backend:413"_s);
    EXPECT_EQ(ask({ QByteArray(BackendGateway::maxImageBytes + 1, 'x') }).errorKind(), u"llm:http:Backend:413"_s);
    EXPECT_EQ(ask(ImageList(9, "x")).errorText(), u"Attach at most 8 images, each no larger than 20 MB."_s);
    EXPECT_EQ(server.requestCount(), sent);

    *token = u"  "_s;
    // A token of only spaces counts as none: the call still goes out, but without the header.
    ASSERT_EQ(ask().errorKind(), u"ok"_s);
    EXPECT_FALSE(server.requests().constLast().hasHeader("Authorization"));
}

TEST_F(BackendGatewayTest, baseURLsAreCheckedBeforeATokenIsAskedFor)
{
    struct Case
    {
        QString base;
        QString outcome;
    };
    // A base of only whitespace counts as not configured, hence missingKey. The ftp case fails on
    // its scheme alone, since its host is the loopback address that other tests reach over plain
    // http.
    const Case cases[] = {
        { u"  \n"_s, u"llm:missingKey:Backend (BACKEND_URL):0"_s },
        { u"ftp://127.0.0.1/"_s, u"llm:badResponse:Backend:0"_s },
        // A bearer token never goes in the clear to another machine.
        { u"http://api.example.com"_s, u"llm:badResponse:Backend:0"_s },
    };
    for (const Case &c : cases) {
        BackendGateway backend = gateway(c.base);
        EXPECT_EQ(ask(backend).errorKind(), c.outcome) << c.base.toStdString();
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(BackendGatewayTest, a401IsRetriedOnceWithAFreshTokenOfTheSameAccount)
{
    // The padding around the message checks that it is trimmed before it is shown.
    const auto unauthorized = [] { return Response::json(R"({"error":{"message":" session expired \n"}})", 401); };
    // The same token again: no retry.
    *refreshed = u"tok-1"_s;
    // Queued replies are used up one by one, unlike those set with on(), so each step queues
    // exactly the replies it expects to consume.
    server.enqueue("POST", chatPath, unauthorized());
    StreamOutcome same = ask();
    EXPECT_EQ(same.errorKind(), u"llm:http:Backend:401"_s);
    EXPECT_EQ(same.errorText(), u"session expired"_s);
    EXPECT_EQ(server.requestCount(), 1);

    // A new token: one retry carrying it.
    *refreshed = u"tok-2"_s;
    // Recovery never writes to the token itself, so each ask() starts again with tok-1 and only
    // the retry carries tok-2.
    server.enqueue("POST", chatPath, unauthorized());
    server.enqueue("POST", chatPath, eventStream({ "data: {\"delta\":\"ok\"}\n\ndata: [DONE]\n\n" }));
    EXPECT_EQ(ask().answer, u"ok"_s);
    EXPECT_EQ(server.requests().constLast().header("Authorization"), "Bearer tok-2");

    // A second 401 fails.
    server.enqueue("POST", chatPath, unauthorized());
    // One reply is for the first attempt and one for the retry.
    server.enqueue("POST", chatPath, unauthorized());
    EXPECT_EQ(ask().errorKind(), u"llm:http:Backend:401"_s);

    // The account switched while the first attempt was out: nothing is resent under the new session.
    switchAccountOnRecovery = true;
    // The refreshed token still differs from the first one here, so the changed account is the
    // only thing that stops the retry.
    const int before = server.requestCount();
    server.enqueue("POST", chatPath, unauthorized());
    EXPECT_EQ(ask().errorKind(), u"llm:http:Backend:401"_s);
    EXPECT_EQ(server.requestCount(), before + 1);
}

TEST_F(BackendGatewayTest, errorBodiesGiveTheirMessageCutTo300Characters)
{
    // The body is not JSON, so its raw text serves as the message: 1000 characters go in and 300
    // come out.
    server.on("POST", chatPath, Response(500, QByteArray(1000, 'e')));
    StreamOutcome plain = ask();
    EXPECT_EQ(plain.errorKind(), u"llm:http:Backend:500"_s);
    EXPECT_EQ(plain.errorText(), QString(300, u'e'));
}

TEST_F(BackendGatewayTest, anUnreachableBackendExplainsItselfAndATimeoutIsNoCancellation)
{
    // Nothing listens on this port, so the connection is refused at once.
    BackendGateway closed = gateway(u"http://127.0.0.1:%1"_s.arg(closedPort()));
    StreamOutcome refused = ask(closed);
    EXPECT_EQ(refused.errorKind(), u"llm:http:Backend:502"_s);
    EXPECT_TRUE(refused.errorText().startsWith(u"This build points at http://127.0.0.1:"_s))
        << refused.errorText().toStdString();
    // Both failures in this test reach the caller as 502; the diagnostics are what tell them
    // apart, with url_1 here and url_4 for the silent stream.
    EXPECT_EQ(events->constLast().second.value(u"errorKind"_s).toString(), u"url_1"_s);

    // A stream that goes silent is cut by the inactivity limit: a failure, not a cancellation.
    server.on("POST", chatPath, eventStream({ "data: {\"delta\":\"a\"}\n\n" }).heldPart("data: [DONE]\n\n"));
    BackendGateway impatient = gateway(std::nullopt, 300ms);
    StreamOutcome silent = ask(impatient);
    EXPECT_EQ(silent.errorKind(), u"llm:http:Backend:502"_s);
    EXPECT_EQ(silent.deltas, QStringList { u"a"_s });
    EXPECT_EQ(events->constLast().second.value(u"errorKind"_s).toString(), u"url_4"_s);
    // Released only after the outcome is known. Any earlier, the marker could end the stream
    // before the limit cut it.
    server.releaseHeldParts();
}

TEST_F(BackendGatewayTest, aBackendThatCantBeReachedIsNamedInTheMessageUsersSee)
{
    // A host that resolves nowhere (the reserved ".test" domain): the transport failure names it.
    BackendGateway nowhere = gateway(u"https://backend.brindove.test"_s);
    StreamOutcome lost = ask(nowhere);
    EXPECT_EQ(lost.errorKind(), u"llm:http:Backend:502"_s);
    EXPECT_TRUE(lost.errorText().startsWith(u"Can't reach the Brindove backend at backend.brindove.test."_s))
        << lost.errorText().toStdString();

    struct Case
    {
        QString root;
        QString opening;
        QString mentions;
    };
    // A remote root is named by its host alone, a loopback root by its full address with the port.
    const QList<Case> cases {
        { u"https://api.brindove.app"_s, u"Can't reach the Brindove backend at api.brindove.app. "_s,
            u"rebuild without BRINDOVE_BACKEND_URL"_s },
        { u"http://127.0.0.1:8080"_s, u"This build points at http://127.0.0.1:8080"_s,
            u"rebuild without BRINDOVE_BACKEND_URL"_s },
        // A root without a host reads as any gateway outage.
        { u""_s, u"AI features are temporarily unavailable"_s, u"could not be reached"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        // Wraps the body in the same 502 error that a failed call reports, which checks the final
        // wording without any network traffic.
        const QString shown = LLMError::http(u"Backend"_s, 502, BackendGateway::unreachableBody(c.root)).userMessage();
        EXPECT_TRUE(shown.startsWith(c.opening)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(c.mentions)) << shown.toStdString();
    }
}

TEST_F(BackendGatewayTest, aLongAnswerThatKeepsFlowingOutlastsTheInactivityLimit)
{
    // Twelve pieces 100 ms apart take longer than the 1 s limit, but no gap comes near it.
    Response slow(200);
    slow.header("Content-Type", "text/event-stream").chunked();
    for (int i = 0; i < 12; ++i)
        slow.part(100ms, "data: {\"delta\":\"x\"}\n\n");
    // The marker is delayed too, so the whole reply takes about 1300 ms.
    slow.part(100ms, "data: [DONE]\n\n");
    server.on("POST", chatPath, slow);
    // A limit on total time would cut this stream near its tenth piece. It passes only if arriving
    // data restarts the clock.
    BackendGateway patient = gateway(std::nullopt, 1000ms);
    const StreamOutcome outcome = ask(patient);
    EXPECT_EQ(outcome.errorKind(), u"ok"_s);
    EXPECT_EQ(outcome.answer, QString(12, u'x'));
}

TEST_F(BackendGatewayTest, cancellingTheCallerAbortsTheTransferAndIsNoFailure)
{
    server.on("POST", chatPath, eventStream({ "data: {\"delta\":\"a\"}\n\n" }).heldPart("data: [DONE]\n\n"));
    BackendGateway backend = gateway();
    QStringList deltas;
    // The test keeps this context so that it can cancel the running call from outside.
    TaskContext context = TaskContext().child();
    auto handle = async::spawn(context, [&](TaskContext inner) {
        return backend.streamChat(inner, u"s"_s, u"u"_s, {}, testModel(u"m"_s), std::nullopt,
            [&deltas](const QString &piece) { deltas.append(piece); });
    });
    // Waiting for a piece ensures the transfer is under way, so the cancellation hits an open
    // stream and not a request still to be sent.
    ASSERT_TRUE(waitUntil([&] { return !deltas.isEmpty(); }));
    context.cancel();
    // The caller must see the cancellation itself, not an LLM error made from the aborted
    // transfer.
    EXPECT_THROW(runAsync(handle.value()), CancellationError);
    // The server still holds the marker, so the reply has not ended by itself and the disconnect
    // shows that the transfer was dropped.
    EXPECT_TRUE(server.waitForClientDisconnects(1));
}

TEST_F(BackendGatewayTest, aRequestFromAWorkerThreadStreamsThroughTheNetworkThread)
{
    server.on("POST", chatPath,
        eventStream({ "data: {\"delta\":\"a\"}\n\n", "data: {\"delta\":\"b\"}\n\ndata: [DONE]\n\n" }));
    BackendGateway backend = gateway();
    // The call starts on this executor's thread, while the network manager belongs to the test's
    // thread and must be used there.
    SerialExecutor worker(u"gateway-test"_s);
    // Shared with the callback by value. It is read only after runAsync has returned, when no more
    // pieces can arrive.
    auto deltas = std::make_shared<QStringList>();
    const QString answer = runAsync(async::runOn(worker, TaskContext(), [&backend, deltas](TaskContext context) {
        return backend.streamChat(context, u"s"_s, u"u"_s, {}, testModel(u"m"_s), std::nullopt,
            [deltas](const QString &piece) { deltas->append(piece); });
    }));
    EXPECT_EQ(answer, u"ab"_s);
    // Crossing threads must neither lose pieces nor change their order.
    EXPECT_EQ(*deltas, (QStringList { u"a"_s, u"b"_s }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
