// What a failed connector connect shows, and which failures retire the saved sign-in.
#include "MCP/MCPConnectionFailureText.h"
#include "Integrations/LoopbackRedirectServer.h"
#include "MCP/Client/MCPClient.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/MCPOAuthClient.h"
#include "Net/OAuth/OAuthTokenAnswer.h"
#include "Net/OAuth/SlackTokenExchange.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <stdexcept>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
namespace Failure = MCPConnectionFailureText;
using Rule = Failure::Rule;
using Code = MCPConnectionError::Code;

namespace {

// Carries nothing but a text, with no type, kind or status, so the rows built from it show what
// the wording alone can decide.
std::exception_ptr error(const QString &text)
{
    return std::make_exception_ptr(Error(text));
}

// One failure for several rows: the same pointer ends in sessionKept or in refusedReplay depending
// on the situation passed with it, which shows that the error by itself does not settle the rule.
const std::exception_ptr sessionExpired = std::make_exception_ptr(MCPClientError::internal(u"Session expired"_s));

// The parameter order differs from the order of the fields: userInitiated comes first here but
// third in the aggregate. situation(true, false, true) therefore builds { Linear, preserve false,
// userInitiated true, expiredBefore true, no diagnostic }. Swapping the first two arguments still
// compiles and silently tests another case.
Failure::Situation situation(bool userInitiated, bool preserve = false, bool expiredBefore = false)
{
    return Failure::Situation { u"Linear"_s, preserve, userInitiated, expiredBefore, std::nullopt };
}

// Expected when a rule retires the saved sign-in but the retirement did not succeed. It replaces
// the rule's own text, since asking for a new sign-in would not help while the old credential
// cannot be touched.
const QString unavailable = u"Account credentials are temporarily unavailable. Unlock the keyring and try again."_s;

} // namespace

TEST(MCPConnectionFailureText, shortMessagesAreTheUserTextCutTo200Characters)
{
    // The cut is exact and adds no ellipsis: 300 characters in, the first 200 out.
    EXPECT_EQ(Failure::shortMessage(error(QString(300, u'x'))), QString(200, u'x'));
    EXPECT_EQ(
        Failure::shortMessage(std::make_exception_ptr(std::runtime_error(std::string(250, 'y')))), QString(200, u'y'));
    // Characters, not UTF-16 units: a flag is one.
    const QString flags = QString(u"🇩🇪"_s).repeated(201);
    // Each flag is two code points of two UTF-16 units each, so the input has 804 units and the
    // expected text 800. A cut at 200 units would leave only 50 flags.
    EXPECT_EQ(Failure::shortMessage(error(flags)), QString(u"🇩🇪"_s).repeated(200));
    // White space is part of the text: neither the leading blanks nor the trailing newline is
    // trimmed.
    EXPECT_EQ(Failure::shortMessage(error(u"  spaced \n"_s)), u"  spaced \n"_s);
    EXPECT_EQ(Failure::shortMessage(std::make_exception_ptr(MCPConnectionError(Code::notConnected, u"Linear"_s))),
        u"Couldn't connect to Linear."_s);
    // A thrown int has no message to read, so the fixed fallback text stands in. This keeps
    // shortMessage usable in a catch-all handler.
    EXPECT_EQ(Failure::shortMessage(std::make_exception_ptr(42)), u"Unknown error"_s);
}

