/*
 * Runs an OAuth authorization-code sign-in with PKCE for one configured endpoint and keeps its
 * token usable. handleChallenge() leads to signIn(), which discovers the server, gets a client id,
 * waits for the browser, checks the callback and trades the code for a token saved in the storage.
 * prepareAuthorization() refreshes a stored token near its expiry, and authorizationHeader() reads
 * the same storage. Network requests go through send(), which turns 5xx answers into transport
 * errors. The discovery and the registered client id are shared between calls under m_lock, which
 * is never held across a co_await.
 */
#include "MCPOAuthClient.h"

#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/OAuthForm.h"
#include "Net/OAuth/OAuthTokenAnswer.h"
#include "Net/OAuth/RequestInterception.h"
#include "Platform/PKCE.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <memory>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using pkce::randomToken;

// Leaves scheme, host and port. Origins are compared as this text, so a port that is written out,
// even the default one, differs from a port left out.
QString originOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::FullyEncoded);
}

// Drops every slash at the end: "/mcp//" becomes "/mcp", and the root path "/" becomes empty,
// which callers read as "no path".
QString withoutTrailingSlash(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// The resource the metadata names must be the endpoint or lie above it on the same origin.
bool coversEndpoint(const QUrl &resource, const QUrl &endpoint)
{
    if (originOf(resource) != originOf(endpoint))
        return false;
    // The slash added to the base keeps the match on whole path segments: "/mcp" covers "/mcp" and
    // "/mcp/a" but not "/mcp2". An empty base covers the whole origin.
    const QString base = withoutTrailingSlash(resource.path());
    const QString path = endpoint.path();
    return base.isEmpty() || path == base || path.startsWith(base + u'/');
}

QString describe(const OAuthErrorResponse &error)
{
    return error.description.isEmpty() ? error.error : error.error + u": "_s + error.description;
}

OAuthTokenAnswer::Answer tokenAnswer(int status, const QByteArray &body, const QByteArray &retryAfter)
{
    return OAuthTokenAnswer::Answer { status, retryAfter, body };
}

// The OAuth codes of a server that is briefly unable to answer (RFC 6749, 4.1.2.1 and 5.2).
bool isUnavailableCode(const QString &code)
{
    return code == u"temporarily_unavailable"_s || code == u"server_error"_s;
}

// A QSet has no stable order; sorting gives a token the same scope list for the same set each
// time.
QStringList sortedScopes(const QSet<QString> &scopes)
{
    QStringList list(scopes.cbegin(), scopes.cend());
    list.sort();
    return list;
}

} // namespace

std::optional<QSet<QString>> AdvertisedOAuthScopeSelector::choose(
    const std::optional<QString> &challengeScope, const std::optional<QStringList> &supportedScopes) const
{
    // An empty selection becomes none, so signIn() leaves the scope parameter out instead of
    // sending an empty one.
    std::optional<QSet<QString>> requested = offered(challengeScope, supportedScopes);
    if (!requested || requested->isEmpty())
        return std::nullopt;
    return requested;
}

OAuthClientError::OAuthClientError(Kind kind, OAuthFailureClass failureClass, QString message, QString oauthError)
    : Error(std::move(message))
    , m_kind(kind)
    , m_failureClass(failureClass)
    , m_oauthError(std::move(oauthError))
{ }

MCPOAuthClient::MCPOAuthClient(Configuration configuration)
    : m_configuration(std::move(configuration))
{ }

void MCPOAuthClient::validateEndpointSecurity(const QUrl &endpoint) const
{
    if (!isAllowedOAuthURL(endpoint))
        throw OAuthClientError(OAuthClientError::Kind::insecureEndpoint, OAuthFailureClass::permanent,
            u"Brindove signs in only over https (plain http only to 127.0.0.1)."_s);
}

