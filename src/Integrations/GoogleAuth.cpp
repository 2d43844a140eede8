/*
 * Obtains, refreshes and revokes the tokens for Google Workspace access, and supplies the browser
 * step that the account sign-in shares. authorize() sends the user to the consent page, takes the
 * code from browserCode() and trades it through postToken(); validTokens() uses the same
 * postToken() with a refresh token. Failures become GoogleAuthError, whose kind, code and status
 * let refusesGrant() tell a dead grant from a passing fault. The active receiver is the state that
 * joins attempts: a new authorize() finishes the one still waiting. Tokens are returned to the
 * caller and not kept here.
 */
#include "Integrations/GoogleAuth.h"

#include "Config/Config.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/OAuthForm.h"
#include "Net/OAuth/OAuthTokenAnswer.h"
#include "Platform/Async/Clock.h"
#include "Platform/PKCE.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

GoogleAuthError::GoogleAuthError(Kind kind, QString message)
    : Error(std::move(message))
    , m_kind(kind)
{ }

// The description is preferred for the message and the code is the fallback. Both are bounded for
// display, while m_code keeps the full code, which refusesGrant() compares. The moves come last
// because the message is built from the same strings.
GoogleAuthError GoogleAuthError::server(QString code, std::optional<QString> description)
{
    // Google's own text reaches the user bounded; it never holds a token.
    GoogleAuthError error(Kind::server,
        description ? u"Google: "_s + Http::boundedMessage(*description)
                    : u"Google auth error: "_s + Http::boundedMessage(code));
    error.m_code = std::move(code);
    error.m_description = std::move(description);
    return error;
}

// True when the stored grant is no longer accepted: a server error whose code refuses the
// credential, or a plain HTTP 401. Other statuses, such as 503 or the 0 used for an unusable
// answer, give false, so a temporary failure does not look like a lost grant.
bool GoogleAuthError::refusesGrant() const
{
    return (m_kind == Kind::server && OAuthTokenAnswer::refusesCredential(std::nullopt, m_code))
        || (m_kind == Kind::http && m_status == 401);
}

// A given text replaces the default message, but the status is stored either way, so
// refusesGrant() does not depend on the wording.
GoogleAuthError GoogleAuthError::http(int status, std::optional<QString> text)
{
    GoogleAuthError error(Kind::http, text.value_or(u"Google auth responded "_s + QString::number(status) + u"."_s));
    error.m_status = status;
    return error;
}

GoogleAuthError GoogleAuthError::missingClientID()
{
    return GoogleAuthError(
        Kind::missingClientID, u"Add GOOGLE_CLIENT_ID for the Google Desktop OAuth client and rebuild Brindove."_s);
}

GoogleAuthError GoogleAuthError::missingClientSecret()
{
    return GoogleAuthError(Kind::missingClientSecret,
        u"Add GOOGLE_CLIENT_SECRET for the same Google Desktop OAuth client and rebuild Brindove."_s);
}

GoogleAuthError GoogleAuthError::notConnected()
{
    return GoogleAuthError(Kind::notConnected, u"Connect Google Calendar first."_s);
}

GoogleAuthError GoogleAuthError::noServicesSelected()
{
    return GoogleAuthError(
        Kind::noServicesSelected, u"Select at least one Google Workspace service before connecting."_s);
}

GoogleAuthError GoogleAuthError::badClientID()
{
    return GoogleAuthError(Kind::badClientID, u"That doesn't look like a Google OAuth client ID."_s);
}

GoogleAuthError GoogleAuthError::cancelled()
{
    return GoogleAuthError(Kind::cancelled, u"Google sign-in was cancelled."_s);
}

GoogleAuthError GoogleAuthError::noCode()
{
    return GoogleAuthError(Kind::noCode, u"Google didn't return an authorization code."_s);
}

GoogleAuthError GoogleAuthError::stateMismatch()
{
    return GoogleAuthError(
        Kind::stateMismatch, u"Google sign-in could not be verified (state mismatch). Please try again."_s);
}

