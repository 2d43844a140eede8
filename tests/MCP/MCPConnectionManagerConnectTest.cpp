/*
 * Takes MCPConnectionManager through whole connects, tool calls and disconnects against peers on
 * this machine, and checks what is left behind: published state, live client, tool cache,
 * authorized servers, keychain rows, log lines and telemetry. The usual path is to build a
 * descriptor, make a manager over the fixture, put the server in its catalog, capture a lifecycle
 * lease and run the connect coroutine to its end. A failed connect is read from state(), as
 * connectServer returns normally, while a failed tool call throws. Credential rows are keyed by
 * the manager's own scope and generation, so they are written after the manager exists and before
 * the connect. Tests on TLS peers swap the process-wide default TLS configuration and put it back
 * through a scope guard.
 */
#include "MCP/Client/MCPClient.h"
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Net/OAuth/MCPOAuthClient.h"
#include "Net/OAuth/RequestInterception.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/CapturedLog.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackTlsServer.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using State = MCPConnectionManager::ConnectionState;

// Builds a new manager in the account scope "ada" with live connects on and this one server in its
// catalog. Loops call it once per case, so a failure published for one case is not carried into
// the next.
std::unique_ptr<MCPConnectionManager> liveManager(const MCPServerDescriptor &server)
{
    MCPConnectionFixture::Options options;
    options.scope = MCPTokenAccountScope::account(u"ada"_s);
    options.connectsLive = true;
    auto manager = MCPConnectionFixture::make(std::move(options));
    MCPConnectionFixture::setCatalog(*manager, { server });
    return manager;
}

// The fixed name "Reference" is what the expected texts below begin with, as in "Reference's
// connection session expired". The id is what log lines show after "provider=", so changing either
// one breaks the text comparisons.
MCPServerDescriptor descriptor(QString id, QUrl endpoint)
{
    MCPServerDescriptor server;
    server.id = id;
    server.name = u"Reference"_s;
    server.endpoint = std::move(endpoint);
    server.isCustom = true;
    return server;
}

// The connection error a call ended with; none when it returned.
std::optional<MCPConnectionError> errorOf(QCoro::Task<QString> call)
{
    try {
        // An exception of another type passes through and fails the test, so an empty result does
        // mean that the call gave an answer.
        runAsync(std::move(call));
    } catch (const MCPConnectionError &error) {
        return error;
    }
    return std::nullopt;
}

// A live manager after a user's connect of a server on the scripted peer.
struct ScriptedConnection : testing::Test
{
    // Returns an AssertionResult because GoogleTest's ASSERT macros need a void function. The
    // caller wraps the call in ASSERT_TRUE, which stops the test and prints the reason when the
    // peer or the connect failed.
    testing::AssertionResult connect(const QString &id)
    {
        // GoogleTest builds the fixture object afresh for each test; the static lets the tests on
        // this fixture go to one peer object all the same.
        static SharedLoopbackPeer scripted;
        if (!scripted.start(u"mcp-scripted-server.mjs"_s))
            return testing::AssertionFailure() << "the scripted peer did not start";
        server = descriptor(id, scripted.url(u"/mcp"_s));
        manager = liveManager(server);
        // The lease is captured from the same manager right before the connect. A refused connect
        // does not throw here, so the state has to be asked afterwards.
        runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));
        if (!manager->state(server.id).isConnected())
            return testing::AssertionFailure() << qPrintable(manager->state(server.id).failureText());
        return testing::AssertionSuccess();
    }

    // Kept as a member so that the test body passes the very descriptor that connect() used.
    MCPServerDescriptor server;
    // Null until connect() has started the peer, so a test has to assert connect() before it
    // touches the manager.
    std::unique_ptr<MCPConnectionManager> manager;
};

} // namespace

// Follows one connection in order: connect, a plain call, import calls, disconnect. The import
// steps take their tools from the list that the connect cached, which is why a missing tool ends
// the test instead of just failing a check.
TEST(MCPConnectionManagerConnect, theReferenceServerConnectsListsItsToolsAndAnswersACall)
{
    static SharedLoopbackPeer everything;
    ASSERT_TRUE(everything.start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    const MCPServerDescriptor server = descriptor(u"custom-0a1b2c3d"_s, everything.url(u"/mcp"_s));
    const auto manager = liveManager(server);
    // Collects the state's kind at each publication. The watcher is attached before the connect
    // because "connecting" is passed through on the way and can no longer be read from state()
    // once connectServer has returned.
    QList<State::Kind> seen;
    QObject::connect(manager.get(), &MCPConnectionManager::publishedStateChanged,
        [&] { seen.append(manager->state(server.id).kind()); });

    runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));

    const State state = manager->state(server.id);
    ASSERT_TRUE(state.isConnected()) << qPrintable(state.failureText());
    // The count in the state and the cached list are two records of the same listing and have to
    // agree.
    EXPECT_EQ(state.toolCount(), manager->toolCache().value(server.id).size());
    EXPECT_TRUE(seen.contains(State::Kind::connecting));
    QStringList names;
    for (const MCPTool &tool : manager->toolCache().value(server.id))
        names.append(tool.name);
    EXPECT_TRUE(names.contains(u"echo"_s));
    EXPECT_TRUE(manager->hasLiveClient(server.id));

    // The lease, captured after the connect, ties the call to the connection just made. The first
    // std::nullopt stands where a later test passes a grounding cache scope. An error would come
    // out of runAsync as an exception and fail the test.
    const QString text
        = runAsync(manager->callToolText(TaskContext(), server, u"echo"_s, QJsonObject { { u"message"_s, u"hello"_s } },
            std::nullopt, std::nullopt, manager->captureConnectionLease(server, false), {}));
    EXPECT_EQ(text, u"Echo: hello"_s);

    // Imports call only a listed tool the import policy accepts, and nothing else reaches the server.
    const QList<MCPTool> listed = manager->toolCache().value(server.id);
    // Both iterators come from the one local list. Asking toolCache() again for the end would
    // compare iterators of two separate copies.
    const auto sum
        = std::find_if(listed.cbegin(), listed.cend(), [](const MCPTool &tool) { return tool.name == u"get-sum"_s; });
    // The iterator is dereferenced below, so an unlisted tool has to end the test here.
    ASSERT_NE(sum, listed.cend());
    // The arguments 1 and 2 give 3. Just the digit is looked for, because the sentence around it
    // is the peer's own wording.
    EXPECT_TRUE(
        runAsync(manager->callImportToolText(TaskContext(), server, *sum, QJsonObject { { u"a"_s, 1 }, { u"b"_s, 2 } }))
            .contains(u"3"_s));
    // An image among the texts is left out, or, where only the whole result may be kept, refused.
    const auto image = std::find_if(
        listed.cbegin(), listed.cend(), [](const MCPTool &tool) { return tool.name == u"get-tiny-image"_s; });
    ASSERT_NE(image, listed.cend());
    // With the default handling of non-text parts, the texts before and after the image are joined
    // by a line break and the image leaves no trace in the result.
    EXPECT_EQ(runAsync(manager->callImportToolText(TaskContext(), server, *image, {})),
        u"Here's the image you requested:\nThe image above is the MCP logo."_s);
    // The same tool with the same arguments, now with NonText::refused: the result that was
    // shortened above becomes an error, so a caller can't take part of an answer for the whole.
    const std::optional<MCPConnectionError> partial = errorOf(manager->callImportToolText(
        TaskContext(), server, *image, {}, std::nullopt, MCPConnectionManager::NonText::refused));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->code(), MCPConnectionError::Code::nonTextImportResult);
    const auto echo
        = std::find_if(listed.cbegin(), listed.cend(), [](const MCPTool &tool) { return tool.name == u"echo"_s; });
    ASSERT_NE(echo, listed.cend());
    // "echo" is listed and answered callToolText above, yet the import path refuses it. The policy
    // therefore belongs to callImportToolText and not to the connection or the listing.
    const std::optional<MCPConnectionError> unsafe
        = errorOf(manager->callImportToolText(TaskContext(), server, *echo, {}));
    ASSERT_TRUE(unsafe);
    EXPECT_EQ(unsafe->code(), MCPConnectionError::Code::unsafeImportTool);
    // A tool made by hand under a name that is not in the listing. Its code, toolFailed, is also
    // used when a tool ran and reported an error, so the message is checked as well to tell the
    // two apart.
    const std::optional<MCPConnectionError> gone
        = errorOf(manager->callImportToolText(TaskContext(), server, MCPTool { .name = u"get-weather"_s }, {}));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->code(), MCPConnectionError::Code::toolFailed);
    EXPECT_TRUE(gone->userMessage().contains(u"tool is no longer available for read-only import"_s))
        << qPrintable(gone->userMessage());

    // The disconnect gets a lifecycle lease of its own, captured now, rather than the one taken
    // for the connect. Afterwards the state equals a plain disconnected() with no failure text.
    runAsync(manager->disconnectServer(server, manager->captureLifecycleActionLease(server)));
    EXPECT_FALSE(manager->hasLiveClient(server.id));
    EXPECT_EQ(manager->state(server.id), State::disconnected());
}

