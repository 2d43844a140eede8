// The deletion run: brings the owner's ledger record to where a request may leave, sends or
// replays it under the recorded idempotency key, and hands a confirmed deletion to the clean-up.
// The store can change at every await, so the request's currency is checked after each one.

#include "AppState/AccountDeletion/AccountDeletion.h"

#include "AppState/AccountScope/AccountScope.h"
#include "Config/AccountDeletionLedger.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Integrations/AccountDeletion.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/BlockingWork.h"
#include "Platform/Async/Errors.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace Ledger = velmora::AccountDeletion;

namespace {

// Runs one ledger operation on the ledger's worker with its own handle on the store; a cancelled
// caller does not wait for a keyring call that blocks.
template<typename R, typename F>
QCoro::Task<R> onLedger(TaskContext context, std::shared_ptr<KeychainStore> store, F op)
{
    // The closure owns both the store pointer and the operation, so the work can finish on the
    // worker after a cancelled caller has gone. For the same reason an operation passed in here
    // captures by value: a reference into the caller's frame could dangle.
    co_return co_await async::runBlocking(Ledger::ledgerExecutor(), context,
        [store = std::move(store), op = std::move(op)]() -> R { return op(*store); });
}

} // namespace

// Common exit for a run that has put its owner into m_inFlightSubjects, whether it succeeded,
// failed or threw. The owner leaves the set before recovery is scheduled, so a pass that consults
// the set does not still find the finished run there.
bool AccountDeletion::endRun(const AccountDeletionRequest &request, bool result)
{
    finishAccountDeletionRequest(request);
    m_inFlightSubjects.remove(request.ownerID);
    scheduleAccountDeletionCleanupRecovery();
    return result;
}

void AccountDeletion::startDeletion()
{
    // Captured before the task is spawned, so the request describes the account at the moment of
    // the call and not when the coroutine gets to run.
    const std::optional<AccountDeletionRequest> request = captureAccountDeletionRequest();
    if (!request)
        return;
    m_tasks.spawn([this, request = *request](
                      TaskContext context) -> QCoro::Task<void> { co_await deleteAccount(context, request); });
}

void AccountDeletion::startIdentityRefresh()
{
    // Same pattern as startDeletion: captured now, copied into the task, and nothing spawned when
    // there is no request.
    const std::optional<AccountDeletionIdentityRefreshRequest> request = captureAccountDeletionIdentityRefreshRequest();
    if (!request)
        return;
    m_tasks.spawn([this, request = *request](TaskContext context) -> QCoro::Task<void> {
        co_await refreshAccountIdentityForDeletion(context, request);
    });
}

// Takes the request by value because this frame keeps it alive for the whole run: runDeletion and
// the steps below it hold a reference to it across their suspensions.
QCoro::Task<bool> AccountDeletion::deleteAccount(TaskContext context, AccountDeletionRequest request)
{
    if (!accountDeletionRequestIsCurrent(request))
        co_return false;
    // A second run for the same owner is refused. Its request is finished directly and not through
    // endRun, which would take the first run's owner out of the set while that run is still going.
    if (m_inFlightSubjects.contains(request.ownerID)) {
        showError(u"Account deletion is still finishing for this account. Wait, then try again."_s);
        finishAccountDeletionRequest(request);
        co_return false;
    }
    m_inFlightSubjects.insert(request.ownerID);
    const std::shared_ptr<KeychainStore> store = m_context.credentialStore;
    bool result = false;
    try {
        result = co_await runDeletion(context, request, store);
    } catch (...) {
        // Cancelled with the store: the ledger keeps its last durable phase.
        endRun(request, false);
        // Rethrown so that cancellation still reaches the task. Without the endRun before it, the
        // owner would stay in the set and later runs for it would be refused.
        throw;
    }
    co_return endRun(request, result);
}

// Yields a token together with a proof derived from the refresh token of the same session, or
// nothing. The failure text is shown only while the request is current, so a run that has been
// overtaken ends silently.
QCoro::Task<std::optional<AccountDeletion::Bearer>> AccountDeletion::bearerFor(
    TaskContext context, const AccountDeletionRequest &request, bool forceRefresh, QString failureText)
{
    std::optional<QString> token;
    // An installed provider takes precedence over the store's own accessToken. The latter is used
    // only under the request's account, checked before and after the await because the account can
    // switch while the token is fetched.
    if (m_context.accessTokenProvider) {
        token = co_await m_context.accessTokenProvider(context, forceRefresh);
    } else if (m_context.accessToken && m_context.accountScope.operationContextIsCurrent(request.account, false)) {
        token = co_await m_context.accessToken(context, forceRefresh);
        if (!m_context.accountScope.operationContextIsCurrent(request.account, false))
            token.reset();
    }
    const bool current = accountDeletionRequestIsCurrent(request);
    std::optional<QString> proof;
    if (current && token && !text::trimmed(*token).isEmpty()) {
        const std::optional<KestromSession> session = Config::credentialCache().kestromSessionSnapshot().session;
        // The proof must come from the session that issued this token. If the cache already holds
        // a session with token B while the await returned token A, no proof is made and the caller
        // gets nothing.
        if (session && session->accessToken == *token)
            proof = Ledger::sessionProof(session->refreshToken);
    }
    if (!current || !proof) {
        if (current)
            showError(failureText);
        co_return std::nullopt;
    }
    co_return Bearer { *token, *proof };
}

