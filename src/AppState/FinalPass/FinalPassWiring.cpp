// What the post-call passes reach of the store: the call's lines and the one way a pass rewrites
// them, the account, the settings and the injected engines, clients and hooks.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/StoreWiring.h"

#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Diagnostics/AnalyticsEvent.h"

namespace velmora {

// Binds the post-call passes to the store. Values that can change, such as the transcript, the
// session id and the account, are given as functions read at each call, which is what lets a run
// notice a change after a wait. The functions hold a plain pointer, so the store must outlive the
// context. Retained audio, recording and route are dereferenced here and must already exist; saved
// calls, live polish and account scope are reached only when a function is called.
appstate::FinalPassContext appstate::StoreWiring::finalPassContext(AppState *store)
{
    // The hooks are read once, while the context is being built.
    const AppStateDependencies::Hooks &hooks = store->m_dependencies.hooks;
    return appstate::FinalPassContext {
        .clock = store->storeClockRef(),
        .sleeper = store->storeSleeperRef(),
        .defaults = store->userDefaults(),
        .retainedAudio = *store->m_retainedAudio,
        .recording = *store->m_recording,
        .route = *store->m_route,
        .transcript = [store] { return store->transcript.value(); },
        .replaceTranscript =
            [store](QList<TranscriptEntry> lines) {
                // The lines are assigned before the save, so the saved call holds the new text. An
                // error left from earlier is cleared, since a pass has now succeeded.
                store->transcript = std::move(lines);
                store->lastError = std::nullopt;
                store->m_savedCalls->save(false);
            },
        .polished = [store] { return store->m_livePolish->polished().value(); },
        .carryPolish =
            [store](QHash<QUuid, QString> rewrites) {
                // Rewrites are handed over only while live polish is idle. With a request in
                // flight or lines pending, the carried rewrites are not restored.
                if (!store->m_livePolish->inFlight() && store->m_livePolish->pendingCount() == 0)
                    store->m_livePolish->restore(rewrites);
            },
        .showError = [store](QString message) { store->lastError = std::move(message); },
        .settleOverride = hooks.localFinalPassSettleOverride,
        .makeEngine = store->m_dependencies.localFinalPassServiceFactory,
        .selectModels = store->m_dependencies.localFinalPassModelSelector,
        .keepRetainedAudioOverride = hooks.keepRetainedAudioAfterLocalFinalPassOverride,
        .captureAccount = [store] { return store->m_accountScope->captureOperationContext(false); },
        .accountIsCurrent =
            [store](const appstate::AccountOperationContext &account) {
                // Uses the same flag value as the capture above, so an account is checked under
                // the same terms it was captured with.
                return store->m_accountScope->operationContextIsCurrent(account, false);
            },
        .signedIn = [store] { return store->kestromConnected.value(); },
        .diagnostics = [store] { return store->devCallDiagnostics; },
        .sessionID = [store] { return store->currentSessionID; },
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .callTheme = [store] { return store->activeCallTheme(store->transcript.value()); },
        .attendeeCount = [store] { return store->callAttendeeCount; },
        .beginRetention =
            [store](const QDateTime &start) {
                // The chunker is looked up at the moment of the call. The pass calls this only
                // after it has found that a system chunker exists.
                store->m_recordingStart->beginSessionAudioRetention(store->m_route->systemChunker(), start);
            },
        .reportRetranscribeUse =
            [store] {
                // Analytics is optional; without a sink the use goes unreported and the pass
                // continues.
                if (store->m_dependencies.analytics)
                    store->m_dependencies.analytics(
                        AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::retranscribeLocal));
            },
        .assemblyAPIKey = store->m_dependencies.assemblyDiarizationAPIKey,
        .serverEligibilityOverride = hooks.serverDiarizationEligibilityOverride,
        // The injected token provider, else the account's own token.
        .accessToken =
            [store](TaskContext context) {
                // Looked up at each request for a token. The two branches exclude each other, so
                // the context is moved only once.
                if (const auto &provider = store->m_dependencies.serverDiarizationAccessTokenProvider)
                    return provider(std::move(context));
                // The result may hold no token; the labelling run then ends before any upload.
                return store->m_modelAccess->accessToken(std::move(context), false);
            },
        .serverDiarizer = store->m_dependencies.serverDiarizationProvider,
        .assemblyDiarizer = store->m_dependencies.assemblyDiarizationProvider,
        .beforeDiarization = hooks.serverDiarizationBeforeTaskBody,
        .afterDiarizationSnapshot = hooks.serverDiarizationAfterWAVSnapshot,
    };
}

} // namespace velmora