TEST(MCPConnectionManagerConnect, aServerThatCannotBeReachedIsPublishedAsFailedWithoutAClient)
{
    // A port that was free a moment ago: nothing answers there.
    QTcpServer probe;
    // Listening without naming a port lets the system choose a free one. The number has to be read
    // before close(), because a server that is not listening reports port 0.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const MCPServerDescriptor server = descriptor(u"custom-0a1b2c3e"_s, QUrl(u"http://127.0.0.1:%1/mcp"_s.arg(port)));
    const auto manager = liveManager(server);

    // Returns normally although nothing answers; the failure shows in the state, and its text has
    // to be filled so that the user sees a reason.
    runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));

    const State state = manager->state(server.id);
    EXPECT_EQ(state.kind(), State::Kind::failed);
    EXPECT_FALSE(state.failureText().isEmpty());
    EXPECT_FALSE(manager->hasLiveClient(server.id));
    EXPECT_TRUE(manager->toolCache().value(server.id).isEmpty());
}

TEST(MCPConnectionManagerConnect, aRefusedSessionAFailedSignInOrAnEndlessToolListingFailsWithItsTextAndLeavesNothing)
{
    static SharedLoopbackPeer scripted;
    ASSERT_TRUE(scripted.start(u"mcp-scripted-server.mjs"_s));
    // Each path selects a behaviour of the scripted peer, and each text is the complete failure
    // text, compared for equality. In the second case the page cursor comes round again; a client
    // that followed it without noticing would go on listing without end.
    const struct
    {
        QString path;
        QString text;
    } cases[] = {
        { u"/status/429"_s, u"Internal error: Too many requests"_s },
        { u"/json?pages=3&size=2&cycle=1"_s, u"Tool discovery returned a repeated page cursor."_s },
        // A server that asks for a sign-in it does not describe: its metadata is missing, which
        // refuses no grant.
        { u"/json?bearer=secret"_s, u"The app's sign-in server could not be found. Try again later."_s },
    };
    int index = 0;
    for (const auto &test : cases) {
        SCOPED_TRACE(test.path.toStdString());
        // The running index gives each case its own id, custom-0b000000, custom-0b000001 and
        // custom-0b000002, on the one shared peer.
        const MCPServerDescriptor server = descriptor(u"custom-0b00000%1"_s.arg(index++), scripted.url(test.path));
        const auto manager = liveManager(server);
        runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));
        const State state = manager->state(server.id);
        EXPECT_EQ(state.kind(), State::Kind::failed);
        // Compared as std::string so that GoogleTest prints both texts readably when they differ.
        EXPECT_EQ(state.failureText().toStdString(), test.text.toStdString());
        EXPECT_FALSE(manager->hasLiveClient(server.id));
        // Stricter than asking for an empty list: a failed connect must not leave even an empty
        // entry. The listing case matters most here, since tools had already been received when it
        // failed.
        EXPECT_FALSE(manager->toolCache().contains(server.id));
        EXPECT_FALSE(manager->authorizedServerIDs->contains(server.id));
    }
}

TEST(MCPConnectionManagerConnect, aServerThatOnlyKeepsItsStreamAliveFailsTheConnectAtTheSetUpLimit)
{
    // Every POST is answered by a stream of comment lines and nothing else.
    LoopbackHttpServer peer;
    Response alive = Response(200).header("Content-Type", "text/event-stream").chunked();
    // 3000 parts at 10 ms each keep the stream lively for about 30 s, a hundred times the 300 ms
    // limit set below. A limit that started again with each received byte would not fire while the
    // stream runs, so this shows that the clock covers the set-up as a whole.
    for (int i = 0; i < 3000; ++i)
        alive.part(std::chrono::milliseconds(10), ": keep-alive\n\n");
    peer.on("POST", "/mcp", alive);
    const MCPServerDescriptor server = descriptor(u"custom-0c0ffee0"_s, peer.url("/mcp"));
    // The options are written out here because liveManager has no parameter for the set-up limit.
    MCPConnectionFixture::Options options;
    options.scope = MCPTokenAccountScope::account(u"ada"_s);
    options.connectsLive = true;
    options.setUpTimeLimit = std::chrono::milliseconds(300);
    const auto manager = MCPConnectionFixture::make(std::move(options));
    MCPConnectionFixture::setCatalog(*manager, { server });

    runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));

    const State state = manager->state(server.id);
    EXPECT_EQ(state.kind(), State::Kind::failed);
    EXPECT_EQ(state.failureText().toStdString(),
        "The server did not finish setting up the connection in time. Try connecting again.");
    EXPECT_FALSE(manager->hasLiveClient(server.id));
}

TEST_F(ScriptedConnection, aToolErrorIsToldByItsFirst300CharactersOrAsAnUnknownError)
{
    ASSERT_TRUE(connect(u"custom-0c000000"_s));
    // U+1F600 takes two UTF-16 units. After 299 x's they are units 300 and 301, so a cut at 300
    // units would split the pair. The expected text is 299 x's and the whole character: 300
    // characters in 301 units. The empty text shows the fallback wording.
    const struct
    {
        QString text;
        QString told;
    } cases[] = {
        { QString(), u"unknown error"_s },
        { QString(1000, u'x'), QString(300, u'x') },
        // A character outside the basic plane at the cut is kept whole, never half of it.
        { QString(299, u'x') + u"\U0001F600yyy"_s, QString(299, u'x') + u"\U0001F600"_s },
    };
    for (const auto &test : cases) {
        // The peer's "fail" tool reports its "text" argument as the tool's error, which lets each
        // case choose what the manager has to shorten.
        const std::optional<MCPConnectionError> error = errorOf(manager->callToolText(TaskContext(), server, u"fail"_s,
            QJsonObject { { u"text"_s, test.text } }, std::nullopt, std::nullopt, std::nullopt, {}));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), MCPConnectionError::Code::toolFailed);
        EXPECT_TRUE(error->userMessage().contains(test.told)) << qPrintable(error->userMessage());
        // The check above would also pass for an uncut message, since 1000 x's contain 300. A run
        // of 301 must be absent, which shows that the cut took place.
        EXPECT_FALSE(error->userMessage().contains(QString(301, u'x')));
    }
}

