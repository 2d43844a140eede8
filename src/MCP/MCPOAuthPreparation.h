#pragma once

#include "MCP/MCPGenerationLedgers.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Models/MCP/MCPServerDescriptor.h"
#include "Net/OAuth/OAuthRequestAuthorizer.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class Executor;
class MCPKeychainTokenStorage;

// What the Google connectors' credentials must and may hold, and the challenge that asks the
// sign-in client for exactly that before any transport exists.
namespace MCPOAuthConnectionBootstrap {

struct Requirement
{
    QString operationKey;
    QUrl resourceMetadataURL;
    QSet<QString> requiredScopes;
    QSet<QString> allowedScopes;
    bool operator==(const Requirement &) const = default;
};

// Gmail and Google Analytics; none for every other server.
std::optional<Requirement> requirement(const QString &serverID);
// The operation a restored credential of a server without a requirement is checked under.
inline const QString restoredOperationKey = QStringLiteral("brindove-bootstrap:restored");
// Bearer resource_metadata="<url>", scope="<required scopes sorted, blank-separated>".
QByteArray challenge(const Requirement &requirement);

enum class ScopeVerdict { acceptable, missingRequiredScope, outsideAllowedScopes };
// A credential's scopes against the server's bounds: the requirement's required and allowed
// scopes; Slack's allow-list (and at least one scope); anything for the rest.
ScopeVerdict scopeVerdict(const QString &serverID, const QSet<QString> &scopes);

} // namespace MCPOAuthConnectionBootstrap

// Retires one connection's credential in the provider generation ledger at most once: the first
// successful commit is kept and handed to every later one; a refusal is asked again next time.
// Thread-safe.
class MCPLiveOAuthRetirementBoundary final
{
public:
    MCPLiveOAuthRetirementBoundary(MCPProviderGenerationLedger &ledger, QString ownerNamespace, QString providerID,
        QString retiredAccount, quint64 expectedGeneration);
    std::optional<MCPProviderGenerationLedger::Retirement> commit();

private:
    MCPProviderGenerationLedger &m_ledger;
    const QString m_ownerNamespace;
    const QString m_providerID;
    const QString m_retiredAccount;
    const quint64 m_expectedGeneration;
    std::mutex m_lock;
    std::optional<MCPProviderGenerationLedger::Retirement> m_retirement;
};

namespace MCPOAuthPreparation {

// The stored authorization server in the only form it may be reused in: https with a host,
// without user, password, query or fragment, dot segments removed, the scheme lower-cased.
std::optional<QUrl> validatedRestoredOAuthIssuer(const MCPOAuthToken &token);

// The credential the storage has really saved: none while retired or before a write landed.
// Blocks until the storage's queued writes ran: never on the main thread or the storage's lane.
std::optional<MCPOAuthToken> durableOAuthCredential(MCPKeychainTokenStorage &storage);

struct Attempt
{
    // The account, its revision and both generations are still the attempt's (main thread).
    std::function<bool()> isStillCurrent;
    // Retires the server's stored credential in the ledger; false when it could not.
    std::function<bool()> retireStoredCredential;
};

// Hands the sign-in client a synthetic 401 before any transport exists: the bootstrap challenge
// for Gmail and Google Analytics (the interactive sign-in runs here without a usable credential),
// a bare one for any other server with a restored credential, none otherwise (false). True when a
// durable credential with acceptable scopes came out while the attempt is still current. Throws
// the client's error unchanged; CancellationError when the attempt is no longer current (the
// storage retired); MCPConnectionError missingRequiredScopes for a grant without a required
// scope and credentialPersistenceFailed for any other unusable credential (retired first).
QCoro::Task<bool> prepareOAuthAuthorizerBeforeTransport(TaskContext context, OAuthRequestAuthorizer &authorizer,
    MCPServerDescriptor server, std::shared_ptr<MCPKeychainTokenStorage> storage, bool hasRestoredCredential,
    QNetworkAccessManager *oauthSession, Executor &worker, Attempt attempt);

} // namespace MCPOAuthPreparation

} // namespace velmora