namespace {

// The revocation's; a token request has the limits of every sign-in.
constexpr int revokeTimeoutMilliseconds = 60'000;
// Bounds for the loopback port when the options bring no portPicker.
constexpr quint16 lowestPort = 49500;
constexpr quint16 highestPort = 64500;
// Every OAuth client id Google issues ends in this.
const QString clientIDSuffix = u".apps.googleusercontent.com"_s;

// Carries the granted scope next to the tokens because authorize() derives the services from it;
// validTokens() drops it. It is empty when the answer has no scope string.
struct TokenResult
{
    GoogleTokens tokens;
    std::optional<QString> grantedScope;
};

// Sends one token request and sorts the answer in a fixed order: passing failures, OAuth errors,
// other bad statuses, then the tokens. `existingRefresh` is the refresh token to keep if the
// answer brings none.
QCoro::Task<TokenResult> postToken(TaskContext context, QHash<QString, QString> form,
    std::optional<QString> existingRefresh, QNetworkAccessManager &session, GoogleAuth::Options options)
{
    const QUrl url = GoogleEndpoints::credentialed(options.endpoints.oauth, u"/token"_s);
    if (!url.isValid())
        throw GoogleAuthError::http(0);
    const HttpReply reply = co_await OAuthForm::postToken(context, session, url, form, options.requestLimits);
    // A refusal of the grant or the client keeps its code; an answer that refuses nothing says
    // what happened and to try again.
    const OAuthTokenAnswer::Answer read { reply.status, reply.retryAfter, reply.body };
    // Passing failures are sorted out first, since oauthError() would otherwise report
    // "server_error" as a server refusal. An answer without a code also counts as passing when its
    // status fails without refusing the credential, or when it is a page rather than a token
    // answer. "invalid_grant" matches none of these and goes on to oauthError().
    const QString code = OAuthTokenAnswer::errorCode(reply.body);
    const Clock &answered = options.clock ? *options.clock : systemClock();
    if (code == u"temporarily_unavailable"_s || code == u"server_error"_s
        || (code.isEmpty() && !reply.isSuccess() && !OAuthTokenAnswer::refusesCredential(reply.status, code))
        || (code.isEmpty() && OAuthTokenAnswer::isPage(read)))
        throw GoogleAuthError::http(
            reply.status.value_or(0), OAuthTokenAnswer::passingFailure(u"Google"_s, read, answered.now()).message());
    if (std::optional<GoogleAuthError> error = GoogleAuth::oauthError(reply.body))
        throw *error;
    // A refusal told by the status alone, without an error code, arrives here and keeps its
    // number, so that a 401 still makes refusesGrant() true.
    if (!reply.isSuccess())
        throw GoogleAuthError::http(reply.status.value_or(0));
    const QJsonObject object = OAuthForm::answerObject(reply.body);
    const QJsonValue accessToken = object.value(u"access_token"_s);
    // A success without an access token string is unusable and is reported with status 0.
    if (!accessToken.isString())
        throw GoogleAuthError::http(0);
    const Clock &clock = options.clock ? *options.clock : systemClock();
    GoogleTokens tokens;
    tokens.accessToken = accessToken.toString();
    const QJsonValue refresh = object.value(u"refresh_token"_s);
    // Google may leave refresh_token out of a refresh answer. Keeping the existing one then
    // matters: without it validTokens() could not renew again.
    tokens.refreshToken = refresh.isString() ? std::optional<QString>(refresh.toString()) : existingRefresh;
    // The lifetime in the answer is relative, so it is counted from the time the answer is read.
    tokens.expiry = OAuthForm::expiry(object, clock.now());
    const QJsonValue scope = object.value(u"scope"_s);
    co_return TokenResult { tokens, scope.isString() ? std::optional<QString>(scope.toString()) : std::nullopt };
}

} // namespace

GoogleAuth::GoogleAuth(Options options)
    : m_options(std::move(options))
{ }

GoogleAuth::~GoogleAuth() = default;

QString GoogleAuth::scope(const UserDefaults &defaults)
{
    return GoogleService::scopeString(Config::googleEnabledServices(defaults));
}

QSet<QString> GoogleAuth::servicesGranted(const std::optional<QString> &grantedScope)
{
    return GoogleService::servicesGranted(grantedScope);
}

bool GoogleAuth::isClientID(const QString &trimmedClientID)
{
    // The size test refuses the bare suffix: "123.apps.googleusercontent.com" passes,
    // ".apps.googleusercontent.com" does not. The match is case-sensitive and expects blanks to be
    // trimmed already.
    return trimmedClientID.size() > clientIDSuffix.size() && trimmedClientID.endsWith(clientIDSuffix);
}

