// The deletion request that holds the barrier, the identity refresh before it, and the owners a
// clean-up covers.

#include "AppState/AccountDeletion/AccountDeletion.h"

#include "AppState/AccountScope/AccountScope.h"
#include "Config/AccountDeletionLedger.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/Integrations/GoogleWorkspaceGrantLifecycle.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/BlockingWork.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

#include <QMutexLocker>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Decides whether the signed-in account may be deleted now and holds a barrier until the request
// is finished or its account changes. An e-mail-only session first goes through the identity
// refresh, then a capture checks session, account scope and ledger and hands out a request with
// its own operation id. Later steps present that request again, so one from an earlier operation
// neither counts as current nor releases a newer barrier. Session changes retire an outdated
// barrier and restart the recovery. Keychain work on a damaged ledger runs on the ledger's worker,
// with a counter that discards superseded results.
const QString accountPrefix = u"account:"_s;

std::optional<QString> userIDOwner(const std::optional<KestromSession> &session)
{
    // The id is trimmed before use, so " 42 " becomes "account:42", while a missing or blank id
    // gives no owner. Unlike accountDeletionOwnerForm, this has no fallback to "local-device": a
    // session without a user id must not pass for an owner that can be deleted.
    if (!session || !session->userID)
        return std::nullopt;
    const QString id = text::trimmed(*session->userID);
    if (id.isEmpty())
        return std::nullopt;
    return accountPrefix + id;
}

} // namespace

QString accountDeletionOwnerForm(const std::optional<QString> &value)
{
    const QString trimmed = value ? text::trimmed(*value) : QString();
    return trimmed.isEmpty() ? u"local-device"_s : accountPrefix + trimmed;
}

AccountDeletion::AccountDeletion(AccountDeletionContext context)
    : m_context(std::move(context))
{
    const auto sessionChanged = [this] {
        retireAccountDeletionBarrierIfAccountChanged();
        scheduleAccountDeletionCleanupRecovery();
    };
    // The notifiers are kept in a member because a QPropertyNotifier stops watching once it is
    // destroyed. One change of session may fire several of them; the callback can run repeatedly,
    // since retiring does nothing without an outdated request and each scheduling replaces the
    // pass before it.
    m_sessionWatch.push_back(m_context.kestromConnected.addNotifier(sessionChanged));
    m_sessionWatch.push_back(m_context.kestromEmail.addNotifier(sessionChanged));
    m_sessionWatch.push_back(m_context.sessionEpoch.addNotifier(sessionChanged));
}

// The store closes the tasks before it goes; the scope, the last member, closes what is left.
AccountDeletion::~AccountDeletion() = default;

void AccountDeletion::closeTasks()
{
    m_tasks.close();
}

void AccountDeletion::showError(const QString &message, bool surface)
{
    if (surface)
        publish(m_context.lastError, std::optional<QString>(message));
}

// MARK: Owner and identity

std::optional<QString> AccountDeletion::currentAccountDeletionOwnerID() const
{
    return userIDOwner(Config::credentialCache().kestromSessionSnapshot().session);
}

bool AccountDeletion::accountDeletionIdentityRefreshRequired() const
{
    const std::optional<KestromSession> session = Config::credentialCache().kestromSessionSnapshot().session;
    // Signed out, or with a session that yields no account owner, there is nothing to refresh.
    // What remains is an account whose user id is missing or blank.
    if (!session || !LiveHistoryContextService::accountOwnerID(session))
        return false;
    return !userIDOwner(session);
}

std::optional<AccountDeletionIdentityRefreshRequest> AccountDeletion::captureAccountDeletionIdentityRefreshRequest()
{
    if (m_activeIdentityRefreshID || m_context.accountDeletionIdentityRefreshInProgress.value()
        || !accountDeletionIdentityRefreshRequired())
        return std::nullopt;
    // The snapshot is the baseline that the refresh compares with later. Once the id and the flag
    // are set, finishAccountDeletionIdentityRefresh must be called with this request on every
    // path, or each later capture returns none.
    Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!snapshot.session)
        return std::nullopt;
    AccountDeletionIdentityRefreshRequest request { QUuid::createUuid(), std::move(snapshot) };
    m_activeIdentityRefreshID = request.operationID;
    publish(m_context.accountDeletionIdentityRefreshInProgress, true);
    return request;
}

