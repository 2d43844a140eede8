// What sign-in reaches of the store.

#include "AppState.h"

#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AccountSession/AccountSession.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SignIn/SignIn.h"
#include "AppState/Workspace/Workspace.h"
#include "MCP/MemoryServerController.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Values such as the account and error fields are handed over directly, while work in another area
// goes through a lambda that looks the area up when it is called. Those lambdas hold a plain
// pointer to this store, so the returned context must not be used once the store is gone. The
// client is the injected one when the dependencies hold one, otherwise the result of
// accountSignInClient(). The initializers are designated, so they have to keep the order in which
// SignInContext declares its fields.
appstate::SignInContext AppState::signInContext()
{
    // Built after every area; the later parts of the store are reached through callbacks.
    return appstate::SignInContext {
        .defaults = userDefaults(),
        .authWorking = authWorking,
        .pendingAuthEmail = pendingAuthEmail,
        .lastError = lastError,
        .kestromConnected = kestromConnected,
        .kestromEmail = kestromEmail,
        .accountDeletionInProgress = accountDeletionInProgress,
        .appliedAccountOwnerID = appliedAccountOwnerID,
        .kestromConnectionMutatedSinceLaunch = kestromConnectionMutatedSinceLaunch,
        .contextFiles = contextFiles,
        .firefliesImportError = firefliesImportError,
        .credentialStore = [this] { return m_dependencies.credentialStore.get(); },
        .sessionPersistence = m_dependencies.kestromSessionPersistence,
        .client = m_dependencies.signInClient ? *m_dependencies.signInClient : appstate::accountSignInClient(),
        .applySession = [this](const KestromSession &session,
                            bool alreadyPersisted) { return m_accountScope->applySession(session, alreadyPersisted); },
        .callInProgress =
            [this] {
                using Status = appstate::RecordingStatus;
                // The status is read when sign-in asks, so the answer follows the call as it is
                // then and not as it was when the context was built.
                const Status::Kind kind = m_recording->status().value().kind;
                // Starting and stopping count as a call in progress as well, as does a paused
                // call. Any other kind answers false.
                return kind == Status::recording || kind == Status::paused || kind == Status::starting
                    || kind == Status::stopping;
            },
        .deletionAttemptCheck = m_dependencies.accountDeletionAttemptCheck,
        .supersedeAccountBoundWork
        = [this](bool preserving) { m_accountSession->supersedeAccountBoundWork(preserving); },
        .clearGoogleWorkspaceGrant = [this] { m_googleWorkspace->clearGrant(true, false); },
        .evictWorkspaceIfUnauthorized
        = [this](const QString &owner) { m_workspace->evictWorkspaceIfUnauthorized(owner); },
        .clearFirefliesMeetings = {},
        .enforceContextOwnership
        = [this](bool refreshManager,
              bool authoritative) { m_accountScope->enforceContextOwnership(refreshManager, authoritative); },
        .reconcileMemoryServerOwner =
            [this](const std::optional<QString> &owner) {
                // The controller is looked up on each call. While there is none, the owner passed
                // in is dropped here and not kept for later.
                if (memoryServerController)
                    memoryServerController->reconcileOwner(owner);
            },
        .reconcilePublishedTranscriptionSelection
        = [this] { m_engineSelection->reconcilePublishedTranscriptionSelection(); },
        .noteSessionExpired = [this] { m_accountSession->noteSignedOut(appstate::SignedOutReason::expired); },
        .clearSignedOutNotice = [this] { m_callContext->dismissSignedOutNotice(); },
        .reloadEventBindings = [this] { m_eventPrep->reloadEventBindings(); },
        .scheduleAccountDeletionCleanupRecovery
        = [this] { m_accountDeletion->scheduleAccountDeletionCleanupRecovery(); },
    };
}

} // namespace velmora