// Everything that can be refused locally (id, secret, selected services, consent URL) is checked
// before the browser opens and before an earlier attempt is ended, so a call that fails these
// checks leaves a waiting sign-in alone.
QCoro::Task<GoogleAuthorizationGrant> GoogleAuth::authorize(
    TaskContext context, QString clientID, QString clientSecret, double timeout)
{
    const QString id = text::trimmed(clientID);
    const QString secret = text::trimmed(clientSecret);
    if (id.isEmpty())
        throw GoogleAuthError::missingClientID();
    if (!isClientID(id))
        throw GoogleAuthError::badClientID();
    if (secret.isEmpty())
        throw GoogleAuthError::missingClientSecret();
    const QString scopes = scope(m_options.defaults ? *m_options.defaults : UserDefaults::standard());
    if (scopes.isEmpty())
        throw GoogleAuthError::noServicesSelected();

    const quint16 port = m_options.portPicker ? m_options.portPicker()
                                              : LoopbackRedirectServer::randomFreePort(lowestPort, highestPort);
    // The same string goes into the consent URL and later into the token form; Google refuses the
    // code if the two differ.
    const QString redirectURI = u"http://127.0.0.1:"_s + QString::number(port) + u"/callback"_s;
    // Both are fresh for each attempt: the verifier ties the code to this caller, the state ties
    // the redirect to this attempt.
    const QString verifier = pkce::randomToken(64);
    const QString state = pkce::randomToken(32);

    QUrl consent = m_options.endpoints.accounts;
    consent.setPath(consent.path() + u"/o/oauth2/v2/auth"_s);
    QUrlQuery query;
    // Offline access asks for a refresh token, and prompt=consent makes Google show the consent
    // page again, without which a repeated sign-in may return no refresh token.
    query.setQueryItems({ { u"client_id"_s, id }, { u"redirect_uri"_s, redirectURI }, { u"response_type"_s, u"code"_s },
        { u"scope"_s, scopes }, { u"code_challenge"_s, pkce::codeChallenge(verifier) },
        { u"code_challenge_method"_s, u"S256"_s }, { u"state"_s, state }, { u"access_type"_s, u"offline"_s },
        { u"prompt"_s, u"consent"_s } });
    consent.setQuery(query);
    if (!consent.isValid() || consent.host().isEmpty())
        throw GoogleAuthError::badClientID();

    // An earlier attempt still waiting ends here rather than keep a port and a browser tab live.
    if (const std::shared_ptr<LoopbackRedirectServer> earlier = m_activeLoopback)
        earlier->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    // The member goes in by reference, so the receiver of this wait is the one a later authorize()
    // finds and finishes.
    const QString code = co_await browserCode(context, m_activeLoopback, port, m_options.receiver, state, consent,
        timeout, LoopbackRedirectServer::Flow::connect);
    QNetworkAccessManager &session = m_options.session ? *m_options.session : sharedURLSession();
    // A first grant has no earlier refresh token to fall back on, hence nullopt.
    const TokenResult result = co_await postToken(
        context, authorizationCodeTokenForm(id, secret, code, verifier, redirectURI), std::nullopt, session, m_options);
    // Services come from the scope Google granted, not from the one requested, because the user
    // can untick some on the consent page.
    co_return GoogleAuthorizationGrant { result.tokens, servicesGranted(result.grantedScope) };
}

// Waits for the redirect and reduces it to the authorization code, throwing for each way it can
// lack one. `active` is a reference held across the await, so the caller's pointer must outlive
// this coroutine.
QCoro::Task<QString> GoogleAuth::browserCode(TaskContext context, std::shared_ptr<LoopbackRedirectServer> &active,
    quint16 port, LoopbackRedirectServer::Options receiver, QString state, QUrl consent, double timeout,
    LoopbackRedirectServer::Flow flow)
{
    QUrl callback;
    try {
        callback = co_await LoopbackRedirectServer::awaitSignInCallback(
            context, active, port, std::move(receiver), state, std::move(consent), timeout, flow);
    } catch (const LoopbackRedirectServer::LoopbackError &error) {
        // Cancellation is translated into this flow's own error type; the receiver's other
        // failures, such as a timeout, pass through as they are.
        if (error.kind() == LoopbackRedirectServer::LoopbackError::Kind::cancelled)
            throw GoogleAuthError::cancelled();
        throw;
    }
    const QList<LoopbackRedirectServer::QueryItem> items = LoopbackRedirectServer::queryItems(callback);
    // An error redirect, for example after the user declines, carries no code, so it is reported
    // before the code is looked for.
    if (const std::optional<QString> error = LoopbackRedirectServer::firstValue(items, u"error"_s))
        throw GoogleAuthError::server(*error, LoopbackRedirectServer::firstValue(items, u"error_description"_s));
    // An absent state is an empty optional and compares unequal, so it is a mismatch too.
    if (LoopbackRedirectServer::firstValue(items, u"state"_s) != state)
        throw GoogleAuthError::stateMismatch();
    const std::optional<QString> code = LoopbackRedirectServer::firstValue(items, u"code"_s);
    if (!code || code->isEmpty())
        throw GoogleAuthError::noCode();
    co_return *code;
}

