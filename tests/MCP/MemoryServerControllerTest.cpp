/*
 * Starts real memory servers on the loopback interface and checks who may start one, which port it
 * takes and what ends it. Tests work through a ControllerFixture, whose make() gives the
 * controller lambdas that read the fixture's signed-in owner and port queue, so changing those
 * fields steers a start. failureOf runs one enable to its end and reduces the outcome to an error
 * code, and statusFrom asks the server on a port whether it accepts a token. The race test instead
 * spawns enables in a TaskScope and holds them at a hook, watching lifecycle() for the pending
 * server.
 */
#include "MCP/MemoryServerController.h"

#include "MCP/DecisionMemoryServer.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Task.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Code = MemoryServerControllerError::Code;

namespace {

// Listening on port 0 lets the system pick an unused port. The probe closes when it goes out of
// scope, which frees the number for the server under test; nothing reserves it in between.
quint16 freePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// The lambdas made by make() capture this, so the fixture must stay in place and outlive the
// controller. The tests ensure that by declaring the fixture first.
struct ControllerFixture
{
    // Must stay above store: members are initialised in declaration order, and the store's path
    // comes from home.
    test::TempHome home;
    std::shared_ptr<SessionStore> store = std::make_shared<SessionStore>(home.dataHome() + u"/Sessions"_s);
    std::optional<QString> signedInOwner = u"account:u-1"_s;
    // Handed out from the front, one for each attempt; once the list is empty, every further
    // request gets a fresh free port.
    QList<quint16> ports;
    int portsAsked = 0;
    MemoryServerController::Hooks hooks;

    std::unique_ptr<MemoryServerController> make()
    {
        // The hooks are passed at this point, so a test that needs one sets it before calling
        // make().
        return std::make_unique<MemoryServerController>(
            store, [this] { return signedInOwner; },
            [this] {
                ++portsAsked;
                return ports.isEmpty() ? freePort() : ports.takeFirst();
            },
            hooks);
    }
};

// An empty result means that enable succeeded. Only controller errors are turned into codes; a
// cancellation or another exception passes through to the test.
std::optional<Code> failureOf(
    MemoryServerController &controller, const std::optional<QString> &owner, double timeout = 3)
{
    try {
        test::runAsync(controller.enable(TaskContext(), owner, timeout));
    } catch (const MemoryServerControllerError &error) {
        return error.code();
    }
    return std::nullopt;
}

// Whether an HTTP request with the token reaches a server on the port.
int statusFrom(quint16 port, const QString &token)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return 0;
    const QByteArray body = R"({"id":1,"method":"tools/list"})";
    // Written by hand so that the test controls the Authorization header. Content-Length is taken
    // from the body, so the two cannot drift apart when the body changes.
    socket.write("POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token.toLatin1()
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    // The answer counts as complete when the server closes the connection, so bytes are gathered
    // until then.
    test::waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    answer += socket.readAll();
    // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 200 OK" yields 200. An empty answer yields
    // 0, the same as a failed connection.
    return answer.mid(9, 3).toInt();
}

} // namespace

// Two kinds of refusal are told apart. A request that names no account, has nothing after
// "account:" or lacks that prefix gives noAccount; a well-formed account that differs from the
// signed-in one, or meets no signed-in one, gives accountChanged.
TEST(MemoryServerControllerTest, refusesOwnersThatAreNotTheSignedInAccount)
{
    struct Case
    {
        std::optional<QString> requested;
        std::optional<QString> signedIn;
        Code expected;
    };
    const Case cases[] = {
        { std::nullopt, u"account:u-1"_s, Code::noAccount },
        { u"account:"_s, u"account:u-1"_s, Code::noAccount },
        { u"local-device"_s, u"account:u-1"_s, Code::noAccount },
        { u"account:u-2"_s, u"account:u-1"_s, Code::accountChanged },
        { u"account:u-1"_s, std::nullopt, Code::accountChanged },
    };
    for (const Case &c : cases) {
        ControllerFixture fixture;
        fixture.signedInOwner = c.signedIn;
        auto controller = fixture.make();
        EXPECT_EQ(failureOf(*controller, c.requested), c.expected) << c.requested.value_or(u"none"_s).toStdString();
        // The owner is checked before any port is requested, so a refused start leaves nothing to
        // undo.
        EXPECT_EQ(fixture.portsAsked, 0);
        EXPECT_FALSE(controller->isRunning());
        EXPECT_FALSE(controller->isStarting());
    }
    EXPECT_EQ(
        MemoryServerControllerError(Code::accountChanged).userMessage(), u"The active account changed. Try again."_s);
    EXPECT_EQ(MemoryServerControllerError(Code::noAccount).userMessage(),
        u"Sign in to an account before sharing its meeting memory."_s);
}

