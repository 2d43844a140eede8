/*
 * Decides which scopes a server's stored OAuth credential has to hold and makes sure such a
 * credential exists before a connection gets a transport. prepareOAuthAuthorizerBeforeTransport
 * drives the flow: it looks up the server's requirement, plays a 401 to the authorizer, reads back
 * what the storage saved, and judges its scopes with scopeVerdict. The outcome is true, false when
 * there is nothing to prepare, or an exception after the credential was retired.
 * MCPLiveOAuthRetirementBoundary stands apart from that flow and makes a ledger retirement
 * repeatable without retiring twice.
 */
#include "MCP/MCPOAuthPreparation.h"

#include "MCP/MCPKeychainTokenStorage.h"
#include "MCP/MCPSessionEstablishment.h"
#include "Models/MCP/LeastPrivilegeScopes.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Platform/Async/Task.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace MCPOAuthConnectionBootstrap {

// Ids are matched exactly, case included. A server answered with nullopt here gets no synthetic
// challenge and, except for Slack, no scope check.
std::optional<Requirement> requirement(const QString &serverID)
{
    if (serverID == u"gmail"_s)
        return Requirement { u"brindove-bootstrap:gmail-reviewed"_s,
            QUrl(u"https://gmailmcp.googleapis.com/.well-known/oauth-protected-resource/create_draft"_s),
            { u"https://www.googleapis.com/auth/gmail.readonly"_s, u"https://www.googleapis.com/auth/gmail.compose"_s },
            GmailLeastPrivilegeOAuthScopeSelector::allowed() };
    if (serverID == u"google-analytics"_s)
        return Requirement { u"brindove-bootstrap:analytics-read"_s,
            QUrl(u"https://analyticsdata.googleapis.com/.well-known/oauth-protected-resource/get_metadata"_s),
            { u"https://www.googleapis.com/auth/analytics.readonly"_s },
            GoogleAnalyticsLeastPrivilegeOAuthScopeSelector::allowed() };
    return std::nullopt;
}

QByteArray challenge(const Requirement &requirement)
{
    QStringList scopes(requirement.requiredScopes.cbegin(), requirement.requiredScopes.cend());
    // A QSet has no stable iteration order, so sorting is what makes the same requirement give the
    // same header text each time.
    std::sort(scopes.begin(), scopes.end());
    return "Bearer resource_metadata=\"" + requirement.resourceMetadataURL.toString(QUrl::FullyEncoded).toUtf8()
        + "\", scope=\"" + scopes.join(u' ').toUtf8() + '"';
}

ScopeVerdict scopeVerdict(const QString &serverID, const QSet<QString> &scopes)
{
    if (const std::optional<Requirement> bounds = requirement(serverID)) {
        // Missing scopes are looked for first, so a Gmail grant of gmail.readonly plus some
        // foreign scope is reported as missingRequiredScope, not outsideAllowedScopes. The caller
        // turns the two into different errors.
        if (!scopes.contains(bounds->requiredScopes))
            return ScopeVerdict::missingRequiredScope;
        if (!bounds->allowedScopes.contains(scopes))
            return ScopeVerdict::outsideAllowedScopes;
        return ScopeVerdict::acceptable;
    }
    if (serverID == u"slack"_s) {
        // The empty set is a subset of every set, so without the isEmpty test a Slack token with
        // no scopes would pass the allow-list.
        if (scopes.isEmpty() || !SlackLeastPrivilegeOAuthScopeSelector::allowed().contains(scopes))
            return ScopeVerdict::outsideAllowedScopes;
    }
    return ScopeVerdict::acceptable;
}

} // namespace MCPOAuthConnectionBootstrap

// The ledger is held by reference and has to outlive this object.
MCPLiveOAuthRetirementBoundary::MCPLiveOAuthRetirementBoundary(MCPProviderGenerationLedger &ledger,
    QString ownerNamespace, QString providerID, QString retiredAccount, quint64 expectedGeneration)
    : m_ledger(ledger)
    , m_ownerNamespace(std::move(ownerNamespace))
    , m_providerID(std::move(providerID))
    , m_retiredAccount(std::move(retiredAccount))
    , m_expectedGeneration(expectedGeneration)
{ }