TEST_F(ScriptedConnection, aSessionTheServerDropsTakesTheConnectionDownWithItsTextAndKeepsTheGrant)
{
    ASSERT_TRUE(connect(u"custom-0d000000"_s));
    // Makes the peer forget the session. This call itself still succeeds, as an error would be
    // thrown here; it is the next call that finds the session gone.
    runAsync(manager->callToolText(
        TaskContext(), server, u"forget-session"_s, {}, std::nullopt, std::nullopt, std::nullopt, {}));

    const QString expired = u"Reference's connection session expired. Connect again to start a fresh session."_s;
    // Catches Error rather than going through errorOf, which lets through whatever is not an
    // MCPConnectionError. ADD_FAILURE records the failure without leaving the test, so the state
    // is checked below in either case.
    try {
        runAsync(manager->callToolText(TaskContext(), server, u"fail"_s, QJsonObject { { u"text"_s, u"x"_s } },
            std::nullopt, std::nullopt, std::nullopt, {}));
        ADD_FAILURE() << "the call went through a dropped session";
    } catch (const Error &error) {
        EXPECT_EQ(error.userMessage(), expired);
    }
    // The equality covers kind and text together: the call's error and the published state tell
    // the user the same thing.
    EXPECT_EQ(manager->state(server.id), State::failed(expired));
    EXPECT_FALSE(manager->hasLiveClient(server.id));
    // Losing the session is not losing the sign-in. The server stays among the authorized ones, so
    // its grant is there for the next connect.
    EXPECT_TRUE(manager->authorizedServerIDs->contains(server.id));
}

// A call is judged by the account and connection it comes back to; a server without a client is
// connected first unless the call was reviewed; every call leaves one telemetry record.
TEST(MCPConnectionManagerConnect, aCallIsJudgedWhenItReturnsAndAnUnreviewedCallConnectsFirst)
{
    static SharedLoopbackPeer scripted;
    ASSERT_TRUE(scripted.start(u"mcp-scripted-server.mjs"_s));
    const MCPServerDescriptor server = descriptor(u"custom-0e000000"_s, scripted.url(u"/mcp"_s));
    const MCPServerDescriptor refusing = descriptor(u"custom-0e000001"_s, scripted.url(u"/status/429"_s));
    // Held by the test as well as by the telemetry object, so that the records can be read at the
    // end.
    const auto sink = std::make_shared<InMemoryConnectorTelemetrySink>();
    // Takes the dependencies rather than a finished manager from the fixture, because the
    // telemetry has to be in place before the manager is constructed.
    MCPConnectionManager::Dependencies dependencies = MCPConnectionFixture::dependencies(
        { .scope = MCPTokenAccountScope::account(u"ada"_s), .connectsLive = true });
    dependencies.connectorTelemetry = std::make_shared<ConnectorTelemetry>(sink);
    MCPConnectionManager manager(std::move(dependencies));
    MCPConnectionFixture::setCatalog(manager, { server, refusing });
    // Hands back the task without waiting for it, so that a case can change the manager while the
    // call is under way. Passing a scope or a lease makes the call a reviewed one; with neither,
    // the call may connect the server by itself.
    const auto call = [&](const MCPServerDescriptor &to, const QString &tool, QJsonObject arguments,
                          std::optional<quint64> scope = std::nullopt,
                          std::optional<MCPConnectionLease> lease = std::nullopt) {
        return manager.callToolText(TaskContext(), to, tool, std::move(arguments), scope, std::nullopt, lease, {});
    };

    // Reviewed: no connect.
    EXPECT_EQ(errorOf(call(server, u"echo"_s, { { u"message"_s, u"hi"_s } }, manager.groundingCacheScope()))->code(),
        MCPConnectionError::Code::reviewedConnectionChanged);
    // The refused call must not have opened a connection as a side effect. It still counts as the
    // first of the telemetry records checked at the end.
    EXPECT_EQ(manager.state(server.id), State::disconnected());
    // Unreviewed: connected on the way.
    EXPECT_EQ(runAsync(call(server, u"echo"_s, { { u"message"_s, u"hi"_s } })), u"Echo: hi"_s);
    EXPECT_TRUE(manager.state(server.id).isConnected());
    // The connect made on the way to this call fails with the peer's refusal. The call then ends
    // with notConnected and carries the connect's text, so the reason isn't lost.
    const std::optional<MCPConnectionError> refused = errorOf(call(refusing, u"echo"_s, {}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), MCPConnectionError::Code::notConnected);
    EXPECT_TRUE(refused->userMessage().contains(u"Internal error: Too many requests"_s))
        << qPrintable(refused->userMessage());

    // What moved while the tool ran wins over its answer, also over a reviewed call's.
    enum class Reviewed { no, byLease, byScope };
    // The table fixes which error wins. A changed account gives accountChanged whether or not the
    // call was reviewed. A changed connection gives connectionChanged for an unreviewed call, but
    // reviewedConnectionChanged for one that holds a lease.
    const struct
    {
        const char *moved;
        Reviewed reviewed;
        MCPConnectionError::Code told;
    } cases[] = {
        { "account", Reviewed::no, MCPConnectionError::Code::accountChanged },
        { "connection", Reviewed::no, MCPConnectionError::Code::connectionChanged },
        { "account", Reviewed::byLease, MCPConnectionError::Code::accountChanged },
        { "account", Reviewed::byScope, MCPConnectionError::Code::accountChanged },
        { "connection", Reviewed::byLease, MCPConnectionError::Code::reviewedConnectionChanged },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(std::string(test.moved) + " reviewed " + std::to_string(int(test.reviewed)));
        // Remembered so that the end of the round can put it back; otherwise the next case would
        // start in a moved account context.
        const quint64 revision = manager.accountContextRevision();
        // Lease and scope are taken before the call starts and before anything moves. They are
        // right for the start of the call and out of date by the time it returns, which is the
        // situation under test.
        std::optional<MCPConnectionLease> lease;
        if (test.reviewed == Reviewed::byLease)
            lease = manager.captureConnectionLease(server, false);
        std::optional<quint64> scope;
        if (test.reviewed == Reviewed::byScope)
            scope = manager.groundingCacheScope();
        // A QCoro task starts running when it is created and stops at its first wait, so the call
        // is already under way when the revision is changed below. The peer holds the answer back
        // for 200 ms.
        QCoro::Task<QString> slow = call(server, u"slow"_s, { { u"ms"_s, 200 } }, scope, lease);
        // The view compares the characters; == on the bare const char pointer would compare
        // addresses.
        if (QByteArrayView(test.moved) == "account")
            MCPConnectionFixture::setAccountContextRevision(manager, revision + 1);
        else
            MCPConnectionFixture::bumpProviderRevision(manager, server.id);
        const std::optional<MCPConnectionError> error = errorOf(std::move(slow));
        // Both sides are optionals, so a call that wrongly returned shows up as a mismatch instead
        // of dereferencing an empty error.
        EXPECT_EQ(error ? std::optional(error->code()) : std::nullopt, std::optional(test.told));
        MCPConnectionFixture::setAccountContextRevision(manager, revision);
    }

    QList<ConnectorTelemetryRecord::StatusCategory> statuses;
    // Filtered by operation so that records of anything but tool calls do not enter the count.
    for (const ConnectorTelemetryRecord &record : sink->records)
        if (record.operation == ConnectorTelemetryRecord::Operation::toolCall)
            statuses << record.status;
    using Status = ConnectorTelemetryRecord::StatusCategory;
    // Three calls came before the table and five are in it, which makes eight. A refusal or a
    // failed connect on the way leaves its record just like an answered call.
    EXPECT_EQ(statuses.size(), 3 + qsizetype(std::size(cases))) << "one record per call";
    // The records are in call order: index 0 is the refused reviewed call, index 1 the echo that
    // connected on its way, index 2 the call to the refusing server.
    EXPECT_EQ(statuses.value(1), Status::success);
}

