// The Google workspace grant: handed to Google reads and writes only for the current account,
// refreshed when it is about to expire, revoked when Google rejects it or it belongs to another
// account; the leases Google work runs under; and the answer-table spreadsheet with its undo.

#include "GoogleWorkspace.h"

#include "Config/Config.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/GoogleRevocationBacklog.h"
#include "Config/Log.h"
#include "Integrations/GoogleAuth.h"
#include "Integrations/GoogleEndpoints.h"
#include "Models/ImportedContextFile.h"
#include "Models/Integrations/GoogleLinkedDocuments.h"
#include "Models/Integrations/GoogleWorkspaceGrantLifecycle.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// A grant recorded under a lower version counts as having no services, reports that it needs a
// reconnect, and is turned away by freshGrant before any refresh.
constexpr qint64 currentScopeVersion = 8;

// Tells whether a snapshot read earlier is still the installed grant. Coroutines ask this after a
// suspension, when the grant may have been replaced or removed; both cases give false.
bool cacheHoldsGrantAt(quint64 revision)
{
    const std::optional<Config::GoogleGrantSnapshot> cached = Config::googleGrantSnapshot();
    return cached && cached->revision == revision;
}

QString describe(const std::exception_ptr &error)
{
    return userErrorDescription(error, u"Unknown error."_s);
}

} // namespace

// The area lives as long as the store, and the store closes every task that awaits one of these
// coroutines before it goes: nothing here resumes into a gone owner.
GoogleWorkspace::GoogleWorkspace(GoogleWorkspaceContext context)
    : m_context(std::move(context))
{ }

GoogleWorkspace::~GoogleWorkspace() = default;

void GoogleWorkspace::closeTasks()
{
    m_tasks.close();
}

// MARK: The grant's client and services

QString GoogleWorkspace::clientID() const
{
    // An override that is present wins even when it is empty; the configured value is used only
    // when no override is set.
    return text::trimmed(m_context.clientIDOverride.value_or(Config::googleClientID()));
}

QString GoogleWorkspace::clientSecret() const
{
    return text::trimmed(m_context.clientSecretOverride.value_or(Config::googleClientSecret()));
}

qint64 GoogleWorkspace::scopeVersion() const
{
    // A missing entry reads as 0, which is below currentScopeVersion and so is treated like an
    // outdated grant.
    return m_context.defaults.integer(u"google.scopeVersion"_s).value_or(0);
}

const GoogleEndpoints &GoogleWorkspace::endpoints() const
{
    // Built once and kept, so the returned reference stays valid after the call; endpoints set in
    // the context take precedence.
    static const GoogleEndpoints google = GoogleEndpoints::google();
    return m_context.endpoints ? *m_context.endpoints : google;
}

QList<GoogleService> GoogleWorkspace::grantedServices() const
{
    QList<GoogleService> services;
    if (!m_connected.value() || scopeVersion() < currentScopeVersion)
        return services;
    const QSet<GoogleService> granted = Config::googleGrantedServices(m_context.defaults);
    // Walking the requestable list instead of the set gives the result a fixed order and drops
    // stored services that can no longer be requested.
    for (const GoogleService service : GoogleService::requestable())
        if (granted.contains(service))
            services.append(service);
    return services;
}

bool GoogleWorkspace::hasDocsScope() const
{
    return grantedServices().contains(GoogleService::docs);
}

bool GoogleWorkspace::hasSheetsScope() const
{
    return grantedServices().contains(GoogleService::sheets);
}

QList<GoogleService> GoogleWorkspace::groundingServices() const
{
    const QSet<GoogleService> readable = GoogleLinkedDocuments::readableServices();
    QList<GoogleService> services;
    // Calendar is let through by name, whether or not the readable set lists it; other services
    // must be in that set.
    for (const GoogleService service : grantedServices())
        if (service == GoogleService::calendar || readable.contains(service))
            services.append(service);
    return services;
}

bool GoogleWorkspace::grantNeedsReconnect() const
{
    if (!m_connected.value())
        return false;
    if (scopeVersion() < currentScopeVersion)
        return true;
    const QList<GoogleService> requestable = GoogleService::requestable();
    const QSet<GoogleService> all(requestable.cbegin(), requestable.cend());
    // Both sets are cut down to the requestable services, so an entry outside them cannot force a
    // reconnect. A difference in either direction counts: granted {calendar} with enabled
    // {calendar, docs} gives true, and so does the reverse.
    return (Config::googleGrantedServices(m_context.defaults) & all)
        != (Config::googleEnabledServices(m_context.defaults) & all);
}

