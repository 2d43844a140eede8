/*
 * Answers which account the app is working under and whether work begun earlier still belongs to
 * it. Callers capture a context or lease before suspending and test it afterwards against the live
 * session, its lifecycle revision and, where tracked, the connector manager. The same identity
 * filters context files, folders, sets and saved sessions down to what the current account may
 * see. Session changes are not handled here but passed on to handlers that have to be installed
 * first.
 */
#include "AccountScope.h"

#include "Config/Config.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Text/UnicodeText.h"

namespace velmora::appstate {

namespace {

// Empty both when signed out and when the session has no scope id; the comparisons below treat the
// two alike.
std::optional<QString> scopeOf(const Config::KestromSessionSnapshot &snapshot)
{
    return snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
}

// Returns a copy made under the cache's lock, so callers can go on using it after the lock is
// released.
std::optional<KestromSession> cachedSession()
{
    return Config::credentialCache().withLock([](const CredentialMemoryCache::State &state) { return state.kestrom; });
}

} // namespace

AccountScope::AccountScope(AccountScopeContext context)
    : m_context(std::move(context))
{ }

std::optional<AccountOperationContext> AccountScope::captureOperationContext(bool includeMCP) const
{
    // One snapshot supplies both the scope id and the lifecycle revision, so the two cannot come
    // from different sessions.
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    MCPConnectionManager *manager = m_context.connectionManager();

    AccountOperationContext context;
    // The connectors' account waits for the stored one, which the locked keyring holds back: work
    // goes ahead without the connectors rather than not at all. Unlocking moves the account, and
    // what started meanwhile is then no longer current.
    if (includeMCP && manager && !manager->accountContextActivated() && m_context.accountHeldBackByKeyring
        && m_context.accountHeldBackByKeyring()) {
        // Turning this off also sets tracksMCP to false, so later checks look at the session
        // alone. Clearing the manager keeps its grounding scope out of the context too.
        includeMCP = false;
        manager = nullptr;
    }
    if (includeMCP && manager) {
        try {
            context.mcpAccountLease = manager->captureAccountLease();
        } catch (const MCPConnectionError &) {
            // The connector account is not ready: the work must not start.
            return std::nullopt;
        }
        // Stays empty when connectors were asked for but no manager exists.
        // operationContextIsCurrent then expects that there is still no manager.
        context.mcpManagerID = manager->objectIdentity();
    }
    context.accountScopeID = scopeOf(snapshot);
    context.accountLifecycleRevision = snapshot.lifecycleRevision;
    if (manager)
        context.mcpGroundingScope = manager->groundingCacheScope();
    if (includeMCP && manager && m_context.useConnectedAppsInPrompts())
        context.agenticReadExecutor = manager->makeAgenticReadExecutor();
    context.wasRecording = m_context.isRecording();
    context.tracksMCP = includeMCP;
    return context;
}

// The session is checked first, then the connector account if the context tracks it, then the
// grounding scope if the caller asks for it. The first mismatch makes the context stale.
bool AccountScope::operationContextIsCurrent(const AccountOperationContext &context, bool requireGroundingScope) const
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    // The revision catches a change that the scope id hides: signing out and back in to the same
    // account can give an equal id under another revision.
    if (snapshot.lifecycleRevision != context.accountLifecycleRevision)
        return false;
    // Signed out (or a session without a scope id) matches only a context without one.
    if (scopeOf(snapshot) != context.accountScopeID)
        return false;
    if (!context.tracksMCP)
        return true;

    MCPConnectionManager *const manager = m_context.connectionManager();
    if (!context.mcpManagerID)
        return manager == nullptr && !context.mcpAccountLease;
    // The identity is compared because a replaced manager may report the same account while being
    // a different object from the one that gave the lease.
    if (!manager || manager->objectIdentity() != *context.mcpManagerID || !context.mcpAccountLease)
        return false;
    if (!manager->accountContextActivated())
        return false;
    if (!(manager->tokenAccountScope() == context.mcpAccountLease->accountScope)
        || manager->accountContextRevision() != context.mcpAccountLease->accountRevision)
        return false;
    if (!requireGroundingScope)
        return true;
    // Grounding read under another scope belongs to another connector state.
    return context.mcpGroundingScope && *context.mcpGroundingScope == manager->groundingCacheScope();
}