// The stored credential is read afresh before a connect begins, also when an override stands in
// for the client: a damaged row, an unreadable keyring or a grant of another client than the
// server's own refuse the connect with their text, without publishing connecting or reaching the
// server; the foreign grant is retired.
TEST(MCPConnectionManagerConnect, aStoredCredentialThatCannotServeRefusesTheConnectBeforeItBegins)
{
    // Well formed in itself, but issued to "another-client", while the server below is fixed to
    // the client "brindove-public". The mismatch alone has to refuse it.
    MCPOAuthToken foreign;
    foreign.value = u"token"_s;
    foreign.tokenType = u"Bearer"_s;
    foreign.clientID = u"another-client"_s;
    // "row" is what the keychain holds before the connect, and "readFails" makes reading that row
    // fail. The unreadable case stores nothing, so its refusal comes from the failing read and not
    // from any content.
    const struct
    {
        const char *name;
        std::optional<QByteArray> row;
        bool readFails;
        QString text;
    } cases[] = {
        { "damaged", QByteArray("not a token"), false,
            u"The saved Reference credential is damaged. Disconnect it, then connect again."_s },
        { "unreadable", std::nullopt, true,
            MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable).userMessage() },
        { "another client's", foreign.encoded(), false, u"Sign-in setup changed. Connect Reference again."_s },
    };
    int overridden = 0;
    // Stands in for the whole connection attempt and counts how often it runs. It is declared
    // outside the loops because the managers made inside hold it while it refers to the counter.
    // The word override has a special meaning just after a member function's declarator; here it
    // is an ordinary name.
    const MCPConnectionManager::ConnectionAttemptOverride override
        = [&](TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
        ++overridden;
        co_return QList<MCPTool> {};
    };
    // Runs the three cases twice, first with live connects and then with the override, so the
    // credential check is shown to come before both ways of connecting.
    for (const bool overrides : { false, true })
        for (const auto &test : cases) {
            SCOPED_TRACE(std::string(test.name) + (overrides ? " (override)" : ""));
            const auto keychain = std::make_shared<InMemoryKeychainStore>();
            MCPServerDescriptor server = descriptor(u"custom-0f000000"_s, QUrl(u"http://127.0.0.1:9/mcp"_s));
            server.fixedPublicClientID = u"brindove-public"_s;
            // Live connects and the override exclude each other here: exactly one of them is set
            // in each round.
            const auto manager = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
                .connectsLive = !overrides,
                .connectionAttemptOverride = overrides ? override : nullptr,
                .tokenStore = keychain });
            MCPConnectionFixture::setCatalog(*manager, { server });
            // The row's key is derived from the server id and from this manager's scope and
            // generation, so it can't be computed before the manager exists. The manager looks
            // under the same key when it connects.
            const std::optional<QString> row = MCPKeychainTokenStorage::accountKey(
                server.id, manager->tokenAccountScope(), *manager->tokenGeneration(), 0);
            ASSERT_TRUE(row);
            // The row is written before the read failure is set up, and both come before the
            // connect, which reads the store afresh. No reload of the manager is needed in
            // between.
            if (test.row)
                ASSERT_TRUE(keychain->set(*test.row, *row));
            if (test.readFails)
                keychain->failOperation(InMemoryKeychainStore::Operation::read, *row);
            // Shows what was published on the way: the final failed state alone could not tell
            // whether "connecting" had been shown first.
            QList<State::Kind> seen;
            QObject::connect(manager.get(), &MCPConnectionManager::publishedStateChanged,
                [&] { seen.append(manager->state(server.id).kind()); });

            runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));

            EXPECT_EQ(manager->state(server.id), State::failed(test.text));
            EXPECT_FALSE(seen.contains(State::Kind::connecting));
            EXPECT_FALSE(manager->hasLiveClient(server.id));
            // The count runs over all rounds so far, so zero means that the override was not
            // entered in this round or an earlier one.
            EXPECT_EQ(overridden, 0);
            // Picks out the foreign grant, the one case whose row equals its encoding. The row may
            // go after connectServer has returned, so the check waits for the deletion instead of
            // reading once.
            if (test.row == foreign.encoded())
                EXPECT_TRUE(waitUntil([&] { return keychain->read(*row).kind == KeychainReadResult::notFound; }))
                    << "the foreign grant is retired and its row deleted";
        }
}

// A session dropped while the tools are listed keeps the grant; only the user's own second connect
// asks to sign in afresh, never the silent connects of tool calls.
TEST(MCPConnectionManagerConnect, aDroppedSessionCountsAgainstTheGrantOnlyOnTheUsersOwnConnects)
{
    static SharedLoopbackPeer scripted;
    ASSERT_TRUE(scripted.start(u"mcp-scripted-server.mjs"_s));
    const MCPServerDescriptor server = descriptor(u"custom-10000000"_s, scripted.url(u"/mcp?dropListings=1"_s));
    const QString expired = u"Reference's connection session expired. Connect again to start a fresh session."_s;
    const auto manager = liveManager(server);
    // Neither of these calls finds a client, so each connects by itself and loses its session
    // during the listing. If such connects counted, the second would already ask to sign in
    // afresh; both must show the plain expired text.
    for (int call = 0; call < 2; ++call) {
        const std::optional<MCPConnectionError> error = errorOf(
            manager->callToolText(TaskContext(), server, u"echo"_s, {}, std::nullopt, std::nullopt, std::nullopt, {}));
        ASSERT_TRUE(error);
        EXPECT_EQ(manager->state(server.id), State::failed(expired)) << "silent connect " << call;
    }
    const auto userConnect = [&] {
        runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));
    };
    // The first connect of the user's own still gives the plain text, although two silent ones
    // failed before it. The second, below, is the one that changes the text.
    userConnect();
    EXPECT_EQ(manager->state(server.id), State::failed(expired));
    userConnect();
    EXPECT_EQ(manager->state(server.id),
        State::failed(u"Reference's saved sign-in no longer opens a session. Connect again to sign in afresh."_s));
}

