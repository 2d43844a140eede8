#include "Integrations/LoopbackRedirectServer.h"
#include "support/LoopbackHttpServer.h"
#include "support/RedirectBrowser.h"
#include "support/RunAsync.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using LoopbackError = LoopbackRedirectServer::LoopbackError;

class LoopbackRedirectServerTest : public testing::Test
{
protected:
    std::shared_ptr<LoopbackRedirectServer> receiver(
        std::optional<QString> backend = std::nullopt, std::function<bool(const QUrl &)> accepts = {})
    {
        LoopbackRedirectServer::Options options;
        options.opener = browser.opener();
        options.activate = [this] { ++activations; };
        options.backendBaseURL = backend.value_or(backendPeer.url("").toString());
        options.acceptsCallback = std::move(accepts);
        return std::make_shared<LoopbackRedirectServer>(port, LoopbackRedirectServer::Flow::signIn, options);
    }
    QUrl callback(const QByteArray &pathAndQuery) const
    {
        return QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + pathAndQuery);
    }
    QByteArray requestLine(const QByteArray &line) const { return RedirectBrowser::exchange(port, line + "\r\n\r\n"); }
    LoopbackError failure(const std::shared_ptr<LoopbackRedirectServer> &server, double timeout = 30)
    {
        try {
            runAsync(server->run(TaskContext(), QUrl(u"https://sign-in.invalid/start"_s), timeout));
        } catch (const LoopbackError &error) {
            return error;
        }
        ADD_FAILURE() << "the run did not fail";
        return LoopbackError::cancelled();
    }

    quint16 port = RedirectBrowser::freePort();
    LoopbackHttpServer backendPeer;
    RedirectBrowser browser;
    int activations = 0;
};

TEST_F(LoopbackRedirectServerTest, theFirstCallbackEndsTheRunAndTheBrowserLandsOnTheDonePage)
{
    backendPeer.on("GET", "/connect/done", Response(200, "done page"));
    browser.setScript([this](const QUrl &) { return callback("/callback?code=a%2Bb&state=s"); });
    auto server = receiver();

    const QUrl result = runAsync(server->run(TaskContext(), QUrl(u"https://sign-in.invalid/start"_s), 30));

    EXPECT_EQ(result.toEncoded(), "http://127.0.0.1:" + QByteArray::number(port) + "/callback?code=a%2Bb&state=s");
    EXPECT_EQ(browser.opened(), QList<QUrl> { QUrl(u"https://sign-in.invalid/start"_s) });
    ASSERT_TRUE(browser.waitForVisits(1));
    EXPECT_EQ(browser.visits().at(0).status, 200);
    EXPECT_EQ(browser.visits().at(0).body, "done page");
    ASSERT_EQ(backendPeer.requestCount(), 1);
    EXPECT_EQ(backendPeer.requests().at(0).target, "/connect/done?flow=signin");
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(server->isFinished());
    // Completing stopped the listener: a late redirect finds nobody.
    EXPECT_TRUE(RedirectBrowser::exchange(port, "GET /callback?code=late HTTP/1.1\r\n\r\n").isEmpty());
}

TEST_F(LoopbackRedirectServerTest, anAcceptedRequestGetsTheExactAnswerWithOrWithoutADonePage)
{
    const QByteArray page
        = "<html><body style=\"font-family:-apple-system;padding:2em\"><h2>Brindove is connected.</h2>"
          "<p>You can close this tab and return to the app.</p></body></html>";
    ASSERT_EQ(page.size(), 155);
    const QByteArray common = "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                              "Content-Type: text/html; charset=utf-8\r\nContent-Length: 155\r\n"
                              "Connection: close\r\n\r\n"
        + page;

    auto redirecting = receiver(u"https://user:secret@backend.example:8443/api?x=1#top"_s);
    ASSERT_TRUE(redirecting->doneURL());
    EXPECT_EQ(LoopbackRedirectServer::callbackResponse(redirecting->doneURL()),
        "HTTP/1.1 302 Found\r\nLocation: https://backend.example:8443/connect/done?flow=signin\r\n" + common);

    browser.setScript([](const QUrl &) -> std::optional<QUrl> { return std::nullopt; });
    auto plain = receiver(u"off"_s);
    EXPECT_FALSE(plain->doneURL());
    auto task = plain->run(TaskContext(), QUrl(u"https://sign-in.invalid/"_s), 30);
    EXPECT_EQ(requestLine("GET /picked?item=1 HTTP/1.1"), "HTTP/1.1 200 OK\r\n" + common);
    EXPECT_EQ(runAsync(std::move(task)).path(), u"/picked"_s);
}

