// What the post-call passes reach of the store: the call's lines and the one way a pass rewrites
// them, the account, the settings and the injected engines, clients and hooks.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/ModelAccess/ModelAccess.h"

#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Diagnostics/AnalyticsEvent.h"

namespace velmora {

// Assembles the struct through which the post-call passes touch the store, pairing areas and
// injected hooks with lambdas for values that change. The lambdas read when called, so a pass that
// has waited sees the present transcript and session ID, not those from when the context was
// built. They capture this, so they must not run after the store is gone, and the areas
// dereferenced here must already exist.
appstate::FinalPassContext AppState::finalPassContext()
{
    const AppStateDependencies::Hooks &hooks = m_dependencies.hooks;
    return appstate::FinalPassContext {
        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .defaults = userDefaults(),
        .retainedAudio = *m_retainedAudio,
        .recording = *m_recording,
        .route = *m_route,
        .transcript = [this] { return transcript.value(); },
        .replaceTranscript =
            [this](QList<TranscriptEntry> lines) {
                // The new lines are assigned before the save, so a save that reads the store finds
                // the rewritten call and not the former one.
                transcript = std::move(lines);
                lastError = std::nullopt;
                m_savedCalls->save(false);
            },
        .polished = [this] { return m_livePolish->polished().value(); },
        .carryPolish =
            [this](QHash<QUuid, QString> rewrites) {
                // Carried rewrites are dropped without a message while polishing is in flight or
                // lines still wait for it. A pendingCount of 1 is enough to skip the restore,
                // which keeps old rewrites from being laid over unfinished polish work.
                if (!m_livePolish->inFlight() && m_livePolish->pendingCount() == 0)
                    m_livePolish->restore(rewrites);
            },
        .showError = [this](QString message) { lastError = std::move(message); },
        .settleOverride = hooks.localFinalPassSettleOverride,
        .makeEngine = m_dependencies.localFinalPassServiceFactory,
        .selectModels = m_dependencies.localFinalPassModelSelector,
        .keepRetainedAudioOverride = hooks.keepRetainedAudioAfterLocalFinalPassOverride,
        .captureAccount = [this] { return m_accountScope->captureOperationContext(false); },
        .accountIsCurrent =
            [this](const appstate::AccountOperationContext &account) {
                // The capture above passes false as well, so the account is taken without the
                // connected apps and checked without requiring the grounding scope.
                return m_accountScope->operationContextIsCurrent(account, false);
            },
        .signedIn = [this] { return kestromConnected.value(); },
        .diagnostics = [this] { return devCallDiagnostics; },
        .sessionID = [this] { return currentSessionID; },
        .callGoal = [this] { return effectiveCallGoal(); },
        .callTheme = [this] { return activeCallTheme(transcript.value()); },
        .attendeeCount = [this] { return callAttendeeCount; },
        .beginRetention =
            [this](const QDateTime &start) {
                // The chunker is asked for when retention begins, so a route that has changed its
                // chunker since the context was built hands over the current one.
                m_recordingStart->beginSessionAudioRetention(m_route->systemChunker(), start);
            },
        .reportRetranscribeUse =
            [this] {
                // The analytics sink is optional; without one the use goes unreported.
                if (m_dependencies.analytics)
                    m_dependencies.analytics(AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::retranscribeLocal));
            },
        .assemblyAPIKey = m_dependencies.assemblyDiarizationAPIKey,
        .serverEligibilityOverride = hooks.serverDiarizationEligibilityOverride,
        // The injected token provider, else the account's own token.
        .accessToken =
            [this](TaskContext context) {
                // Returning inside the branch matters: the context is moved in both paths, and
                // only one of them may run.
                if (const auto &provider = m_dependencies.serverDiarizationAccessTokenProvider)
                    return provider(std::move(context));
                return m_modelAccess->accessToken(std::move(context), false);
            },
        .serverDiarizer = m_dependencies.serverDiarizationProvider,
        .assemblyDiarizer = m_dependencies.assemblyDiarizationProvider,
        .beforeDiarization = hooks.serverDiarizationBeforeTaskBody,
        .afterDiarizationSnapshot = hooks.serverDiarizationAfterWAVSnapshot,
    };
}

} // namespace velmora