// A connect refused with one of the transport's bare texts is explained by replaying initialize
// with the stored access token: the server's own message is shown beside its status. Without a
// stored token nothing is replayed and the bare text stands.
TEST(MCPConnectionManagerConnect, aBareTransportRefusalIsExplainedByTheServersAnswerToAReplay)
{
    static SharedLoopbackPeer scripted;
    ASSERT_TRUE(scripted.start(u"mcp-scripted-server.mjs"_s));
    // The access token that the replay sends along. Its value is distinctive so that the log can
    // be searched for it at the end.
    MCPOAuthToken stored;
    stored.value = u"stored-token"_s;
    stored.tokenType = u"Bearer"_s;
    stored.authorizationServer = QUrl(u"https://auth.example"_s);
    stored.clientID = u"client-1"_s;
    // Both cases meet the same HTTP 400. With a token the text carries the server's own words,
    // "scripted refusal"; without one it stays "Internal error: Bad request".
    const struct
    {
        const char *name;
        bool withToken;
        QString text;
    } cases[] = {
        { "stored token", true, u"Reference refused the request (HTTP 400): scripted refusal"_s },
        { "no token", false, u"Internal error: Bad request"_s },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const auto keychain = std::make_shared<InMemoryKeychainStore>();
        const MCPServerDescriptor server = descriptor(u"custom-11000000"_s, scripted.url(u"/status/400"_s));
        const auto manager = MCPConnectionFixture::make(
            { .scope = MCPTokenAccountScope::account(u"ada"_s), .connectsLive = true, .tokenStore = keychain });
        MCPConnectionFixture::setCatalog(*manager, { server });
        if (test.withToken) {
            const std::optional<QString> row = MCPKeychainTokenStorage::accountKey(
                server.id, manager->tokenAccountScope(), *manager->tokenGeneration(), 0);
            ASSERT_TRUE(row);
            ASSERT_TRUE(keychain->set(*stored.encoded(), *row));
        }
        // Emptied at the start of each case. Otherwise the refusal line logged in the first case
        // would still be found in the second, which expects none.
        CapturedLog::clear();
        const CapturedLog log;

        runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));

        EXPECT_EQ(manager->state(server.id), State::failed(test.text));
        EXPECT_FALSE(manager->hasLiveClient(server.id));
        // Comparing with the flag checks both directions: the line has to be there when a token
        // was stored and must be absent when none was.
        EXPECT_EQ(log.text().contains(u"mcp endpoint refused provider=custom-11000000 status=400 "
                                      "message=scripted refusal"_s),
            test.withToken)
            << qPrintable(log.text());
        // The replay uses the token, but its value must not get into the log.
        EXPECT_FALSE(log.text().contains(u"stored-token"_s));
    }
}

// A tool call whose answer cannot be read is recorded as a malformed response, not as an
// unclassified failure.
TEST(MCPConnectionManagerConnect, aToolAnswerThatIsNotJSONIsRecordedAsAMalformedResponse)
{
    static SharedLoopbackPeer scripted;
    ASSERT_TRUE(scripted.start(u"mcp-scripted-server.mjs"_s));
    const MCPServerDescriptor server = descriptor(u"custom-12000000"_s, scripted.url(u"/mcp?garbleCalls=1"_s));
    const auto sink = std::make_shared<InMemoryConnectorTelemetrySink>();
    // Built from dependencies for the same reason as above: the sink has to be in place when the
    // manager is constructed.
    MCPConnectionManager::Dependencies dependencies = MCPConnectionFixture::dependencies(
        { .scope = MCPTokenAccountScope::account(u"ada"_s), .connectsLive = true });
    dependencies.connectorTelemetry = std::make_shared<ConnectorTelemetry>(sink);
    MCPConnectionManager manager(std::move(dependencies));
    MCPConnectionFixture::setCatalog(manager, { server });

    // No connect was made beforehand, so this unreviewed call connects first and fails only at its
    // own answer. The check after it shows that the connection survives.
    EXPECT_THROW(runAsync(manager.callToolText(TaskContext(), server, u"echo"_s, { { u"message"_s, u"hi"_s } },
                     std::nullopt, std::nullopt, std::nullopt, {})),
        Error);
    EXPECT_TRUE(manager.state(server.id).isConnected()) << "the session itself is fine";
    QList<ConnectorTelemetryRecord> calls;
    for (const ConnectorTelemetryRecord &record : sink->records)
        if (record.operation == ConnectorTelemetryRecord::Operation::toolCall)
            calls << record;
    // Has to stop the test on a mismatch, because first() needs a non-empty list.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().status, ConnectorTelemetryRecord::StatusCategory::malformedResponse);
    EXPECT_FALSE(calls.first().retryEligible);
}

// A failed connect leaves a line telling how it came about; one that drops the server's
// authorization announces the lost capabilities only once the failed state says why, and a
// refused replay tells whether the saved grant went.
TEST(MCPConnectionManagerConnect, aFailedConnectIsLoggedAndAnnouncesLostCapabilitiesAfterItsState)
{
    const QString expired = u"Reference's connection session expired. Connect again to start a fresh session."_s;
    // Each error is kept as an exception_ptr, which preserves its own type when it is thrown
    // again; a copy held as the base class would lose it. The expired texts differ by "connects":
    // one dropped session asks to connect again, the second asks to sign in afresh and retires the
    // grant.
    const struct
    {
        const char *name;
        std::exception_ptr error;
        // User connects made, each failing with the error; the lines are of the last one.
        int connects;
        QString failed;
        QStringList lines;
        bool announced;
    } cases[] = {
        { "a refused sign-in",
            std::make_exception_ptr(OAuthClientError(OAuthClientError::Kind::authorizationFailed,
                OAuthFailureClass::refused, u"access_denied"_s, u"access_denied"_s)),
            1, u"Sign-in couldn't be verified \u2014 connect again to re-authorize."_s,
            { u"connect failed provider=custom-13000000 userInitiated=true recoveryReplayed=false "
              "sessionExpired=false expiredBefore=false error=access_denied"_s },
            true },
        { "a first dropped session", std::make_exception_ptr(MCPClientError::internal(u"Session expired"_s)), 1,
            expired,
            { u"connect failed provider=custom-13000000 userInitiated=true recoveryReplayed=false "
              "sessionExpired=true expiredBefore=false error=Internal error: Session expired"_s },
            false },
        { "a second dropped session", std::make_exception_ptr(MCPClientError::internal(u"Session expired"_s)), 2,
            u"Reference's saved sign-in no longer opens a session. Connect again to sign in afresh."_s,
            { u"connect failed provider=custom-13000000 userInitiated=true recoveryReplayed=false "
              "sessionExpired=true expiredBefore=true error=Internal error: Session expired"_s,
                u"saved grant retired after a refused replay provider=custom-13000000 retired=true"_s },
            true },
        { "an unreachable server", std::make_exception_ptr(Error(u"Connection refused"_s)), 1, u"Connection refused"_s,
            { u"connect failed provider=custom-13000000 userInitiated=true recoveryReplayed=false "
              "sessionExpired=false expiredBefore=false error=Connection refused"_s },
            false },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const MCPServerDescriptor server = descriptor(u"custom-13000000"_s, QUrl(u"http://127.0.0.1:9/mcp"_s));
        // A local copy that the coroutine lambda below can capture by value.
        const std::exception_ptr error = test.error;
        const auto manager = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
            .connectionAttemptOverride = [error](TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
                // The co_return after this line isn't reached, but it makes the lambda a
                // coroutine. The exception is therefore stored in the task and comes out where the
                // task is awaited, as a failing live attempt would, and not from the call itself.
                std::rethrow_exception(error);
                co_return {};
            } });
        MCPConnectionFixture::setCatalog(*manager, { server });
        // Gives the server an authorization before the connect, so that there is one to lose. The
        // last check of the loop depends on it.
        MCPConnectionFixture::authorize(*manager, server.id);
        // Records the state as it stands at the moment of each announcement. This is how the order
        // is tested: if capabilities were announced before the failure was published, the last
        // entry would not be the failed state.
        QList<State> atAnnouncement;
        // "watch" holds the registration of the callback and has to live until the last connect is
        // done.
        const auto watch
            = manager->capabilityRevision.onValueChanged([&] { atAnnouncement.append(manager->state(server.id)); });
        const CapturedLog log;
        // Both log and announcements are emptied before each connect, so in the case with two
        // connects the checks below see the second one alone.
        for (int connect = 1; connect <= test.connects; ++connect) {
            CapturedLog::clear();
            atAnnouncement.clear();
            runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));
        }
        const QString logged = log.text();

        EXPECT_EQ(manager->state(server.id), State::failed(test.failed));
        for (const QString &line : test.lines)
            EXPECT_TRUE(logged.contains(line)) << qPrintable(line) << "\n in\n" << qPrintable(logged);
        // Just the second dropped session lists two lines, the other being the retirement of the
        // grant. In the other cases that line must be missing.
        EXPECT_EQ(logged.contains(u"saved grant retired"_s), test.lines.size() > 1) << qPrintable(logged);
        // Each connect begins by announcing its new connection; a dropped authorization announces
        // once more, after the failure.
        EXPECT_EQ(atAnnouncement.size(), test.announced ? 2 : 1);
        if (test.announced)
            EXPECT_EQ(atAnnouncement.last(), State::failed(test.failed));
        // Announcing the loss and losing the authorization go together: a server that stays
        // authorized must not have announced a second time.
        EXPECT_EQ(manager->authorizedServerIDs->contains(server.id), !test.announced);
    }
}