TEST(MCPConnectionFailureText, signInFailuresAreWhatTheReaderOfTheAnswerClassifiedNeverWhatATextSays)
{
    using Class = OAuthFailureClass;
    // The kind and the text stay the same for each call and only the class varies, so a differing
    // answer below can come from nothing but the class.
    const auto client = [](Class failureClass) {
        return std::make_exception_ptr(OAuthClientError(
            OAuthClientError::Kind::stateMismatch, failureClass, u"The sign-in answer did not match."_s));
    };
    EXPECT_TRUE(Failure::isAuthFailure(client(Class::refused)));
    EXPECT_TRUE(Failure::isAuthFailure(client(Class::permanent)));
    // A passing failure may go away by itself, so it must not cost the user the saved sign-in.
    EXPECT_FALSE(Failure::isAuthFailure(client(Class::passing)));
    // Words of a server or of its address refuse nothing.
    EXPECT_FALSE(Failure::isAuthFailure(error(u"Token endpoint said INVALID_GRANT"_s)));
    EXPECT_FALSE(Failure::isAuthFailure(error(u"401 Unauthorized"_s)));
    // Both the code 403 and the words pkce and forbidden in the address look like a refusal, yet
    // the failure is a server that does not answer. A search through the text or the number would
    // go wrong here.
    EXPECT_FALSE(Failure::isAuthFailure(std::make_exception_ptr(URLTransportError(
        403, u"https://pkce.example/forbidden/token is not answering right now (HTTP 503). Try again later."_s))));
    EXPECT_FALSE(Failure::isAuthFailure(std::make_exception_ptr(MCPClientError::server(-32001, u"Unauthorized"_s))));
    EXPECT_FALSE(Failure::isAuthFailure(std::make_exception_ptr(
        OAuthServiceUnavailableError(u"auth.test could not complete the sign-in (unauthorized). Try again."_s))));
    // The transport's 403 that asked for no more scope refuses the grant.
    EXPECT_TRUE(Failure::isAuthFailure(
        std::make_exception_ptr(MCPClientError::internal(MCPClientError::accessForbiddenDetail))));
    // Slack's adapter says which of its answers refuse the grant.
    const QString slack = QString::fromLatin1(SlackMCPTokenResponse::Rejected::domain);
    using SlackKind = SlackMCPTokenResponse::Rejected::Kind;
    // The error is rebuilt from domain, code and message, so the kind travels as a plain int. A
    // rate limit has the kind unavailable and keeps the grant.
    EXPECT_FALSE(Failure::isAuthFailure(std::make_exception_ptr(DomainError(slack, int(SlackKind::unavailable),
        SlackMCPTokenResponse::Rejected::providerError(u"ratelimited"_s).message()))));
    // The provider's word begins with access_denied, but the kind is still unavailable. A prefix
    // match on the word would retire a good sign-in.
    EXPECT_FALSE(Failure::isAuthFailure(std::make_exception_ptr(DomainError(slack, int(SlackKind::unavailable),
        SlackMCPTokenResponse::Rejected::providerError(u"access_denied_later"_s).message()))));
    // The same construction with the kind providerError does count, so the kind makes the
    // difference within this domain.
    EXPECT_TRUE(Failure::isAuthFailure(std::make_exception_ptr(DomainError(slack, int(SlackKind::providerError),
        SlackMCPTokenResponse::Rejected::providerError(u"invalid_refresh_token"_s).message()))));
    // Code numbers mean something only within their domain: the same number under another domain
    // is no refusal, even with invalid_grant in the text.
    EXPECT_FALSE(Failure::isAuthFailure(std::make_exception_ptr(DomainError(u"Velmora.Other"_s,
        int(SlackKind::providerError), u"Slack answered the sign-in with an error: invalid_grant."_s))));
}