std::optional<QString> GoogleWorkspace::contextOwner(const QList<ImportedContextFile> &files)
{
    // A single file of Google origin is enough to tie the whole list to an owner; a list without
    // one, or an empty list, has none.
    const bool fromGoogle = std::any_of(files.cbegin(), files.cend(),
        [](const ImportedContextFile &file) { return file.origin == ImportedContextOrigin::googleWorkspace; });
    if (!fromGoogle)
        return std::nullopt;
    const std::optional<QString> grantOwner = Config::credentialCache().withLock(
        [](const CredentialMemoryCache::State &state) { return state.googleOwner; });
    // The grant's owner comes first, because the files were read through a grant. A missing or
    // blank owner falls back to the signed-in account, and without a session the result is
    // nullopt.
    if (grantOwner && !text::trimmed(*grantOwner).isEmpty())
        return grantOwner;
    const std::optional<KestromSession> session = Config::credentialCache().kestromSessionSnapshot().session;
    return session ? session->accountScopeID() : std::nullopt;
}

// MARK: Leases

GoogleWorkspaceContextLease GoogleWorkspace::contextLease() const
{
    // These values are the ones isActionCurrent compares later; a change in any one of them ends
    // the lease.
    GoogleWorkspaceContextLease lease;
    lease.generation = m_generation;
    // The session and the grant's lifecycle revision under one hold of the cache lock.
    Config::credentialCache().withLock([&lease](const CredentialMemoryCache::State &state) {
        // Kept apart from the account id, so that a session without an id is not mistaken for
        // being signed out.
        lease.sessionExists = state.kestrom.has_value();
        lease.accountScopeID = state.kestrom ? state.kestrom->accountScopeID() : std::nullopt;
        lease.grantLifecycleRevision = state.googleLifecycleRevision;
    });
    return lease;
}

// Records the state an action starts from, for isActionCurrent to check later. Without
// requiresGrant it succeeds even while disconnected and leaves the grant owner empty. With it, a
// missing connection shows an error and gives nullopt, so callers can simply return.
std::optional<GoogleWorkspaceActionLease> GoogleWorkspace::captureActionLease(bool requiresGrant)
{
    const GoogleWorkspaceContextLease context = contextLease();
    GoogleWorkspaceActionLease lease { context.generation, context.sessionExists, context.accountScopeID,
        context.grantLifecycleRevision, requiresGrant, std::nullopt };
    if (!requiresGrant)
        return lease;
    const std::optional<Config::GoogleGrantSnapshot> grant = Config::googleGrantSnapshot();
    // Both are needed: the published connection state and a grant actually present in the cache.
    if (!m_connected.value() || !grant) {
        m_context.showError(u"Connect Google Calendar first."_s);
        return std::nullopt;
    }
    lease.grantOwnerAccountID = grant->ownerAccountID;
    return lease;
}

// Compares the lease with a fresh snapshot, then, for a lease that requires a grant, checks the
// connection and the grant's owner. A yes holds only for the moment of the call, so the coroutines
// here ask again after they have been suspended.
bool GoogleWorkspace::isActionCurrent(const GoogleWorkspaceActionLease &lease) const
{
    const GoogleWorkspaceContextLease fresh = contextLease();
    if (fresh.generation != lease.generation || fresh.sessionExists != lease.sessionExists
        || fresh.accountScopeID != lease.accountScopeID || fresh.grantLifecycleRevision != lease.grantLifecycleRevision)
        return false;
    if (!lease.requiresGrant)
        return true;
    if (!m_connected.value())
        return false;
    const std::optional<Config::GoogleGrantSnapshot> grant = Config::googleGrantSnapshot();
    if (!grant || grant->ownerAccountID != lease.grantOwnerAccountID)
        return false;
    // The grant must still belong to whoever is signed in: an owned grant only to its owner,
    // an unowned one only while signed out.
    const std::optional<QString> owner = Config::normalizedGoogleOwner(grant->ownerAccountID);
    // Signed in as account A, a grant owned by A passes; one owned by B, one without an owner, or
    // a session that has no account id fails.
    if (fresh.sessionExists)
        return owner && fresh.accountScopeID && *owner == *fresh.accountScopeID;
    return !owner;
}

