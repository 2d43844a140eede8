// What sign-in reaches of the store.

#include "AppState/AppState.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AccountSession/AccountSession.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SignIn/SignIn.h"
#include "AppState/Workspace/Workspace.h"
#include "MCP/MemoryServerController.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Fills the context in one braced initialiser whose designated names must follow the order in
// which SignInContext declares them, or it does not compile. The session persistence, sign-in
// client and deletion check are taken when the context is built: an injected client wins,
// otherwise accountSignInClient() supplies one. The callbacks look their area up at each call
// instead, so they see its state of that moment. They capture the bare store pointer, so the
// context must not be used once the store is gone, and credentialStore hands out a borrowed
// pointer whose ownership stays with the dependencies.
appstate::SignInContext appstate::StoreWiring::signInContext(AppState *store)
{
    // Built after every area; the later parts of the store are reached through callbacks.
    return appstate::SignInContext {
        .defaults = store->userDefaults(),
        .authWorking = store->authWorking,
        .pendingAuthEmail = store->pendingAuthEmail,
        .lastError = store->lastError,
        .kestromConnected = store->kestromConnected,
        .kestromEmail = store->kestromEmail,
        .accountDeletionInProgress = store->accountDeletionInProgress,
        .appliedAccountOwnerID = store->appliedAccountOwnerID,
        .kestromConnectionMutatedSinceLaunch = store->kestromConnectionMutatedSinceLaunch,
        .contextFiles = store->contextFiles,
        .firefliesImportError = store->firefliesImportError,
        .credentialStore = [store] { return store->m_dependencies.credentialStore.get(); },
        .sessionPersistence = store->m_dependencies.kestromSessionPersistence,
        .client
        = store->m_dependencies.signInClient ? *store->m_dependencies.signInClient : appstate::accountSignInClient(),
        .applySession
        = [store](const KestromSession &session,
              bool alreadyPersisted) { return store->m_accountScope->applySession(session, alreadyPersisted); },
        .callInProgress =
            [store] {
                using Status = appstate::RecordingStatus;
                // One reading serves all four comparisons, so they judge the same status. Starting
                // and stopping count as well as recording and paused, so sign-in sees a call from
                // before capture runs until the stop has finished.
                const Status::Kind kind = store->m_recording->status().value().kind;
                return kind == Status::recording || kind == Status::paused || kind == Status::starting
                    || kind == Status::stopping;
            },
        .deletionAttemptCheck = store->m_dependencies.accountDeletionAttemptCheck,
        .supersedeAccountBoundWork
        = [store](bool preserving) { store->m_accountSession->supersedeAccountBoundWork(preserving); },
        .clearGoogleWorkspaceGrant = [store] { store->m_googleWorkspace->clearGrant(true, false); },
        .clearMicrosoftGrant = [store] { store->m_microsoftGrant->disconnect(); },
        .evictWorkspaceIfUnauthorized
        = [store](const QString &owner) { store->m_workspace->evictWorkspaceIfUnauthorized(owner); },
        .clearFirefliesMeetings =
            [store] {
                // Without a history import area there is no picker to invalidate and the callback
                // does nothing. The callbacks that go through other areas dereference them
                // unchecked, so those areas must exist by the time sign-in calls.
                if (store->m_historyImport)
                    store->m_historyImport->invalidateFirefliesMeetingPicker();
            },
        .enforceContextOwnership
        = [store](bool refreshManager,
              bool authoritative) { store->m_accountScope->enforceContextOwnership(refreshManager, authoritative); },
        .reconcileMemoryServerOwner =
            [store](const std::optional<QString> &owner) {
                // The controller is optional and is skipped when absent. An empty owner is still
                // passed on, so the controller hears of a sign-out as well as of a new account.
                if (store->memoryServerController)
                    store->memoryServerController->reconcileOwner(owner);
            },
        .reconcilePublishedTranscriptionSelection
        = [store] { store->m_engineSelection->reconcilePublishedTranscriptionSelection(); },
        .noteSessionExpired = [store] { store->m_accountSession->noteSignedOut(appstate::SignedOutReason::expired); },
        .clearSignedOutNotice = [store] { store->m_callContext->dismissSignedOutNotice(); },
        .reloadEventBindings = [store] { store->m_eventPrep->reloadEventBindings(); },
        .scheduleAccountDeletionCleanupRecovery
        = [store] { store->m_accountDeletion->scheduleAccountDeletionCleanupRecovery(); },
    };
}

} // namespace velmora
