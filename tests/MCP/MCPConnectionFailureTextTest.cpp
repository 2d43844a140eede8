// What a failed connector connect shows, and which failures retire the saved sign-in.
#include "MCP/MCPConnectionFailureText.h"
#include "Integrations/LoopbackRedirectServer.h"
#include "MCP/Client/MCPClient.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Net/DomainError.h"
#include "Net/OAuth/MCPOAuthClient.h"
#include "Net/OAuth/OAuthTokenAnswer.h"
#include "Net/OAuth/SlackTokenExchange.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Failure = MCPConnectionFailureText;
using Rule = Failure::Rule;
using Code = MCPConnectionError::Code;

namespace {

std::exception_ptr error(const QString &text)
{
    return std::make_exception_ptr(Error(text));
}

const std::exception_ptr sessionExpired = std::make_exception_ptr(MCPClientError::internal(u"Session expired"_s));

Failure::Situation situation(bool userInitiated, bool preserve = false, bool expiredBefore = false)
{
    return Failure::Situation { u"Linear"_s, preserve, userInitiated, expiredBefore, std::nullopt };
}

const QString unavailable = u"Account credentials are temporarily unavailable. Unlock the keyring and try again."_s;

} // namespace

TEST(MCPConnectionFailureText, shortMessagesAreTheUserTextCutTo200Characters)
{
    EXPECT_EQ(Failure::shortMessage(error(QString(300, u'x'))), QString(200, u'x'));
    EXPECT_EQ(
        Failure::shortMessage(std::make_exception_ptr(std::runtime_error(std::string(250, 'y')))), QString(200, u'y'));
    // Characters, not UTF-16 units: a flag is one.
    const QString flags = QString(u"🇩🇪"_s).repeated(201);
    EXPECT_EQ(Failure::shortMessage(error(flags)), QString(u"🇩🇪"_s).repeated(200));
    EXPECT_EQ(Failure::shortMessage(error(u"  spaced \n"_s)), u"  spaced \n"_s);
    EXPECT_EQ(Failure::shortMessage(std::make_exception_ptr(MCPConnectionError(Code::notConnected, u"Linear"_s))),
        u"Couldn't connect to Linear."_s);
    EXPECT_EQ(Failure::shortMessage(std::make_exception_ptr(42)), u"Unknown error"_s);
}

TEST(MCPConnectionFailureText, signInFailuresAreTheClientsOAuthErrorsOrNameAPhrase)
{
    EXPECT_TRUE(Failure::isAuthFailure(std::make_exception_ptr(
        OAuthClientError(OAuthClientError::Kind::stateMismatch, u"The sign-in answer did not match."_s))));
    EXPECT_TRUE(Failure::isAuthFailure(error(u"Token endpoint said INVALID_GRANT"_s)));
    EXPECT_TRUE(Failure::isAuthFailure(error(u"401 Unauthorized"_s)));
    EXPECT_TRUE(Failure::isAuthFailure(error(u"The provider answered the sign-in with an error."_s)));
    EXPECT_FALSE(Failure::isAuthFailure(error(u"grant invalid"_s)));
    EXPECT_FALSE(Failure::isAuthFailure(error(u"Internal error: Bad request"_s)));
    // A sign-in server's "not now" refuses nothing, whatever its words; Slack's adapter says which
    // of its answers refuse the grant.
    EXPECT_FALSE(Failure::isAuthFailure(std::make_exception_ptr(
        OAuthServiceUnavailableError(u"auth.test could not complete the sign-in (unauthorized). Try again."_s))));
    const QString slack = QString::fromLatin1(SlackMCPTokenResponse::Rejected::domain);
    EXPECT_FALSE(Failure::isAuthFailure(std::make_exception_ptr(
        DomainError(slack, 8, SlackMCPTokenResponse::Rejected::providerError(u"ratelimited"_s).message()))));
    EXPECT_FALSE(Failure::isAuthFailure(std::make_exception_ptr(
        DomainError(slack, 8, SlackMCPTokenResponse::Rejected::providerError(u"access_denied_later"_s).message()))));
    EXPECT_TRUE(Failure::isAuthFailure(std::make_exception_ptr(
        DomainError(slack, 1, SlackMCPTokenResponse::Rejected::providerError(u"invalid_refresh_token"_s).message()))));
}