TEST_F(LoopbackRedirectServerTest, theDonePageFollowsTheBackendBaseURL)
{
    struct Case
    {
        QString base;
        LoopbackRedirectServer::Flow flow;
        std::optional<QString> done;
    };
    const QList<Case> cases {
        { u"https://kestrom.example"_s, LoopbackRedirectServer::Flow::signIn,
            u"https://kestrom.example/connect/done?flow=signin"_s },
        { u"http://127.0.0.1:8080/base/"_s, LoopbackRedirectServer::Flow::connect,
            u"http://127.0.0.1:8080/connect/done?flow=connect"_s },
        { u"https://a:b@host.example/p?q#f"_s, LoopbackRedirectServer::Flow::connect,
            u"https://host.example/connect/done?flow=connect"_s },
        { u"ftp://host.example"_s, LoopbackRedirectServer::Flow::signIn, std::nullopt },
        { u"https://"_s, LoopbackRedirectServer::Flow::signIn, std::nullopt },
        { u""_s, LoopbackRedirectServer::Flow::signIn, std::nullopt },
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> done = LoopbackRedirectServer::doneURL(c.base, c.flow);
        EXPECT_EQ(done ? std::optional<QString>(done->toString()) : std::nullopt, c.done) << qPrintable(c.base);
    }
}

TEST_F(LoopbackRedirectServerTest, otherRequestsAreAnsweredNotFoundAndTheWaitGoesOn)
{
    const QByteArray notFound = "HTTP/1.1 404 Not Found\r\n"
                                "Content-Type: text/html; charset=utf-8\r\nContent-Length: 10\r\n"
                                "Connection: close\r\n\r\nNot found.";
    EXPECT_EQ(LoopbackRedirectServer::notFoundAnswer(), notFound);
    auto server = receiver({}, [](const QUrl &url) { return !url.query().contains(u"state=forged"_s); });
    auto task = server->run(TaskContext(), QUrl(u"https://sign-in.invalid/"_s), 30);

    for (const QByteArray &line : { QByteArrayLiteral("POST /callback?code=1 HTTP/1.1"),
             QByteArrayLiteral("GET /callbacks HTTP/1.1"), QByteArrayLiteral("GET /callback/x HTTP/1.1"),
             QByteArrayLiteral("GET / HTTP/1.1"), QByteArrayLiteral("get /callback HTTP/1.1"), QByteArrayLiteral("GET"),
             QByteArrayLiteral("\xff\xfe /callback HTTP/1.1"),
             QByteArrayLiteral("GET /callback?state=forged HTTP/1.1") })
        EXPECT_EQ(requestLine(line), notFound) << line.constData();

    // A first line that never ends within 16384 bytes drops the connection unanswered.
    EXPECT_TRUE(RedirectBrowser::exchange(port, "GET /callback?" + QByteArray(16384, 'a')).isEmpty());
    EXPECT_FALSE(server->isFinished());

    EXPECT_FALSE(requestLine("GET /callback?code=2 HTTP/1.1").isEmpty());
    EXPECT_EQ(runAsync(std::move(task)).query(), u"code=2"_s);
}

TEST_F(LoopbackRedirectServerTest, requestLinesBecomeTheReceiversOwnCallbackURLOrNothing)
{
    struct Case
    {
        const char *line;
        const char *callback;
    };
    const Case cases[] = {
        { "GET /callback?code=abc&state=xyz HTTP/1.1", "http://127.0.0.1:52843/callback?code=abc&state=xyz" },
        { "GET /picked?files=1 HTTP/1.1", "http://127.0.0.1:52843/picked?files=1" },
        { "GET /picked", "http://127.0.0.1:52843/picked" },
        { "GET    /callback   HTTP/1.1", "http://127.0.0.1:52843/callback" },
        { "GET /callback?a=%2B%20b HTTP/1.1", "http://127.0.0.1:52843/callback?a=%2B%20b" },
        { "GET /callback/ HTTP/1.1", nullptr },
        { "GET /callbacks HTTP/1.1", nullptr },
        { "GET /favicon.ico HTTP/1.1", nullptr },
        { "GET http://evil.example/callback HTTP/1.1", nullptr },
        { "POST /callback HTTP/1.1", nullptr },
        { "get /callback HTTP/1.1", nullptr },
        { "GET", nullptr },
        { "", nullptr },
        { "GET /callback?a=%zz HTTP/1.1", nullptr },
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> url = LoopbackRedirectServer::callbackURL(QString::fromUtf8(c.line), 52843);
        if (c.callback)
            EXPECT_EQ(url ? url->toEncoded() : QByteArray("none"), QByteArray(c.callback)) << c.line;
        else
            EXPECT_FALSE(url.has_value()) << c.line;
    }
}

