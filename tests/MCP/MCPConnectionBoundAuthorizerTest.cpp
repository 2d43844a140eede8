#include "MCP/MCPConnectionBoundAuthorizer.h"
#include "Net/OAuth/RequestInterception.h"
#include "support/RunAsync.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The OAuth client's own authorizer, scripted: each call is recorded, and a held call waits
// until the test lets it go.
class ScriptedAuthorizer final : public OAuthRequestAuthorizer
{
public:
    int maximumAuthorizationAttempts() const override { return 3; }
    void validateEndpointSecurity(const QUrl &endpoint) const override
    {
        if (endpoint.scheme() != u"https"_s)
            throw Error(u"insecure"_s);
    }
    std::optional<QString> authorizationHeader(const QUrl &) override { return u"Bearer token"_s; }
    QCoro::Task<bool> handleChallenge(
        TaskContext, int, Headers, QUrl, std::optional<QString>, QNetworkAccessManager *) override
    {
        log.append(u"challenge"_s);
        if (challengeFails)
            throw Error(u"sign-in failed"_s);
        co_return challengeAnswer;
    }
    QCoro::Task<void> prepareAuthorization(TaskContext, QUrl, QNetworkAccessManager *) override
    {
        const int call = ++preparations;
        log.append(u"prepare %1 begins"_s.arg(call));
        if (holdNext) {
            holdNext = false;
            co_await withCheckedContinuation<void>([this](CheckedContinuation<void> c) { held.emplace(c); });
        }
        log.append(u"prepare %1 ends"_s.arg(call));
        if (prepareFails)
            throw Error(u"refresh failed"_s);
    }

    QStringList log;
    int preparations = 0;
    bool holdNext = false;
    bool prepareFails = false;
    bool challengeFails = false;
    bool challengeAnswer = true;
    std::optional<CheckedContinuation<void>> held;
};

class AuthorizerTest : public testing::Test
{
protected:
    std::shared_ptr<MCPConnectionBoundAuthorizer> authorizer(bool preauthorized)
    {
        MCPConnectionBoundAuthorizer::Hooks hooks;
        hooks.nonInteractiveRefreshWillBegin = [this] { underlying->log.append(u"will begin"_s); };
        hooks.nonInteractiveRefreshDidEnd = [this] { underlying->log.append(u"did end"_s); };
        hooks.credentialPersistenceIsSafe = [this] { return safe; };
        hooks.invalidateCredential = [this] { ++invalidations; };
        hooks.reauthorizationHandler = [this]() -> QCoro::Task<void> {
            ++reauthorizations;
            co_return;
        };
        return std::make_shared<MCPConnectionBoundAuthorizer>(underlying, preauthorized, hooks);
    }
    static QCoro::Task<bool> challenge(MCPConnectionBoundAuthorizer &authorizer)
    {
        return authorizer.handleChallenge(
            TaskContext(), 401, {}, QUrl(u"https://mcp.example/mcp"_s), std::nullopt, nullptr);
    }
    // A coroutine's parameters live in its frame; a lambda's captures would not.
    static QCoro::Task<void> prepareAndMark(std::shared_ptr<MCPConnectionBoundAuthorizer> bound, bool *done)
    {
        co_await bound->prepareAuthorization(TaskContext(), QUrl(u"https://mcp.example"_s), nullptr);
        *done = true;
    }
    static QNetworkRequest request(const QByteArray &authorization = {})
    {
        QNetworkRequest made(QUrl(u"https://mcp.example/mcp"_s));
        made.setRawHeader("Content-Type", "application/json");
        if (!authorization.isNull())
            made.setRawHeader("Authorization", authorization);
        return made;
    }
    static void expectBlocked(const QNetworkRequest &sent)
    {
        EXPECT_EQ(sent.url(), QUrl(u"brindove-oauth-blocked://request"_s));
        EXPECT_EQ(sent.transferTimeout(), 60'000);
        EXPECT_TRUE(sent.rawHeaderList().isEmpty());
    }

    std::shared_ptr<ScriptedAuthorizer> underlying = std::make_shared<ScriptedAuthorizer>();
    bool safe = true;
    int invalidations = 0;
    int reauthorizations = 0;
};

} // namespace

