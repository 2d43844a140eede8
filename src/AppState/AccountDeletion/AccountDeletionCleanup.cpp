// What the computer keeps of an account the server has deleted: its journals go, its saved calls,
// chats and import batches stay as this computer's own, the session is signed out, and only then
// the ledger record goes. The recovery finishes clean-ups that were interrupted.

#include "AppState/AccountDeletion/AccountDeletion.h"

#include "AppState/AccountScope/AccountScope.h"
#include "Config/AccountDeletionLedger.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Context/RejectedContextSuggestions.h"
#include "Integrations/GoogleFileGrantStore.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/MCPTokenAccountScope.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/ImportBatchStore.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/BlockingWork.h"
#include "Platform/Async/Errors.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Finishes on this computer a deletion the server has confirmed, and resumes that work after an
// interruption. The clean-up finds the matching ledger record, works out every owner it covers,
// forgets their journals and lists, moves their saved data to this computer's owner, then retires
// the session or Google grant and checks the connected-app credentials. The ledger record is
// cleared last, so a failure at an earlier step leaves it for another attempt. The recovery walks
// the ledger and runs the same clean-up under a revision number; a newer pass raises that number
// and makes the older one stop. The revision, the in-flight owners and the loaded flag are shared
// with the deletion run.
const QString deviceOwner = u"local-device"_s;

QCoro::Task<velmora::AccountDeletion::RecordsLoad> loadRecords(
    TaskContext context, std::shared_ptr<KeychainStore> store)
{
    // Without a store the result has no record list, which callers treat as a failure. That
    // differs from an empty list, which means the ledger was read and holds nothing.
    if (!store)
        co_return velmora::AccountDeletion::RecordsLoad { std::nullopt,
            velmora::AccountDeletion::unavailableMessage() };
    co_return co_await async::runBlocking(velmora::AccountDeletion::ledgerExecutor(), context,
        [store] { return velmora::AccountDeletion::allRecords(*store); });
}

// A past-call excerpt of a deleted owner's call names this computer's owner from now on.
void reownExcerpts(QList<ImportedContextFile> &files, const QSet<QString> &owners)
{
    // A file without a source owner, or with one outside the set, is left as it is.
    for (ImportedContextFile &file : files)
        if (file.sourceOwnerAccountID && owners.contains(*file.sourceOwnerAccountID))
            file.sourceOwnerAccountID = deviceOwner;
}

bool reown(SavedSession &session, const QSet<QString> &owners)
{
    // The result tells the caller whether a save is needed. A call that belongs to another owner
    // but carries an excerpt from a deleted owner's call counts as changed, although its own owner
    // stays the same.
    bool changed = false;
    if (session.ownerAccountID && owners.contains(*session.ownerAccountID)) {
        session.ownerAccountID = deviceOwner;
        changed = true;
    }
    if (session.contextFiles) {
        // The list is copied first because reownExcerpts does not report what it changed;
        // comparing before and after does.
        const QList<ImportedContextFile> before = *session.contextFiles;
        reownExcerpts(*session.contextFiles, owners);
        changed = changed || *session.contextFiles != before;
    }
    return changed;
}

} // namespace

