// The Microsoft 365 token refresh against a loopback peer playing the v2.0 token endpoint, and the
// grant's keychain rows.
#include "Integrations/MicrosoftAuth.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/Clock.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

class MicrosoftTokenRefresh : public testing::Test
{
protected:
    // Runs validTokens to its end and lets its errors through as exceptions. The loopback server
    // stands in as the authority, so the default tenant leads to /common/oauth2/v2.0/token. The
    // clock is passed by pointer and is the one the tests compute their expiries from.
    MicrosoftTokens refresh(std::optional<MicrosoftTokens> current, QString tenant = u"common"_s)
    {
        return runAsync(MicrosoftAuth::validTokens(TaskContext(), u"client-1"_s, tenant,
            { MicrosoftService::calendar, MicrosoftService::files }, std::move(current), network,
            { .authority = server.url(), .clock = &clock }));
    }
    // Still valid for 30 s, but close enough to its end to be refreshed. The test below keeps
    // tokens with 600 s left, so the margin lies somewhere between the two.
    MicrosoftTokens expiring() const { return { u"old-access"_s, u"old-refresh"_s, clock.now().addSecs(30) }; }

    ManualClock clock;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(MicrosoftTokenRefresh, ValidTokensAreKeptAndExpiringOnesRefreshedAtTheTenant)
{
    const MicrosoftTokens valid { u"a"_s, u"r"_s, clock.now().addSecs(600) };
    EXPECT_EQ(refresh(valid), valid);
    EXPECT_TRUE(server.requests().isEmpty());

    server.on("POST", "/common/oauth2/v2.0/token",
        Response::json(R"({"access_token":"new-access","expires_in":3600,"token_type":"Bearer"})"));
    const MicrosoftTokens fresh = refresh(expiring());
    EXPECT_EQ(fresh.accessToken, u"new-access"_s);
    EXPECT_EQ(fresh.refreshToken, u"old-refresh"_s); // none sent: the old one stays
    // An exact comparison works because the manual clock does not run on by itself: the new expiry
    // is its present time plus the 3600 s of expires_in.
    EXPECT_EQ(fresh.expiry, clock.now().addSecs(3600));

    ASSERT_EQ(server.requests().size(), 1);
    const QUrlQuery form(QString::fromUtf8(server.requests().first().body));
    EXPECT_EQ(form.queryItemValue(u"client_id"_s), u"client-1"_s);
    EXPECT_EQ(form.queryItemValue(u"grant_type"_s), u"refresh_token"_s);
    EXPECT_EQ(form.queryItemValue(u"refresh_token"_s), u"old-refresh"_s);
    // The scopes are joined with blanks, hence the fully decoded comparison. Files.Read and
    // Calendars.Read stand for the two services, in an order that does not follow the one
    // refresh() lists them in; the rest comes with every such request here.
    EXPECT_EQ(form.queryItemValue(u"scope"_s, QUrl::FullyDecoded),
        u"openid profile email offline_access User.Read Files.Read Calendars.Read"_s);
    // The refresh token belongs in the form body. In the request target it could end up wherever
    // URLs are written down.
    EXPECT_FALSE(server.requests().first().target.contains("old-refresh"));
}

TEST_F(MicrosoftTokenRefresh, RefusalsFailWithTheirCode)
{
    server.on("POST", "/common/oauth2/v2.0/token",
        Response::json(R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})", 400));
    try {
        refresh(expiring());
        // A call that throws nothing would skip the catch block and pass unnoticed, so reaching
        // this line has to count as a failure.
        ADD_FAILURE() << "an invalid_grant answer gave tokens";
    } catch (const MicrosoftAuthError &error) {
        EXPECT_EQ(error.kind(), MicrosoftAuthError::Kind::server);
        EXPECT_EQ(error.oauthCode(), u"invalid_grant"_s);
    }
    // Neither body names an OAuth error, so both end as Kind::http: the first with a failing
    // status, the second with status 200 but no access token in it.
    for (const auto &[body, status] : { std::pair { "{}"_ba, 500 }, std::pair { R"({"token_type":"x"})"_ba, 200 } }) {
        server.on("POST", "/common/oauth2/v2.0/token", Response::json(body, status));
        try {
            refresh(expiring());
            ADD_FAILURE() << body.constData();
        } catch (const MicrosoftAuthError &error) {
            EXPECT_EQ(error.kind(), MicrosoftAuthError::Kind::http);
        }
    }
    // With no tokens to start from there is nothing to refresh, and that too is told by an
    // exception, not by an empty result.
    EXPECT_THROW(refresh(std::nullopt), MicrosoftAuthError);
}

TEST_F(MicrosoftTokenRefresh, TheTokenServicesRefusalsAndBadAnswersAreTold)
{
    // The token service's answer when a scope was never consented to, as it sends it.
    const QByteArray consent
        = R"({"error":"invalid_grant","error_description":"AADSTS65001: The user or administrator has not )"
          R"(consented to use the application with ID 'client-1' named 'Brindove'. Send an interactive )"
          R"(authorization request for this user and resource.\r\nTrace ID: t-1\r\nCorrelation ID: c-1\r\n)"
          R"(Timestamp: 2026-03-04 09:30:15Z","error_codes":[65001],"timestamp":"2026-03-04 09:30:15Z",)"
          R"("trace_id":"t-1","correlation_id":"c-1","suberror":"consent_required"})";
    // An "error" member decides the kind whatever the status, so invalid_grant with 200 is still a
    // server refusal. Answers that cannot be read as tokens are Kind::http even with 200. Two rows
    // have the same invalid_grant code and just one needs consent, so the code alone does not
    // settle that.
    const struct
    {
        const char *why;
        Response answer;
        MicrosoftAuthError::Kind kind;
        bool consent;
    } rows[] = {
        { "no consent", Response::json(consent, 400), MicrosoftAuthError::Kind::server, true },
        { "an error with 200", Response::json(R"({"error":"invalid_grant"})"), MicrosoftAuthError::Kind::server,
            false },
        { "not JSON", Response(200, "not json"), MicrosoftAuthError::Kind::http, false },
        { "an HTML fault page", Response(500, "<html><body>Service unavailable</body></html>"),
            MicrosoftAuthError::Kind::http, false },
        { "not UTF-8", Response(200, "{\"access_token\":\"\xff\xfe\"}"), MicrosoftAuthError::Kind::http, false },
        { "a mistyped token", Response::json(R"({"access_token":7,"expires_in":3600})"), MicrosoftAuthError::Kind::http,
            false },
        { "an unauthorized client", Response::json(R"({"error":"unauthorized_client"})", 401),
            MicrosoftAuthError::Kind::server, false },
    };
    for (const auto &row : rows) {
        server.on("POST", "/common/oauth2/v2.0/token", row.answer);
        try {
            refresh(expiring());
            ADD_FAILURE() << row.why;
        } catch (const MicrosoftAuthError &error) {
            EXPECT_EQ(error.kind(), row.kind) << row.why;
            EXPECT_EQ(error.isConsentRequired(), row.consent) << row.why;
        }
    }
}