QCoro::Task<bool> AccountDeletion::refreshAccountIdentityForDeletion(
    TaskContext context, AccountDeletionIdentityRefreshRequest request)
{
    const Config::KestromSessionSnapshot &starting = request.starting;
    {
        // The task may start some time after the capture, so the session must still be exactly the
        // captured one, in both its revision and its lifecycle, before a token is requested.
        const Config::KestromSessionSnapshot now = Config::kestromSessionSnapshot();
        if (m_activeIdentityRefreshID != request.operationID || now.revision != starting.revision
            || now.lifecycleRevision != starting.lifecycleRevision || !starting.session
            || !accountDeletionIdentityRefreshRequired()) {
            finishAccountDeletionIdentityRefresh(request);
            co_return false;
        }
    }
    std::optional<QString> token;
    try {
        // An injected provider takes precedence. With neither function set the token stays empty
        // and the code takes the failure path below.
        const auto &fetch = m_context.accessTokenProvider ? m_context.accessTokenProvider : m_context.accessToken;
        if (fetch)
            token = co_await fetch(context, true);
    } catch (const CancellationError &) {
        // Cancellation goes on to the caller, but the operation is released first; otherwise the
        // in-progress flag would stay set and block the next refresh.
        finishAccountDeletionIdentityRefresh(request);
        throw;
    } catch (const std::exception &) {
        // Any other failure counts as having no token, so it ends in the same message as a refresh
        // that brought no user id.
        token = std::nullopt;
    }
    // The session is read again because it may have changed during the wait. Only the lifecycle is
    // compared this time: the refresh may itself store a new token and so move the revision. The
    // returned token must be the one the session now holds, the session must have a user id, and
    // the migration check must link the old identity to the new one.
    const Config::KestromSessionSnapshot now = Config::kestromSessionSnapshot();
    const bool sameLifecycle = now.lifecycleRevision == starting.lifecycleRevision;
    if (m_activeIdentityRefreshID == request.operationID && token && now.session && sameLifecycle
        && now.session->accessToken == *token && currentAccountDeletionOwnerID()
        && GoogleWorkspaceGrantLifecycle::migratedOwnerAfterVerifiedRefresh(
            starting.session->accountScopeID(), *starting.session, *now.session)) {
        publish(m_context.lastError, std::optional<QString>());
        finishAccountDeletionIdentityRefresh(request);
        co_return true;
    }
    // The message is shown only while the same account is still signed in under the same
    // lifecycle. After a sign-out or a switch it would concern an account that is no longer on
    // screen.
    const std::optional<QString> scopeNow = now.session ? now.session->accountScopeID() : std::nullopt;
    if (m_activeIdentityRefreshID == request.operationID && sameLifecycle
        && scopeNow == starting.session->accountScopeID())
        showError(u"Couldn't verify this account's stable identity. Check your connection and try refreshing sign-in "
                  u"again."_s);
    finishAccountDeletionIdentityRefresh(request);
    co_return false;
}

void AccountDeletion::finishAccountDeletionIdentityRefresh(const AccountDeletionIdentityRefreshRequest &request)
{
    if (m_activeIdentityRefreshID != request.operationID)
        return;
    // The id is cleared before the flag is published, so code notified by the flag can already
    // capture a new refresh.
    m_activeIdentityRefreshID.reset();
    publish(m_context.accountDeletionIdentityRefreshInProgress, false);
}

// MARK: The request and its barrier