std::optional<QString> AccountDeletion::forgetOwnerState(const QSet<QString> &owners)
{
    // A QSet has no fixed order, so the owners are sorted to handle them in the same order on
    // every attempt. The first failure ends the method with its text; a later attempt starts again
    // from the first owner, so each step must cope with state that is already gone.
    QStringList sorted(owners.cbegin(), owners.cend());
    std::sort(sorted.begin(), sorted.end());
    for (const QString &owner : sorted)
        if (!MeetingDeletionOutbox::forgetState(owner, true, m_context.defaults))
            return u"Your account was deleted, but its local deletion journal could not be cleared. Recording remains "
                   u"blocked for this account; try again."_s;
    // A missing forgetter counts as a failure, not as nothing to do: without it nobody can confirm
    // that the consent is gone, and the ledger record has to stay.
    for (const QString &owner : sorted)
        if (!m_context.meetingSyncAccountStateForgetter || !m_context.meetingSyncAccountStateForgetter(owner))
            return u"Your account was deleted, but meeting-sync consent could not be cleared durably. Recording "
                   u"remains blocked for this account; restore local storage access and try again."_s;
    // The lists kept per owner in the settings; an owner that keeps none has none to clear.
    const auto forgetLists = [&](std::optional<QString> (*keyOf)(const std::optional<QString> &),
                                 const QString &what) -> std::optional<QString> {
        // keyOf is the function that builds the settings key for an owner, which lets both lists
        // share this loop and differ only in the key and the wording of the failure.
        for (const QString &owner : sorted) {
            const std::optional<QString> key = keyOf(owner);
            if (!key)
                continue;
            m_context.defaults.removeObject(*key);
            // Removing the key is not enough. The settings must also report a successful
            // synchronisation and no longer contain the key, otherwise the list could be back
            // after a restart.
            if (!m_context.defaults.synchronize() || m_context.defaults.contains(*key))
                return u"Your account was deleted, but its "_s + what
                    + u" could not be cleared durably. Recording remains blocked for this account; restore local "
                      u"storage access and try again."_s;
        }
        return std::nullopt;
    };
    if (std::optional<QString> failure
        = forgetLists(&RejectedContextSuggestions::key, u"declined context suggestions"_s))
        return failure;
    return forgetLists(&GoogleFileGrantStore::key, u"granted Google files"_s);
}

std::optional<QString> AccountDeletion::keepLocalData(const QSet<QString> &owners)
{
    const QString failure = u"Your account was deleted, but its saved calls could not all be kept on "_s
        + PlatformWording::thisComputer()
        + u". Recording remains blocked for this account; restore local storage access and try again."_s;
    // Declared outside the try block so that the handler also knows whether calls were already
    // saved under the new owner.
    bool savedCallsChanged = false;
    try {
        // Each of the three stores is optional and is skipped when absent. Data already moved no
        // longer names a deleted owner, so a repeated attempt goes on with what is left.
        if (const std::shared_ptr<SessionStore> sessions
            = m_context.sessionStore ? m_context.sessionStore() : nullptr) {
            const SessionStore::Contents contents = sessions->contents();
            // A file that cannot be read may be one of the account's: keep the record and retry.
            if (contents.unreadable > 0)
                return failure;
            // Calls the user deleted before stay with their owner, so that their deletion still
            // finds them.
            QSet<QUuid> pendingDeletion;
            for (const QString &owner : owners)
                pendingDeletion.unite(
                    MeetingDeletionOutbox::readState(owner, m_context.defaults).state.pendingLocalSessionIDs);
            // Each call is taken as a copy, changed and saved back only when reown altered
            // something, so calls of other accounts are not rewritten.
            for (SavedSession session : contents.sessions) {
                if (pendingDeletion.contains(session.id) || !reown(session, owners))
                    continue;
                sessions->save(session);
                savedCallsChanged = true;
            }
        }
        if (const auto &batches = m_context.importBatchStore) {
            for (const QString &owner : owners) {
                // The batch is saved whatever reown returns for its snapshots, because the batch's
                // own owner has changed in any case.
                for (HistoryImportBatch batch : batches->list(owner)) {
                    batch.ownerAccountID = deviceOwner;
                    for (SavedSession &snapshot : batch.mergedSnapshots)
                        reown(snapshot, owners);
                    batches->save(batch);
                }
            }
        }
        if (const auto &chats = m_context.chatArchiveStore) {
            for (const QString &owner : owners) {
                // Chats are moved owner by owner: every entry is loaded first, then all are added
                // under the new owner, then the old rows are removed.
                QStringList moved;
                QList<ChatArchiveEntry> entries;
                for (const ChatArchiveSummary &row : chats->list(owner)) {
                    std::optional<ChatArchiveEntry> entry = chats->load(row.id, owner);
                    // A listed chat that cannot be loaded stops the move before any of this
                    // owner's chats has been copied or removed. Chats of owners handled earlier
                    // have already moved.
                    if (!entry)
                        return failure;
                    entry->ownerAccountID = deviceOwner;
                    entries.append(*entry);
                    moved.append(row.id);
                }
                if (entries.isEmpty())
                    continue;
                // The copy first: a failure in between leaves the chat twice, never lost.
                chats->add(entries);
                chats->remove(moved, owner);
            }
        }
    } catch (const std::exception &) {
        // Calls saved before the exception already carry the new owner, so the visible list is
        // refreshed although the step failed.
        if (savedCallsChanged && m_context.reloadSavedSessions)
            m_context.reloadSavedSessions();
        return failure;
    }
    if (savedCallsChanged && m_context.reloadSavedSessions)
        m_context.reloadSavedSessions();
    return std::nullopt;
}

