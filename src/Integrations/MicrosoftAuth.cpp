/*
 * Signs a user in to Microsoft 365 through the browser, trades the returned code for tokens and
 * later renews them. A sign-in checks its input, waits on a loopback receiver for the callback,
 * checks the answer and then posts the code; a renewal goes straight to the post. Both share one
 * token request helper, which turns refusals into MicrosoftAuthError. An instance remembers the
 * receiver it waits on, so that a newer sign-in can end an older one, while renewal is static and
 * works from its arguments alone.
 */
#include "Integrations/MicrosoftAuth.h"

#include "Integrations/GoogleEndpoints.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/OAuthForm.h"
#include "Net/OAuth/OAuthTokenAnswer.h"
#include "Platform/Async/Clock.h"
#include "Platform/PKCE.h"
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

MicrosoftAuthError::MicrosoftAuthError(Kind kind, QString message)
    : Error(std::move(message))
    , m_kind(kind)
{ }

MicrosoftAuthError MicrosoftAuthError::server(QString code, std::optional<QString> description)
{
    // The platform's own text reaches the user bounded; it never holds a token.
    MicrosoftAuthError error(Kind::server,
        description ? u"Microsoft: "_s + Http::boundedMessage(*description)
                    : u"Microsoft auth error: "_s + Http::boundedMessage(code));
    // Moved only after the message has been built from it. Code and description are kept in full
    // beside the bounded message, because the checks for consent and for a refused grant read them
    // and not the text.
    error.m_code = std::move(code);
    error.m_description = description.value_or(QString());
    return error;
}

bool MicrosoftAuthError::isConsentRequired() const
{
    // The description is searched too, since a consent failure can arrive under another code, such
    // as "invalid_grant" with AADSTS65001 in its text. That error also satisfies refusesGrant, so
    // a caller that treats the two differently has to ask about consent first.
    return m_kind == Kind::server && (m_code == u"consent_required"_s || m_description.contains(u"AADSTS65001"_s));
}

MicrosoftAuthError MicrosoftAuthError::noServicesSelected()
{
    return MicrosoftAuthError(
        Kind::noServicesSelected, u"Select at least one Microsoft 365 service before connecting."_s);
}

MicrosoftAuthError MicrosoftAuthError::cancelled()
{
    return MicrosoftAuthError(Kind::cancelled, u"Microsoft sign-in was cancelled."_s);
}

MicrosoftAuthError MicrosoftAuthError::noCode()
{
    return MicrosoftAuthError(Kind::noCode, u"Microsoft didn't return an authorization code."_s);
}

MicrosoftAuthError MicrosoftAuthError::stateMismatch()
{
    return MicrosoftAuthError(
        Kind::stateMismatch, u"Microsoft sign-in could not be verified (state mismatch). Please try again."_s);
}

bool MicrosoftAuthError::refusesGrant() const
{
    // A server error is judged by its code alone, hence no status is passed; an http error has no
    // code and counts only with 401.
    return (m_kind == Kind::server && OAuthTokenAnswer::refusesCredential(std::nullopt, m_code))
        || (m_kind == Kind::http && m_status == 401);
}

MicrosoftAuthError MicrosoftAuthError::http(int status, std::optional<QString> text)
{
    MicrosoftAuthError error(
        Kind::http, text.value_or(u"Microsoft auth responded "_s + QString::number(status) + u"."_s));
    error.m_status = status;
    return error;
}

MicrosoftAuthError MicrosoftAuthError::notConnected()
{
    return MicrosoftAuthError(Kind::notConnected, u"Connect Microsoft 365 first."_s);
}

MicrosoftAuthError MicrosoftAuthError::missingClientID()
{
    return MicrosoftAuthError(
        Kind::missingClientID, u"Add MICROSOFT_CLIENT_ID for the Entra app registration and rebuild Brindove."_s);
}

MicrosoftAuthError MicrosoftAuthError::badTenant()
{
    return MicrosoftAuthError(Kind::badTenant, u"The Microsoft 365 tenant setting isn't a tenant name or id."_s);
}

