#pragma once

#include "OAuthMetadata.h"
#include "OAuthRequest.h"
#include "OAuthRequestAuthorizer.h"
#include "OAuthTokenAnswer.h"
#include "OAuthTokenStorage.h"

#include "Models/MCP/LeastPrivilegeScopes.h"
#include "Models/MCP/MCPClientAuthentication.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/PausableDeadline.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

// Shows the authorization page to the user and hands back the redirect the browser came back
// with (the loopback receiver in the app). The client checks what comes back itself.
class OAuthAuthorizationDelegate
{
public:
    virtual ~OAuthAuthorizationDelegate() = default;
    virtual QCoro::Task<QUrl> authorize(TaskContext context, QUrl authorizationURL, QUrl redirectURI, QString state)
        = 0;
};

// Asks for what the challenge names, else what the server advertises, else nothing.
class AdvertisedOAuthScopeSelector final : public OAuthScopeSelector
{
public:
    std::optional<QSet<QString>> choose(
        const std::optional<QString> &challengeScope, const std::optional<QStringList> &supportedScopes) const override;
};

class OAuthClientError final : public Error
{
public:
    enum class Kind {
        insecureEndpoint,
        discoveryFailed,
        unsupportedServer,
        registrationFailed,
        stateMismatch,
        issuerMismatch,
        authorizationFailed,
        tokenRequestFailed,
        invalidTokenResponse,
    };
    OAuthClientError(Kind kind, OAuthFailureClass failureClass, QString message, QString oauthError = {});
    Kind kind() const { return m_kind; }
    // What the failure says of the saved sign-in, as the status and the OAuth code told it.
    OAuthFailureClass failureClass() const { return m_failureClass; }
    // The server's OAuth error code ("access_denied", "invalid_redirect_uri"), when it sent one.
    const QString &oauthError() const { return m_oauthError; }

private:
    Kind m_kind;
    OAuthFailureClass m_failureClass;
    QString m_oauthError;
};

// The OAuth client of one connector connection: on a challenge it finds the resource's
// authorization server (the challenge's resource metadata, else the well-known paths; then the
// server's own metadata, else its OpenID configuration; every address in turn until one holds a
// document), registers as the brand when it has no client id, signs in through the delegate with
// PKCE S256 and a fresh state, and exchanges the code; before requests it refreshes a token 60 s
// before it expires (a refresh needs no PKCE). Tokens live only in the storage. Requests go
// through OAuthRequest::send, only to https or http://127.0.0.1, reading at most
// `maximumBodyBytes` of an answer. A request that gets no whole answer in time, a server error
// (5xx) or a larger answer throws URLTransportError; an answer that refuses nothing (a rate limit,
// a time-out, a redirect or a web page in place of an answer, an answer without what was asked,
// a server briefly unavailable, metadata found at no address) throws
// OAuthServiceUnavailableError; a refusal throws OAuthClientError, `refused` when it names the
// grant or the client (or is a 401 of the token endpoint) or the browser sign-in did not verify,
// `permanent` when the server cannot sign Brindove in as it is; one by an interceptor of the
// network that names its error (InterceptedReply::setErrorIdentity) throws a DomainError of that
// domain and code, with the interceptor's text.
class MCPOAuthClient final : public OAuthRequestAuthorizer
{
public:
    static constexpr qsizetype maximumBodyBytes = 64 * 1024;
    static constexpr double refreshMargin = 60;

    struct Configuration
    {
        // The MCP endpoint whose requests this client authorizes.
        QUrl endpoint;
        QUrl redirectURI;
        QString clientName = QStringLiteral("Brindove");
        OAuthClientAuthentication clientAuthentication;
        std::shared_ptr<OAuthScopeSelector> scopeSelector = std::make_shared<AdvertisedOAuthScopeSelector>();
        std::shared_ptr<OAuthTokenStorage> storage;
        std::shared_ptr<OAuthAuthorizationDelegate> delegate;
        // Used when the transport hands none.
        QNetworkAccessManager *network = nullptr;
        // Where token requests go in place of the authorization server's own endpoint (a
        // provider whose token method an adapter of the sign-in network answers); none by default.
        std::optional<QUrl> tokenEndpoint;
        // Trust for every request (tests trust their own certificate); the default when absent.
        std::optional<QSslConfiguration> tls;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // The connection's set-up clock, stopped only while the person is in the browser; none
        // outside a connection's set-up.
        std::shared_ptr<PausableDeadline> setUpDeadline;
        // Each request of the sign-in ends with a time-out this long after it left, and once no
        // byte came for `requestIdleLimit`.
        std::chrono::milliseconds requestDeadline { std::chrono::seconds(30) };
        std::chrono::milliseconds requestIdleLimit { std::chrono::seconds(15) };
    };