bool AccountDeletion::connectorCredentialsRetired() const
{
    // Without a manager the answer is false, so the caller has to test for one first if its
    // absence is acceptable.
    const MCPConnectionManager *manager = m_context.connectionManager ? m_context.connectionManager() : nullptr;
    if (!manager)
        return false;
    // The scope is computed from the session as it is now; after a local sign-out that is no
    // longer the deleted account's. The manager must have activated its context, moved to this
    // same scope and hold a token generation. A manager still on the old scope has not finished
    // retiring the tokens.
    const MCPTokenAccountScope current
        = MCPTokenAccountScope::current(Config::credentialCache().kestromSessionSnapshot().session);
    return manager->accountContextActivated() && manager->tokenAccountScope() == current
        && manager->tokenGeneration().has_value();
}

QCoro::Task<bool> AccountDeletion::finishAccountDeletionLocalCleanup(TaskContext context,
    velmora::AccountDeletion::PreparedAttempt attempt, std::optional<AccountOperationContext> requiredAccount,
    std::optional<quint64> requiredRecoveryRevision, bool allowsReplacementLifecycle, bool surfaceErrors)
{
    namespace Ledger = velmora::AccountDeletion;
    // Every failure returns false whether or not it is shown; surfaceErrors only decides about the
    // toast. A background pass can thus fail silently and leave the record for later.
    const auto fail = [&](const QString &message) {
        showError(message, surfaceErrors);
        return false;
    };
    const Ledger::RecordsLoad load = co_await loadRecords(context, m_context.credentialStore);
    // Reading the ledger suspends, so a recovery pass may have been replaced or cancelled by now.
    // A caller that gives no revision skips these checks.
    if (requiredRecoveryRevision
        && (context.isCancelled() || m_recoveryRevision != *requiredRecoveryRevision
            || !m_persistedConnectionStateLoaded))
        co_return false;
    std::optional<Ledger::RecordSnapshot> record;
    if (load.records) {
        for (const Ledger::RecordSnapshot &candidate : *load.records) {
            // The record must still await its local clean-up and carry the same idempotency key.
            // Its owner may have moved on: an attempt made for "account:7" also matches a record
            // now owned by "account:9" that lists "account:7" as predecessor. From here on the
            // record's own attempt is used, not the one passed in.
            if (candidate.phase == Ledger::Phase::localCleanupPending
                && candidate.attempt.idempotencyKey == attempt.idempotencyKey
                && (candidate.attempt.ownerID == attempt.ownerID
                    || candidate.predecessorOwnerIDs.contains(attempt.ownerID))) {
                record = candidate;
                break;
            }
        }
    }
    if (!record)
        co_return fail(u"Your account was deleted, but its local recovery record is unavailable. Recording remains "
                       u"blocked until access to "_s
            + PlatformWording::keyring() + u" is restored."_s);

    const QSet<QString> owners = accountDeletionCleanupOwnerIDs(*record);
    // Taken before anything is changed: the e-mail is compared further down, and the lifecycle
    // shows later whether the session was replaced meanwhile.
    const Config::KestromSessionSnapshot starting = Config::kestromSessionSnapshot();
    const std::optional<QString> signedInOwner = LiveHistoryContextService::accountOwnerID(starting.session);
    const quint64 startingLifecycle = starting.lifecycleRevision;

    // The session is signed out only if its account is among the covered owners. If "account:9" is
    // deleted while "account:3" is signed in, the data of the first is cleaned up and the session
    // stays.
    const bool signsOut = signedInOwner && owners.contains(*signedInOwner);
    if (signsOut) {
        // The session, the caller's account context and the ledger record must all name the same
        // owner. This is checked before any local data is touched, so a changed sign-in stops the
        // clean-up with nothing altered.
        const bool matches = currentAccountDeletionOwnerID() == record->attempt.ownerID && requiredAccount
            && m_context.accountScope.operationContextIsCurrent(*requiredAccount, false)
            && accountDeletionOwnerForm(requiredAccount->accountScopeID) == record->attempt.ownerID;
        if (!matches)
            co_return fail(u"Your account was deleted, but this sign-in changed before local cleanup. Reopen Settings "
                           u"to finish safely."_s);
        // Only a deletion run the user started signs an account out.
        if (!allowsReplacementLifecycle)
            co_return false;
    }

    // Both steps come before the sign-out, so when one fails the account is still signed in and
    // its ledger record is still there for another attempt.
    if (const std::optional<QString> failure = forgetOwnerState(owners))
        co_return fail(*failure);
    if (const std::optional<QString> failure = keepLocalData(owners))
        co_return fail(*failure);

    if (signsOut) {
        // Signing out would pull the account away from a call that is starting or ending, so the
        // clean-up stops here and keeps the record.
        if (m_context.callInProgress && m_context.callInProgress())
            co_return fail(
                u"Your account was deleted, but a call is still settling. Wait for it to finish, then reopen "
                u"Settings."_s);
        // The remembered e-mail is removed only if it belongs to the deleted account, ignoring
        // case and surrounding blanks. A session without an e-mail is ruled out first, since two
        // empty strings would compare as equal.
        const QString email = starting.session ? text::trimmed(starting.session->email) : QString();
        const QString known
            = text::trimmed(m_context.defaults.string(u"account.knownAccountEmail"_s).value_or(QString()));
        if (!email.isEmpty() && known.compare(email, Qt::CaseInsensitive) == 0)
            m_context.defaults.removeObject(u"account.knownAccountEmail"_s);
        if (!m_context.signOutLocally || !m_context.signOutLocally())
            co_return false;
    } else if (const std::optional<Config::GoogleGrantSnapshot> grant = Config::googleGrantSnapshot();
               grant && grant->ownerAccountID && owners.contains(accountDeletionOwnerForm(grant->ownerAccountID))) {
        // This branch serves a deletion whose account is not the one signed in. The grant's owner
        // is brought to the ledger's form first, so "42" is looked up as "account:42"; a grant
        // without an owner is left alone.
        if (m_context.clearGoogleWorkspaceGrant)
            m_context.clearGoogleWorkspaceGrant();
    }

    // The recovery does not sign out by itself, so a lifecycle that moved since the start means
    // that something else changed the session. The pass gives up and leaves the record in place.
    if (requiredRecoveryRevision
        && (m_recoveryRevision != *requiredRecoveryRevision
            || Config::kestromSessionSnapshot().lifecycleRevision != startingLifecycle))
        co_return false;
    // Neither the sign-out nor the clearing callback reports on the grant, so it is read again.
    // One that still names a covered owner keeps the record in the ledger.
    if (const std::optional<Config::GoogleGrantSnapshot> grant = Config::googleGrantSnapshot();
        grant && grant->ownerAccountID && owners.contains(accountDeletionOwnerForm(grant->ownerAccountID)))
        co_return fail(u"Your account was deleted, but its Google credential could not be retired. Account-deletion "
                       u"recovery remains locked; restore access to "_s
            + PlatformWording::keyring() + u" and try again."_s);
    // Connected-app tokens exist only through a connector manager; with none attached there is
    // nothing to retire, and waiting for one would keep the finished deletion locked for good.
    const bool hasManager = m_context.connectionManager && m_context.connectionManager();
    if (hasManager && !connectorCredentialsRetired())
        co_return fail(u"Your account was deleted, but connected-app credentials could not be retired durably. "
                       u"Account-deletion recovery remains locked; restore local storage access and try again."_s);

    std::shared_ptr<KeychainStore> store = m_context.credentialStore;
    // The worker gets its own copies of the store and the attempt. Clearing is asked for this
    // attempt in the clean-up phase only, and it comes last because the recovery finds unfinished
    // work through this record.
    const Ledger::PreparedAttempt own = record->attempt;
    const bool cleared = co_await async::runBlocking(Ledger::ledgerExecutor(), context,
        [store, own] { return Ledger::clear(own, Ledger::Phase::localCleanupPending, true, *store); });
    if (!cleared)
        co_return fail(u"Your account was deleted, but its local recovery record could not be cleared. Recording "
                       u"remains blocked for this account; try again."_s);
    co_return true;
}