TEST(MemoryServerControllerTest, takenPortsEndInNoFreePortAfterEightAttemptsAndAFreeOneServes)
{
    // Keeps listening until the test ends, which makes its port a reliably taken one.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    ControllerFixture fixture;
    // Far more entries than the eight attempts, so the queue cannot run dry and fall back to a
    // free port, which would let the start succeed.
    fixture.ports = QList<quint16>(40, occupant.serverPort());
    auto controller = fixture.make();

    // The spaces around the owner are trimmed before the comparison; otherwise this would end in
    // accountChanged and never reach the ports.
    EXPECT_EQ(failureOf(*controller, u" account:u-1 "_s), Code::noFreePort);
    EXPECT_EQ(fixture.portsAsked, 8) << "a bounded number of attempts";
    EXPECT_FALSE(controller->isStarting());
    EXPECT_FALSE(controller->isRunning());
    EXPECT_FALSE(controller->clientConfig());
    EXPECT_EQ(MemoryServerControllerError(Code::noFreePort).userMessage(),
        u"No free local port for the memory server — try again."_s);

    const quint16 port = freePort();
    // The first attempt hits the taken port and the second succeeds, so a failed bind moves on to
    // the next port instead of ending the start.
    fixture.ports = { occupant.serverPort(), port };
    EXPECT_EQ(failureOf(*controller, u"account:u-1"_s), std::nullopt);
    EXPECT_TRUE(controller->isRunning());
    EXPECT_FALSE(controller->isStarting());
    EXPECT_EQ(controller->currentPort(), port);
    const QString token = controller->lifecycle().active()->token();
    EXPECT_EQ(statusFrom(port, token), 200);

    // Serving that owner already: nothing restarts.
    const int asked = fixture.portsAsked;
    EXPECT_EQ(failureOf(*controller, u"account:u-1"_s), std::nullopt);
    EXPECT_EQ(fixture.portsAsked, asked);
    EXPECT_EQ(controller->lifecycle().active()->token(), token);

    // Another account: the first server stops, the new one has its own port and token, and the
    // copied configuration of the first is refused.
    fixture.signedInOwner = u"account:u-2"_s;
    // Picked while the first server still listens, so the number differs from port.
    const quint16 second = freePort();
    fixture.ports = { second };
    EXPECT_EQ(failureOf(*controller, u"account:u-2"_s), std::nullopt);
    EXPECT_EQ(controller->currentPort(), second);
    // The old token is tried on the new port: the server answers, but with 401, so tokens are not
    // shared between instances.
    EXPECT_EQ(statusFrom(second, token), 401);
    EXPECT_EQ(statusFrom(second, controller->lifecycle().active()->token()), 200);
    // The port may be released a little after enable returns, so binding it again is retried until
    // it works.
    ASSERT_TRUE(test::waitUntil([&] {
        QTcpServer again;
        return again.listen(QHostAddress::LocalHost, port);
    })) << "the first server let its port go";

    controller->disable();
    EXPECT_FALSE(controller->isRunning());
    EXPECT_EQ(controller->currentPort(), std::nullopt);
    EXPECT_FALSE(controller->lifecycle().active());
}