TEST(MCPConnectionFailureText, theFirstRuleThatAppliesDecidesTextAndRetirement)
{
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        Failure::Situation situation;
        bool retired;
        Rule rule;
        QString text;
    };
    const Case cases[] = {
        { "first user connect on a dropped session", sessionExpired, situation(true), true, Rule::sessionKept,
            u"Linear's connection session expired. Connect again to start a fresh session."_s },
        { "second user connect on a dropped session", sessionExpired, situation(true, false, true), true,
            Rule::refusedReplay,
            u"Linear's saved sign-in no longer opens a session. Connect again to sign in afresh."_s },
        { "a silent connect never retires on expiry", sessionExpired, situation(false, false, true), true,
            Rule::sessionKept, u"Linear's connection session expired. Connect again to start a fresh session."_s },
        { "a user connect after a replayed recovery", error(u"Internal error: Bad request"_s), situation(true, true),
            true, Rule::refusedReplay,
            u"Linear's saved sign-in no longer opens a session. Connect again to sign in afresh."_s },
        { "a refused replay whose retirement failed", sessionExpired, situation(true, false, true), false,
            Rule::refusedReplay, unavailable },
        { "a silent connect after a replayed recovery", error(u"x"_s), situation(false, true), true, Rule::sessionKept,
            u"Linear's connection session could not be restarted. Connect again to authorize explicitly."_s },
        { "the browser sign-in timed out", std::make_exception_ptr(LoopbackRedirectServer::LoopbackError::timeout()),
            situation(true), true, Rule::browserSignInTimedOut,
            u"The browser sign-in didn't finish. Close any old Linear authorization tabs, sign in at the service's "
            u"site once, then connect again."_s },
        { "a server's time-out keeps the grant", error(u"The request TIMED OUT"_s), situation(true), true, Rule::other,
            u"The request TIMED OUT"_s },
        { "a network time-out that reads like a sign-in failure", error(u"Unauthorized: the token request timed out"_s),
            situation(true), true, Rule::signInFailed,
            u"Sign-in couldn't be verified — connect again to re-authorize."_s },
        { "a refused redirect", error(u"Registration failed: invalid_redirect_uri"_s), situation(true), true,
            Rule::redirectRefused,
            u"Linear rejected the sign-in redirect address. Connect again; if it keeps failing, the provider changed "
            u"its OAuth rules and Brindove needs an update."_s },
        { "a sign-in failure", error(u"access_denied"_s), situation(true), true, Rule::signInFailed,
            u"Sign-in couldn't be verified — connect again to re-authorize."_s },
        { "a sign-in failure whose retirement failed", error(u"access_denied"_s), situation(true), false,
            Rule::signInFailed, unavailable },
        { "an unsaved credential", std::make_exception_ptr(MCPConnectionError(Code::credentialPersistenceFailed)),
            situation(false), true, Rule::signInFailed,
            u"The connected-app credential could not be saved in the keyring. Fix the keyring access, then connect "
            u"again."_s },
        { "a grant without a required scope",
            std::make_exception_ptr(MCPConnectionError(Code::missingRequiredScopes, u"Linear"_s)), situation(true),
            true, Rule::signInFailed,
            u"Linear didn't grant all the access Brindove needs. Connect again and allow every permission it asks "
            u"for."_s },
        { "anything else", std::make_exception_ptr(URLTransportError(1, u"Connection refused"_s)), situation(true),
            true, Rule::other,
            Failure::shortMessage(std::make_exception_ptr(URLTransportError(1, u"Connection refused"_s))) },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const Rule rule = Failure::rule(test.error, test.situation);
        EXPECT_EQ(rule, test.rule);
        EXPECT_EQ(Failure::failedText(rule, test.error, test.situation, test.retired), test.text);
    }
    EXPECT_TRUE(Failure::retiresCredential(Rule::refusedReplay));
    EXPECT_TRUE(Failure::retiresCredential(Rule::browserSignInTimedOut));
    EXPECT_TRUE(Failure::retiresCredential(Rule::signInFailed));
    EXPECT_FALSE(Failure::retiresCredential(Rule::sessionKept));
    EXPECT_FALSE(Failure::retiresCredential(Rule::redirectRefused));
    EXPECT_FALSE(Failure::retiresCredential(Rule::other));
}

TEST(MCPConnectionFailureText, aDiagnosedRefusalNamesTheServerAndItsStatus)
{
    Failure::Situation diagnosed = situation(true);
    diagnosed.diagnostic = MCPFailureDiagnostics::Answer { 400, u"Unknown tenant"_s };
    const std::exception_ptr bare = error(u"Internal error: Bad request"_s);
    EXPECT_EQ(Failure::rule(bare, diagnosed), Rule::other);
    EXPECT_EQ(Failure::failedText(Rule::other, bare, diagnosed, false),
        u"Linear refused the request (HTTP 400): Unknown tenant"_s);
}

} // namespace VELMORA_UNITY_ID