// The lease carries the lifecycle revision and the owner but not the revision of the grant whose
// token was used, so that one is compared separately.
bool GoogleWorkspace::exportGrantHolds(const GoogleWorkspaceActionLease &lease, quint64 grantRevision) const
{
    return isActionCurrent(lease) && cacheHoldsGrantAt(grantRevision);
}

void GoogleWorkspace::advanceGeneration()
{
    // Leases captured before this hold the old number and fail isActionCurrent from here on.
    ++m_generation;
}

// MARK: The grant

std::optional<Config::GoogleGrantSnapshot> GoogleWorkspace::activeGrantSnapshot()
{
    // Reading can change state: a grant that does not fit the current session is cleared further
    // down, so a nullopt may mean that it has just been removed.
    if (!m_connected.value())
        return std::nullopt;
    const std::optional<Config::GoogleGrantSnapshot> snapshot = Config::googleGrantSnapshot();
    if (!snapshot)
        return std::nullopt;
    const Config::KestromSessionSnapshot session = Config::kestromSessionSnapshot();
    const std::optional<QString> current = session.session ? session.session->accountScopeID() : std::nullopt;
    if (GoogleWorkspaceGrantLifecycle::tokensVisibleOnLaunch(
            snapshot->ownerAccountID, current, session.session.has_value()))
        return snapshot;
    // Another account's grant is never handed out: it is cleared and its refresh token revoked.
    clearGrant(true, false);
    return std::nullopt;
}

// Obtains valid tokens for the snapshot and lets Config accept them against that same snapshot.
// Nullopt means there is nothing to go on with: no credential store, tokens not accepted, a grant
// replaced meanwhile, or a grant refused by Google and already cleared. Other failures are thrown
// on to freshGrant, which words them for the user.
QCoro::Task<std::optional<Config::GoogleGrantSnapshot>> GoogleWorkspace::refreshedGrant(
    TaskContext context, Config::GoogleGrantSnapshot snapshot)
{
    std::exception_ptr failure;
    try {
        GoogleAuth::Options options;
        options.endpoints = endpoints();
        options.clock = &m_context.clock;
        const GoogleTokens tokens = co_await GoogleAuth::validTokens(
            context, clientID(), clientSecret(), snapshot.tokens, sharedURLSession(), options);
        if (!m_context.credentials)
            co_return std::nullopt;
        co_return Config::acceptGoogleTokenRefresh(tokens, snapshot, *m_context.credentials);
    } catch (const CancellationError &) {
        // Cancellation is passed on before the general handler, so a closing task is not taken for
        // a Google failure.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure of a grant that was replaced or removed meanwhile concerns no one.
    if (!cacheHoldsGrantAt(snapshot.revision))
        co_return std::nullopt;
    // By now the grant is cleared and its message published, so freshGrant must not show a second
    // error.
    if (handleAuthError(failure))
        co_return std::nullopt;
    std::rethrow_exception(failure);
}

// The way to a usable access token: a current lease, a grant that fits the session, a recent
// enough scope version, then the refresh. A lease from the caller ties the result to the moment
// the user acted; without one the lease is captured here. Apart from cancellation, failures end as
// nullopt.
QCoro::Task<std::optional<Config::GoogleGrantSnapshot>> GoogleWorkspace::freshGrant(
    TaskContext context, std::optional<GoogleWorkspaceActionLease> requiredActionLease)
{
    std::optional<GoogleWorkspaceActionLease> lease = requiredActionLease;
    if (!lease) {
        lease = captureActionLease(true);
        if (!lease)
            co_return std::nullopt;
    }
    // A lease taken without requiresGrant is turned down, since it recorded no grant owner to
    // compare with.
    if (!lease->requiresGrant || !isActionCurrent(*lease))
        co_return std::nullopt;
    const std::optional<Config::GoogleGrantSnapshot> snapshot = activeGrantSnapshot();
    if (!snapshot) {
        m_context.showError(u"Connect Google Calendar first."_s);
        co_return std::nullopt;
    }
    if (scopeVersion() < currentScopeVersion) {
        m_context.showError(u"Reconnect Google (Settings) to grant Docs & Sheets access."_s);
        co_return std::nullopt;
    }
    std::optional<Config::GoogleGrantSnapshot> refreshed;
    try {
        refreshed = co_await refreshedGrant(context, *snapshot);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // The error is shown only while the lease is current; after an account change it would
        // concern a connection the user has left.
        if (isActionCurrent(*lease))
            m_context.showError(userErrorDescription(std::current_exception(), u"Google could not be reached."_s));
        co_return std::nullopt;
    }
    // The account may have changed during the refresh, so the lease is checked once more, and the
    // refreshed snapshot itself must still be the one in the cache.
    if (!refreshed || !isActionCurrent(*lease) || !cacheHoldsGrantAt(refreshed->revision))
        co_return std::nullopt;
    co_return refreshed;
}

// Returns true only for a GoogleAuthError that refuses the grant, and then the grant is already
// cleared and the expiry published. Network failures and other errors return false with nothing
// changed, so the caller still has to report them.
bool GoogleWorkspace::handleAuthError(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const GoogleAuthError &authError) {
        if (!authError.refusesGrant())
            return false;
    } catch (...) {
        return false;
    }
    clearGrant(true, false);
    publish(m_grantExpired, true);
    publish(m_connectionError,
        u"Google access expired. While Brindove is in Google's testing mode, connections expire "
        u"every 7 days — reconnect to continue. Your settings and granted services are kept."_s);
    return true;
}