TEST(MCPConnectionFailureText, theFirstRuleThatAppliesDecidesTextAndRetirement)
{
    // The fields error, situation and retired are inputs, while rule and text are expected
    // results. In particular, retired tells failedText whether dropping the credential succeeded;
    // it is not an expectation about the rule.
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        Failure::Situation situation;
        bool retired;
        Rule rule;
        QString text;
    };
    // The class refused leads to the general re-authorize text, so neither this message nor the
    // access_denied detail reaches the user.
    const std::exception_ptr declined
        = std::make_exception_ptr(OAuthClientError(OAuthClientError::Kind::authorizationFailed,
            OAuthFailureClass::refused, u"The sign-in was declined."_s, u"access_denied"_s));
    // The class permanent is also a sign-in failure, but here the error's own text is shown,
    // because connecting again would meet the same unsupported token and the general advice would
    // mislead.
    const std::exception_ptr unsupported = std::make_exception_ptr(
        OAuthClientError(OAuthClientError::Kind::invalidTokenResponse, OAuthFailureClass::permanent,
            u"The app's sign-in server issued a “mac” token; Brindove can use only bearer tokens."_s));
    // Rows with the same error differ in one input at a time. An expired session on a first user
    // connect gives sessionKept; with expiredBefore set it becomes refusedReplay; make that
    // connect silent and it is sessionKept again. The preserve flag works alike for errors that do
    // not mention a session: a user connect gives refusedReplay, a silent one sessionKept with a
    // text about restarting. The two time-out rows show that only the loopback server's typed
    // error counts, not the words timed out in a server's message.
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
        { "a server's text that reads like a sign-in failure", error(u"Unauthorized: the token request timed out"_s),
            situation(true), true, Rule::other, u"Unauthorized: the token request timed out"_s },
        { "a refused redirect", error(u"Registration failed: invalid_redirect_uri"_s), situation(true), true,
            Rule::redirectRefused,
            u"Linear rejected the sign-in redirect address. Connect again; if it keeps failing, the provider changed "
            u"its OAuth rules and Brindove needs an update."_s },
        { "a sign-in failure", declined, situation(true), true, Rule::signInFailed,
            u"Sign-in couldn't be verified — connect again to re-authorize."_s },
        { "a sign-in failure whose retirement failed", declined, situation(true), false, Rule::signInFailed,
            unavailable },
        { "a server that cannot sign in as it is", unsupported, situation(true), true, Rule::signInFailed,
            u"The app's sign-in server issued a “mac” token; Brindove can use only bearer tokens."_s },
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
    // The order follows the intended use: the rule is found first, then handed to failedText
    // together with the outcome of the retirement it called for.
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const Rule rule = Failure::rule(test.error, test.situation);
        EXPECT_EQ(rule, test.rule);
        EXPECT_EQ(Failure::failedText(rule, test.error, test.situation, test.retired), test.text);
    }
    // These six checks are separate from the table because the table passes retired as a given and
    // would not notice if a rule moved from one side to the other.
    EXPECT_TRUE(Failure::retiresCredential(Rule::refusedReplay));
    EXPECT_TRUE(Failure::retiresCredential(Rule::browserSignInTimedOut));
    EXPECT_TRUE(Failure::retiresCredential(Rule::signInFailed));
    EXPECT_FALSE(Failure::retiresCredential(Rule::sessionKept));
    // A refused redirect address says nothing about the saved grant, so the credential stays
    // although the connect failed.
    EXPECT_FALSE(Failure::retiresCredential(Rule::redirectRefused));
    EXPECT_FALSE(Failure::retiresCredential(Rule::other));
}

TEST(MCPConnectionFailureText, aDiagnosedRefusalNamesTheServerAndItsStatus)
{
    // The situation is the usual user connect; only the recorded answer of the server is added, so
    // the new text below can come from nowhere else.
    Failure::Situation diagnosed = situation(true);
    diagnosed.diagnostic = MCPFailureDiagnostics::Answer { 400, u"Unknown tenant"_s };
    const std::exception_ptr bare = error(u"Internal error: Bad request"_s);
    // The diagnosis changes the wording and not the decision: a 400 seen on the way does not
    // retire the sign-in.
    EXPECT_EQ(Failure::rule(bare, diagnosed), Rule::other);
    // Here retired is false and the text is still the diagnosed one. The keyring message belongs
    // only to rules that retire something, so other ignores the flag.
    EXPECT_EQ(Failure::failedText(Rule::other, bare, diagnosed, false),
        u"Linear refused the request (HTTP 400): Unknown tenant"_s);
}