// A refresh has the deadline and idle limit of every sign-in.
TEST_F(MicrosoftTokenRefresh, ARefreshEndsWithinTheSignInLimits)
{
    // A byte every 50 ms for 30 s: never idle, done long after the deadline.
    Response trickle = Response(200).header("Content-Type", "application/json").chunked();
    // Pieces 50 ms apart stay below both limits set further down, 800 and 400 ms, so no single
    // pause can end this answer; the total time has to. The silent server covers the opposite
    // case.
    for (int i = 0; i < 600; ++i)
        trickle.part(std::chrono::milliseconds(50), " ");
    const struct
    {
        const char *name;
        Response answer;
    } cases[] = { { "a trickling answer", trickle }, { "a silent server", Response::hang() } };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        server.on("POST", "/common/oauth2/v2.0/token", test.answer);
        // Stays empty when nothing is thrown, which then fails the comparison below. Either error
        // type will do, as it is the message the user reads that counts.
        QString failure;
        try {
            // The 20 s given to runAsync is less than the 30 s the trickle takes, so a refresh
            // that simply waited for the whole answer could not pass.
            runAsync(MicrosoftAuth::validTokens(TaskContext(), u"client-1"_s, u"common"_s,
                         { MicrosoftService::calendar }, expiring(), network,
                         { .authority = server.url(""),
                             .clock = &clock,
                             .requestLimits = { std::chrono::milliseconds(800), std::chrono::milliseconds(400) } }),
                std::chrono::seconds(20));
        } catch (const URLTransportError &error) {
            failure = error.userMessage();
        } catch (const MicrosoftAuthError &error) {
            failure = error.userMessage();
        }
        EXPECT_EQ(failure.toStdString(),
            QString(
                Http::displayURL(server.url("/common/oauth2/v2.0/token")) + u" took too long to answer. Try again."_s)
                .toStdString());
    }
}