std::optional<MCPProviderGenerationLedger::Retirement> MCPLiveOAuthRetirementBoundary::commit()
{
    // The lock stays held across the ledger call, so of two threads committing together the second
    // waits and then receives the first one's retirement.
    const std::lock_guard guard(m_lock);
    if (!m_retirement)
        m_retirement = m_ledger.retire(m_ownerNamespace, m_providerID, m_retiredAccount, m_expectedGeneration);
    return m_retirement;
}

namespace MCPOAuthPreparation {

std::optional<QUrl> validatedRestoredOAuthIssuer(const MCPOAuthToken &token)
{
    return MCPSessionEstablishment::ApprovedCredential::canonicalIssuer(token.authorizationServer);
}

std::optional<MCPOAuthToken> durableOAuthCredential(MCPKeychainTokenStorage &storage)
{
    // Queued writes land first; then a retired storage, or one whose token is not known to be
    // stored, has nothing durable.
    const bool safe = storage.waitForSafePreparedCredential();
    // The load has to follow the wait, otherwise it could return a token from before a queued
    // write.
    const std::optional<MCPOAuthToken> token = storage.load();
    if (!safe || !token)
        return std::nullopt;
    return token;
}

// Both callbacks in the attempt may be empty. An empty isStillCurrent counts as no longer current,
// and an empty retireStoredCredential as a failed retirement.
QCoro::Task<bool> prepareOAuthAuthorizerBeforeTransport(TaskContext context, OAuthRequestAuthorizer &authorizer,
    MCPServerDescriptor server, std::shared_ptr<MCPKeychainTokenStorage> storage, bool hasRestoredCredential,
    QNetworkAccessManager *oauthSession, Executor &worker, Attempt attempt)
{
    using MCPOAuthConnectionBootstrap::ScopeVerdict;
    const std::optional<MCPOAuthConnectionBootstrap::Requirement> requirement
        = MCPOAuthConnectionBootstrap::requirement(server.id);
    // Nothing to ask for and nothing to check: the authorizer and the storage are left untouched.
    if (!requirement && !hasRestoredCredential)
        co_return false;
    OAuthRequestAuthorizer::Headers headers;
    QString operationKey = MCPOAuthConnectionBootstrap::restoredOperationKey;
    if (requirement) {
        headers.append({ QByteArrayLiteral("WWW-Authenticate"), MCPOAuthConnectionBootstrap::challenge(*requirement) });
        operationKey = requirement->operationKey;
    }
    const bool handled
        = co_await authorizer.handleChallenge(context, 401, headers, server.endpoint, operationKey, oauthSession);
    // Reading the credential blocks until queued writes are done, so it runs on the worker. The
    // lambda holds its own shared pointer to the storage.
    const std::optional<MCPOAuthToken> durable
        = co_await async::runOn(worker, context, [storage](TaskContext) -> QCoro::Task<std::optional<MCPOAuthToken>> {
              co_return durableOAuthCredential(*storage);
          });
    // Without a durable token the verdict is only a filler that keeps the code below off the
    // missing-scope error.
    const ScopeVerdict verdict = durable ? MCPOAuthConnectionBootstrap::scopeVerdict(
                                     server.id, QSet<QString>(durable->scopes.cbegin(), durable->scopes.cend()))
                                         : ScopeVerdict::outsideAllowedScopes;
    if (handled && durable && verdict == ScopeVerdict::acceptable) {
        // Currency is asked only now, after both awaits, because the account or its generations
        // may have changed during the sign-in.
        if (attempt.isStillCurrent && attempt.isStillCurrent())
            co_return true;
        storage->retire(false);
        throw CancellationError();
    }
    // The ledger retirement is tried first, and the storage is retired directly only when that is
    // unavailable or fails. Either way this happens before the throw, so the rejected credential
    // is not left in use.
    if (!attempt.retireStoredCredential || !attempt.retireStoredCredential())
        storage->retire(false);
    // A grant without what the connection needs is the provider's answer, not a keyring fault.
    if (handled && durable && verdict == ScopeVerdict::missingRequiredScope)
        throw MCPConnectionError(MCPConnectionError::Code::missingRequiredScopes, server.name);
    throw MCPConnectionError(MCPConnectionError::Code::credentialPersistenceFailed);
}

} // namespace MCPOAuthPreparation

} // namespace velmora