// Clears the grant and hands the refresh token to the caller, as no revocation is sent from here.
// Nullopt means the grant is still in place; a Disconnected without a token means it is gone but
// there is nothing to revoke.
std::optional<GoogleWorkspace::Disconnected> GoogleWorkspace::disconnect(bool revoking)
{
    m_connectionMutatedSinceLaunch = true;
    invalidateConnectionAttempt();
    const std::optional<Config::GoogleGrantSnapshot> cached = Config::googleGrantSnapshot();
    // Read before the clearing, after which the cache no longer holds the token.
    const std::optional<QString> refreshToken = cached ? cached->tokens.refreshToken : std::nullopt;
    // Before the persisted state is loaded, an absent token does not prove that none is stored, so
    // the wish to revoke is noted for when loading is done.
    if (revoking && !refreshToken && !m_context.persistedConnectionStateLoaded())
        m_revokeStartupGrantWhenLoaded = true;
    const bool written = m_context.credentials && Config::clearGoogleGrant(*m_context.credentials);
    // The cache decides whether the disconnect worked, and the write result only decides the
    // message. With the cache empty and the write failed, the user is disconnected but told that
    // cleanup is pending.
    if (Config::googleGrantSnapshot()) {
        publish(m_connectionError, u"Google could not be disconnected securely. Try again."_s);
        m_context.showError(*m_connectionError.value());
        publish(m_connected, true);
        return std::nullopt;
    }
    publish(m_connected, false);
    if (written) {
        publish(m_connectionError, std::nullopt);
    } else {
        publish(m_connectionError, u"Google disconnected, but old credential cleanup is still pending."_s);
        m_context.showError(*m_connectionError.value());
    }
    publish(m_grantExpired, false);
    return Disconnected { revoking ? refreshToken : std::nullopt };
}

// MARK: Revocations

void GoogleWorkspace::rememberRefreshTokenForRevocation(const std::optional<QString> &refreshToken)
{
    if (!refreshToken)
        return;
    // Trimmed before the lookups below, so the same token with stray spaces around it is not
    // queued twice.
    const QString token = text::trimmed(*refreshToken);
    if (token.isEmpty())
        return;
    // Two lists with different lifetimes: this one holds tokens not yet given to a revocation
    // task, while m_unrevoked holds those not yet confirmed and is the one written to the
    // keychain.
    if (!m_orphanedRefreshTokens.contains(token))
        m_orphanedRefreshTokens.append(token);
    if (!m_unrevoked.contains(token)) {
        m_unrevoked.append(token);
        persistUnrevoked();
    }
    // A running attempt drains the queue when it finishes; an installed grant keeps it waiting.
    if (m_connecting.value() || Config::googleGrantSnapshot())
        return;
    drainOrphanedRevocations();
}