std::optional<QString> MCPOAuthClient::authorizationHeader(const QUrl &requestURL)
{
    // The token is given out only for addresses on the configured endpoint's own origin. Expiry is
    // not looked at here; renewing is the work of prepareAuthorization(), which has to run before
    // this.
    if (!isAllowedOAuthURL(requestURL) || originOf(requestURL) != originOf(m_configuration.endpoint)
        || !m_configuration.storage)
        return std::nullopt;
    const std::optional<MCPOAuthToken> token = m_configuration.storage->load();
    if (!token || token->value.isEmpty())
        return std::nullopt;
    return u"Bearer "_s + token->value;
}

QNetworkAccessManager *MCPOAuthClient::networkOr(QNetworkAccessManager *given) const
{
    // The caller's network wins over the configured one. Both may be null, which send() reports.
    return given ? given : m_configuration.network;
}

QNetworkRequest MCPOAuthClient::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    if (m_configuration.tls)
        request.setSslConfiguration(*m_configuration.tls);
    return request;
}

QCoro::Task<MCPOAuthClient::Answer> MCPOAuthClient::send(
    TaskContext context, QNetworkAccessManager *network, QNetworkRequest request, QByteArray verb, QByteArray body)
{
    if (!network)
        throw OAuthClientError(
            OAuthClientError::Kind::discoveryFailed, OAuthFailureClass::permanent, u"No network to sign in over."_s);
    // Addresses taken from a server's metadata or a challenge arrive here too, so each is checked
    // before its request goes out, not only the configured endpoint.
    if (!isAllowedOAuthURL(request.url()))
        throw OAuthClientError(OAuthClientError::Kind::insecureEndpoint, OAuthFailureClass::permanent,
            u"Brindove signs in only over https (plain http only to 127.0.0.1)."_s);
    // Failures of the way there are transport errors: they say nothing of the credential, which a
    // later attempt may still use.
    const Answer answer = co_await OAuthRequest::send(context, *network, request, verb, body,
        { m_configuration.requestDeadline, m_configuration.requestIdleLimit, maximumBodyBytes });
    // Thrown here, so callers see only statuses below 500. firstDocument() catches this error and
    // tries its next address; registration and token requests let it pass on.
    if (answer.status >= 500)
        throw URLTransportError(int(networkErrorOfStatus(answer.status)),
            u"%1 is not answering right now (HTTP %2). Try again later."_s.arg(Http::displayURL(request.url()))
                .arg(answer.status));
    co_return answer;
}

QList<QUrl> MCPOAuthClient::protectedResourceMetadataURLs(const QUrl &resource)
{
    const QString origin = originOf(resource);
    const QString path = withoutTrailingSlash(resource.path());
    QList<QUrl> urls;
    // The more specific address comes first. A resource at "/mcp" gives
    // "/.well-known/oauth-protected-resource/mcp" and then the same address without "/mcp"; a
    // resource at the root gives only the latter.
    if (!path.isEmpty())
        urls.append(QUrl(origin + u"/.well-known/oauth-protected-resource"_s + path));
    urls.append(QUrl(origin + u"/.well-known/oauth-protected-resource"_s));
    return urls;
}

QList<QUrl> MCPOAuthClient::authorizationServerMetadataURLs(const QUrl &issuer)
{
    const QString origin = originOf(issuer);
    const QString path = withoutTrailingSlash(issuer.path());
    if (path.isEmpty())
        return { QUrl(origin + u"/.well-known/oauth-authorization-server"_s),
            QUrl(origin + u"/.well-known/openid-configuration"_s) };
    // An issuer at "/tenant" has its path put after the well-known part for both documents, and
    // then, for OpenID configuration only, before it: "/tenant/.well-known/openid-configuration".
    // The order is the order of the attempts.
    return { QUrl(origin + u"/.well-known/oauth-authorization-server"_s + path),
        QUrl(origin + u"/.well-known/openid-configuration"_s + path),
        QUrl(origin + path + u"/.well-known/openid-configuration"_s) };
}

QString MCPOAuthClient::codeChallenge(const QString &verifier)
{
    return pkce::codeChallenge(verifier);
}