TEST(MemoryServerControllerTest, theNewestEnableOrDisableWins)
{
    ControllerFixture fixture;
    std::shared_ptr<bool> release = std::make_shared<bool>(false);
    // Holds a start in place until release is set, so a test can act in the middle of it. The
    // cancellation check is what lets a superseded start leave the loop while release is still
    // false, and the yield lets other tasks run meanwhile.
    fixture.hooks.beforeListenerStartForTesting = [release](TaskContext context) -> QCoro::Task<void> {
        while (!*release) {
            context.checkCancellation();
            co_await async::yield();
        }
    };
    auto controller = fixture.make();
    // Declared after the fixture and the controller, so it is destroyed before them; the tasks it
    // runs refer to both.
    TaskScope scope;

    // A disable during the start cancels it, even once its listener is up.
    TaskHandle<void> first = scope.spawn([&](TaskContext c) { return controller->enable(c, u"account:u-1"_s, 5); });
    // The pending server appears while the hook still holds the start, which makes it a dependable
    // sign that the start is under way.
    ASSERT_TRUE(test::waitUntil([&] { return controller->lifecycle().pending() != nullptr; }));
    EXPECT_TRUE(controller->isStarting());
    EXPECT_FALSE(controller->clientConfig()) << "nothing while starting";
    controller->disable();
    *release = true;
    // A superseded start ends in CancellationError, not in a controller error, so a caller can
    // tell it from a real failure.
    EXPECT_THROW(test::runAsync(first.value()), CancellationError);
    EXPECT_FALSE(controller->isRunning());
    EXPECT_FALSE(controller->isStarting());

    // Two enables in a row: the first is cancelled, the second decides.
    *release = false;
    TaskHandle<void> earlier = scope.spawn([&](TaskContext c) { return controller->enable(c, u"account:u-1"_s, 5); });
    ASSERT_TRUE(test::waitUntil([&] { return controller->lifecycle().pending() != nullptr; }));
    // Holding this pointer keeps the first server alive. Otherwise its memory could be reused for
    // the second one, and the comparison below would see equal addresses for two different
    // servers.
    const std::shared_ptr<DecisionMemoryServer> abandoned = controller->lifecycle().pending();
    TaskHandle<void> later = scope.spawn([&](TaskContext c) { return controller->enable(c, u"account:u-1"_s, 5); });
    ASSERT_TRUE(test::waitUntil(
        [&] { return controller->lifecycle().pending() && controller->lifecycle().pending() != abandoned; }));
    *release = true;
    EXPECT_THROW(test::runAsync(earlier.value()), CancellationError);
    EXPECT_NO_THROW(test::runAsync(later.value()));
    EXPECT_TRUE(controller->isRunning());
    EXPECT_FALSE(controller->isStarting());

    // The account changing under a start fails it with accountChanged.
    controller->disable();
    *release = false;
    // The disable above is needed first: with account u-1 already served, enable would return
    // without a start, and the wait for a pending server would fail.
    TaskHandle<void> switched = scope.spawn([&](TaskContext c) { return controller->enable(c, u"account:u-1"_s, 5); });
    ASSERT_TRUE(test::waitUntil([&] { return controller->lifecycle().pending() != nullptr; }));
    // The owner matched when the start began and changes only now, so the failure below shows that
    // the owner is read again before the server goes active.
    fixture.signedInOwner = u"account:u-9"_s;
    *release = true;
    try {
        test::runAsync(switched.value());
        ADD_FAILURE() << "the start succeeded";
    } catch (const MemoryServerControllerError &error) {
        EXPECT_EQ(error.code(), Code::accountChanged);
    }
    EXPECT_FALSE(controller->isRunning());
    EXPECT_FALSE(controller->isStarting());
    EXPECT_FALSE(controller->lifecycle().pending());
}