bool AccountScope::modelLeaseIsCurrent(const AccountBoundModelLease &lease) const
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (snapshot.lifecycleRevision != lease.lifecycleRevision)
        return false;
    const std::optional<QString> current = scopeOf(snapshot);
    // The token is not compared: a refresh of the same account keeps the lease.
    if (current)
        return lease.accountScopeID && *lease.accountScopeID == *current;
    // With nobody signed in, a lease matches only if it was taken without a scope id as well.
    return !lease.accountScopeID;
}

bool AccountScope::ledgerConfigured(const Config::Environment &environment) const
{
    return !text::isBlank(Config::backendBaseURL(environment));
}

// Gives the same answer as ledgerConfigured: a configured backend URL is the sole condition.
bool AccountScope::kestromAvailable(const Config::Environment &environment) const
{
    return ledgerConfigured(environment);
}

bool AccountScope::hasGoogleSignInClient(const Config::Environment &environment) const
{
    return !Config::googleSignInClientID(environment).isEmpty()
        && !Config::googleSignInClientSecret(environment).isEmpty();
}

bool AccountScope::hasMicrosoftClient(const Config::Environment &environment) const
{
    return !text::isBlank(Config::microsoftClientID(environment));
}

// Names the owner that the file filters compare against. An existing manager has the say, and
// until its account is activated the result is empty with no fallback to the session; the cached
// session is used only when there is no manager.
std::optional<QString> AccountScope::contextOwnerNamespace() const
{
    if (const MCPConnectionManager *manager = m_context.connectionManager()) {
        if (!manager->accountContextActivated())
            return std::nullopt;
        return manager->tokenAccountScope().storageNamespace();
    }
    return MCPTokenAccountScope::current(cachedSession()).storageNamespace();
}

QList<ContextFolder> AccountScope::visibleContextFolders() const
{
    const std::optional<QString> ownerNamespace = contextOwnerNamespace();
    QList<ContextFolder> visible;
    // Iterates over copies, so filtering does not touch the stored folders. A folder with no
    // visible file left is omitted.
    for (ContextFolder folder : m_context.contextFolders.value()) {
        folder.files = ImportedContextFile::filteringForAccount(folder.files, ownerNamespace);
        if (!folder.files.isEmpty())
            visible.append(std::move(folder));
    }
    return visible;
}

// A set passes as a whole or not at all: one file filtered out makes the lists differ and the set
// is skipped. Sets with a Google Workspace source must also match the signed-in session.
QList<ContextSet> AccountScope::visibleContextSets(const QList<ContextSet> &sets) const
{
    const std::optional<QString> ownerNamespace = contextOwnerNamespace();
    const std::optional<KestromSession> session = cachedSession();
    QList<ContextSet> visible;
    for (const ContextSet &set : sets) {
        // Never shown or applied in part.
        if (ImportedContextFile::filteringForAccount(set.files, ownerNamespace) != set.files)
            continue;
        if (set.containsGoogleWorkspaceSource()) {
            const QString owner = text::trimmed(set.googleOwnerAccountID.value_or(QString()));
            // A set without a recorded owner shows only while signed out, and one with an owner
            // only while signed in. Past this line a non-empty owner therefore guarantees a
            // session, which the dereferences below rely on.
            if (owner.isEmpty() ? session.has_value() : !session)
                continue;
            if (!owner.isEmpty() && session->accountScopeID() != owner) {
                // The owner may be recorded by mail address instead of scope id, as "email:"
                // followed by the trimmed, lowercased address. The session's address is normalized
                // the same way before comparing.
                const QString email = text::lowercased(text::trimmed(session->email));
                if (email.isEmpty() || QStringLiteral("email:") + email != owner)
                    continue;
            }
        }
        visible.append(set);
    }
    return visible;
}

// The sessions themselves all stay, in their order; only their context files are filtered. A
// session without a file list keeps having none, which differs from an empty list.
QList<SavedSession> AccountScope::visibleSavedSessions(const QList<SavedSession> &sessions) const
{
    const std::optional<QString> ownerNamespace = contextOwnerNamespace();
    QList<SavedSession> visible = sessions;
    for (SavedSession &session : visible) {
        if (session.contextFiles)
            session.contextFiles = ImportedContextFile::filteringForAccount(*session.contextFiles, ownerNamespace);
    }
    return visible;
}