// Throws when the answer is a temporary one and returns when it is not. A caller with a failed
// answer must therefore call this first and throw its own lasting error afterwards.
void MCPOAuthClient::passingAnswerThrows(const QUrl &url, const Answer &answer) const
{
    const OAuthTokenAnswer::Answer read = tokenAnswer(answer.status, answer.body, answer.retryAfter);
    if (OAuthTokenAnswer::isPassing(read) || isUnavailableCode(OAuthTokenAnswer::errorCode(answer.body)))
        throw OAuthTokenAnswer::passingFailure(Http::displayURL(url), read, m_configuration.now());
}

template<typename Metadata, typename Accepts>
QCoro::Task<std::optional<Metadata>> MCPOAuthClient::firstDocument(
    TaskContext context, QNetworkAccessManager *network, QList<QUrl> urls, Accepts accepts, QString mismatch)
{
    // A redirect, a page or a 404 at one address says only that the document is elsewhere: a
    // server may send its path-specific address to a login page and serve the root one.
    std::exception_ptr notNow;
    // Remembers that a readable document was turned down by `accepts`, so that the end of the
    // search can tell a mismatch from nothing found.
    bool refused = false;
    for (const QUrl &url : std::as_const(urls)) {
        Answer answer;
        try {
            answer = co_await send(context, network, request(url), "GET");
        } catch (const URLTransportError &) {
            // Only the first temporary failure is kept, as later addresses are less specific. An
            // OAuthClientError from send(), such as a refused address, is not caught and ends the
            // whole search.
            if (!notNow)
                notNow = std::current_exception();
            continue;
        }
        // These two statuses also mean "not now". They are kept like a transport error, with the
        // server's retry time handed to the failure, and do not stop the search.
        if (answer.status == 429 || answer.status == 408) {
            if (!notNow)
                notNow = std::make_exception_ptr(OAuthTokenAnswer::passingFailure(Http::displayURL(url),
                    tokenAnswer(answer.status, answer.body, answer.retryAfter), m_configuration.now()));
            continue;
        }
        if (answer.status != 200)
            continue;
        std::optional<Metadata> document = Metadata::decode(answer.body);
        if (!document)
            continue;
        if (!accepts(*document)) {
            refused = true;
            continue;
        }
        co_return document;
    }
    // A temporary failure outranks a mismatch, because the address that failed may hold the right
    // document. If the first address answers 503 and the second names another server, the caller
    // gets the 503 error and not a permanent one.
    if (notNow)
        std::rethrow_exception(notNow);
    if (refused)
        throw OAuthClientError(OAuthClientError::Kind::discoveryFailed, OAuthFailureClass::permanent, mismatch);
    co_return std::nullopt;
}

QCoro::Task<std::optional<OAuthAuthorizationServerMetadata>> MCPOAuthClient::serverMetadata(
    TaskContext context, QNetworkAccessManager *network, QUrl issuer)
{
    // Slashes at the end are ignored on both sides, so an issuer ending in "/tenant/" matches a
    // document that names "/tenant".
    const QString named = withoutTrailingSlash(issuer.toString());
    // The document must be the issuer's own.
    co_return co_await firstDocument<OAuthAuthorizationServerMetadata>(
        context, network, authorizationServerMetadataURLs(issuer),
        [named](const OAuthAuthorizationServerMetadata &metadata) {
            return withoutTrailingSlash(metadata.issuer) == named;
        },
        u"The sign-in server's description names another server than the app's."_s);
}

