#include "GoogleWorkspaceTestSupport.h"

#include <QUrlQuery>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString expiredText = u"Google access expired. While Brindove is in Google's testing mode, connections expire "
                            u"every 7 days — reconnect to continue. Your settings and granted services are kept."_s;

class GoogleGrant : public GoogleWorkspaceFixture
{
};

TEST_F(GoogleGrant, aGrantFarFromExpiryIsHandedOutAsItIs)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s), u"u-1"_s);
    const auto grant = freshGrant();
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->tokens.accessToken, u"at-1"_s);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(state->lastError.value());
}

TEST_F(GoogleGrant, aGrantAboutToExpireIsRefreshedPersistedAndItsLeaseStaysCurrent)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s, 30), u"u-1"_s);
    const auto lease = state->captureGoogleWorkspaceActionLease(true);
    ASSERT_TRUE(lease);
    answerRefresh(R"({"access_token":"at-2","expires_in":3599})");

    const auto grant = freshGrant(lease);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->tokens.accessToken, u"at-2"_s);
    EXPECT_EQ(grant->tokens.refreshToken, u"rt-at-1"_s);
    EXPECT_EQ(Config::googleGrantSnapshot(), grant);
    EXPECT_TRUE(state->isGoogleWorkspaceActionCurrent(*lease)) << "a refresh keeps the grant's identity";
    // The keychain row holds the refreshed token.
    const QByteArray row = grantKeychain->row(u"google.grant.v1"_s).value_or(QByteArray());
    EXPECT_TRUE(row.contains("at-2"));

    ASSERT_EQ(server.requestCount(), 1);
    const QUrlQuery form(QString::fromUtf8(server.requests().first().body));
    EXPECT_EQ(form.queryItemValue(u"client_id"_s), u"client.apps.example"_s);
    EXPECT_EQ(form.queryItemValue(u"refresh_token"_s), u"rt-at-1"_s);
}

TEST_F(GoogleGrant, googleRejectingTheGrantClearsRevokesAndMarksItExpiredWithoutAnError)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s);
    answerRefresh(R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})", 400);

    EXPECT_FALSE(freshGrant());
    EXPECT_FALSE(Config::googleGrantSnapshot());
    EXPECT_FALSE(state->googleConnected.value());
    EXPECT_TRUE(state->googleGrantExpired.value());
    EXPECT_EQ(state->googleConnectionError.value(), expiredText);
    EXPECT_FALSE(state->lastError.value());
    EXPECT_EQ(UserDefaults::standard().integer(u"google.scopeVersion"_s), 0);
    ASSERT_TRUE(waitUntil([&] { return !revoked.isEmpty(); }));
    EXPECT_EQ(revoked, QStringList { u"rt-at-1"_s });
}

TEST_F(GoogleGrant, otherRefreshFailuresAreShownAndKeepTheGrant)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s);
    answerRefresh(R"({"error":"invalid_client","error_description":"The OAuth client was not found."})", 401);
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(state->lastError.value(), u"Google: The OAuth client was not found."_s);
    EXPECT_TRUE(Config::googleGrantSnapshot());
    EXPECT_TRUE(state->googleConnected.value());
    EXPECT_FALSE(state->googleGrantExpired.value());
}

TEST_F(GoogleGrant, aRefreshFailureOfAGrantReplacedMeanwhileSaysNothing)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s);
    server.on("POST", "/token", [this](const RecordedRequest &) {
        // A reconnect lands while the refresh is on its way.
        EXPECT_TRUE(Config::setFreshGoogleGrant(tokens(u"at-9"_s), u"u-1"_s, std::nullopt, std::nullopt, *grantKeychain,
            Config::credentialCache().revisions().googleLifecycleRevision));
        return Response::json(R"({"error":"invalid_grant"})", 400);
    });
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(Config::googleGrantSnapshot()->tokens.accessToken, u"at-9"_s);
    EXPECT_FALSE(state->googleGrantExpired.value());
    EXPECT_FALSE(state->lastError.value());
    EXPECT_TRUE(revoked.isEmpty());
}