TEST(MemoryServerControllerTest, reconcilingAndTheListenersEndTurnTheServerOff)
{
    ControllerFixture fixture;
    auto controller = fixture.make();
    controller->reconcileOwner(std::nullopt);
    EXPECT_FALSE(controller->isRunning()) << "reconciliation never starts a server";

    ASSERT_EQ(failureOf(*controller, u"account:u-1"_s), std::nullopt);
    controller->reconcileOwner(u"  account:u-1\n"_s);
    EXPECT_TRUE(controller->isRunning()) << "the same owner, trimmed";
    for (const std::optional<QString> &other :
        { std::optional(u"account:u-2"_s), std::optional(u"account:"_s), std::optional<QString>() }) {
        // In the first round the server is still running and this changes nothing; in later rounds
        // it starts a new one, since the previous reconciliation turned it off.
        ASSERT_EQ(failureOf(*controller, u"account:u-1"_s), std::nullopt);
        controller->reconcileOwner(other);
        EXPECT_FALSE(controller->isRunning()) << other.value_or(u"nobody"_s).toStdString();
        EXPECT_FALSE(controller->lifecycle().active());
    }

    // The end of a replaced instance changes nothing; the active one's end turns it off.
    ASSERT_EQ(failureOf(*controller, u"account:u-1"_s), std::nullopt);
    controller->listenerTerminated(u"00000000-0000-0000-0000-000000000000"_s);
    EXPECT_TRUE(controller->isRunning());
    // Stops the server itself instead of going through disable(), so the controller learns of it
    // only from the listener's report. That arrives later, hence the wait.
    controller->lifecycle().active()->stop();
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isRunning(); })) << "the stopped listener reports its end";
    EXPECT_EQ(controller->currentPort(), std::nullopt);
    EXPECT_FALSE(controller->clientConfig());
}

TEST(MemoryServerControllerTest, clientConfigPassesTheTokenThroughTheEnvironmentNeverTheArguments)
{
    ControllerFixture fixture;
    const quint16 port = freePort();
    fixture.ports = { port };
    auto controller = fixture.make();
    EXPECT_FALSE(controller->clientConfig()) << "nothing serves yet";
    ASSERT_EQ(failureOf(*controller, u"account:u-1"_s), std::nullopt);
    const QString token = controller->lifecycle().active()->token();

    const std::optional<QString> config = controller->clientConfig();
    ASSERT_TRUE(config);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(config->toUtf8(), &parseError);
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << config->toStdString();
    // A missing level gives an empty object in Qt, so a wrong structure fails in the checks below
    // and does not crash here.
    const QJsonObject entry
        = document.object().value(u"mcpServers"_s).toObject().value(u"brindove-memory"_s).toObject();
    EXPECT_EQ(entry.value(u"command"_s).toString(), u"npx"_s);

    const QJsonArray args = entry.value(u"args"_s).toArray();
    ASSERT_EQ(args.size(), 5);
    EXPECT_EQ(args.at(0).toString(), u"-y"_s);
    EXPECT_EQ(args.at(1).toString(), u"mcp-remote@0.18.3"_s) << "the proxy's version is the one the tests lock";
    EXPECT_EQ(args.at(2).toString(), u"http://127.0.0.1:%1/mcp"_s.arg(port));
    EXPECT_EQ(args.at(3).toString(), u"--header"_s);
    for (const QJsonValue &arg : args)
        EXPECT_FALSE(arg.toString().contains(token)) << arg.toString().toStdString();

    // The header names a variable of the entry's environment, which holds the bearer token.
    const QString header = args.at(4).toString();
    ASSERT_TRUE(header.startsWith(u"Authorization:${"_s) && header.endsWith(u"}"_s)) << header.toStdString();
    // "Authorization:${" is 16 characters and the closing brace one more. For
    // "Authorization:${X}", 18 characters long, this takes 18 - 17 = 1 character from position 16,
    // which is X.
    const QString variable = header.mid(16, header.size() - 17);
    EXPECT_EQ(entry.value(u"env"_s).toObject().value(variable).toString(), u"Bearer "_s + token);
    // Compared as text, because the parsed document above no longer shows indentation or layout.
    EXPECT_TRUE(config->startsWith(u"{\n  \"mcpServers\": {\n    \"brindove-memory\": {"_s)) << "two-space indents";

    controller->disable();
    EXPECT_FALSE(controller->clientConfig());
}

} // namespace VELMORA_UNITY_ID