// MARK: Recovery

void AccountDeletion::persistedConnectionStateDidLoad()
{
    // The flag must be set before scheduling, because a pass ends early when it finds it unset
    // after loading the ledger. Passes started before this point may have ended that way, so a new
    // one is needed.
    m_persistedConnectionStateLoaded = true;
    scheduleAccountDeletionCleanupRecovery();
}

void AccountDeletion::scheduleAccountDeletionCleanupRecovery()
{
    // The new number is taken first and handed to the task by value. An older pass that resumes
    // later compares its own number with the member and stops.
    const quint64 revision = ++m_recoveryRevision;
    cancelRecovery();
    m_recoveryTask = m_tasks.spawn([this, revision](TaskContext context) -> QCoro::Task<void> {
        co_await reconcileAccountDeletionLocalCleanup(context, revision);
    });
}

QCoro::Task<void> AccountDeletion::reconcileAccountDeletionLocalCleanup(
    TaskContext context, quint64 requiredRecoveryRevision)
{
    namespace Ledger = velmora::AccountDeletion;
    // A store built without credentials keeps no ledger, so there is nothing to recover.
    if (!m_context.credentialStore)
        co_return;
    const Ledger::RecordsLoad load = co_await loadRecords(context, m_context.credentialStore);
    // The same three conditions are tested again inside each clean-up, since a pass can also be
    // replaced while one record is being handled.
    if (context.isCancelled() || m_recoveryRevision != requiredRecoveryRevision || !m_persistedConnectionStateLoaded)
        co_return;
    if (!load.records) {
        // An unreadable ledger is reported only while an account is signed in; otherwise the pass
        // ends quietly.
        if (LiveHistoryContextService::accountOwnerID(Config::credentialCache().kestromSessionSnapshot().session))
            showError(load.message);
        co_return;
    }
    for (const Ledger::RecordSnapshot &record : *load.records) {
        // Only an unconfirmed deletion and a confirmed one with local work left can be carried on
        // here; records in other phases are passed over.
        if (record.phase != Ledger::Phase::ambiguous && record.phase != Ledger::Phase::localCleanupPending)
            continue;
        const QSet<QString> owners = accountDeletionCleanupOwnerIDs(record);
        // A deletion run is still working on one of these owners, and a second clean-up beside it
        // would touch the same data and the same record.
        if (owners.intersects(m_inFlightSubjects))
            continue;
        // Read again for every record, because handling the previous one may have suspended and
        // the sign-in may have changed.
        const std::optional<QString> signedIn
            = LiveHistoryContextService::accountOwnerID(Config::credentialCache().kestromSessionSnapshot().session);
        const bool ownsSession = signedIn && owners.contains(*signedIn);
        const std::optional<AccountOperationContext> account
            = ownsSession ? m_context.accountScope.captureOperationContext(false) : std::nullopt;
        if (record.phase == Ledger::Phase::localCleanupPending) {
            // The result is not used: a record that fails stays in the ledger and the next one is
            // still tried. Passing false keeps the recovery from signing anyone out. Errors are
            // shown only if the record's present owner is signed in, so a match through a
            // predecessor alone stays silent.
            co_await finishAccountDeletionLocalCleanup(
                context, record.attempt, account, requiredRecoveryRevision, false, signedIn == record.attempt.ownerID);
            continue;
        }
        // The signed-in user finishes an unconfirmed deletion of their own from the settings.
        if (ownsSession)
            continue;
        // Reached only for an unconfirmed deletion whose owners are not signed in. A false result
        // ends the whole pass, and the remaining records wait for the next one.
        if (!co_await replayAmbiguous(context, record, owners, account, requiredRecoveryRevision, signedIn))
            co_return;
    }
}

} // namespace velmora::appstate