std::optional<AccountDeletionRequest> AccountDeletion::captureAccountDeletionRequest()
{
    const QString refresh = u"Refresh your sign-in before deleting the account."_s;
    if (m_activeRequest || m_context.accountDeletionInProgress.value()) {
        showError(u"Account deletion is already in progress."_s);
        return std::nullopt;
    }
    if (m_context.callInProgress && m_context.callInProgress()) {
        showError(u"Stop the current call before deleting this account."_s);
        return std::nullopt;
    }
    // This owner exists only for a session with a user id; an e-mail-only session is sent to the
    // identity refresh instead.
    const std::optional<QString> owner = currentAccountDeletionOwnerID();
    if (!owner) {
        showError(refresh);
        return std::nullopt;
    }
    const std::optional<AccountOperationContext> account = m_context.accountScope.captureOperationContext(false);
    if (!account || !account->accountScopeID) {
        showError(refresh);
        return std::nullopt;
    }
    // The session and the account scope are read separately and must name the same owner. With
    // user id "42" the scope id must also come out as "account:42"; a scope still keyed by another
    // value needs a refresh first.
    if (accountDeletionOwnerForm(account->accountScopeID) != *owner) {
        showError(refresh);
        return std::nullopt;
    }
    // The barrier and the in-flight owners are tracked apart: retiring a request clears the first
    // but not the second. A run whose barrier was released by an account change can therefore
    // still block a new request for the same owner.
    if (m_inFlightSubjects.contains(*owner)) {
        showError(u"Account deletion is still finishing for this account. Wait, then try again."_s);
        return std::nullopt;
    }
    if (!m_context.credentialStore) {
        showError(u"Account deletion recovery is unavailable. No deletion request was sent."_s);
        return std::nullopt;
    }
    // A short keychain read on the main thread: the capture answers the button at once.
    const velmora::AccountDeletion::StateLoad state
        = velmora::AccountDeletion::loadState(*owner, *m_context.credentialStore);
    if (state.kind == velmora::AccountDeletion::StateLoad::Kind::migrated) {
        showError(u"Finish refreshing this account before deleting it."_s);
        return std::nullopt;
    }
    if (state.kind == velmora::AccountDeletion::StateLoad::Kind::unavailable) {
        showError(state.message);
        // An unavailable ledger may be locked or damaged. The inspection finds out which, so that
        // a reset is offered only for damage.
        inspectDeletionLedger();
        return std::nullopt;
    }
    AccountDeletionRequest request { QUuid::createUuid(), *owner, *account };
    // From here the barrier is held until finishAccountDeletionRequest gets this operation id or
    // the account changes.
    m_activeRequest = request;
    publish(m_context.accountDeletionInProgress, true);
    return request;
}

bool AccountDeletion::accountDeletionRequestIsCurrent(const AccountDeletionRequest &request) const
{
    // Every condition is read afresh, so the answer holds only until the next suspension; a
    // coroutine has to ask again after each wait. A call that has started makes the request not
    // current, but does not release the barrier.
    if (!m_activeRequest || m_activeRequest->operationID != request.operationID)
        return false;
    if (!m_context.accountDeletionInProgress.value())
        return false;
    if (m_context.callInProgress && m_context.callInProgress())
        return false;
    const std::optional<QString> owner
        = LiveHistoryContextService::accountOwnerID(Config::credentialCache().kestromSessionSnapshot().session);
    if (owner != request.ownerID)
        return false;
    return m_context.accountScope.operationContextIsCurrent(request.account, false);
}

void AccountDeletion::finishAccountDeletionRequest(const AccountDeletionRequest &request)
{
    if (!m_activeRequest || m_activeRequest->operationID != request.operationID)
        return;
    m_activeRequest.reset();
    publish(m_context.accountDeletionInProgress, false);
}

void AccountDeletion::retireAccountDeletionBarrierIfAccountChanged()
{
    // Only the account context decides here, so a change that leaves it current keeps the barrier.
    if (!m_activeRequest || m_context.accountScope.operationContextIsCurrent(m_activeRequest->account, false))
        return;
    finishAccountDeletionRequest(*m_activeRequest);
    // Raising the revision makes a pass that is waiting on the ledger stop when it resumes, even
    // if it does not notice the cancellation. No new pass starts here; the session watch schedules
    // one right afterwards.
    ++m_recoveryRevision;
    cancelRecovery();
}

void AccountDeletion::cancelRecovery()
{
    if (m_recoveryTask)
        m_recoveryTask->cancel();
    m_recoveryTask.reset();
}