void GoogleWorkspace::drainOrphanedRevocations()
{
    // The list is emptied before the loop, so a token is handed over once and later ones start a
    // new list.
    const QStringList tokens = std::exchange(m_orphanedRefreshTokens, {});
    for (const QString &token : tokens)
        enqueueRevocation(token);
}

void GoogleWorkspace::enqueueRevocation(const QString &token)
{
    // The last task is the tail of a chain. With tokens A, B and C, B waits for A and C waits for
    // B. If A gets no answer its task still ends normally, so B is sent and A stays in
    // m_unrevoked.
    std::optional<AnyTaskHandle> previous = m_revocationTask;
    ++m_revocationRevision;
    auto revoker = m_context.revoker;
    // Each revocation waits for the one before it: one request at a time, in queue order.
    m_revocationTask = m_tasks.spawn(
        [this, previous = std::move(previous), revoker, token](TaskContext context) -> QCoro::Task<void> {
            if (previous)
                co_await previous->wait();
            // Without a revoker nothing is sent, and the token stays among the unrevoked ones.
            if (!revoker)
                co_return;
            try {
                co_await revoker(context, token);
            } catch (const CancellationError &) {
                // The store is closing: the token stays kept for the next launch.
                co_return;
            } catch (...) {
                // No answer from Google (offline, timed out): kept, and sent again at the next launch.
                qCWarning(Log::general) << "A Google revocation got no answer; it is retried at the next launch";
                co_return;
            }
            // Reached only when the revoker returned without throwing; the shorter list then
            // replaces the stored one.
            m_unrevoked.removeAll(token);
            persistUnrevoked();
        });
}

void GoogleWorkspace::persistUnrevoked()
{
    if (!m_context.revocationBacklog)
        return;
    // Never destroyed: a write blocked on the bus must not hold up the quit by a join.
    static SerialExecutor *const writer = new SerialExecutor(u"google-revocations"_s);
    // The token list is captured by value, so the writer works on its own copy while tasks go on
    // changing the member.
    writer->post([keychain = m_context.revocationBacklog, tokens = m_unrevoked] {
        if (!GoogleRevocationBacklog::store(tokens, *keychain))
            qCWarning(Log::general) << "The Google revocations waiting could not be kept in the keychain";
    });
}

// MARK: The answer-table spreadsheet

void GoogleWorkspace::prepareSpreadsheetExport(const GoogleFileExportProposal &proposal)
{
    if (proposal.kind != GoogleFileExportProposal::Kind::createSpreadsheet) {
        m_context.showError(u"That action can't be performed here."_s);
        return;
    }
    // Nothing is created yet: the proposal waits here until it is committed or cancelled, and a
    // newer one takes its place.
    publish(m_pendingSpreadsheetExport, proposal);
}

void GoogleWorkspace::cancelSpreadsheetExport()
{
    publish(m_pendingSpreadsheetExport, std::nullopt);
}

// True means that the task was started, not that a spreadsheet exists. False means no lease could
// be taken, and captureActionLease has already shown why.
bool GoogleWorkspace::startSpreadsheetExportCommit()
{
    // The lease is taken at the moment of confirmation.
    const std::optional<GoogleWorkspaceActionLease> lease = captureActionLease(true);
    if (!lease)
        return false;
    m_tasks.spawn([this, lease = *lease](
                      TaskContext context) -> QCoro::Task<void> { co_await commitSpreadsheetExport(context, lease); });
    return true;
}

QCoro::Task<void> GoogleWorkspace::commitSpreadsheetExport(
    TaskContext context, GoogleWorkspaceActionLease requiredGoogleLease)
{
    const std::optional<GoogleFileExportProposal> proposal = m_pendingSpreadsheetExport.value();
    // The task may start after the account has changed; a lease that is no longer current leaves
    // the proposal pending.
    if (!isActionCurrent(requiredGoogleLease) || !proposal)
        co_return;
    // Cleared before the first suspension, so a second confirmation finds no proposal and does not
    // create the spreadsheet again. The local copy carries it on.
    publish(m_pendingSpreadsheetExport, std::nullopt);
    co_await exportAnswerTable(context, *proposal, requiredGoogleLease);
}

