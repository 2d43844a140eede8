// Both workspace sign-ins against a real authorization server (oidc-provider on 127.0.0.1, at
// the vendors' paths, PKCE required), played through by a browser that keeps cookies.
#include "Integrations/GoogleAuth.h"
#include "Integrations/MicrosoftAuth.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/NodePeer.h"
#include "support/RedirectBrowser.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <iostream>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString googleClientID = u"1234-peer.apps.googleusercontent.com"_s;
const QString googleSecret = u"GOCSPX-peer-secret"_s;
const QString microsoftClientID = u"00000000-peer-4000-8000-000000000001"_s;
const QString scopeHost = u"https://www.googleapis.com/auth/"_s;

// One peer process plays both vendors, each on a port of its own. Every test calls startPeer()
// first, since the options built later copy the two addresses it fills in. After that each sign-in
// runs through the same browser, clock and network manager.
class WorkspaceAuthorizationPeerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_NODE_PEERS();
        // The script returns the address it is given, so the browser visits the page the sign-in
        // opened.
        browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    }
    void TearDown() override
    {
        if (HasFailure()) {
            for (const RedirectBrowser::Visit &visit : browser.visits())
                for (const QUrl &url : visit.urls)
                    std::cerr << "  visited " << qPrintable(url.toString()) << " -> " << visit.status << "\n";
            std::cerr << qPrintable(peer.output()) << "\n";
        }
    }

    void startPeer(const QStringList &arguments = {})
    {
        // The peer's arguments shape the consent, for example --deny. Its ready line carries two
        // ports, the first for Google and the second for Microsoft.
        ASSERT_TRUE(peer.start(u"workspace-authorization-server.mjs"_s, arguments, uR"(^peer ready (\d+) (\d+)$)"_s))
            << qPrintable(peer.error());
        google = QUrl(u"http://127.0.0.1:"_s + peer.readyMatch().captured(1));
        microsoft = QUrl(u"http://127.0.0.1:"_s + peer.readyMatch().captured(2));
    }
    LoopbackRedirectServer::Options receiver()
    {
        LoopbackRedirectServer::Options options;
        // The sign-in page goes to the scripted browser, so no desktop browser has to open and no
        // one has to click.
        options.opener = browser.opener();
        options.activate = [] {};
        options.backendBaseURL = QString();
        return options;
    }
    GoogleAuth::Options googleOptions()
    {
        GoogleAuth::Options options;
        options.endpoints.oauth = google;
        options.endpoints.accounts = google;
        // The options point to the fixture's clock, network manager and settings, so what a test
        // changes there, such as the time, reaches the code under test.
        options.clock = &clock;
        options.session = &network;
        options.receiver = receiver();
        options.portPicker = &RedirectBrowser::freePort;
        options.defaults = &defaults;
        return options;
    }
    MicrosoftAuth::Options microsoftOptions()
    {
        // No settings are passed here, as the Microsoft services are named in the call; Google's
        // come from google.enabledServices.
        MicrosoftAuth::Options options;
        options.authority = microsoft;
        options.clock = &clock;
        options.session = &network;
        options.receiver = receiver();
        options.portPicker = &RedirectBrowser::freePort;
        return options;
    }
    GoogleAuthorizationGrant googleSignIn()
    {
        // auth lives only in this function, so the coroutine must be run to its end before the
        // return.
        GoogleAuth auth(googleOptions());
        return runAsync(auth.authorize(TaskContext(), googleClientID, googleSecret, 30));
    }
    MicrosoftAuthorizationGrant microsoftSignIn()
    {
        MicrosoftAuth auth(microsoftOptions());
        return runAsync(auth.authorize(TaskContext(), microsoftClientID, u"common"_s,
            { MicrosoftService::calendar, MicrosoftService::files }, 30));
    }

    NodePeer peer;
    QUrl google;
    QUrl microsoft;
    ManualClock clock;
    UserDefaults defaults = UserDefaults::inMemory();
    QNetworkAccessManager network;
    RedirectBrowser browser;
};