QCoro::Task<MCPOAuthClient::Discovery> MCPOAuthClient::discover(
    TaskContext context, QNetworkAccessManager *network, std::optional<OAuthBearerChallenge> challenge)
{
    const QUrl endpoint = m_configuration.endpoint;
    // An address named by the challenge replaces the well-known ones; they are not tried as a
    // fallback.
    const QList<QUrl> candidates = challenge && challenge->resourceMetadata
        ? QList<QUrl> { *challenge->resourceMetadata }
        : protectedResourceMetadataURLs(endpoint);
    const std::optional<OAuthProtectedResourceMetadata> resource
        = co_await firstDocument<OAuthProtectedResourceMetadata>(
            context, network, candidates,
            [endpoint](
                const OAuthProtectedResourceMetadata &metadata) { return coversEndpoint(metadata.resource, endpoint); },
            u"The app's description of its sign-in names another address than the app's."_s);
    Discovery discovery;
    // Without resource metadata the server is its own authorization server.
    QUrl issuer = QUrl(originOf(endpoint));
    if (resource) {
        discovery.resource = resource->resource;
        discovery.resourceScopes = resource->scopesSupported;
        // The first server listed is used. An empty list keeps the endpoint's origin as the
        // issuer.
        if (!resource->authorizationServers.isEmpty())
            issuer = resource->authorizationServers.first();
    }
    std::optional<OAuthAuthorizationServerMetadata> server = co_await serverMetadata(context, network, issuer);
    // Metadata missing at every address says nothing of a saved grant.
    if (!server)
        throw OAuthServiceUnavailableError(u"The app's sign-in server could not be found. Try again later."_s);
    discovery.server = std::move(*server);
    // The override comes after the issuer check and replaces only the token endpoint; the other
    // addresses stay as the server's metadata gives them.
    if (m_configuration.tokenEndpoint)
        discovery.server.tokenEndpoint = *m_configuration.tokenEndpoint;
    co_return discovery;
}

// Takes the configured id first, then one registered earlier by this object, and registers a new
// client only when neither exists.
QCoro::Task<QString> MCPOAuthClient::clientID(TaskContext context, QNetworkAccessManager *network, Discovery discovery)
{
    if (!m_configuration.clientAuthentication.clientID.isEmpty())
        co_return QString(m_configuration.clientAuthentication.clientID);
    {
        // The block ends the lock before the registration request below suspends the coroutine.
        const std::lock_guard locker(m_lock);
        if (m_registeredClientID)
            co_return QString(*m_registeredClientID);
    }
    if (!discovery.server.registrationEndpoint)
        throw OAuthClientError(OAuthClientError::Kind::registrationFailed, OAuthFailureClass::permanent,
            u"The app's sign-in server takes no new clients, and Brindove has no client id for it."_s);
    // Registers a public client: the method "none" means that no secret is issued or sent, and the
    // PKCE verifier ties the code to this client instead. The client name is also what
    // DCRBrandingInterceptor compares before it adds site and logo.
    const QJsonObject registration {
        { u"client_name"_s, m_configuration.clientName },
        { u"redirect_uris"_s, QJsonArray { m_configuration.redirectURI.toString(QUrl::FullyEncoded) } },
        { u"grant_types"_s, QJsonArray { u"authorization_code"_s, u"refresh_token"_s } },
        { u"response_types"_s, QJsonArray { u"code"_s } },
        { u"token_endpoint_auth_method"_s, u"none"_s },
        { u"application_type"_s, u"native"_s },
    };
    QNetworkRequest post = request(*discovery.server.registrationEndpoint);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const Answer answer
        = co_await send(context, network, post, "POST", QJsonDocument(registration).toJson(QJsonDocument::Compact));
    if (answer.status != 200 && answer.status != 201) {
        // Has to run before the permanent error below, or a server that is only busy would be
        // reported as one that refuses the client.
        passingAnswerThrows(*discovery.server.registrationEndpoint, answer);
        const std::optional<OAuthErrorResponse> error = OAuthErrorResponse::decode(answer.body);
        throw OAuthClientError(OAuthClientError::Kind::registrationFailed, OAuthFailureClass::permanent,
            u"The app's sign-in server refused Brindove's registration (%1)."_s.arg(
                error ? describe(*error) : u"HTTP %1"_s.arg(answer.status)),
            error ? error->error : QString());
    }
    // Reading the value before the parse error is checked does no harm: a failed parse leaves an
    // empty document, whose object has no "client_id".
    const std::optional<QString> id = [&]() -> std::optional<QString> {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
        const QJsonValue value = document.object().value(u"client_id"_s);
        if (parseError.error != QJsonParseError::NoError || !value.isString() || value.toString().isEmpty())
            return std::nullopt;
        return value.toString();
    }();
    // A success that holds no client id refuses nothing either.
    if (!id)
        throw OAuthServiceUnavailableError(u"The app's sign-in server answered the registration without a client id. "_s
                                           u"Try again."_s);
    // Kept in memory for later sign-ins of this object. The token stores the id as well, because a
    // refresh has to name the client that the grant was made for.
    const std::lock_guard locker(m_lock);
    m_registeredClientID = *id;
    co_return QString(*id);
}