// Checks the proposal, the connection and the Sheets permission, gets a fresh grant under the
// lease, creates the file, and records it for undo. The lease and the grant revision are checked
// again after the creation, because either may have changed while Google was answering.
QCoro::Task<void> GoogleWorkspace::exportAnswerTable(TaskContext context, GoogleFileExportProposal proposal,
    std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    if (proposal.kind != GoogleFileExportProposal::Kind::createSpreadsheet) {
        m_context.showError(u"That action can't be performed here."_s);
        co_return;
    }
    // Asked before a lease is captured, so the user gets a message about spreadsheets and not the
    // calendar one from captureActionLease.
    if (!m_connected.value()) {
        m_context.showError(u"Connect Google in Settings to create a spreadsheet."_s);
        co_return;
    }
    // A grant at version 7 is refused even if Sheets is stored for it; at version 8 the stored
    // services decide.
    if (scopeVersion() <= 7 || !hasSheetsScope()) {
        m_context.showError(u"Reconnect Google (Settings) with Sheets enabled to create a spreadsheet."_s);
        co_return;
    }
    // The lease from the confirmation is kept when there is one; capturing a new one here would
    // accept an account change made since.
    const std::optional<GoogleWorkspaceActionLease> lease
        = requiredGoogleLease ? requiredGoogleLease : captureActionLease(true);
    if (!lease || !isActionCurrent(*lease))
        co_return;
    const std::optional<Config::GoogleGrantSnapshot> grant = co_await freshGrant(context, lease);
    if (!grant)
        co_return;

    std::exception_ptr failure;
    try {
        const GoogleDriveCreatedFile created
            = co_await m_context.createSpreadsheet(context, proposal.title, proposal.table, grant->tokens.accessToken);
        // A spreadsheet made under a grant that is gone cannot be undone from here.
        if (!exportGrantHolds(*lease, grant->revision))
            co_return;
        // Grouped so that observers see the file and its title change together, never a new file
        // with the previous title.
        Qt::beginPropertyUpdateGroup();
        publish(m_lastCreatedSpreadsheet, created);
        publish(m_lastCreatedSpreadsheetTitle, proposal.title);
        Qt::endPropertyUpdateGroup();
        m_context.openLink(created.url);
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure under a grant that has since gone is dropped silently.
    if (exportGrantHolds(*lease, grant->revision))
        m_context.showError(u"Couldn't create the spreadsheet: "_s + describe(failure));
}

QCoro::Task<void> GoogleWorkspace::undoLastSpreadsheetExport(TaskContext context)
{
    // Copied before the suspensions below, during which another export may replace the property;
    // the copy fixes which file is trashed.
    const std::optional<GoogleDriveCreatedFile> file = m_lastCreatedSpreadsheet.value();
    if (!file)
        co_return;
    // With no lease passed in, freshGrant captures one itself and shows its own errors.
    const std::optional<Config::GoogleGrantSnapshot> grant = co_await freshGrant(context, std::nullopt);
    if (!grant)
        co_return;
    std::exception_ptr failure;
    try {
        co_await GoogleDriveWriter::trashFile(
            context, file->id, true, grant->tokens.accessToken, sharedURLSession(), endpoints());
        // A newer export recorded meanwhile keeps its own undo.
        if (cacheHoldsGrantAt(grant->revision) && m_lastCreatedSpreadsheet.value() == file)
            forgetSpreadsheetExports();
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // The record of the file is left in place after a failure, so the undo can be tried again.
    if (cacheHoldsGrantAt(grant->revision))
        m_context.showError(u"Couldn't move it to Trash: "_s + describe(failure));
}

void GoogleWorkspace::startUndoLastSpreadsheetExport()
{
    m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await undoLastSpreadsheetExport(context); });
}

// Drops the waiting proposal together with the undo record in one grouped update. Only the local
// state changes; no file at Google is touched.
void GoogleWorkspace::forgetSpreadsheetExports()
{
    Qt::beginPropertyUpdateGroup();
    publish(m_pendingSpreadsheetExport, std::nullopt);
    publish(m_lastCreatedSpreadsheet, std::nullopt);
    publish(m_lastCreatedSpreadsheetTitle, std::nullopt);
    Qt::endPropertyUpdateGroup();
}

} // namespace velmora::appstate