TEST_F(WorkspaceAuthorizationPeerTest, aGoogleGrantComesBackWithItsScopesAndRefreshesWithTheSameRefreshToken)
{
    startPeer();
    defaults.setStringList(u"google.enabledServices"_s, { u"calendar"_s, u"docs"_s, u"forms"_s });
    const GoogleAuthorizationGrant grant = googleSignIn();
    EXPECT_FALSE(grant.tokens.accessToken.isEmpty());
    // Fatal, because two missing refresh tokens would compare equal after the refresh below.
    ASSERT_TRUE(grant.tokens.refreshToken);
    // Sheets and slides were not enabled, yet they are granted. The set follows from the scopes,
    // and those asked for the three enabled services cover these two as well.
    EXPECT_EQ(grant.grantedServices, QSet<QString>({ u"calendar"_s, u"docs"_s, u"sheets"_s, u"slides"_s, u"forms"_s }));

    // Moves the shared clock on without waiting. After these 3600 seconds validTokens() must fetch
    // a new access token; if it handed back the old one, the comparison below would fail.
    clock.advance(std::chrono::seconds(3600));
    const GoogleTokens fresh = runAsync(
        GoogleAuth::validTokens(TaskContext(), googleClientID, googleSecret, grant.tokens, network, googleOptions()));
    EXPECT_NE(fresh.accessToken, grant.tokens.accessToken);
    EXPECT_EQ(fresh.refreshToken, grant.tokens.refreshToken);

    // A refresh token the server never issued is refused as Google refuses it.
    GoogleTokens forged = grant.tokens;
    // The access token in this copy is still out of date, so validTokens() has to send the forged
    // refresh token to the server.
    forged.refreshToken = u"forged"_s;
    try {
        runAsync(
            GoogleAuth::validTokens(TaskContext(), googleClientID, googleSecret, forged, network, googleOptions()));
        // Without this line a call that does not throw would let the test pass.
        ADD_FAILURE() << "a forged refresh token was honoured";
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.kind(), GoogleAuthError::Kind::server);
        EXPECT_EQ(error.oauthCode(), u"invalid_grant"_s);
    }
}

TEST_F(WorkspaceAuthorizationPeerTest, aGoogleConsentWithFewerScopesGrantsOnlyTheServicesItCovers)
{
    startPeer({ u"--grant-scopes"_s, scopeHost + u"calendar.readonly "_s + scopeHost + u"forms.body.readonly"_s });
    defaults.setStringList(u"google.enabledServices"_s, { u"calendar"_s, u"sheets"_s, u"forms"_s });
    // Sheets gets no scope. Forms gets its body scope, but that alone does not make the service
    // granted, so of three enabled services one is left.
    EXPECT_EQ(googleSignIn().grantedServices, QSet<QString>({ u"calendar"_s }));
}

TEST_F(WorkspaceAuthorizationPeerTest, aRefusedConsentEndsEitherSignInWithTheServersError)
{
    startPeer({ u"--deny"_s });
    try {
        googleSignIn();
        ADD_FAILURE() << "a refused consent gave a grant";
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.kind(), GoogleAuthError::Kind::server);
        EXPECT_EQ(error.oauthCode(), u"access_denied"_s);
        // The server writes the description's spaces as "+", which the receiver keeps.
        EXPECT_TRUE(error.userMessage().startsWith(u"Google: The"_s)) << qPrintable(error.userMessage());
    }
    try {
        microsoftSignIn();
        ADD_FAILURE() << "a refused consent gave a grant";
    } catch (const MicrosoftAuthError &error) {
        EXPECT_EQ(error.oauthCode(), u"access_denied"_s);
        EXPECT_TRUE(error.userMessage().startsWith(u"Microsoft: The"_s)) << qPrintable(error.userMessage());
    }
}

TEST_F(WorkspaceAuthorizationPeerTest, aMicrosoftGrantNamesItsAccountKindAndRefreshes)
{
    // The sign-in asks for the common tenant, so the account kind has to come from what the server
    // reports, here this tenant id.
    startPeer({ u"--tenant-id"_s, u"9188040d-6c67-4c5b-b112-36a304b66dad"_s });
    const MicrosoftAuthorizationGrant grant = microsoftSignIn();
    EXPECT_EQ(grant.accountKind, MicrosoftAccountKind::personal);
    EXPECT_EQ(grant.grantedServices, QSet<QString>({ u"calendar"_s, u"files"_s }));
    ASSERT_TRUE(grant.tokens.refreshToken);
    // The redirect named localhost; the browser reached the receiver on 127.0.0.1 through it.
    ASSERT_FALSE(browser.visits().isEmpty());
    EXPECT_EQ(browser.visits().at(0).urls.last().host(), u"localhost"_s);

    clock.advance(std::chrono::seconds(3600));
    // A Microsoft refresh names the tenant and the services again, and they match those of the
    // sign-in.
    const MicrosoftTokens fresh = runAsync(MicrosoftAuth::validTokens(TaskContext(), microsoftClientID, u"common"_s,
        { MicrosoftService::calendar, MicrosoftService::files }, grant.tokens, network, microsoftOptions()));
    EXPECT_NE(fresh.accessToken, grant.tokens.accessToken);
    EXPECT_EQ(fresh.refreshToken, grant.tokens.refreshToken);
}

} // namespace
} // namespace VELMORA_UNITY_ID
