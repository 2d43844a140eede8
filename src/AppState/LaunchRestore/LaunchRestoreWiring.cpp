// What the launch restore reaches of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AccountSession/AccountSession.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "MCP/MemoryServerController.h"

namespace velmora {

// Two kinds of access are handed over here. The reference fields bind to the store itself, so what
// the restore publishes lands in the store's own properties, and the Google workspace must already
// exist when this runs because it is dereferenced now. The callbacks hold only the store pointer
// and look up their area when called, so those areas may be created later, but before a load
// applies its result.
appstate::LaunchRestoreContext appstate::StoreWiring::launchRestoreContext(AppState *store)
{
    // Designated initializers must follow the declaration order of the struct. A callback left out
    // would be an empty std::function, and the restore tests only warmAccessToken before calling
    // it.
    return appstate::LaunchRestoreContext {
        .defaults = store->userDefaults(),
        .credentials = store->m_dependencies.credentialStore,
        .sessionPersistence = store->m_dependencies.kestromSessionPersistence,
        .google = *store->m_googleWorkspace,
        .lastError = store->lastError,
        .kestromConnected = store->kestromConnected,
        .kestromEmail = store->kestromEmail,
        .appliedAccountOwnerID = store->appliedAccountOwnerID,
        .kestromConnectionMutatedSinceLaunch = store->kestromConnectionMutatedSinceLaunch,
        .recoverVerifiedOwnerMigrations
        = [store](const QString &owner) { store->m_accountSession->recoverVerifiedOwnerMigrations(owner); },
        .supersedeAccountBoundWork = [store] { store->m_accountSession->supersedeAccountBoundWork(false); },
        // Refreshing the connector manager; what was read at launch is not the last word on the credentials.
        .enforceContextOwnership = [store] { store->m_accountScope->enforceContextOwnership(true, false); },
        .reconcileMemoryServerOwner =
            [store](const std::optional<QString> &owner) {
                // Checked at each call, since a store may have no controller. An owner of nullopt
                // is still passed on, so the controller also learns that nobody is signed in.
                if (store->memoryServerController)
                    store->memoryServerController->reconcileOwner(owner);
            },
        .noteSignedOutAtLaunch
        = [store] { store->m_accountSession->noteSignedOut(appstate::SignedOutReason::sessionMissingAtLaunch); },
        .reconcilePublishedTranscriptionSelection
        = [store] { store->m_engineSelection->reconcilePublishedTranscriptionSelection(); },
        .reloadEventBindings = [store] { store->m_eventPrep->reloadEventBindings(); },
        .rebuildPromptWorkflows = [store] { store->m_grounding->rebuildPromptWorkflows(); },
        .scheduleMeetingDeletionFlush
        = [store](const QString &owner) { store->m_meetingSync->scheduleDeletionFlush(owner); },
        .scheduleAccountDeletionCleanupRecovery
        = [store] { store->m_accountDeletion->scheduleAccountDeletionCleanupRecovery(); },
        .applyReminderSettings = [store] { store->m_callDetection->applyReminderSettings(); },
        .warmAccessToken = [store](TaskContext context) -> QCoro::Task<void> {
            // The token is dropped, and a failure travels to the restore's own task, which
            // swallows it.
            co_await store->m_accountSession->kestromAccessToken(context, false);
        },
    };
}

} // namespace velmora