namespace {

// Returns the error for the caller to throw. An "error" member that is not a string counts as no
// error, and a description of another type is dropped while the code is kept.
std::optional<MicrosoftAuthError> oauthError(const QByteArray &body)
{
    const QJsonObject object = OAuthForm::answerObject(body);
    const QJsonValue error = object.value(u"error"_s);
    if (!error.isString())
        return std::nullopt;
    const QJsonValue description = object.value(u"error_description"_s);
    return MicrosoftAuthError::server(
        error.toString(), description.isString() ? std::optional<QString>(description.toString()) : std::nullopt);
}

// What one token answer yields. Scope and id token stay apart from the tokens because only a
// sign-in reads them; a renewal passes on the tokens alone.
struct TokenResult
{
    MicrosoftTokens tokens;
    std::optional<QString> grantedScope;
    std::optional<QString> idToken;
};

// None both for a missing member and for one of another type, so a number or null is not mistaken
// for text.
std::optional<QString> stringValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The tenant is a setting: it may name one path segment and nothing more.
QString tenantSegment(const QString &tenant)
{
    // Trimming comes first, so a setting of nothing but spaces ends as badTenant and not as an
    // empty path segment.
    const std::optional<QString> segment = Http::encodedPathSegment(text::trimmed(tenant));
    if (!segment || segment->isEmpty())
        throw MicrosoftAuthError::badTenant();
    return *segment;
}

// The order of the checks matters: passing failures, then the platform's OAuth error, then the
// bare status, then the access token. existingRefresh is none at sign-in and the token being used
// at renewal. The network manager is held by reference across the wait, so it must outlive the
// task.
QCoro::Task<TokenResult> postToken(TaskContext context, QString tenant, QHash<QString, QString> form,
    std::optional<QString> existingRefresh, QNetworkAccessManager &session, MicrosoftAuth::Options options)
{
    const QUrl url
        = GoogleEndpoints::credentialed(options.authority, u"/"_s + tenantSegment(tenant) + u"/oauth2/v2.0/token"_s);
    if (!url.isValid())
        throw MicrosoftAuthError::http(0);
    const HttpReply reply = co_await OAuthForm::postToken(context, session, url, form, options.requestLimits);
    // A refusal of the grant or the client keeps its code; an answer that refuses nothing says
    // what happened and to try again.
    const OAuthTokenAnswer::Answer read { reply.status, reply.retryAfter, reply.body };
    const QString code = OAuthTokenAnswer::errorCode(reply.body);
    const Clock &answered = options.clock ? *options.clock : systemClock();
    // Passing failures become http errors, so that a brief outage is not taken for a refused
    // grant: "server_error" with status 503 gives an http error of 503, for which refusesGrant is
    // false. If oauthError ran first, the same answer would become a server error and lose its
    // status and the advice to try again.
    if (code == u"temporarily_unavailable"_s || code == u"server_error"_s
        || (code.isEmpty() && !reply.isSuccess() && !OAuthTokenAnswer::refusesCredential(reply.status, code))
        || (code.isEmpty() && OAuthTokenAnswer::isPage(read)))
        throw MicrosoftAuthError::http(
            reply.status.value_or(0), OAuthTokenAnswer::passingFailure(u"Microsoft"_s, read, answered.now()).message());
    // The body is asked before the status, so an OAuth error sent with a 200 is still thrown, and
    // a 400 with "invalid_grant" keeps the code that refusesGrant needs.
    if (std::optional<MicrosoftAuthError> error = oauthError(reply.body))
        throw *error;
    // A failure that got past the checks above keeps its status, because refusesGrant takes a 401
    // as a refusal.
    if (!reply.isSuccess())
        throw MicrosoftAuthError::http(reply.status.value_or(0));
    const QJsonObject object = OAuthForm::answerObject(reply.body);
    const std::optional<QString> accessToken = stringValue(object, u"access_token"_s);
    if (!accessToken || accessToken->isEmpty())
        throw MicrosoftAuthError::http(0);
    const Clock &clock = options.clock ? *options.clock : systemClock();
    TokenResult result;
    result.tokens.accessToken = *accessToken;
    const std::optional<QString> refresh = stringValue(object, u"refresh_token"_s);
    // A renewal may come back without a refresh token, and an empty one counts as missing. Without
    // the fallback the next expiry would be final, since validTokens returns tokens that lack a
    // refresh token unchanged.
    result.tokens.refreshToken = refresh && !refresh->isEmpty() ? refresh : existingRefresh;
    // The clock is read after the answer arrived, and it is chosen as in validTokens, so expiry
    // and later comparison share one time source.
    result.tokens.expiry = OAuthForm::expiry(object, clock.now());
    result.grantedScope = stringValue(object, u"scope"_s);
    result.idToken = stringValue(object, u"id_token"_s);
    co_return result;
}

// A QSet has no fixed order; walking allCases gives a renewal the same scope string for the same
// services each time.
QList<MicrosoftService> inCaseOrder(const QSet<MicrosoftService> &services)
{
    QList<MicrosoftService> ordered;
    for (const MicrosoftService service : MicrosoftService::allCases())
        if (services.contains(service))
            ordered.append(service);
    return ordered;
}

} // namespace