QCoro::Task<bool> AccountDeletion::runDeletion(
    TaskContext context, const AccountDeletionRequest &request, std::shared_ptr<KeychainStore> store)
{
    if (!store) {
        showError(Ledger::unavailableMessage());
        co_return false;
    }
    const QString owner = request.ownerID;
    const Ledger::StateLoad state = co_await onLedger<Ledger::StateLoad>(
        context, store, [owner](KeychainStore &keychain) { return Ledger::loadState(owner, keychain); });
    if (!accountDeletionRequestIsCurrent(request))
        co_return false;

    // The recorded phase decides how the run resumes: pending clean-up goes straight to the local
    // work, an ambiguous attempt is sent again as recorded, and the remaining sendable phases
    // first need a bearer.
    switch (state.kind) {
    case Ledger::StateLoad::unavailable:
        showError(state.message);
        inspectDeletionLedger();
        co_return false;
    case Ledger::StateLoad::migrated:
        showError(u"Finish refreshing this account before deleting it."_s);
        co_return false;
    case Ledger::StateLoad::localCleanupPending:
        co_return co_await finishAccountDeletionLocalCleanup(
            context, *state.attempt, request.account, std::nullopt, true, true);
    // No bearer is fetched here: the recorded attempt goes out again unchanged, so the replay
    // carries what the first request carried.
    case Ledger::StateLoad::ambiguous:
        co_return co_await sendAttempt(context, request, store, *state.attempt);
    case Ledger::StateLoad::reauthorizationRequired:
        // The server rejected the recorded bearer: a refreshed one takes its place under the same key.
        co_return co_await prepareAndSend(context, request, store, true,
            u"Account deletion needs a refreshed sign-in. Try again after reconnecting."_s,
            u"The refreshed sign-in returned the same rejected credential. Reconnect and try again."_s);
    // A prepared record and no record take the same path, since prepareAttempt is the ledger call
    // for both and no refresh is forced.
    case Ledger::StateLoad::prepared:
    case Ledger::StateLoad::none:
        co_return co_await prepareAndSend(context, request, store, false,
            u"The account changed before deletion began. Try again."_s,
            u"Account deletion needs a refreshed sign-in. Confirm again to continue safely."_s);
    }
    co_return false;
}

// Fetches the bearer, writes it to the ledger, then lets afterPreparation choose the next step.
// replacingRejectedBearer does two jobs: it forces a token refresh and selects
// replaceRejectedBearer over prepareAttempt, so a rejected token is not simply read back and
// recorded again.
QCoro::Task<bool> AccountDeletion::prepareAndSend(TaskContext context, const AccountDeletionRequest &request,
    std::shared_ptr<KeychainStore> store, bool replacingRejectedBearer, QString bearerFailureText,
    QString rejectionText)
{
    const std::optional<Bearer> bearer
        = co_await bearerFor(context, request, replacingRejectedBearer, std::move(bearerFailureText));
    if (!bearer)
        co_return false;
    const Ledger::AttemptPreparation preparation = co_await onLedger<Ledger::AttemptPreparation>(
        context, store, [owner = request.ownerID, bearer = *bearer, replacingRejectedBearer](KeychainStore &keychain) {
            return replacingRejectedBearer ? Ledger::replaceRejectedBearer(owner, bearer.token, bearer.proof, keychain)
                                           : Ledger::prepareAttempt(owner, bearer.token, bearer.proof, keychain);
        });
    // The request's currency after the ledger write is checked first thing in afterPreparation,
    // which also knows what to do with an attempt that was just prepared.
    co_return co_await afterPreparation(context, request, store, preparation, std::move(rejectionText));
}

QCoro::Task<void> AccountDeletion::dropUnsent(
    TaskContext context, std::shared_ptr<KeychainStore> store, Ledger::PreparedAttempt attempt)
{
    // Only a record that never left is dropped; an ambiguous one stays for its replay.
    co_await onLedger<bool>(context, std::move(store), [attempt](KeychainStore &keychain) {
        // The returned flag is discarded, because the callers report the run as failed whether or
        // not a record was removed.
        return Ledger::clear(attempt, Ledger::Phase::prepared, false, keychain);
    });
}