QSet<QString> AccountDeletion::accountDeletionCleanupOwnerIDs(
    const velmora::AccountDeletion::RecordSnapshot &record) const
{
    QSet<QString> owners;
    QStringList work;
    const auto add = [&](const QString &owner) {
        // An owner enters the work list only on its first insertion, so owners that refer to each
        // other in a circle cannot loop forever.
        if (owners.contains(owner))
            return;
        owners.insert(owner);
        work.append(owner);
    };
    for (const QString &predecessor : record.predecessorOwnerIDs)
        add(predecessor);
    add(record.attempt.ownerID);
    // Example: the record belongs to "account:9" with predecessor "account:7", and "account:5" had
    // been migrated into "account:7". The first two are seeded, looking up "account:7" adds
    // "account:5", and the result holds all three. An owner that cannot be encoded stays in the
    // result but is not looked up.
    while (!work.isEmpty()) {
        const QString owner = work.takeLast();
        if (!MeetingDeletionOutbox::encodedOwner(owner))
            continue;
        // predecessorOwnerIDs reads the ledger under the outbox's lock and sorts.
        for (const QString &migrated : MeetingDeletionOutbox::predecessorOwnerIDs(owner, m_context.defaults))
            add(migrated);
    }
    return owners;
}

// MARK: A damaged ledger

void AccountDeletion::inspectDeletionLedger()
{
    const std::shared_ptr<KeychainStore> store = m_context.credentialStore;
    if (!store)
        return;
    // Each inspection or reset takes the next number, and a result is used only if its number is
    // still the latest. If inspection 3 ends after inspection 4 began, its finding is dropped.
    const quint64 inspection = ++m_ledgerInspection;
    m_tasks.spawn([this, store, inspection](TaskContext context) -> QCoro::Task<void> {
        const velmora::AccountDeletion::DamageInspection found
            = co_await async::runBlocking(velmora::AccountDeletion::ledgerExecutor(), context,
                [store] { return velmora::AccountDeletion::inspectDamage(*store); });
        if (inspection != m_ledgerInspection)
            co_return;
        // A keyring that is only locked now is not damage: nothing is offered for it.
        const bool damaged = found.kind == velmora::AccountDeletion::DamageInspection::damaged && found.damage;
        // The damage is stored before the flag is published, so code that reacts to the flag finds
        // the rows a reset would need.
        m_ledgerDamage = damaged ? std::make_shared<velmora::AccountDeletion::LedgerDamage>(*found.damage) : nullptr;
        publish(m_deletionLedgerDamaged, damaged);
    });
}

void AccountDeletion::resetDamagedDeletionLedger()
{
    const std::shared_ptr<KeychainStore> store = m_context.credentialStore;
    if (!store || !m_ledgerDamage)
        return;
    // The task works on its own copy, because a later inspection may replace the member while the
    // worker runs. The new number also keeps an older inspection from publishing its finding over
    // the result of the reset.
    const velmora::AccountDeletion::LedgerDamage confirmed = *m_ledgerDamage;
    const quint64 inspection = ++m_ledgerInspection;
    m_tasks.spawn([this, store, confirmed, inspection](TaskContext context) -> QCoro::Task<void> {
        const bool reset = co_await async::runBlocking(velmora::AccountDeletion::ledgerExecutor(), context,
            [store, confirmed] { return velmora::AccountDeletion::resetDamagedLedger(confirmed, *store); });
        if (inspection != m_ledgerInspection)
            co_return;
        if (!reset) {
            showError(u"The account deletion record could not be reset. It may have changed, or access to "_s
                + PlatformWording::keyring() + u" is not available right now; try again."_s);
            // The rows may differ from those confirmed, so they are inspected again before another
            // reset is offered.
            inspectDeletionLedger();
            co_return;
        }
        m_ledgerDamage.reset();
        publish(m_deletionLedgerDamaged, false);
        // Only the ledger's own message is removed; an unrelated error that appeared meanwhile
        // stays.
        if (m_context.lastError.value() == velmora::AccountDeletion::unavailableMessage())
            publish(m_context.lastError, std::optional<QString>());
    });
}

} // namespace velmora::appstate