// An attempt that another connection overtook while its tools were listed publishes nothing,
// says so, and ends its session.
TEST(MCPConnectionManagerConnect, anAttemptOvertakenWhileListingToolsIsLoggedAndPublishesNothing)
{
    static SharedLoopbackPeer scripted;
    ASSERT_TRUE(scripted.start(u"mcp-scripted-server.mjs"_s));
    // Two pages of one tool with a second's delay leave a wide gap after the first page, in which
    // the attempt can be overtaken.
    const MCPServerDescriptor server
        = descriptor(u"custom-14000000"_s, scripted.url(u"/json?pages=2&size=1&pageDelayMs=1000"_s));
    const auto manager = liveManager(server);
    CapturedLog::clear();
    const CapturedLog log;

    // Started but not awaited yet; it goes on while waitUntil runs below.
    QCoro::Task<void> connecting
        = manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server));
    // Waits until exactly one page has come in. Now the session is open and the listing is half
    // done, which is the moment the test needs; moving the revision earlier would stop the attempt
    // at another step.
    ASSERT_TRUE(waitUntil([&] { return manager->toolDiscoveryProgress().value(server.id).pagesObserved == 1; }));
    // Moves the server's revision on, as a newer connection would, so the running attempt finds
    // itself out of date when it wants to publish.
    MCPConnectionFixture::bumpProviderRevision(*manager, server.id);
    runAsync(std::move(connecting));

    EXPECT_TRUE(log.text().contains(u"connect attempt superseded before publish provider=custom-14000000; clearing "
                                    "the token it persisted"_s))
        << qPrintable(log.text());
    EXPECT_FALSE(manager->state(server.id).isConnected());
    EXPECT_FALSE(manager->hasLiveClient(server.id));
    // The tool of the first page had already arrived, yet no partial list may stay behind.
    EXPECT_FALSE(manager->toolCache().contains(server.id));
}

namespace {

// Refreshes of a saved sign-in that come back with no answer from the sign-in server are the
// network's failures: the token endpoint time-out, as the network reports it.
class TimedOutTokenRequests final : public RequestInterceptor
{
public:
    // Claims just POST requests to this one path, so metadata requests and the other token
    // endpoints still go over the network to their peers.
    bool claims(const InterceptedRequest &request) const override
    {
        return request.method == "POST" && request.request.url().path() == u"/timeout/token"_s;
    }
    void start(InterceptedRequest, InterceptedReply *reply, InterceptingNetworkAccessManager &) override
    {
        // Reports the time-out at once, so the case does not have to wait for a real one.
        reply->fail(URLErrorCode::timedOut);
    }
};

// A manager whose keychain holds a saved sign-in of `server` at `issuer` that expires in 20 s, so
// the connect refreshes it first; restored as a launch restores it. Unless `saved` is false: then
// the keychain holds nothing.
struct ExpiringSignIn
{
    // Scope, live connects and token store are set here whatever the caller passed; other options,
    // such as the set-up limit or the sign-in opener, are kept. A constructor can't report
    // failure, so callers have to check restored() before they go on.
    ExpiringSignIn(const MCPServerDescriptor &server, const QString &issuer, MCPConnectionFixture::Options options = {},
        bool saved = true)
        : serverID(server.id)
    {
        options.scope = MCPTokenAccountScope::account(u"ada"_s);
        options.connectsLive = true;
        options.tokenStore = keychain;
        manager = MCPConnectionFixture::make(std::move(options));
        MCPConnectionFixture::setCatalog(*manager, { server });
        stored.value = u"stored-token"_s;
        stored.tokenType = u"Bearer"_s;
        stored.refreshToken = u"refresh-token"_s;
        // An expiry 20 s ahead is still valid but close enough that the connect refreshes the
        // token before it uses it.
        stored.expiresAt = MCPOAuthToken::referenceSeconds(QDateTime::currentDateTimeUtc().addSecs(20));
        stored.authorizationServer = QUrl(issuer);
        stored.clientID = u"client-1"_s;
        row = MCPKeychainTokenStorage::accountKey(
            server.id, manager->tokenAccountScope(), *manager->tokenGeneration(), 0);
        // Storing and loading are skipped when the key is missing, when nothing is to be saved or
        // when the keychain refuses the write. In each of these cases restored() gives false.
        if (row && saved && keychain->set(*stored.encoded(), *row))
            runAsync(manager->loadPersistedAuthorization());
    }
    bool restored() const { return row && manager->authorizedServerIDs->contains(serverID); }

    QString serverID;
    // Created by its initializer before the constructor's body runs, so the options can already
    // pass it to the manager. The test reads the row through it afterwards.
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    std::unique_ptr<MCPConnectionManager> manager;
    // The token as it was written, for comparing with what the keychain holds after the connect.
    MCPOAuthToken stored;
    std::optional<QString> row;
};

// The protected resource and its authorization server's metadata, at `origin`, naming `tokenEndpoint`.
std::optional<TlsResponse> signInMetadata(
    const RecordedRequest &request, const QString &origin, const QString &tokenEndpoint)
{
    // Matched by prefix because a resource's own path may follow the well-known one, as in
    // "/.well-known/oauth-protected-resource/refresh/mcp". The authorization server's metadata
    // below is matched exactly, since the issuer is the bare origin.
    if (request.path.startsWith("/.well-known/oauth-protected-resource"))
        return TlsResponse { 200,
            QJsonDocument(QJsonObject { { u"resource"_s, QString(origin + u"/mcp"_s) },
                              { u"authorization_servers"_s, QJsonArray { origin } } })
                .toJson(),
            "application/json" };
    if (request.path == "/.well-known/oauth-authorization-server")
        return TlsResponse { 200,
            QJsonDocument(QJsonObject { { u"issuer"_s, origin },
                              { u"authorization_endpoint"_s, QString(origin + u"/authorize"_s) },
                              { u"token_endpoint"_s, tokenEndpoint },
                              { u"code_challenge_methods_supported"_s, QJsonArray { u"S256"_s } } })
                .toJson(),
            "application/json" };
    // Not a metadata request: the caller answers it with its token answer or a 404.
    return std::nullopt;
}

} // namespace