TEST_F(MicrosoftTokenRefresh, ATenantThatIsNoSinglePathSegmentSendsNothing)
{
    // The tenant becomes part of the URL path. These values would climb out of it, add a segment,
    // leave it blank or bring in a slash in encoded form. They are refused before anything is
    // sent, as the empty request list shows.
    for (const QString &tenant : { u"../evil"_s, u"a/b"_s, u" "_s, u"%2F"_s }) {
        try {
            refresh(expiring(), tenant);
            ADD_FAILURE() << qPrintable(tenant);
        } catch (const MicrosoftAuthError &error) {
            EXPECT_EQ(error.kind(), MicrosoftAuthError::Kind::badTenant) << qPrintable(tenant);
        }
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(MicrosoftGrantRows, TokensRoundTripAndUnreadableRowsCountAsNone)
{
    InMemoryKeychainStore keychain;
    EXPECT_FALSE(MicrosoftGrantStore::tokens(keychain));
    // Has no refresh token, to show that a missing one comes back as missing and not as an empty
    // string.
    const MicrosoftTokens tokens { u"a"_s, std::nullopt, QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC) };
    ASSERT_TRUE(MicrosoftGrantStore::setTokens(tokens, keychain));
    EXPECT_EQ(MicrosoftGrantStore::tokens(keychain), tokens);
    // Well-formed JSON with a number where the token should be. The row counts as no tokens, and
    // reading it raises no error.
    keychain.set("{\"accessToken\":3}", u"microsoft.tokens"_s);
    EXPECT_FALSE(MicrosoftGrantStore::tokens(keychain));
    // Storing nothing deletes the row, so a later read finds no entry instead of an empty one.
    ASSERT_TRUE(MicrosoftGrantStore::setTokens(std::nullopt, keychain));
    EXPECT_TRUE(keychain.read(u"microsoft.tokens"_s).isNotFound());

    // Unknown names and entries that are not strings are passed over one by one; the two known
    // services around them still count.
    keychain.set(R"(["calendar","nonsense",7,"mail"])", u"microsoft.grantedServices"_s);
    EXPECT_EQ(MicrosoftGrantStore::grantedServices(keychain),
        (QSet<MicrosoftService> { MicrosoftService::calendar, MicrosoftService::mail }));
    keychain.set("not json", u"microsoft.grantedServices"_s);
    EXPECT_EQ(MicrosoftGrantStore::grantedServices(keychain), QSet<MicrosoftService>());
    // Three results have to be kept apart: a set of services, an empty set for an unreadable row,
    // and no value at all when the keychain refuses the read. Treating the last as empty would
    // make a locked keychain look like an account without grants.
    keychain.failOperation(InMemoryKeychainStore::Operation::read, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(MicrosoftGrantStore::grantedServices(keychain), std::nullopt) << "a locked keyring is no empty row";
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
