// What the account session reaches of the store, and the handlers it installs for the session
// notifications.

#include "AppState.h"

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
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/MeetingSync/MeetingSync.h"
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

// Connects the account session with the store in both directions. One method builds the context by
// which the session reads and changes recording, saved calls, live assistance and integrations;
// the other wraps the session's own methods as handlers and gives them to the account scope. The
// callbacks look up their component when they run, so what they reach is the state of that moment,
// not of the time of building. Those that capture the store hold a plain pointer to it and must
// not run after it is destroyed. Two local helpers convert task handles to a common type and
// cancel stored tasks.
std::optional<AnyTaskHandle> anyHandle(const std::optional<TaskHandle<void>> &task)
{
    // The optional type is spelled out because a bare handle and std::nullopt share no common type
    // for the conditional. No task in gives no task out, so callers can tell the two cases apart.
    return task ? std::optional<AnyTaskHandle>(*task) : std::nullopt;
}

// Takes the slot by reference so that the store's own member ends up empty, not a copy of it.
void cancelAndClear(std::optional<AnyTaskHandle> &task)
{
    if (task)
        task->cancel();
    // Comes after the cancel, which still needs the handle. With the slot empty, a second call
    // does nothing.
    task.reset();
}

} // namespace

// Reads the recording's status member straight away, so the recording session must exist before
// this is called; the other components are dereferenced only inside callbacks.
appstate::AccountSessionContext AppState::accountSessionContext()
{
    return appstate::AccountSessionContext {
        .defaults = userDefaults(),
        .credentialStore = [this] { return m_dependencies.credentialStore.get(); },
        .sessionPersistence = [this] { return m_dependencies.kestromSessionPersistence; },
        .kestromConnected = kestromConnected,
        .kestromEmail = kestromEmail,
        .sessionEpoch = sessionEpoch,
        .pendingAuthEmail = pendingAuthEmail,
        .lastError = lastError,
        .appliedAccountOwnerID = appliedAccountOwnerID,
        .kestromConnectionMutatedSinceLaunch = kestromConnectionMutatedSinceLaunch,
        .connectedGlossaryRejectedKeys = connectedGlossaryRejectedKeys,
        .signedOutNotice = [this] { return m_callContext->signedOutNotice().value(); },
        .setSignedOutNotice =
            [this](const std::optional<appstate::SignedOutNotice> &notice) {
                // One setter covers both directions: a notice is shown, an empty optional
                // dismisses whatever is there.
                if (notice)
                    m_callContext->showSignedOutNotice(*notice);
                else
                    m_callContext->dismissSignedOutNotice();
            },
        .currentSessionOwnerAccountID = currentSessionOwnerAccountID,
        .contextFiles = contextFiles,
        .contextNotes = contextNotes,
        .appliedAccountContextSet = appliedAccountContextSet,
        .status = m_recording->status(),
        .setStatus = [this](const appstate::RecordingStatus &status) { m_recording->setStatus(status); },
        .isViewingRestoredSession = [this] { return m_workspace->isViewingRestoredSession().value(); },
        .startTask = [this] { return anyHandle(m_recording->startTask()); },
        .stopTask = [this] { return anyHandle(m_recording->stopTask()); },
        .beginStop =
            [this] {
                // The stop is requested before the stop task is read, so the handle returned
                // reflects this request. Read the other way round, it could miss a task that the
                // request starts. The result is empty if no stop task is held afterwards.
                m_recording->stopFromNotification();
                return anyHandle(m_recording->stopTask());
            },
        .expiringOwnerID = [this] { return m_savedCalls->expiringOwnerID(); },
        .setExpiringOwnerID = [this](const std::optional<QString> &owner) { m_savedCalls->setExpiringOwnerID(owner); },
        .connectionManager = [this] { return mcp.data(); },
        .handleAccountContextChanged = [](MCPConnectionManager &manager) { manager.handleAccountContextChanged(); },
        // The launch loading of the connection state does not say yet when it has finished.
        .persistedConnectionStateLoaded = [] { return false; },
        .currentContextOwnerNamespace = [this] { return m_accountScope->contextOwnerNamespace(); },
        .evictWorkspaceIfUnauthorized
        = [this](const QString &owner) { m_workspace->evictWorkspaceIfUnauthorized(owner); },
        .clearFirefliesMeetings = [this] { firefliesImportError = std::nullopt; },
        .reconcileMemoryServerOwner =
            [this](const std::optional<QString> &owner) {
                // Without a controller at the time of the call, the owner change is simply
                // skipped.
                if (memoryServerController)
                    memoryServerController->reconcileOwner(owner);
            },
        .reconcilePublishedTranscriptionSelection
        = [this] { m_engineSelection->reconcilePublishedTranscriptionSelection(); },
        .reloadEventBindings = [this] { m_eventPrep->reloadEventBindings(); },
        .clearGoogleWorkspaceGrant
        = [this](bool revoking, bool preserving) { m_googleWorkspace->clearGrant(revoking, preserving); },
        .scheduleMeetingDeletionFlush = [this](const QString &owner) { m_meetingSync->scheduleDeletionFlush(owner); },
        .scheduleAccountDeletionCleanupRecovery
        = [this] { m_accountDeletion->scheduleAccountDeletionCleanupRecovery(); },
        .persistCurrentSession = [this](bool autosave) { return m_savedCalls->save(autosave); },
        .reconcilePendingLocalDeletions = [this]() -> std::optional<QString> {
            // Needs a session store to be present, as the pointer is dereferenced unchecked. The
            // result carries both the ids still pending and an optional message.
            const auto pending
                = appstate::SavedCalls::reconcilePendingLocalDeletions(*m_savedCalls->sessionStore(), userDefaults());
            // Marked before the reload, so that the list is rebuilt with these ids already known
            // as deleted.
            m_savedCalls->markDeleted(pending.pendingIDs);
            m_savedCalls->reload();
            return pending.message;
        },
        .moveSavedCalls = [this](const QString &from, const QString &to) -> std::optional<QString> {
            // Only calls stamped with exactly the earlier id are rewritten, and none when it is the target.
            if (from == to)
                return std::nullopt;
            const SessionStore &store = *m_savedCalls->sessionStore();
            // Covers the listing as well as the saves, so a store error from either ends the move
            // and comes back as a message.
            try {
                // Each session is a copy, so changing its owner has no effect on the store until
                // it is saved. With owners A, B, A and a move from A to C, the first and third are
                // saved as C and B is skipped.
                for (SavedSession session : store.list()) {
                    if (session.ownerAccountID != from)
                        continue;
                    session.ownerAccountID = to;
                    // Calls are saved one at a time with no rollback. If the third matching save
                    // throws, the first two keep the new owner; a repeated move skips them, since
                    // they no longer match the earlier id, and goes on with the rest.
                    store.save(session);
                }
            } catch (const SessionStoreError &error) {
                // Calls already rewritten are listed under their new owner.
                m_savedCalls->reload();
                return error.userMessage();
            }
            // An empty result means that no store error occurred, which includes the case where no
            // call matched.
            return std::nullopt;
        },
        .migrateAccountDeletionOwner =
            [this](const QString &from, const QString &to) {
                KeychainStore *credentials = m_dependencies.credentialStore.get();
                // The injected credential store takes precedence; the shared system keychain is
                // used only when none is set.
                return AccountDeletion::migrateOwner(from, to, credentials ? *credentials : SystemKeychain::shared());
            },
        .validAccessToken
        = [](TaskContext context, bool forceRefresh) { return KestromAuth::validAccessToken(context, forceRefresh); },
        .finishSessionExpired = {},
        .invalidateTranscriptPolish = [this] { m_livePolish->invalidate(); },
        .closeLiveAudioGate =
            [this] {
                // This callback can only close the gate, and does nothing when no gate exists.
                if (liveAudioCaptureGate)
                    liveAudioCaptureGate->setAccepting(false);
            },
        .supersedeActiveAI
        = [this] { m_conversation->supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now()); },
        .invalidateBlindSpotWork = [this] { m_liveWatches->invalidateBlindSpotWork(); },
        .cancelLiveWatchTasks =
            [this] {
                // The digest task is not among these four; it has its own callback below, so
                // watches can be stopped while a digest carries on.
                cancelAndClear(agendaTask);
                cancelAndClear(factCheckLoopTask);
                cancelAndClear(rhetoricLoopTask);
                cancelAndClear(facilitationLoopTask);
            },
        .stopGoalSuggestion = [this] { m_liveWatches->stopGoalSuggestion(); },
        .cancelDigest = [this] { cancelAndClear(digestTask); },
        .cancelFirefliesEnhance = [this] { m_transcriptEnhancement->cancel(); },
        .cancelPromptDictation =
            [this] {
                if (dictation)
                    dictation->cancel();
            },
        .retireAccountDeletionBarrierIfAccountChanged
        = [this] { m_accountDeletion->retireAccountDeletionBarrierIfAccountChanged(); },
        .invalidateSyncedMeetingDeletion = [this] { m_meetingSync->invalidateDeletion(); },
        .retireManagedAudioRouteForAccountBoundary
        = [this](bool reopen) { m_engineSelection->retireManagedAudioRouteForAccountBoundary(reopen); },
        .discardRetainedAudio = [this] { m_finalPass->discardRetainedAudio(); },
        .resetGroundingAndLedger =
            [this] {
                // Cache and filed decisions are dropped together, so that neither outlives the
                // reset on its own.
                m_grounding->clearCache();
                m_decisionLedger->forgetDecisionsFiledThisCall();
            },
        .resetConnectedGlossarySuggestionReview = {},
        .invalidateFirefliesMeetingPicker =
            [this] {
                firefliesMeetingConnectionLease.reset();
                firefliesMeetingManagerID.reset();
                // Advances even if the lease and the manager id were already empty, so a holder of
                // the earlier number can always notice the invalidation: work that noted 4 now
                // finds 5.
                ++firefliesMeetingPickerRevision;
            },
        .resetCallAnalysisProfile = [this] { m_workspace->adoptCallAnalysisProfile(CallAnalysisProfile()); },
        .clearGoogleGroundedAssistantState
        = [this](bool preserving) { m_googleWorkspace->clearGroundedAssistantState(preserving); },
    };
}

// Only the account scope has to exist when this runs, because the handlers dereference the account
// session when they are called.
void AppState::installAccountSessionHandlers()
{
    appstate::AccountSessionHandlers handlers;
    handlers.applySession = [this](const KestromSession &session, bool persisted) {
        // The result is passed back, so whoever applies a session through the scope learns the
        // outcome; the other handlers return nothing.
        return m_accountSession->applySession(session, persisted);
    };
    handlers.handleSessionExpired = [this] { m_accountSession->handleSessionExpired(); };
    handlers.handleVerifiedSessionRefresh = [this](const KestromSession &previous, const KestromSession &refreshed) {
        m_accountSession->handleVerifiedSessionRefresh(previous, refreshed);
    };
    handlers.enforceContextOwnership = [this](bool refreshManager, bool authoritative) {
        m_accountSession->enforceContextOwnership(refreshManager, authoritative);
    };
    // Handed over by move once all four handlers are set; the local object is not to be used after
    // this.
    m_accountScope->installSessionHandlers(std::move(handlers));
}

} // namespace velmora