// A saved sign-in about to expire is refreshed before the connect; when the sign-in server cannot
// be reached, times out, fails or answers too much, the connect fails with a text to try again and
// the credential stays for the next attempt.
TEST(MCPConnectionManagerConnect, aRefreshTheNetworkFailsKeepsTheSavedSignIn)
{
    OwnTlsPeer site;
    ASSERT_TRUE(site.start()) << qPrintable(site.error);
    // A second peer whose certificate the configuration taken from "site" does not trust, so a
    // token request to it fails in the TLS handshake before any HTTP is exchanged.
    OwnTlsPeer untrusted;
    ASSERT_TRUE(untrusted.start()) << qPrintable(untrusted.error);
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(site.trusting());
    // The default configuration applies to the whole process. The guard restores it also when an
    // ASSERT leaves the test early; later tests would otherwise run with this peer's trust.
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(previous); });
    // Gives a port on which nothing listens any more, for the case where the connection itself is
    // refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    // Without its path the address ends without a slash, so paths such as "/mcp" can be appended
    // to it directly.
    const QString origin = site.server->url("").toString(QUrl::RemovePath);
    // The handler refers to this variable, so each case just assigns its own endpoint and the
    // metadata names it from then on.
    QString tokenEndpoint;
    site.server->setHandler([&](const RecordedRequest &request) -> TlsResponse {
        if (request.path.startsWith("/.well-known/oauth-protected-resource"))
            return { 200,
                QJsonDocument(QJsonObject { { u"resource"_s, QString(origin + u"/mcp"_s) },
                                  { u"authorization_servers"_s, QJsonArray { origin } } })
                    .toJson(),
                "application/json" };
        if (request.path == "/.well-known/oauth-authorization-server")
            return { 200,
                QJsonDocument(QJsonObject { { u"issuer"_s, origin },
                                  { u"authorization_endpoint"_s, QString(origin + u"/authorize"_s) },
                                  { u"token_endpoint"_s, tokenEndpoint },
                                  { u"code_challenge_methods_supported"_s, QJsonArray { u"S256"_s } } })
                    .toJson(),
                "application/json" };
        if (request.path == "/failing/token")
            return { 503, "down for maintenance" };
        // 200 * 1024 is 204800 bytes. The status is 200 and the type is JSON, so the size alone
        // makes the answer fail, and the expected text speaks of the size and not of unreadable
        // content.
        if (request.path == "/large/token")
            return { 200, QByteArray(200 * 1024, 'x'), "application/json" };
        return { 404, "not here" };
    });

    // The first four endpoints give no HTTP answer at all and share the "could not be reached"
    // text. The last two do answer, so their texts name the status or the size. Names under
    // .invalid are reserved and do not resolve.
    const struct
    {
        const char *name;
        QString endpoint;
        QString text;
    } cases[] = {
        { "offline", u"https://127.0.0.1:%1/token"_s.arg(closedPort),
            u"https://127.0.0.1:%1/token could not be reached. Try again."_s.arg(closedPort) },
        { "timeout", origin + u"/timeout/token"_s, origin + u"/timeout/token could not be reached. Try again."_s },
        { "unknown host", u"https://brindove-sign-in.invalid/token"_s,
            u"https://brindove-sign-in.invalid/token could not be reached. Try again."_s },
        { "untrusted certificate", untrusted.server->url("/token").toString(),
            untrusted.server->url("/token").toString() + u" could not be reached. Try again."_s },
        { "server error", origin + u"/failing/token"_s,
            origin + u"/failing/token is not answering right now (HTTP 503). Try again later."_s },
        { "too large", origin + u"/large/token"_s,
            u"The answer of "_s + origin + u"/large/token was too large. Try again later."_s },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        tokenEndpoint = test.endpoint;
        const auto keychain = std::make_shared<InMemoryKeychainStore>();
        const MCPServerDescriptor server = descriptor(u"custom-13000000"_s, QUrl(origin + u"/mcp"_s));
        const auto manager = MCPConnectionFixture::make(
            { .scope = MCPTokenAccountScope::account(u"ada"_s), .connectsLive = true, .tokenStore = keychain });
        MCPConnectionFixture::setCatalog(*manager, { server });
        // Put in front of the other interceptors so that it sees the token request first. It
        // claims just the time-out case and lets the rest pass.
        MCPConnectionFixture::oauthNetwork(*manager).prependInterceptor(std::make_shared<TimedOutTokenRequests>());
        MCPOAuthToken stored;
        stored.value = u"stored-token"_s;
        stored.tokenType = u"Bearer"_s;
        stored.refreshToken = u"refresh-token"_s;
        stored.expiresAt = MCPOAuthToken::referenceSeconds(QDateTime::currentDateTimeUtc().addSecs(20));
        stored.authorizationServer = QUrl(origin);
        stored.clientID = u"client-1"_s;
        const std::optional<QString> row = MCPKeychainTokenStorage::accountKey(
            server.id, manager->tokenAccountScope(), *manager->tokenGeneration(), 0);
        ASSERT_TRUE(row);
        ASSERT_TRUE(keychain->set(*stored.encoded(), *row));
        // Reads the row back as a launch would, which puts the server among the authorized ones;
        // without it the check after the connect would prove nothing.
        runAsync(manager->loadPersistedAuthorization());
        ASSERT_TRUE(manager->authorizedServerIDs->contains(server.id));

        runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));

        EXPECT_EQ(manager->state(server.id), State::failed(test.text));
        EXPECT_TRUE(manager->authorizedServerIDs->contains(server.id)) << "the credential was retired";
        // Read from the store itself, not from the manager, and compared with the original below:
        // the row has to be unchanged, not merely present.
        const KeychainReadResult kept = keychain->read(*row);
        EXPECT_TRUE(kept.isFound()) << "the saved sign-in was deleted";
        if (kept.isFound())
            EXPECT_EQ(MCPOAuthToken::decode(kept.data), stored);
    }
}