TEST_F(AuthorizerTest, preparationsRunOneAtATimeInArrivalOrder)
{
    auto bound = authorizer(false);
    underlying->holdNext = true;
    bool firstDone = false;
    bool secondDone = false;
    auto first = prepareAndMark(bound, &firstDone);
    auto second = prepareAndMark(bound, &secondDone);
    ASSERT_TRUE(waitUntil([&] { return underlying->held.has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(underlying->preparations, 1) << "the second waits for the gate";
    underlying->held->resume();
    ASSERT_TRUE(waitUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(underlying->log,
        (QStringList { u"will begin"_s, u"prepare 1 begins"_s, u"prepare 1 ends"_s, u"did end"_s, u"will begin"_s,
            u"prepare 2 begins"_s, u"prepare 2 ends"_s, u"did end"_s }));
}

TEST_F(AuthorizerTest, aFailedOrUnsafePreparationEndsTheRefreshAndWithdrawsOnlyWhenUnsafe)
{
    auto bound = authorizer(false);
    underlying->prepareFails = true;
    EXPECT_THROW(runAsync(bound->prepareAuthorization(TaskContext(), QUrl(), nullptr)), Error);
    EXPECT_EQ(underlying->log.last(), u"did end"_s);
    EXPECT_EQ(invalidations, 0);

    underlying->prepareFails = false;
    safe = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            runAsync(bound->prepareAuthorization(TaskContext(), QUrl(), nullptr));
            ADD_FAILURE() << "an unsafe credential was accepted";
        } catch (const MCPConnectionBoundAuthorizationError &error) {
            EXPECT_EQ(error.userMessage(),
                u"The refreshed provider credential could not be stored securely. Reconnect this app."_s);
        }
    }
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(reauthorizations, 1);
    EXPECT_FALSE(bound->authorizationHeader(QUrl()));
    expectBlocked(bound->enforceAuthorizationBoundary(request("Bearer token")));
}

TEST_F(AuthorizerTest, aPreauthorizedConnectionNeverSignsInAgainOnItsOwn)
{
    auto bound = authorizer(true);
    EXPECT_EQ(bound->authorizationHeader(QUrl()), u"Bearer token"_s);
    EXPECT_EQ(bound->maximumAuthorizationAttempts(), 3);
    EXPECT_THROW(bound->validateEndpointSecurity(QUrl(u"http://mcp.example"_s)), Error);
    EXPECT_FALSE(runAsync(challenge(*bound)));
    EXPECT_FALSE(underlying->log.contains(u"challenge"_s));
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(reauthorizations, 1);
    EXPECT_FALSE(bound->authorizationHeader(QUrl()));
    EXPECT_FALSE(runAsync(challenge(*bound)));
    EXPECT_EQ(invalidations, 1);
}

TEST_F(AuthorizerTest, aSealedConnectionSendsNothingWithoutACredential)
{
    auto bound = authorizer(false);
    const QNetworkRequest open = bound->enforceAuthorizationBoundary(request());
    EXPECT_EQ(open.url(), QUrl(u"https://mcp.example/mcp"_s)) << "an open connection may still sign in";
    underlying->challengeFails = true;
    EXPECT_THROW(runAsync(challenge(*bound)), Error);
    EXPECT_FALSE(bound->isSealed());
    underlying->challengeFails = false;
    EXPECT_TRUE(runAsync(challenge(*bound)));
    EXPECT_TRUE(bound->isSealed());

    const QNetworkRequest carried = bound->enforceAuthorizationBoundary(request("Bearer token"));
    EXPECT_EQ(carried.rawHeader("Authorization"), "Bearer token");
    expectBlocked(bound->enforceAuthorizationBoundary(request("")));
    expectBlocked(bound->enforceAuthorizationBoundary(request()));
    ASSERT_TRUE(waitUntil([&] { return reauthorizations == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(reauthorizations, 1);
    expectBlocked(bound->enforceAuthorizationBoundary(request("Bearer token")));

    // The blocked request fails locally, reaching no server.
    InterceptingNetworkAccessManager network;
    QNetworkReply *reply = network.get(bound->enforceAuthorizationBoundary(request()));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::ProtocolUnknownError);
    reply->deleteLater();
}

} // namespace VELMORA_UNITY_ID