// Serves both grants. `fields` holds what differs between them, and client id, secret and resource
// are added here. `requestedScopes` and `previousRefreshToken` fill in what the answer leaves out.
QCoro::Task<MCPOAuthToken> MCPOAuthClient::tokenRequest(TaskContext context, QNetworkAccessManager *network,
    Discovery discovery, QList<std::pair<QString, QString>> fields, QString clientID, QStringList requestedScopes,
    std::optional<QString> previousRefreshToken)
{
    fields.append({ u"client_id"_s, clientID });
    if (m_configuration.clientAuthentication.method == OAuthClientAuthentication::Method::clientSecretPost
        && m_configuration.clientAuthentication.clientSecret)
        fields.append({ u"client_secret"_s, *m_configuration.clientAuthentication.clientSecret });
    // The same resource value that signIn() puts in the authorization address, so the code and the
    // token are asked for the same target.
    if (discovery.resource)
        fields.append({ u"resource"_s, discovery.resource->toString(QUrl::FullyEncoded) });
    QNetworkRequest post = request(discovery.server.tokenEndpoint);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const Answer answer = co_await send(context, network, post, "POST", OAuthForm::body(fields));
    const OAuthTokenAnswer::Answer read = tokenAnswer(answer.status, answer.body, answer.retryAfter);
    const QString where = Http::displayURL(discovery.server.tokenEndpoint);
    // An OAuth error, also in a success, or any other status: only a refusal of the grant or the
    // client retires it; every other answer is a "not now".
    const std::optional<OAuthErrorResponse> error = OAuthErrorResponse::decode(answer.body);
    if (answer.status != 200 || error) {
        if (!OAuthTokenAnswer::refusesCredential(answer.status, error ? error->error : QString()))
            throw OAuthTokenAnswer::passingFailure(where, read, m_configuration.now());
        throw OAuthClientError(OAuthClientError::Kind::tokenRequestFailed, OAuthFailureClass::refused,
            u"The app's sign-in server refused the token request (%1)."_s.arg(
                error ? describe(*error) : u"HTTP %1"_s.arg(answer.status)),
            error ? error->error : QString());
    }
    const std::optional<OAuthTokenResponse> response = OAuthTokenResponse::decode(answer.body);
    // A page, an empty answer or one without a token of the right shape refuses nothing.
    if (!response)
        throw OAuthTokenAnswer::passingFailure(where, read, m_configuration.now());
    // Another kind of token is no answer a new sign-in would change.
    if (response->tokenType.compare(u"bearer"_s, Qt::CaseInsensitive) != 0)
        throw OAuthClientError(OAuthClientError::Kind::invalidTokenResponse, OAuthFailureClass::permanent,
            u"The app's sign-in server issued a “%1” token; Brindove can use only bearer tokens."_s.arg(
                Http::boundedMessage(response->tokenType)));
    MCPOAuthToken token;
    token.value = response->accessToken;
    token.tokenType = u"Bearer"_s;
    // Turns a lifetime into a point in time: with a current time of 1000 seconds and an
    // "expires_in" of 3600, expiresAt is 4600. Without a lifetime in the answer expiresAt stays
    // unset.
    if (response->expiresIn)
        token.expiresAt = MCPOAuthToken::referenceSeconds(m_configuration.now()).value_or(0) + *response->expiresIn;
    // Without a scope in the answer the grant is what was asked for.
    token.scopes
        = response->scope ? sortedScopes(m_configuration.scopeSelector->parse(*response->scope)) : requestedScopes;
    // prepareAuthorization() compares this with the discovered issuer before it sends the refresh
    // token anywhere.
    token.authorizationServer = QUrl(discovery.server.issuer);
    // A server may renew a token without sending a new refresh token; the old one then stays in
    // use. After a first sign-in there is no previous one, and the field may stay empty.
    token.refreshToken = response->refreshToken ? response->refreshToken : previousRefreshToken;
    token.clientID = clientID;
    co_return token;
}