namespace {

// Keeps the one token in memory, so a test can look at what the client left behind: a replaced
// token after a refresh, the same one when it was kept, or none after clear. The test shares
// ownership with the client's configuration and can therefore read it after the call.
class HeldToken final : public OAuthTokenStorage
{
public:
    explicit HeldToken(MCPOAuthToken token)
        : m_token(std::move(token))
    { }
    void save(const MCPOAuthToken &token) override { m_token = token; }
    std::optional<MCPOAuthToken> load() override { return m_token; }
    void clear() override { m_token.reset(); }

private:
    std::optional<MCPOAuthToken> m_token;
};

} // namespace

// A saved sign-in whose refresh meets each answer of a loopback sign-in server: only an answer
// that refuses the grant, or says that the server cannot sign in as it is, retires it.
TEST(MCPConnectionFailureText, aSavedSignInIsRetiredOnlyByAnswersThatRefuseIt)
{
    // The three ends a refresh can have: the new token is stored, the old one stays untouched
    // after a failure, or the grant is given up by the client or by the rule.
    enum class Outcome { refreshed, kept, retired };
    struct Case
    {
        const char *name;
        // Used three times: advertised in the metadata, served by the loopback server, and put in
        // place of %1 in the expected text.
        QByteArray tokenPath;
        Response token;
        Outcome outcome;
        // The failed state's text; %1 is the token endpoint as people read it.
        QString text;
        // When false, the metadata leaves out its code challenge methods. A refresh sends no code
        // challenge, so it must work without them.
        bool pkce = true;
        // When set, it is served as it stands in place of the generated document, and the pkce
        // flag then has no effect.
        std::optional<QByteArray> metadata = std::nullopt;
    };
    // The HTTP status alone decides nothing: temporarily_unavailable in a success is kept, while
    // invalid_grant in a success is retired. What counts is what the answer says about the grant
    // or about the server's ability to sign in.
    const Case cases[] = {
        { "a success without an access token", "/token", Response::json(R"({"token_type":"Bearer"})"), Outcome::kept,
            u"%1 sent a sign-in answer without a token. Try again."_s },
        { "a success that says the server is briefly away", "/token",
            Response::json(R"({"error":"temporarily_unavailable"})"), Outcome::kept,
            u"%1 is not answering right now (temporarily_unavailable). Try again later."_s },
        { "a success that is an empty list", "/token", Response::json("[]"), Outcome::kept,
            u"%1 sent a sign-in answer without a token. Try again."_s },
        { "server metadata that is no metadata", "/token", Response::json("{}"), Outcome::kept,
            u"The app's sign-in server could not be found. Try again later."_s, true, R"({"status":"maintenance"})" },
        { "a 503 whose address names words of refusals", "/pkce/forbidden/token", Response(503), Outcome::kept,
            u"%1 is not answering right now (HTTP 503). Try again later."_s },
        { "metadata without PKCE for a refresh", "/token",
            Response::json(R"({"access_token":"at-2","token_type":"Bearer","expires_in":3600})"), Outcome::refreshed,
            {}, false },
        { "a refused client", "/token", Response::json(R"({"error":"invalid_client"})", 400), Outcome::retired,
            u"Sign-in couldn't be verified — connect again to re-authorize."_s },
        { "a refused grant in a success", "/token", Response::json(R"({"error":"invalid_grant"})"), Outcome::retired,
            {} },
        { "a token of another kind", "/token",
            Response::json(R"({"access_token":"at-2","token_type":"mac","expires_in":3600})"), Outcome::retired,
            u"The app's sign-in server issued a “mac” token; Brindove can use only bearer tokens."_s },
    };
    // Read once, and used both for the token's expiry and as the client's clock, so a slow run
    // cannot move the token from nearly expired to expired.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        LoopbackHttpServer server;
        const QString origin = server.url("").toString();
        QJsonObject metadata { { u"issuer"_s, origin },
            { u"authorization_endpoint"_s, QString(origin + u"/authorize"_s) },
            { u"token_endpoint"_s, QString(origin + QString::fromLatin1(test.tokenPath)) } };
        if (test.pkce)
            metadata.insert(u"code_challenge_methods_supported"_s, QJsonArray { u"S256"_s });
        const QByteArray document = test.metadata.value_or(QJsonDocument(metadata).toJson(QJsonDocument::Compact));
        // The same document is served at both discovery addresses, so the result does not depend
        // on which of them the client asks or in which order.
        server.on("GET", "/.well-known/oauth-authorization-server", Response::json(document));
        server.on("GET", "/.well-known/openid-configuration", Response::json(document));
        server.on("POST", test.tokenPath, test.token);

        // With 30 seconds left the token still counts as near enough to its end to be refreshed:
        // the refreshed row finds at-2 in the storage afterwards. The refresh token rt-1 and the
        // client ID client-1 make that possible without a browser.
        MCPOAuthToken saved { u"at-1"_s, u"Bearer"_s, MCPOAuthToken::referenceSeconds(now.addSecs(30)), {},
            QUrl(origin), u"rt-1"_s, u"client-1"_s };
        const auto storage = std::make_shared<HeldToken>(saved);
        // Declared before the client that holds a pointer to it, so it is destroyed after the
        // client.
        QNetworkAccessManager network;
        MCPOAuthClient::Configuration configuration;
        configuration.endpoint = server.url("/mcp");
        configuration.redirectURI = QUrl(u"http://127.0.0.1:9/callback"_s);
        configuration.storage = storage;
        configuration.network = &network;
        configuration.now = [now] { return now; };
        MCPOAuthClient client(configuration);

        // Stays null when the call succeeds, and the checks below tell success from failure by
        // that.
        std::exception_ptr failure;
        try {
            runAsync(client.prepareAuthorization(TaskContext(), configuration.endpoint, nullptr));
        } catch (...) {
            failure = std::current_exception();
        }
        const Failure::Situation connect = situation(true);
        // A null failure never reaches Failure::rule. The value other is only a placeholder then,
        // and the branches without a failure do not read it.
        const Rule rule = failure ? Failure::rule(failure, connect) : Rule::other;
        const QString where = Http::displayURL(server.url(test.tokenPath));
        // QString::arg warns when a text has no place marker, so only texts that contain %1 are
        // filled in.
        const QString expected = test.text.contains(u"%1"_s) ? test.text.arg(where) : test.text;
        switch (test.outcome) {
        case Outcome::refreshed:
            // The streamed message is evaluated only if the check fails, so shortMessage is not
            // called with a null failure.
            EXPECT_FALSE(failure) << Failure::shortMessage(failure).toStdString();
            // The empty fallback token turns a lost credential into a failed comparison instead of
            // an access to an empty optional.
            EXPECT_EQ(storage->load().value_or(MCPOAuthToken {}).value, u"at-2"_s);
            break;
        case Outcome::kept:
            // Fatal, as the lines below need a failure to describe. It ends the whole test, so
            // later rows do not run after it.
            ASSERT_TRUE(failure);
            EXPECT_FALSE(Failure::retiresCredential(rule));
            EXPECT_EQ(Failure::failedText(rule, failure, connect, false).toStdString(), expected.toStdString());
            // Compares the whole token, not just its value, and an empty storage is unequal too. A
            // kept sign-in must be left exactly as it was.
            EXPECT_EQ(storage->load(), saved);
            break;
        case Outcome::retired:
            // Either the client let the grant go itself or the failure retires it.
            if (failure) {
                // The client threw and left the decision to the caller, so the rule must be one
                // that retires. The text is then asked for as if that retirement had succeeded.
                EXPECT_TRUE(Failure::retiresCredential(rule));
                EXPECT_EQ(Failure::failedText(rule, failure, connect, true).toStdString(), test.text.toStdString());
            } else {
                // Without an exception the client must have cleared the storage itself; otherwise
                // the refused grant would be tried again at the next connect.
                EXPECT_FALSE(storage->load());
            }
            break;
        }
    }
}

} // namespace VELMORA_UNITY_ID