    explicit MCPOAuthClient(Configuration configuration);

    int maximumAuthorizationAttempts() const override { return 2; }
    // Throws OAuthClientError (insecureEndpoint).
    void validateEndpointSecurity(const QUrl &endpoint) const override;
    // The stored token as a Bearer value, for requests to the endpoint's origin only.
    std::optional<QString> authorizationHeader(const QUrl &requestURL) override;
    // Signs in for a 401 (or a 403 asking for more scope) carrying a Bearer challenge. A 401
    // prepared under an operation key first keeps a stored credential that is fresh (refreshed
    // when near its expiry) and holds the scopes the challenge names.
    QCoro::Task<bool> handleChallenge(TaskContext context, int status, Headers headers, QUrl endpoint,
        std::optional<QString> operationKey, QNetworkAccessManager *network) override;
    QCoro::Task<void> prepareAuthorization(TaskContext context, QUrl endpoint, QNetworkAccessManager *network) override;

    // The whole interactive sign-in; throws OAuthClientError. `challenge` may be empty.
    QCoro::Task<void> signIn(
        TaskContext context, std::optional<OAuthBearerChallenge> challenge, QNetworkAccessManager *network = nullptr);

    // RFC 8414 then OpenID discovery addresses of an issuer, in the order they are tried.
    static QList<QUrl> authorizationServerMetadataURLs(const QUrl &issuer);
    // RFC 9728 well-known addresses of a resource, path-specific first.
    static QList<QUrl> protectedResourceMetadataURLs(const QUrl &resource);
    // Unpadded base64url of SHA-256 of the verifier.
    static QString codeChallenge(const QString &verifier);

private:
    struct Discovery
    {
        std::optional<QUrl> resource;
        std::optional<QStringList> resourceScopes;
        OAuthAuthorizationServerMetadata server;
    };
    using Answer = OAuthRequest::Answer;

    QNetworkAccessManager *networkOr(QNetworkAccessManager *given) const;
    // Throws OAuthServiceUnavailableError for an answer that says only "not now" (a rate limit,
    // a time-out, a redirect, a page in place of JSON, temporarily_unavailable or server_error).
    void passingAnswerThrows(const QUrl &url, const Answer &answer) const;
    QNetworkRequest request(const QUrl &url) const;
    // The metadata document at the first of `urls` that holds one `accepts`; none when every
    // address answered that it has none (a 404, a redirect or a page, a document of another
    // shape). Throws the first "not now" (a transport failure, 429, 408) when no address held
    // one, and OAuthClientError (permanent) when the only documents were ones `accepts` refused.
    template<typename Metadata, typename Accepts>
    QCoro::Task<std::optional<Metadata>> firstDocument(
        TaskContext context, QNetworkAccessManager *network, QList<QUrl> urls, Accepts accepts, QString mismatch);
    QCoro::Task<Answer> send(TaskContext context, QNetworkAccessManager *network, QNetworkRequest request,
        QByteArray verb, QByteArray body = {});
    QCoro::Task<Discovery> discover(
        TaskContext context, QNetworkAccessManager *network, std::optional<OAuthBearerChallenge> challenge);
    QCoro::Task<std::optional<OAuthAuthorizationServerMetadata>> serverMetadata(
        TaskContext context, QNetworkAccessManager *network, QUrl issuer);
    QCoro::Task<QString> clientID(TaskContext context, QNetworkAccessManager *network, Discovery discovery);
    QCoro::Task<MCPOAuthToken> tokenRequest(TaskContext context, QNetworkAccessManager *network, Discovery discovery,
        QList<std::pair<QString, QString>> fields, QString clientID, QStringList requestedScopes,
        std::optional<QString> previousRefreshToken);

    Configuration m_configuration;
    std::mutex m_lock;
    std::optional<Discovery> m_discovery;
    std::optional<QString> m_registeredClientID;
};

} // namespace velmora