// True means that a sign-in finished or that the stored credential was found good enough; false
// means that the status is no matter for signing in. Failures on the way are thrown.
QCoro::Task<bool> MCPOAuthClient::handleChallenge(TaskContext context, int status, Headers headers, QUrl endpoint,
    std::optional<QString> operationKey, QNetworkAccessManager *network)
{
    if (status != 401 && status != 403)
        co_return false;
    validateEndpointSecurity(endpoint);
    std::optional<OAuthBearerChallenge> challenge;
    // An answer may carry several of these headers. The first one that parses as a bearer
    // challenge is used and the others are passed over.
    for (const auto &[name, value] : std::as_const(headers)) {
        if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0) {
            challenge = OAuthBearerChallenge::parse(value);
            if (challenge)
                break;
        }
    }
    // A 403 is a sign-in matter only when it asks for more scope.
    if (status == 403 && (!challenge || challenge->error != u"insufficient_scope"_s))
        co_return false;
    // A challenge prepared before any request (it names an operation) checks the stored
    // credential: one that is fresh, after a refresh if it needs one, and holds what the challenge
    // asks for is kept. No server refused it, so signing in again would only ask the user twice.
    if (operationKey && status == 401 && m_configuration.storage) {
        // Must come before the load below: it may replace the stored token with a refreshed one,
        // or clear it.
        co_await prepareAuthorization(context, endpoint, network);
        if (const std::optional<MCPOAuthToken> stored = m_configuration.storage->load();
            stored && !stored->expiresWithin(refreshMargin, m_configuration.now())) {
            const QSet<QString> held(stored->scopes.cbegin(), stored->scopes.cend());
            const QSet<QString> asked = challenge && challenge->scope
                ? m_configuration.scopeSelector->parse(*challenge->scope)
                : QSet<QString>();
            // With {read, write} held, a challenge for {read} keeps the token and one for {admin}
            // goes on to sign in. A challenge without a scope asks for the empty set, which any
            // token holds.
            if (held.contains(asked))
                co_return true;
        }
    }
    co_await signIn(context, challenge, network);
    co_return true;
}