QHash<QString, QString> GoogleAuth::refreshTokenForm(
    const QString &clientID, const QString &clientSecret, const QString &refreshToken)
{
    return { { u"client_id"_s, clientID }, { u"client_secret"_s, clientSecret }, { u"refresh_token"_s, refreshToken },
        { u"grant_type"_s, u"refresh_token"_s } };
}

// The verifier lets Google recompute the challenge sent with the consent URL. The redirect URI
// must repeat that request's value exactly.
QHash<QString, QString> GoogleAuth::authorizationCodeTokenForm(const QString &clientID, const QString &clientSecret,
    const QString &code, const QString &verifier, const QString &redirectURI)
{
    return { { u"client_id"_s, clientID }, { u"client_secret"_s, clientSecret }, { u"code"_s, code },
        { u"code_verifier"_s, verifier }, { u"grant_type"_s, u"authorization_code"_s },
        { u"redirect_uri"_s, redirectURI } };
}

// Only a string "error" counts: {"error":"invalid_grant"} gives a server error, while an object
// under "error", or a body without one, gives nullopt. The HTTP status is left to the caller.
std::optional<GoogleAuthError> GoogleAuth::oauthError(const QByteArray &body)
{
    const QJsonObject object = OAuthForm::answerObject(body);
    const QJsonValue error = object.value(u"error"_s);
    if (!error.isString())
        return std::nullopt;
    const QJsonValue description = object.value(u"error_description"_s);
    return GoogleAuthError::server(
        error.toString(), description.isString() ? std::optional<QString>(description.toString()) : std::nullopt);
}

// Returns tokens fit for a request, renewing them through postToken() when they are about to
// expire. The result can replace `current` as a whole, since an unchanged refresh token is carried
// over.
QCoro::Task<GoogleTokens> GoogleAuth::validTokens(TaskContext context, QString clientID, QString clientSecret,
    std::optional<GoogleTokens> current, QNetworkAccessManager &session, Options options)
{
    if (!current)
        throw GoogleAuthError::notConnected();
    const Clock &clock = options.clock ? *options.clock : systemClock();
    // Renewal starts 60 seconds early, so a token does not expire on its way to Google: with
    // expiry 12:00:00, a call at 11:58:59 returns the current tokens and one at 11:59:00 renews.
    // Without a refresh token the current ones are returned whatever their age.
    if (clock.now() < current->expiry.addSecs(-60) || !current->refreshToken)
        co_return *current;
    // Client credentials are checked only once a renewal is due, so tokens that are still valid
    // work without them.
    const QString id = text::trimmed(clientID);
    if (id.isEmpty())
        throw GoogleAuthError::missingClientID();
    const QString secret = text::trimmed(clientSecret);
    if (secret.isEmpty())
        throw GoogleAuthError::missingClientSecret();
    const TokenResult result = co_await postToken(
        context, refreshTokenForm(id, secret, *current->refreshToken), current->refreshToken, session, options);
    co_return result.tokens;
}

QCoro::Task<void> GoogleAuth::revoke(
    TaskContext context, std::optional<QString> refreshToken, QNetworkAccessManager &session, GoogleEndpoints endpoints)
{
    // With no token there is nothing to revoke, and this ends as a success without a request; the
    // same holds for an unusable endpoint below.
    if (!refreshToken || refreshToken->isEmpty())
        co_return;
    const QUrl url = GoogleEndpoints::credentialed(endpoints.oauth, u"/revoke"_s);
    if (!url.isValid())
        co_return;
    // Any answer ends it (a refused revocation leaves nothing to do: the local grant is gone
    // either way); no answer at all throws, so the caller can send the token again later.
    co_await Http::send(context, session, OAuthForm::request(url, revokeTimeoutMilliseconds), "POST",
        OAuthForm::body(QList<std::pair<QString, QString>> { { u"token"_s, *refreshToken } }));
}

} // namespace velmora