QCoro::Task<bool> AccountDeletion::afterPreparation(TaskContext context, const AccountDeletionRequest &request,
    std::shared_ptr<KeychainStore> store, Ledger::AttemptPreparation preparation, QString rejectionText)
{
    // The account can change while the ledger writes. An attempt that became ready in that time is
    // taken back so it is not left behind for a request nobody is waiting for; the other kinds
    // have nothing new to undo.
    if (!accountDeletionRequestIsCurrent(request)) {
        if (preparation.kind == Ledger::AttemptPreparation::ready && preparation.attempt)
            co_await dropUnsent(context, store, *preparation.attempt);
        co_return false;
    }
    switch (preparation.kind) {
    case Ledger::AttemptPreparation::ready:
        co_return co_await sendAttempt(context, request, store, *preparation.attempt);
    case Ledger::AttemptPreparation::reauthorizationRequired:
        showError(rejectionText);
        co_return false;
    case Ledger::AttemptPreparation::localCleanupPending:
        co_return co_await finishAccountDeletionLocalCleanup(
            context, *preparation.attempt, request.account, std::nullopt, true, true);
    case Ledger::AttemptPreparation::failed:
        showError(preparation.message);
        co_return false;
    }
    co_return false;
}

QCoro::Task<bool> AccountDeletion::sendAttempt(TaskContext context, const AccountDeletionRequest &request,
    std::shared_ptr<KeychainStore> store, Ledger::PreparedAttempt attempt)
{
    // The scope id is dereferenced for perform below, so a request without one must stop here.
    // This method also receives ambiguous attempts, for which dropUnsent leaves the record in
    // place.
    if (!accountDeletionRequestIsCurrent(request) || !request.account.accountScopeID) {
        co_await dropUnsent(context, store, attempt);
        co_return false;
    }
    // No ledger lock is held here: perform() takes it only for its own short phase changes.
    const Ledger::Outcome outcome = co_await Ledger::perform(context, m_context.backendBaseURL(), attempt,
        *request.account.accountScopeID, request.account.accountLifecycleRevision, store, m_context.requestSender);
    // Messages are shown only if the request is still current after the await, so an old run does
    // not put its error in front of another account.
    switch (outcome.kind) {
    case Ledger::Outcome::notSent:
        co_await dropUnsent(context, store, attempt);
        if (accountDeletionRequestIsCurrent(request))
            showError(outcome.message);
        co_return false;
    // The record is not dropped in these cases. The next run reads its phase through loadState and
    // continues from there.
    case Ledger::Outcome::reauthorizationRequired:
    case Ledger::Outcome::failed:
        if (accountDeletionRequestIsCurrent(request))
            showError(outcome.message);
        co_return false;
    case Ledger::Outcome::deleted: {
        // Sampled once, before the clean-up suspends, so that whatever the clean-up changes in the
        // account cannot alter the result. The clean-up itself runs either way, because the server
        // has already confirmed the deletion.
        const bool current = accountDeletionRequestIsCurrent(request);
        if (!current) {
            // No recovery pass may race the clean-up that follows.
            ++m_recoveryRevision;
            cancelRecovery();
        }
        const bool cleaned = co_await finishAccountDeletionLocalCleanup(
            context, attempt, request.account, std::nullopt, true, current);
        // A deletion cleaned up after the account moved on still returns false and leaves
        // lastError alone: with cleaned true and current false, the result is false.
        const bool result = cleaned && current;
        if (result)
            publish(m_context.lastError, std::optional<QString>());
        co_return result;
    }
    }
    co_return false;
}

// Replays an ambiguous attempt from the recovery side, with no deletion request behind it. While
// it waits, the owners are in m_inFlightSubjects, so deleteAccount turns them away.
QCoro::Task<bool> AccountDeletion::replayAmbiguous(TaskContext context, Ledger::RecordSnapshot record,
    QSet<QString> owners, std::optional<AccountOperationContext> account, quint64 requiredRecoveryRevision,
    std::optional<QString> signedInOwner)
{
    m_inFlightSubjects.unite(owners);
    Ledger::Outcome outcome;
    try {
        outcome = co_await Ledger::recoverAmbiguous(
            context, m_context.backendBaseURL(), record.attempt, m_context.credentialStore, m_context.requestSender);
    } catch (...) {
        m_inFlightSubjects.subtract(owners);
        throw;
    }
    m_inFlightSubjects.subtract(owners);
    // A changed revision means this pass was superseded during the await. If it started at 4 and
    // sendAttempt raised the revision to 5, it skips the clean-up, schedules a new pass and
    // returns false.
    if (m_recoveryRevision != requiredRecoveryRevision) {
        scheduleAccountDeletionCleanupRecovery();
        co_return false;
    }
    const bool cleaned = co_await finishAccountDeletionLocalCleanup(
        context, record.attempt, account, requiredRecoveryRevision, false, false);
    // The message is shown only when the clean-up did not complete, the server did not confirm the
    // deletion, and the signed-in owner is the one the record belongs to. An empty signedInOwner
    // never matches.
    if (!cleaned && outcome.kind != Ledger::Outcome::deleted && !outcome.message.isEmpty()
        && signedInOwner == record.attempt.ownerID)
        showError(outcome.message);
    // True says that the pass was still the current one after the replay, not that the clean-up
    // succeeded.
    co_return true;
}

} // namespace velmora::appstate