QCoro::Task<void> MCPOAuthClient::signIn(
    TaskContext context, std::optional<OAuthBearerChallenge> challenge, QNetworkAccessManager *given)
{
    QNetworkAccessManager *network = networkOr(given);
    validateEndpointSecurity(m_configuration.endpoint);
    if (!m_configuration.delegate || !m_configuration.storage)
        throw OAuthClientError(OAuthClientError::Kind::authorizationFailed, OAuthFailureClass::permanent,
            u"Nothing can show the sign-in page."_s);
    // Each sign-in discovers afresh instead of using m_discovery, because the challenge may name
    // another metadata address than before.
    const Discovery discovery = co_await discover(context, network, challenge);
    // Only the browser sign-in needs PKCE; a refresh of a grant made earlier does not.
    if (!discovery.server.codeChallengeMethodsSupported.contains(u"S256"_s))
        throw OAuthClientError(OAuthClientError::Kind::unsupportedServer, OAuthFailureClass::permanent,
            u"The app's sign-in server does not offer the protected sign-in (PKCE) Brindove needs."_s);
    {
        // Lets a later prepareAuthorization() refresh the token without another discovery.
        const std::lock_guard locker(m_lock);
        m_discovery = discovery;
    }
    const QString client = co_await clientID(context, network, discovery);

    // Scopes listed by the resource win over those of the sign-in server, whose list is used only
    // when the resource gives none.
    const std::optional<QSet<QString>> chosen
        = m_configuration.scopeSelector->choose(challenge ? challenge->scope : std::nullopt,
            discovery.resourceScopes ? discovery.resourceScopes : discovery.server.scopesSupported);
    const std::optional<QString> scope
        = chosen ? m_configuration.scopeSelector->serialize(*chosen) : std::optional<QString>();

    // The verifier stays in this coroutine until the token request; the browser sees only its
    // hash. The state goes out with the address and must come back unchanged.
    const QString verifier = randomToken(32);
    const QString state = randomToken(32);
    QList<std::pair<QString, QString>> parameters { { u"response_type"_s, u"code"_s }, { u"client_id"_s, client },
        { u"redirect_uri"_s, m_configuration.redirectURI.toString(QUrl::FullyEncoded) },
        { u"code_challenge"_s, codeChallenge(verifier) }, { u"code_challenge_method"_s, u"S256"_s },
        { u"state"_s, state } };
    if (scope)
        parameters.append({ u"scope"_s, *scope });
    if (discovery.resource)
        parameters.append({ u"resource"_s, discovery.resource->toString(QUrl::FullyEncoded) });
    QUrl authorization = discovery.server.authorizationEndpoint;
    // An authorization endpoint may have a query of its own, which must survive: "a=1" becomes
    // "a=1&response_type=code" and so on. Both parts are already encoded, hence the strict mode.
    const QString existing = authorization.query(QUrl::FullyEncoded);
    authorization.setQuery(
        (existing.isEmpty() ? QString() : existing + u'&') + QString::fromLatin1(OAuthForm::body(parameters)),
        QUrl::StrictMode);

    QUrl callback;
    {
        // The person's time in the browser is theirs, not the server's: the set-up's clock waits.
        const PausableDeadline::Paused browsing(m_configuration.setUpDeadline.get());
        callback
            = co_await m_configuration.delegate->authorize(context, authorization, m_configuration.redirectURI, state);
    }
    // The wait in the browser can be long, so a cancellation during it ends the sign-in before the
    // code is used.
    context.checkCancellation();

    const QUrlQuery answer(callback.query(QUrl::FullyEncoded));
    // Tells a missing parameter (none) from an empty one (an empty text), a difference the checks
    // below rely on.
    const auto value = [&answer](const QString &name) -> std::optional<QString> {
        if (!answer.hasQueryItem(name))
            return std::nullopt;
        return answer.queryItemValue(name, QUrl::FullyDecoded);
    };
    // Comes before anything else in the callback is used, so neither an error nor a code from
    // another attempt is acted on. A missing state is none and fails as well.
    if (value(u"state"_s) != state)
        throw OAuthClientError(OAuthClientError::Kind::stateMismatch, OAuthFailureClass::refused,
            u"The sign-in came back for another attempt. Try connecting again."_s);
    // A named issuer has to match exactly, without the slash trimming of serverMetadata(). A
    // missing one is accepted only from a server that does not announce that it sends it.
    const std::optional<QString> iss = value(u"iss"_s);
    if ((iss && *iss != discovery.server.issuer) || (!iss && discovery.server.issParameterSupported))
        throw OAuthClientError(OAuthClientError::Kind::issuerMismatch, OAuthFailureClass::refused,
            u"The sign-in came back from another server than the app's. Try connecting again."_s);
    if (const std::optional<QString> error = value(u"error"_s)) {
        // The text comes from the callback address, so it is bounded before it goes into a
        // message.
        const QString code = Http::boundedMessage(*error);
        throw OAuthClientError(OAuthClientError::Kind::authorizationFailed, OAuthFailureClass::refused,
            code == u"access_denied"_s ? u"The sign-in was declined."_s
                                       : u"The app's sign-in server refused the sign-in (%1)."_s.arg(code),
            code);
    }
    const std::optional<QString> code = value(u"code"_s);
    if (!code || code->isEmpty())
        throw OAuthClientError(OAuthClientError::Kind::authorizationFailed, OAuthFailureClass::refused,
            u"The sign-in came back without an authorization code."_s);

    // The redirect address must be the one sent in the authorization request, and the verifier the
    // one whose hash was sent there, or the server refuses the code.
    const MCPOAuthToken token = co_await tokenRequest(context, network, discovery,
        { { u"grant_type"_s, u"authorization_code"_s }, { u"code"_s, *code },
            { u"redirect_uri"_s, m_configuration.redirectURI.toString(QUrl::FullyEncoded) },
            { u"code_verifier"_s, verifier } },
        client, chosen ? sortedScopes(*chosen) : QStringList {}, std::nullopt);
    // A sign-in cancelled during the token request saves nothing, and the storage keeps what it
    // held.
    context.checkCancellation();
    m_configuration.storage->save(token);
}