TEST_F(GoogleGrant, refusalsBeforeAnyRequest)
{
    // Signed out with no grant: the capture names the missing connection.
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(state->lastError.value(), u"Connect Google Calendar first."_s);

    // A grant of an older scope set grants nothing.
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s, { u"calendar"_s }, 7);
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(state->lastError.value(), u"Reconnect Google (Settings) to grant Docs & Sheets access."_s);

    // A lease that needs no grant hands none out, and says nothing.
    seam::set(state->lastError, std::optional<QString>());
    EXPECT_FALSE(freshGrant(state->captureGoogleWorkspaceActionLease(false)));
    EXPECT_FALSE(state->lastError.value());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GoogleGrant, aMissingClientSecretIsNamedWhenARefreshIsDue)
{
    AppStateDependencies dependencies;
    dependencies.googleClientIDOverride = u"client.apps.example"_s;
    dependencies.googleClientSecretOverride = u" \n"_s;
    dependencies.credentialStore = grantKeychain;
    dependencies.storeClock = &clock;
    rebuildStore(std::move(dependencies));
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s);
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(state->lastError.value(),
        u"Add GOOGLE_CLIENT_SECRET for the same Google Desktop OAuth client and rebuild Brindove."_s);
    EXPECT_TRUE(Config::googleGrantSnapshot());
}

TEST_F(GoogleGrant, aGrantOfAnotherAccountIsClearedAndRevokedNotHandedOut)
{
    struct Case
    {
        const char *why;
        std::optional<QString> owner;
        std::optional<QString> signedIn;
        bool visible;
    };
    const QList<Case> cases {
        { "the owner, trimmed", u"  u-1\n"_s, u"u-1"_s, true },
        { "another account", u"u-2"_s, u"u-1"_s, false },
        { "letter case differs", u"U-1"_s, u"u-1"_s, false },
        { "made signed out, used signed out", std::nullopt, std::nullopt, true },
        { "made signed out, used signed in", std::nullopt, u"u-1"_s, false },
    };
    for (const Case &c : cases) {
        if (c.signedIn)
            signIn(account(*c.signedIn));
        else
            signOut();
        revoked.clear();
        connectGoogle(tokens(u"at-1"_s), c.owner);
        const auto grant = state->activeGoogleGrantSnapshot();
        EXPECT_EQ(grant.has_value(), c.visible) << c.why;
        EXPECT_EQ(Config::googleGrantSnapshot().has_value(), c.visible) << c.why;
        EXPECT_EQ(state->googleConnected.value(), c.visible) << c.why;
        if (!c.visible) {
            EXPECT_TRUE(waitUntil([&] { return !revoked.isEmpty(); })) << c.why;
            EXPECT_EQ(revoked, QStringList { u"rt-at-1"_s }) << c.why;
        }
    }
}

TEST_F(GoogleGrant, queuedRevocationsWaitWhileAGrantIsInstalledAndRunOnceEachInOrder)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s), u"u-1"_s);
    state->rememberGoogleRefreshTokenForRevocation(u" rt-a "_s);
    state->rememberGoogleRefreshTokenForRevocation(u"rt-b"_s);
    state->rememberGoogleRefreshTokenForRevocation(u"rt-a"_s);
    state->rememberGoogleRefreshTokenForRevocation(u"  "_s);
    EXPECT_EQ(state->orphanedGoogleRefreshTokens, (QStringList { u"rt-a"_s, u"rt-b"_s }));

    state->clearGoogleWorkspaceGrant(true, false);
    ASSERT_TRUE(waitUntil([&] { return revoked.size() == 3; }));
    EXPECT_EQ(revoked, (QStringList { u"rt-a"_s, u"rt-b"_s, u"rt-at-1"_s }));
    EXPECT_TRUE(state->orphanedGoogleRefreshTokens.isEmpty());

    // Disconnecting again finds no token and queues nothing.
    state->clearGoogleWorkspaceGrant(true, false);
    EXPECT_FALSE(state->googleConnectionError.value());
    EXPECT_TRUE(state->orphanedGoogleRefreshTokens.isEmpty());
}

} // namespace