// A refresh before the connect that gets an answer refusing nothing (a rate limit, a time-out, a
// captive portal's redirect or page, a briefly unavailable server, metadata missing or limited:
// the first connect after a launch always looks the metadata up again) keeps the saved sign-in and
// says what happened; only an answer that names the grant or the client as refused, or a 401 of
// the token endpoint, retires it.
TEST(MCPConnectionManagerConnect, onlyARefusalOfTheGrantRetiresASavedSignInThatIsRefreshedBeforeTheConnect)
{
    OwnTlsPeer site;
    ASSERT_TRUE(site.start()) << qPrintable(site.error);
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(site.trusting());
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(previous); });
    const QString origin = site.server->url("").toString(QUrl::RemovePath);
    const QString retired = u"Sign-in couldn't be verified \u2014 connect again to re-authorize."_s;
    const QString portal = u" as a network's sign-in page does. If the network asks you to sign in, do that, then "
                           u"try again."_s;
    const QByteArray json = "application/json";
    // "retires" is true for invalid_client, unauthorized_client and a 401 of the token endpoint.
    // Status 400 alone doesn't decide: with temporarily_unavailable the grant stays. A Retry-After
    // of 30 is told as "30 seconds" and one of 120 as "2 minutes". The metadata cases fail before
    // the token endpoint is asked, so their token answer is a mere filler.
    const struct
    {
        const char *name;
        // Answers the metadata of the authorization server when set.
        std::optional<TlsResponse> metadata;
        TlsResponse token;
        QString text;
        bool retires;
    } cases[] = {
        { "rate limited", {}, { 429, R"({"error":"slow_down"})", json, { { "Retry-After", "30" } } },
            origin + u"/token is limiting sign-in requests (HTTP 429). Try again in 30 seconds."_s, false },
        { "request timeout", {}, { 408, "" }, origin + u"/token took too long to answer (HTTP 408). Try again."_s,
            false },
        { "portal redirect", {}, { 302, "", "text/html", { { "Location", "http://portal.example/login" } } },
            origin + u"/token sent the request on to another page (HTTP 302) instead of answering it,"_s + portal,
            false },
        { "portal page", {}, { 200, "<html><body>Accept the terms to browse</body></html>", "text/html" },
            origin + u"/token answered with a web page instead of a sign-in answer,"_s + portal, false },
        { "temporarily unavailable", {}, { 400, R"({"error":"temporarily_unavailable"})", json },
            origin + u"/token is not answering right now (temporarily_unavailable). Try again later."_s, false },
        { "metadata missing", TlsResponse { 404, "not here" }, { 200, "" },
            u"The app's sign-in server could not be found. Try again later."_s, false },
        { "metadata rate limited", TlsResponse { 429, "", "text/plain", { { "Retry-After", "120" } } }, { 200, "" },
            origin
                + u"/.well-known/oauth-authorization-server is limiting sign-in requests (HTTP 429). Try again in "
                  u"2 minutes."_s,
            false },
        { "invalid client", {}, { 400, R"({"error":"invalid_client"})", json }, retired, true },
        { "unauthorized client", {}, { 400, R"({"error":"unauthorized_client"})", json }, retired, true },
        { "token endpoint 401", {}, { 401, "", "text/plain" }, retired, true },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Installed anew in each round because it refers to that round's case.
        site.server->setHandler([&](const RecordedRequest &request) -> TlsResponse {
            // Replaces the authorization server's metadata alone. Paths containing "resource" are
            // left to signInMetadata, since the manager has to learn from them which sign-in
            // server to ask. This test has to come first, or the regular metadata would be sent
            // instead.
            if (test.metadata && request.path.startsWith("/.well-known/o") && !request.path.contains("resource"))
                return *test.metadata;
            if (std::optional<TlsResponse> metadata = signInMetadata(request, origin, origin + u"/token"_s))
                return *metadata;
            if (request.path == "/token")
                return test.token;
            return { 404, "not here" };
        });
        const MCPServerDescriptor server = descriptor(u"custom-13000001"_s, QUrl(origin + u"/mcp"_s));
        ExpiringSignIn signIn(server, origin);
        // Without a restored sign-in there would be no refresh, and the checks that nothing was
        // retired would have no meaning.
        ASSERT_TRUE(signIn.restored());

        runAsync(
            signIn.manager->connectServer(TaskContext(), server, signIn.manager->captureLifecycleActionLease(server)));

        EXPECT_EQ(signIn.manager->state(server.id), State::failed(test.text));
        // State text, authorized set and keychain row are checked separately, because retiring a
        // grant has to clear both the set and the row, and keeping it has to leave both.
        EXPECT_EQ(signIn.manager->authorizedServerIDs->contains(server.id), !test.retires);
        const KeychainReadResult kept = signIn.keychain->read(*signIn.row);
        EXPECT_EQ(kept.isFound(), !test.retires) << "the saved sign-in's row";
        if (kept.isFound())
            EXPECT_EQ(MCPOAuthToken::decode(kept.data), signIn.stored);
    }
}

// The set-up's clock runs through the whole sign-in, the refresh before the transport included:
// a sign-in server that drips its answers fails the connect at the limit with the limit's text,
// and a saved sign-in stays.
TEST(MCPConnectionManagerConnect, aSignInOrARefreshWhoseServerDripsFailsTheConnectAtTheSetUpLimit)
{
    OwnTlsPeer site;
    ASSERT_TRUE(site.start()) << qPrintable(site.error);
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(site.trusting());
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(previous); });
    const QString origin = site.server->url("").toString(QUrl::RemovePath);
    // A plain HTTP server for the answers that drip; the TLS peer serves the metadata that is
    // answered at once.
    LoopbackHttpServer slow;
    // A byte every 100 ms for 40 s: lively, and never an answer within the limit.
    Response drip = Response(200).header("Content-Type", "application/json").chunked();
    // 400 parts at 100 ms outlast the 2 s limit twentyfold. Spaces may precede a JSON value, so
    // what has arrived so far gives a reader no ground to refuse it early.
    for (int i = 0; i < 400; ++i)
        drip.part(std::chrono::milliseconds(100), " ");
    // A first sign-in: the server asks for one and its description of it drips.
    slow.on("POST", "/first/mcp",
        Response(401).header(
            "WWW-Authenticate", "Bearer resource_metadata=\"" + slow.url("/first/resource").toEncoded() + "\""));
    // The address named in the 401 above: the client follows it to learn where to sign in, and
    // gets stuck there.
    slow.on("GET", "/first/resource", drip);
    // A refresh: the resource's description drips, or the token answer does.
    slow.on("GET", "/.well-known/oauth-protected-resource/refresh/mcp", drip);
    slow.on("POST", "/token", drip);
    site.server->setHandler([&](const RecordedRequest &request) -> TlsResponse {
        // The metadata is complete and quick, but it names the dripping server's token endpoint.
        // In the third case the refresh therefore gets through discovery and hangs at the token
        // request.
        return signInMetadata(request, origin, QString::fromUtf8(slow.url("/token").toEncoded()))
            .value_or(TlsResponse { 404, "not here" });
    });
    // Each endpoint leads to a different slow step: the description named by the 401, the
    // description fetched for a refresh, and the token answer. "saved" tells whether the keychain
    // holds a sign-in to refresh.
    const struct
    {
        const char *name;
        QUrl endpoint;
        bool saved;
    } cases[] = {
        { "a sign-in's metadata drips", slow.url("/first/mcp"), false },
        { "a refresh's metadata drips", slow.url("/refresh/mcp"), true },
        { "a refresh's token answer drips", QUrl(origin + u"/mcp"_s), true },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const MCPServerDescriptor server = descriptor(u"custom-15000000"_s, test.endpoint);
        // The opener fails the test if it is called: the first case hangs before there is a page
        // to open. The 2 s limit leaves the quick steps room to finish, so that it is the dripping
        // answer that uses it up.
        ExpiringSignIn signIn(server, origin,
            { .signInOpener = [](const QUrl &) { ADD_FAILURE() << "the sign-in reached the browser"; },
                .setUpTimeLimit = std::chrono::milliseconds(2000) },
            test.saved);
        // Compared with "saved" rather than asserted true, because the first case must start
        // without any sign-in.
        ASSERT_EQ(signIn.restored(), test.saved);

        runAsync(
            signIn.manager->connectServer(TaskContext(), server, signIn.manager->captureLifecycleActionLease(server)));

        EXPECT_EQ(signIn.manager->state(server.id),
            State::failed(u"The server did not finish setting up the connection in time. Try connecting again."_s));
        EXPECT_FALSE(signIn.manager->hasLiveClient(server.id));
        // Running out of time says nothing against the grant, so both the authorization and the
        // row have to survive. The first case stored nothing and has nothing to check here.
        if (test.saved) {
            EXPECT_TRUE(signIn.manager->authorizedServerIDs->contains(server.id));
            EXPECT_TRUE(signIn.keychain->read(*signIn.row).isFound()) << "the saved sign-in was deleted";
        }
    }
}