MicrosoftAuth::MicrosoftAuth(Options options)
    : m_options(std::move(options))
{ }

MicrosoftAuth::~MicrosoftAuth() = default;

QString MicrosoftAuth::scope(const QList<MicrosoftService> &services)
{
    return MicrosoftService::scopeString(services);
}

QSet<QString> MicrosoftAuth::servicesGranted(const std::optional<QString> &grantedScope)
{
    return MicrosoftService::servicesGranted(grantedScope);
}

QString MicrosoftAuth::adminConsentTenant(const QString &tenant)
{
    const QString trimmed = text::trimmed(tenant);
    const QString folded = trimmed.toLower();
    // Only the comparison uses the lower-case copy: " COMMON " becomes "organizations", while "
    // Example.COM " comes back as "Example.COM". Personal accounts have no administrator who could
    // consent, which is why "consumers" is replaced as well.
    if (folded.isEmpty() || folded == u"common"_s || folded == u"consumers"_s)
        return u"organizations"_s;
    return trimmed;
}

std::optional<QUrl> MicrosoftAuth::adminConsentURL(
    const QString &clientID, const QString &tenant, const QList<MicrosoftService> &services, const QUrl &authority)
{
    // An unusable tenant gives no link here, where authorize would throw badTenant. An empty
    // setting does not fail, as adminConsentTenant has already replaced it.
    const std::optional<QString> segment = Http::encodedPathSegment(adminConsentTenant(tenant));
    if (!segment || segment->isEmpty())
        return std::nullopt;
    QUrl url = GoogleEndpoints::credentialed(authority, u"/"_s + *segment + u"/v2.0/adminconsent"_s);
    if (!url.isValid())
        return std::nullopt;
    QUrlQuery query;
    // The redirect names no port because no receiver is started for this link; the platform
    // ignores the port when it matches a localhost redirect.
    query.setQueryItems({ { u"client_id"_s, clientID }, { u"scope"_s, scope(services) },
        { u"redirect_uri"_s, u"http://localhost/callback"_s } });
    url.setQuery(query);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// The object must outlive the task, which uses its members again after each wait.
QCoro::Task<MicrosoftAuthorizationGrant> MicrosoftAuth::authorize(
    TaskContext context, QString clientID, QString tenant, QList<MicrosoftService> services, double timeout)
{
    const QString id = text::trimmed(clientID);
    if (id.isEmpty())
        throw MicrosoftAuthError::missingClientID();
    if (services.isEmpty())
        throw MicrosoftAuthError::noServicesSelected();
    // Encoding the tenant this early stops a bad one before a port is picked or the browser opens.
    // postToken later gets the raw tenant, since it encodes it itself and would otherwise do so
    // twice.
    const QString segment = tenantSegment(tenant);

    const quint16 port
        = m_options.portPicker ? m_options.portPicker() : LoopbackRedirectServer::randomFreePort(49152, 65535);
    // The registration allows localhost; the receiver listens on 127.0.0.1, where a browser that
    // tries ::1 first falls back to.
    const QString redirectURI = u"http://localhost:"_s + QString::number(port) + u"/callback"_s;
    // The verifier stays in this coroutine until the exchange, and the browser sees only its S256
    // challenge, so the code alone cannot be redeemed. The state ties the callback to this
    // attempt.
    const QString verifier = pkce::randomToken(32);
    const QString state = pkce::randomToken(16);
    const QString scopes = scope(services);

    QUrl authorizeURL
        = GoogleEndpoints::credentialed(m_options.authority, u"/"_s + segment + u"/oauth2/v2.0/authorize"_s);
    if (!authorizeURL.isValid())
        throw MicrosoftAuthError::http(0);
    QUrlQuery query;
    // "select_account" makes the platform ask which account to use even if the browser is already
    // signed in to one.
    query.setQueryItems({ { u"client_id"_s, id }, { u"response_type"_s, u"code"_s }, { u"redirect_uri"_s, redirectURI },
        { u"response_mode"_s, u"query"_s }, { u"scope"_s, scopes }, { u"state"_s, state },
        { u"code_challenge"_s, pkce::codeChallenge(verifier) }, { u"code_challenge_method"_s, u"S256"_s },
        { u"prompt"_s, u"select_account"_s } });
    authorizeURL.setQuery(query);
    if (!authorizeURL.isValid())
        throw MicrosoftAuthError::http(0);

    // An earlier attempt still waiting ends here rather than keep a port and a browser tab live.
    if (const std::shared_ptr<LoopbackRedirectServer> earlier = m_activeLoopback)
        earlier->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    QUrl callback;
    try {
        callback = co_await LoopbackRedirectServer::awaitSignInCallback(context, m_activeLoopback, port,
            m_options.receiver, state, authorizeURL, timeout, LoopbackRedirectServer::Flow::connect);
    } catch (const LoopbackRedirectServer::LoopbackError &error) {
        // Only a cancelled wait is translated, which includes one ended by a newer authorize; a
        // busy port, a timeout or a missing browser keeps the receiver's own error type.
        if (error.kind() == LoopbackRedirectServer::LoopbackError::Kind::cancelled)
            throw MicrosoftAuthError::cancelled();
        throw;
    }
    const QList<LoopbackRedirectServer::QueryItem> items = LoopbackRedirectServer::queryItems(callback);
    // Asked before the code, because a refusal brings no code and would otherwise be reported as
    // noCode.
    if (const std::optional<QString> error = LoopbackRedirectServer::firstValue(items, u"error"_s))
        throw MicrosoftAuthError::server(*error, LoopbackRedirectServer::firstValue(items, u"error_description"_s));
    // firstValue returns an optional, so a callback without any state also differs and is refused.
    if (LoopbackRedirectServer::firstValue(items, u"state"_s) != state)
        throw MicrosoftAuthError::stateMismatch();
    const std::optional<QString> code = LoopbackRedirectServer::firstValue(items, u"code"_s);
    if (!code || code->isEmpty())
        throw MicrosoftAuthError::noCode();

    QNetworkAccessManager &session = m_options.session ? *m_options.session : sharedURLSession();
    // The redirect URI must equal the one sent to the authorize page, port included, or the
    // platform rejects the code. There is no older refresh token to fall back on, hence the none.
    const TokenResult result = co_await postToken(context, tenant,
        { { u"client_id"_s, id }, { u"code"_s, *code }, { u"code_verifier"_s, verifier },
            { u"grant_type"_s, u"authorization_code"_s }, { u"redirect_uri"_s, redirectURI }, { u"scope"_s, scopes } },
        std::nullopt, session, m_options);
    // The services come from the scope the platform answered with, not from those requested, as
    // the user may have been granted less.
    co_return MicrosoftAuthorizationGrant { result.tokens, servicesGranted(result.grantedScope),
        microsoftAccountKindFromIDToken(result.idToken) };
}

QCoro::Task<MicrosoftTokens> MicrosoftAuth::validTokens(TaskContext context, QString clientID, QString tenant,
    QSet<MicrosoftService> services, std::optional<MicrosoftTokens> current, QNetworkAccessManager &session,
    Options options)
{
    if (!current)
        throw MicrosoftAuthError::notConnected();
    const Clock &clock = options.clock ? *options.clock : systemClock();
    // The minute of margin keeps a token from running out while a request carries it: with an
    // expiry of 12:00:00, tokens are returned as they are until 11:59:00 and renewed from that
    // moment. Without a refresh token they are returned even when expired, since nothing could
    // renew them.
    if (clock.now() < current->expiry.addSecs(-60) || !current->refreshToken)
        co_return *current;
    const QString id = text::trimmed(clientID);
    if (id.isEmpty())
        throw MicrosoftAuthError::missingClientID();
    // The refresh token is passed twice, once as the credential in the form and once as the value
    // to keep if the answer brings no new one.
    const TokenResult result = co_await postToken(context, tenant,
        { { u"client_id"_s, id }, { u"grant_type"_s, u"refresh_token"_s },
            { u"refresh_token"_s, *current->refreshToken }, { u"scope"_s, scope(inCaseOrder(services)) } },
        current->refreshToken, session, options);
    // Nothing is stored here; a caller that does not save the result loses a replaced refresh
    // token.
    co_return result.tokens;
}

} // namespace velmora