// Two filters in turn: first the files' owner namespace, then, for excerpts from past calls, the
// account that owned the call. Files without a source session need only the first.
QList<ImportedContextFile> AccountScope::safeContextFiles() const
{
    const QList<ImportedContextFile> visible
        = ImportedContextFile::filteringForAccount(m_context.contextFiles.value(), contextOwnerNamespace());
    // Outside a call a question draws on the current account's own history.
    const bool live = m_context.isSessionLive();
    // During a call the owner is the one the call was opened under, and if that is unknown no
    // excerpt passes.
    const std::optional<QString> sessionOwner
        = live ? m_context.sessionOwnerAccountID() : std::optional<QString>(historyOwnerID());
    QList<ImportedContextFile> safe;
    std::optional<QString> historyOwner;
    for (const ImportedContextFile &file : visible) {
        if (!file.sourceSessionID) {
            safe.append(file);
            continue;
        }
        // A past-call excerpt only of a call this account owns, while this account's call is open
        // or no call is.
        if (!file.sourceOwnerAccountID || !sessionOwner || *file.sourceOwnerAccountID != *sessionOwner)
            continue;
        if (!historyOwner)
            historyOwner = historyOwnerID();
        // Both owners must agree. If the call was opened under A and B is now signed in, A's
        // excerpts fail here and B's already failed the test above, so neither is used.
        if (*file.sourceOwnerAccountID == *historyOwner)
            safe.append(file);
    }
    return safe;
}

// The session's presence is passed separately from its scope id, so that a session without an id
// can be told apart from being signed out.
QString AccountScope::historyOwnerID() const
{
    const std::optional<KestromSession> session = cachedSession();
    return LiveHistoryContextService::activeOwnerID(
        session ? session->accountScopeID() : std::nullopt, session.has_value());
}

MeetingHistoryLease AccountScope::meetingHistoryLease() const
{
    return MeetingHistoryLease { historyOwnerID(), m_context.meetingHistoryRevision };
}

// Stale as soon as either the history revision or the owner differs. The revision is compared
// first, which spares the session lookup when it has already moved.
bool AccountScope::isMeetingHistoryLeaseCurrent(const MeetingHistoryLease &lease) const
{
    return lease.revision == m_context.meetingHistoryRevision && lease.ownerID == historyOwnerID();
}

// The prompt bound applies to the loose files alone; folder files are filtered by owner and
// appended after them.
QList<ImportedContextFile> AccountScope::allContextFiles() const
{
    QList<ImportedContextFile> files = LiveHistoryContextService::boundedForPrompt(safeContextFiles());
    const std::optional<QString> ownerNamespace = contextOwnerNamespace();
    for (const ContextFolder &folder : m_context.contextFolders.value())
        files += ImportedContextFile::filteringForAccount(folder.files, ownerNamespace);
    return files;
}

// Replaces the whole set of handlers at once. Until this is called, applySession returns false and
// the other forwarding methods do nothing, since calling an empty std::function would throw.
void AccountScope::installSessionHandlers(AccountSessionHandlers handlers)
{
    m_sessionHandlers = std::move(handlers);
}

// False means either that no handler is installed or that the handler did not apply the session.
bool AccountScope::applySession(const KestromSession &session, bool alreadyPersisted)
{
    return m_sessionHandlers.applySession && m_sessionHandlers.applySession(session, alreadyPersisted);
}

void AccountScope::handleSessionExpired()
{
    if (m_sessionHandlers.handleSessionExpired)
        m_sessionHandlers.handleSessionExpired();
}

void AccountScope::handleVerifiedSessionRefresh(const KestromSession &previous, const KestromSession &refreshed)
{
    if (m_sessionHandlers.handleVerifiedSessionRefresh)
        m_sessionHandlers.handleVerifiedSessionRefresh(previous, refreshed);
}

void AccountScope::enforceContextOwnership(bool refreshManager, bool credentialStateIsAuthoritative)
{
    if (m_sessionHandlers.enforceContextOwnership)
        m_sessionHandlers.enforceContextOwnership(refreshManager, credentialStateIsAuthoritative);
}

} // namespace velmora::appstate
