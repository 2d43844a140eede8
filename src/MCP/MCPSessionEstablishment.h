#pragma once

#include "MCP/MCPConnectionBoundAuthorizer.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Models/MCP/MCPValue.h"
#include "Net/OAuth/OAuthRequestAuthorizer.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class MCPClient;
class MCPKeychainTokenStorage;

// What the connection manager needs beyond an ordinary client to open a session and learn a
// server's tools: the test for a dropped session, the one recovery with the credential the
// connection already used, and the paged tool listing within fixed limits.
namespace MCPSessionEstablishment {

// The server dropped the session; `provider` is the connector's display name.
class Expired final : public Error
{
public:
    explicit Expired(QString provider);
    const QString &provider() const { return m_provider; }

private:
    QString m_provider;
};

class RecoveryFailed final : public Error
{
public:
    explicit RecoveryFailed(QString provider);
    const QString &provider() const { return m_provider; }

private:
    QString m_provider;
};

class RecoveryCredentialUnavailable final : public Error
{
public:
    RecoveryCredentialUnavailable();
};

class ToolDiscoveryFailure final : public Error
{
public:
    enum class Kind { cursorCycle, pageLimit, toolLimit, sizeLimit };
    // `sizeLimit` is the listing's limit in bytes, named by the sizeLimit text.
    explicit ToolDiscoveryFailure(Kind kind, qint64 sizeLimit = 0);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

inline constexpr int maximumToolPages = 100;
inline constexpr qint64 maximumTools = 10'000;
// Every page's answer together, as it came: a page alone may reach the client's answer cap, the
// whole listing not much more.
inline constexpr qint64 maximumToolListingBytes = 16 * 1024 * 1024;

struct DiscoveryProgress
{
    qint64 pagesObserved = 0;
    qint64 toolsObserved = 0;
    bool isComplete = false;
    bool operator==(const DiscoveryProgress &) const = default;
};

// The client's internal error "Session expired", exactly: a request that carried a session id
// got HTTP 404.
bool isSessionExpired(const std::exception_ptr &error);
bool isSessionExpired(const std::exception &error);

// Every tool the server lists, in its order, over as many pages as it uses: at most 100 pages,
// 10,000 tools and `maximumBytes` of pages (every byte of every answer, cursors included), and no
// cursor twice (an empty cursor is a cursor). `onProgress` hears of the start and of every page.
// Throws ToolDiscoveryFailure, CancellationError or what the listing threw; no partial list.
QCoro::Task<QList<MCPValue>> discoverAllTools(TaskContext context, MCPClient &client,
    std::function<void(const DiscoveryProgress &)> onProgress = {}, qint64 maximumBytes = maximumToolListingBytes);

// The credential a connection already used, normalized so a later read of the stored token can
// be compared with it field by field.
struct ApprovedCredential
{
    static constexpr double expirySkewSeconds = 30;

    QString value;
    QString tokenType;
    std::optional<double> expiresAt;
    QSet<QString> scopes;
    QUrl authorizationServer;
    std::optional<QString> refreshToken;
    QString clientID;

    // A non-blank bearer token with a client id and an https issuer, not expiring within 30 s
    // of `now`; none otherwise.
    static std::optional<ApprovedCredential> approve(const MCPOAuthToken &token, const QDateTime &now);
    // https with a host and without user, password, query or fragment, dot segments removed;
    // host, port and path otherwise as written.
    static std::optional<QUrl> canonicalIssuer(const std::optional<QUrl> &url);
    // `token` approves now and equals this credential in all seven fields.
    bool matches(const MCPOAuthToken &token, const QDateTime &now) const;
};

// The authorizer of a recovery connection: it answers the approved credential for the endpoint
// while the stored token is durable and still that credential, and nothing otherwise. It never
// refreshes, registers or signs in, and handles no challenge.
class RecoveryAuthorizer final : public OAuthRequestAuthorizer
{
public:
    // None when the credential does not approve now.
    static std::shared_ptr<RecoveryAuthorizer> make(
        QUrl endpoint, std::shared_ptr<MCPKeychainTokenStorage> tokenStorage, const MCPOAuthToken &approvedCredential,
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); });

    int maximumAuthorizationAttempts() const override { return 0; }
    // Throws OAuthClientError (insecureEndpoint) naming "MCP session recovery endpoint".
    void validateEndpointSecurity(const QUrl &endpoint) const override;
    // Never waits: a write still queued on the storage's lane answers nothing. The preparation
    // before each POST lets the queued writes land first, without blocking.
    std::optional<QString> authorizationHeader(const QUrl &requestURL) override;
    QCoro::Task<bool> handleChallenge(TaskContext context, int status, Headers headers, QUrl endpoint,
        std::optional<QString> operationKey, QNetworkAccessManager *network) override;
    QCoro::Task<void> prepareAuthorization(TaskContext context, QUrl endpoint, QNetworkAccessManager *network) override;

    RecoveryAuthorizer(QUrl endpoint, std::shared_ptr<MCPKeychainTokenStorage> tokenStorage,
        ApprovedCredential credential, std::function<QDateTime()> now);

private:
    QUrl m_endpoint;
    std::shared_ptr<MCPKeychainTokenStorage> m_tokenStorage;
    ApprovedCredential m_credential;
    std::function<QDateTime()> m_now;
};

struct RecoveryConnection
{
    std::unique_ptr<MCPClient> client;
    std::shared_ptr<MCPConnectionBoundAuthorizer> authorizer;
};

// Reopens an expired session without the user, with exactly `approvedCredential`: no sign-in,
// no refresh, and a request without that credential is blocked and reported once through
// `onAuthorizationFailure` (main thread, with the client while it exists). Throws
// RecoveryCredentialUnavailable before anything is sent when the credential does not approve,
// OAuthClientError for an endpoint neither https nor loopback http, or the connect's own error
// (the client then disconnected).
QCoro::Task<RecoveryConnection> connectRecovery(TaskContext context, QNetworkAccessManager &network, QUrl endpoint,
    std::shared_ptr<MCPKeychainTokenStorage> tokenStorage, MCPOAuthToken approvedCredential, bool streaming,
    std::function<QCoro::Task<void>(MCPClient &)> onAuthorizationFailure);

} // namespace MCPSessionEstablishment

} // namespace velmora
