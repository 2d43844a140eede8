// What the account session reaches of the store, and the handlers it installs for the session
// notifications.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AccountSession/AccountSession.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/MeetingPicker/MeetingPicker.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/Workspace/Workspace.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Config/AccountDeletionLedger.h"
#include "Integrations/KestromAuth.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MemoryServerController.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Keychain/SystemKeychain.h"
#include "Transcription/PromptDictation.h"

namespace velmora {

namespace {

// Binds the account session to the store in both directions. accountSessionContext gives the
// session store values directly and wraps actions of other areas in closures;
// installAccountSessionHandlers gives the account scope closures that lead back into the session.
// The closures capture the raw store pointer and look an area up when they run, so the store must
// outlive them, while members initialised directly, such as status from the recording area, are
// read during the build. Recording's tasks pass through anyHandle, which erases their type and
// keeps an absent task absent.
std::optional<AnyTaskHandle> anyHandle(const std::optional<TaskHandle<void>> &task)
{
    return task ? std::optional<AnyTaskHandle>(*task) : std::nullopt;
}

// Asks the task to stop and drops the handle at once, without waiting for it to unwind. The reset
// makes a repeated call harmless: the second one finds no task and does nothing.
void cancelAndClear(std::optional<AnyTaskHandle> &task)
{
    if (task)
        task->cancel();
    task.reset();
}

} // namespace

// Must run after the areas read directly here exist, the recording area above all, since its
// status is taken during the call. Areas named only inside closures may still be missing at that
// point.
appstate::AccountSessionContext appstate::StoreWiring::accountSessionContext(AppState *store)
{
    // Designated initialisers must follow the order in which AccountSessionContext declares its
    // members, so a new entry goes where its member stands. Two entries fold a wider state into a
    // bool: persistedConnectionStateLoaded is false while there is no launch restore, and
    // persistCurrentSession is true for every outcome but failed.
    return appstate::AccountSessionContext {
        .defaults = store->userDefaults(),
        .credentialStore = [store] { return store->m_dependencies.credentialStore.get(); },
        .sessionPersistence = [store] { return store->m_dependencies.kestromSessionPersistence; },
        .kestromConnected = store->kestromConnected,
        .kestromEmail = store->kestromEmail,
        .sessionEpoch = store->sessionEpoch,
        .pendingAuthEmail = store->pendingAuthEmail,
        .lastError = store->lastError,
        .appliedAccountOwnerID = store->appliedAccountOwnerID,
        .kestromConnectionMutatedSinceLaunch = store->kestromConnectionMutatedSinceLaunch,
        .connectedGlossaryRejectedKeys = store->connectedGlossaryRejectedKeys,
        .signedOutNotice = [store] { return store->m_callContext->signedOutNotice().value(); },
        .setSignedOutNotice =
            [store](const std::optional<appstate::SignedOutNotice> &notice) {
                // An absent notice is a request to take the shown one down, not a call without
                // effect.
                if (notice)
                    store->m_callContext->showSignedOutNotice(*notice);
                else
                    store->m_callContext->dismissSignedOutNotice();
            },
        .currentSessionOwnerAccountID = store->currentSessionOwnerAccountID,
        .contextFiles = store->contextFiles,
        .contextNotes = store->contextNotes,
        .appliedAccountContextSet = store->appliedAccountContextSet,
        .status = store->m_recording->status(),
        .setStatus = [store](const appstate::RecordingStatus &status) { store->m_recording->setStatus(status); },
        .isViewingRestoredSession = [store] { return store->m_workspace->isViewingRestoredSession().value(); },
        .startTask = [store] { return anyHandle(store->m_recording->startTask()); },
        .stopTask = [store] { return anyHandle(store->m_recording->stopTask()); },
        .beginStop =
            [store] {
                // The stop is requested first and its task read afterwards; read earlier, the
                // handle would predate this request. stopAtBoundary waits on the returned handle
                // before it lets the session change, and with an empty one it goes on without
                // waiting.
                store->m_recording->stopFromNotification();
                return anyHandle(store->m_recording->stopTask());
            },
        .expiringOwnerID = [store] { return store->m_savedCalls->expiringOwnerID(); },
        .setExpiringOwnerID
        = [store](const std::optional<QString> &owner) { store->m_savedCalls->setExpiringOwnerID(owner); },
        .connectionManager = [store] { return store->mcp.data(); },
        .handleAccountContextChanged = [](MCPConnectionManager &manager) { manager.handleAccountContextChanged(); },
        .persistedConnectionStateLoaded
        = [store] { return store->m_launchRestore && store->m_launchRestore->loaded(); },
        .currentContextOwnerNamespace = [store] { return store->m_accountScope->contextOwnerNamespace(); },
        .evictWorkspaceIfUnauthorized
        = [store](const QString &owner) { store->m_workspace->evictWorkspaceIfUnauthorized(owner); },
        .clearFirefliesMeetings = [store] { store->m_meetingPicker->clearMeetings(); },
        .reconcileMemoryServerOwner =
            [store](const std::optional<QString> &owner) {
                // Without a memory server controller there is no owner to reconcile and the step
                // does nothing. An absent owner is still passed on, because it tells the
                // controller that no account is current.
                if (store->memoryServerController)
                    store->memoryServerController->reconcileOwner(owner);
            },
        .reconcilePublishedTranscriptionSelection
        = [store] { store->m_engineSelection->reconcilePublishedTranscriptionSelection(); },
        .reloadEventBindings = [store] { store->m_eventPrep->reloadEventBindings(); },
        .clearGoogleWorkspaceGrant
        = [store](bool revoking, bool preserving) { store->m_googleWorkspace->clearGrant(revoking, preserving); },
        .clearMicrosoftGrant = [store] { store->m_microsoftGrant->disconnect(); },
        .scheduleMeetingDeletionFlush
        = [store](const QString &owner) { store->m_meetingSync->scheduleDeletionFlush(owner); },
        .scheduleAccountDeletionCleanupRecovery
        = [store] { store->m_accountDeletion->scheduleAccountDeletionCleanupRecovery(); },
        .persistCurrentSession
        = [store](bool autosave) { return store->m_savedCalls->save(autosave) != appstate::SaveOutcome::failed; },
        .reconcilePendingLocalDeletions = [store]() -> std::optional<QString> {
            // Works on the session store and the defaults together and returns both the IDs still
            // pending and an optional message for the user.
            const auto pending = appstate::SavedCalls::reconcilePendingLocalDeletions(
                *store->m_savedCalls->sessionStore(), store->userDefaults());
            // Marking comes before the reload, so the list is read again with the pending IDs
            // already known as deleted.
            store->m_savedCalls->markDeleted(pending.pendingIDs);
            store->m_savedCalls->reload();
            // recoverVerifiedOwnerMigrations publishes this as the last error but still reports
            // success, so a message here does not undo a finished migration.
            return pending.message;
        },
        .moveSavedCalls = [store](const QString &from, const QString &to) -> std::optional<QString> {
            // Only calls stamped with exactly the earlier id are rewritten, and none when it is the target.
            if (from == to)
                return std::nullopt;
            const SessionStore &sessions = *store->m_savedCalls->sessionStore();
            try {
                // Each call is taken by value because its owner is changed before it is saved. A
                // run that fails partway can be repeated: if two of three calls were saved under
                // the new owner, the next run skips those two at the owner test and takes up only
                // the third.
                for (SavedSession session : sessions.list()) {
                    if (session.ownerAccountID != from)
                        continue;
                    session.ownerAccountID = to;
                    sessions.save(session);
                }
            } catch (const SessionStoreError &error) {
                // Calls already rewritten are listed under their new owner.
                store->m_savedCalls->reload();
                // The text is returned rather than thrown, and the caller puts it behind its own
                // sentence about saved calls.
                return error.userMessage();
            }
            // No reload on success: once all predecessors are through,
            // recoverVerifiedOwnerMigrations calls reconcilePendingLocalDeletions, which reloads
            // the list once for all of them.
            return std::nullopt;
        },
        .migrateAccountDeletionOwner =
            [store](const QString &from, const QString &to) {
                // The store's own credential store takes precedence, and the system keychain
                // serves only when none was supplied. The leading qualification below is needed
                // because name lookup in this function starts inside appstate.
                KeychainStore *credentials = store->m_dependencies.credentialStore.get();
                return ::velmora::AccountDeletion::migrateOwner(
                    from, to, credentials ? *credentials : SystemKeychain::shared());
            },
        .validAccessToken
        = [](TaskContext context, bool forceRefresh) { return KestromAuth::validAccessToken(context, forceRefresh); },
        .finishSessionExpired = {},
        .invalidateTranscriptPolish = [store] { store->m_livePolish->invalidate(); },
        .closeLiveAudioGate =
            [store] {
                // The gate object stays in place and merely stops accepting audio. With no gate
                // there is nothing to close.
                if (store->liveAudioCaptureGate)
                    store->liveAudioCaptureGate->setAccepting(false);
            },
        .supersedeActiveAI =
            [store] {
                // The exchange ends as cancelled at the store clock's time, read when the step
                // runs and not when the context is built.
                store->m_conversation->supersedeActiveAI(AIExchangeStatus::cancelled, store->storeClockRef().now());
            },
        .invalidateBlindSpotWork = [store] { store->m_liveWatches->invalidateBlindSpotWork(); },
        .cancelLiveWatchTasks =
            [store] {
                // These four handles belong to the store itself, so they are cancelled here rather
                // than through the live watches area. The owner boundary runs this step when it
                // freezes a live call; supersedeAccountBoundWork does not.
                cancelAndClear(store->agendaTask);
                cancelAndClear(store->factCheckLoopTask);
                cancelAndClear(store->rhetoricLoopTask);
                cancelAndClear(store->facilitationLoopTask);
            },
        .stopGoalSuggestion = [store] { store->m_liveWatches->stopGoalSuggestion(); },
        .cancelDigest = [store] { cancelAndClear(store->digestTask); },
        .cancelFirefliesEnhance = [store] { store->m_transcriptEnhancement->cancel(); },
        .cancelPromptDictation =
            [store] {
                // A dictation exists only at times, so its absence simply means there is nothing
                // to cancel.
                if (store->dictation)
                    store->dictation->cancel();
            },
        .retireAccountDeletionBarrierIfAccountChanged
        = [store] { store->m_accountDeletion->retireAccountDeletionBarrierIfAccountChanged(); },
        .invalidateSyncedMeetingDeletion = [store] { store->m_meetingSync->invalidateDeletion(); },
        .retireManagedAudioRouteForAccountBoundary
        = [store](bool reopen) { store->m_engineSelection->retireManagedAudioRouteForAccountBoundary(reopen); },
        .discardRetainedAudio = [store] { store->m_finalPass->discardRetainedAudio(); },
        .resetGroundingAndLedger =
            [store] {
                // Two areas share one step so that supersedeAccountBoundWork cannot clear the
                // grounding cache and leave the ledger's record of this call's filed decisions
                // behind.
                store->m_grounding->clearCache();
                store->m_decisionLedger->forgetDecisionsFiledThisCall();
            },
        .resetConnectedGlossarySuggestionReview
        = [store] { store->m_grounding->resetConnectedGlossarySuggestionReview(); },
        .invalidateFirefliesMeetingPicker = [store] { store->m_meetingPicker->invalidate(); },
        .resetCallAnalysisProfile = [store] { store->m_workspace->adoptCallAnalysisProfile(CallAnalysisProfile()); },
        .clearGoogleGroundedAssistantState
        = [store](bool preserving) { store->m_googleWorkspace->clearGroundedAssistantState(preserving); },
    };
}

// Closes the loop from the notifications: the observers call the account scope, and these closures
// carry the call on to the account session, so the two areas need not hold each other.
void appstate::StoreWiring::installAccountSessionHandlers(AppState *store)
{
    appstate::AccountSessionHandlers handlers;
    // The one handler that hands a result back to the scope; the others return nothing.
    handlers.applySession = [store](const KestromSession &session, bool persisted) {
        return store->m_accountSession->applySession(session, persisted);
    };
    handlers.handleSessionExpired = [store] { store->m_accountSession->handleSessionExpired(); };
    handlers.handleVerifiedSessionRefresh = [store](const KestromSession &previous, const KestromSession &refreshed) {
        store->m_accountSession->handleVerifiedSessionRefresh(previous, refreshed);
    };
    // The second flag counts as an account change by itself. accountContextChanged passes true for
    // both, which makes the manager take the account up even if it had none activated.
    handlers.enforceContextOwnership = [store](bool refreshManager, bool authoritative) {
        store->m_accountSession->enforceContextOwnership(refreshManager, authoritative);
    };
    // The account scope must exist by now, whereas the account session is looked up when a handler
    // runs and may be created later.
    store->m_accountScope->installSessionHandlers(std::move(handlers));
}

} // namespace velmora
