// Owner-keyed state follows an account that gained its stable identity: saved calls, meeting
// sync state and declined context suggestions move from every owner the outbox recorded as moved.

#include "AccountSession.h"

#include "Context/RejectedContextSuggestions.h"
#include "Integrations/GoogleFileGrantStore.h"
#include "Integrations/MeetingSync.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Settings/UserDefaults.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Moves stored state from each predecessor ID to the target ID, one predecessor at a time.
// recoverVerifiedOwnerMigrations first moves the account-deletion records and the saved calls, the
// two steps that can fail, and only then do the two helpers rewrite the settings. Pending local
// deletions are reconciled once, after the last predecessor.
void moveSyncState(const QString &from, const QString &to, UserDefaults &defaults)
{
    velmora::MeetingSync::migrateOwnerState(from, to, defaults);
}

void moveOwnerLists(const QString &from, const QString &to, UserDefaults &defaults)
{
    RejectedContextSuggestions::migrateOwnerState(from, to, defaults);
    GoogleFileGrantStore::migrateOwnerState(from, to, defaults);
}

} // namespace

// Stops at the first failure with a published error and false; predecessors finished before it
// stay moved. Without predecessors it goes straight to the pending deletions and returns true.
bool AccountSession::recoverVerifiedOwnerMigrations(const QString &target)
{
    AccountSessionContext &store = m_context;
    const QStringList predecessors = MeetingDeletionOutbox::predecessorOwnerIDs(target, store.defaults);
    for (const QString &from : predecessors) {
        // A callback that is not set counts as nothing to move, not as a failure.
        if (store.migrateAccountDeletionOwner && !store.migrateAccountDeletionOwner(from, target)) {
            publish(store.lastError,
                u"Account-deletion recovery could not finish moving to your stable account identity. Recording "
                u"remains blocked for the affected account."_s);
            return false;
        }
        if (const std::optional<QString> failure
            = store.moveSavedCalls ? store.moveSavedCalls(from, target) : std::nullopt) {
            publish(store.lastError,
                u"Some saved calls could not finish moving to your stable account identity: "_s + *failure);
            return false;
        }
        moveSyncState(from, target, store.defaults);
        moveOwnerLists(from, target, store.defaults);
    }
    // A message from this step is shown to the user but leaves the result true.
    if (store.reconcilePendingLocalDeletions) {
        if (const std::optional<QString> message = store.reconcilePendingLocalDeletions())
            publish(store.lastError, *message);
    }
    return true;
}

} // namespace velmora::appstate