TEST_F(LoopbackRedirectServerTest, aConnectionAcceptedBeforeTheEndIsStillAnsweredButChangesNothing)
{
    browser.setScript([](const QUrl &) -> std::optional<QUrl> { return std::nullopt; });
    auto server = receiver(u"off"_s);
    auto task = server->run(TaskContext(), QUrl(u"https://sign-in.invalid/"_s), 30);
    QTcpSocket early;
    QByteArray answer;
    bool closed = false;
    QObject::connect(&early, &QTcpSocket::readyRead, &early, [&] { answer += early.readAll(); });
    QObject::connect(&early, &QTcpSocket::disconnected, &early, [&] { closed = true; });
    early.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return early.state() == QAbstractSocket::ConnectedState; }));
    QCoreApplication::processEvents(); // the receiver takes the connection

    EXPECT_TRUE(requestLine("GET /callback?code=first HTTP/1.1").startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(runAsync(std::move(task)).query(), u"code=first"_s);
    ASSERT_TRUE(server->isFinished());

    early.write("GET /callback?code=late HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
    EXPECT_EQ(activations, 2);
}

TEST_F(LoopbackRedirectServerTest, aBusyPortATimeoutAndACancellationEndTheRunWithTheirTexts)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, port));
    const LoopbackError busy = failure(receiver());
    EXPECT_EQ(busy.kind(), LoopbackError::Kind::portBusy);
    EXPECT_EQ(busy.userMessage(), u"Local sign-in port is busy — try connecting again."_s);
    EXPECT_TRUE(browser.opened().isEmpty()); // no browser tab for a receiver that can't listen
    occupant.close();

    const LoopbackError timeout = failure(receiver(), 0.05);
    EXPECT_EQ(timeout.kind(), LoopbackError::Kind::timeout);
    EXPECT_EQ(timeout.userMessage(), u"Sign-in timed out. Please try again."_s);

    // Finished from outside while waiting (a second press of the sign-in button).
    auto waiting = receiver();
    browser.setScript([&](const QUrl &) -> std::optional<QUrl> {
        QTimer::singleShot(0, [waiting] { waiting->finish(LoopbackError::cancelled()); });
        return std::nullopt;
    });
    const LoopbackError cancelled = failure(waiting);
    EXPECT_EQ(cancelled.kind(), LoopbackError::Kind::cancelled);
    EXPECT_EQ(cancelled.userMessage(), u"Sign-in was cancelled."_s);
    EXPECT_TRUE(RedirectBrowser::exchange(port, "GET /callback HTTP/1.1\r\n\r\n").isEmpty());
    browser.setScript({});

    // Finished before it ever ran: fails at once and opens nothing.
    const qsizetype openedBefore = browser.opened().size();
    auto early = receiver();
    early->finish(LoopbackError::cancelled());
    early->finish(LoopbackError::timeout()); // later completions change nothing
    EXPECT_EQ(failure(early).kind(), LoopbackError::Kind::cancelled);
    EXPECT_EQ(browser.opened().size(), openedBefore);

    // The awaiting task is cancelled.
    TaskContext context = TaskContext().child();
    auto cancelledTask = receiver();
    browser.setScript([&](const QUrl &) -> std::optional<QUrl> {
        QTimer::singleShot(0, [context] { context.cancel(); });
        return std::nullopt;
    });
    try {
        runAsync(cancelledTask->run(context, QUrl(u"https://sign-in.invalid/"_s), 30));
        ADD_FAILURE() << "the run did not fail";
    } catch (const LoopbackError &error) {
        EXPECT_EQ(error.kind(), LoopbackError::Kind::cancelled);
    }
    EXPECT_TRUE(cancelledTask->isFinished());
}

TEST_F(LoopbackRedirectServerTest, portsAreDrawnFromTheSignInRange)
{
    QSet<quint16> seen;
    for (int i = 0; i < 2000; ++i) {
        const quint16 drawn = LoopbackRedirectServer::randomPort();
        ASSERT_GE(drawn, 49500);
        ASSERT_LE(drawn, 64500);
        seen.insert(drawn);
    }
    EXPECT_GT(seen.size(), 1500);
}

// A port another program listens on is never drawn while one in the range is free; with all taken,
// the draw stays in the range and the listen reports the busy port.
TEST_F(LoopbackRedirectServerTest, drawnPortsSkipThoseAlreadyListenedOn)
{
    // Three adjacent loopback ports: the first two held, the third the only free one.
    std::array<std::unique_ptr<QTcpServer>, 3> held;
    quint16 low = 0;
    for (int attempt = 0; attempt < 50 && !low; ++attempt) {
        held[0] = std::make_unique<QTcpServer>();
        if (!held[0]->listen(QHostAddress::LocalHost, 0) || held[0]->serverPort() > 65533)
            continue;
        const quint16 first = held[0]->serverPort();
        bool all = true;
        for (int i = 1; i < 3 && all; ++i) {
            held[i] = std::make_unique<QTcpServer>();
            all = held[i]->listen(QHostAddress::LocalHost, quint16(first + i));
        }
        if (all)
            low = first;
    }
    ASSERT_NE(low, 0) << "no three adjacent free loopback ports";
    const quint16 free = quint16(low + 2);
    held[2]->close();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(LoopbackRedirectServer::randomFreePort(low, free), free);

    ASSERT_TRUE(held[2]->listen(QHostAddress::LocalHost, free));
    const quint16 drawn = LoopbackRedirectServer::randomFreePort(low, free);
    EXPECT_GE(drawn, low);
    EXPECT_LE(drawn, free);
}

} // namespace
} // namespace VELMORA_UNITY_ID