QCoro::Task<void> MCPOAuthClient::prepareAuthorization(TaskContext context, QUrl endpoint, QNetworkAccessManager *given)
{
    validateEndpointSecurity(endpoint);
    if (!m_configuration.storage)
        co_return;
    const std::optional<MCPOAuthToken> token = m_configuration.storage->load();
    // Nothing to do without a token, without a refresh token, or while the token stays valid for
    // longer than the refresh margin. The last case is the usual one and costs no request.
    if (!token || !token->refreshToken || !token->expiresWithin(refreshMargin, m_configuration.now()))
        co_return;
    QNetworkAccessManager *network = networkOr(given);
    std::optional<Discovery> discovery;
    {
        // Copied under the lock, so the requests below work on a value that another call cannot
        // change.
        const std::lock_guard locker(m_lock);
        discovery = m_discovery;
    }
    if (!discovery
        || (token->authorizationServer
            && withoutTrailingSlash(token->authorizationServer->toString())
                != withoutTrailingSlash(discovery->server.issuer))) {
        // Reached when nothing was discovered yet or when the known server is not the token's. The
        // fresh result is kept even if the token turns out to belong elsewhere.
        discovery = co_await discover(context, network, std::nullopt);
        const std::lock_guard locker(m_lock);
        m_discovery = discovery;
    }
    // A refresh token goes back only to the server that issued it; another one means a new sign-in.
    if (token->authorizationServer
        && withoutTrailingSlash(token->authorizationServer->toString())
            != withoutTrailingSlash(discovery->server.issuer))
        co_return;
    // A refresh token is bound to the client it was issued to, so the id saved with the token wins
    // over the configured one.
    const QString client = token->clientID && !token->clientID->isEmpty()
        ? *token->clientID
        : m_configuration.clientAuthentication.clientID;
    MCPOAuthToken refreshed;
    try {
        // The old scopes and refresh token are handed over as fallbacks, so an answer that names
        // neither does not lose them.
        refreshed = co_await tokenRequest(context, network, *discovery,
            { { u"grant_type"_s, u"refresh_token"_s }, { u"refresh_token"_s, *token->refreshToken } }, client,
            token->scopes, token->refreshToken);
    } catch (const OAuthClientError &error) {
        // A refresh token the server no longer honours is worth nothing: the next challenge signs in.
        if (error.oauthError() == u"invalid_grant"_s) {
            // With the storage empty, authorizationHeader() returns none and the dead token is not
            // sent again.
            m_configuration.storage->clear();
            co_return;
        }
        // Any other failure leaves the stored token in place, so a later call can try the refresh
        // again.
        throw;
    }
    context.checkCancellation();
    m_configuration.storage->save(refreshed);
}

} // namespace velmora
