// What the recording's stop, pause, clock and idle guard reach of the store, and the store's
// clock and sleeper.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AppState/CloudStream/CloudStream.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"

#include "MCP/MCPConnectionManager.h"
#include "Platform/Async/Clock.h"
#include "Transcription/LocalFinalPass.h"

using namespace Qt::StringLiterals;

namespace velmora {

// An injected clock takes precedence over the system one. Only a reference is returned, and the
// contexts are built with it, so an injected clock must outlive their use.
Clock &AppState::storeClockRef() const
{
    return m_dependencies.storeClock ? *m_dependencies.storeClock : systemClock();
}

// Chosen independently of the clock: with only the clock injected, time is read from the injected
// one while waits still go through the system sleeper. A test that controls time needs to supply
// both.
Sleeper &AppState::storeSleeperRef() const
{
    return m_dependencies.storeSleeper ? *m_dependencies.storeSleeper : systemSleeper();
}

// Gathers what a running session needs for stop, pause, clock and idle guard. As with the start's
// context, the areas must exist beforehand and the callbacks hold the bare store pointer, so they
// must not run after the store is gone. Requests to begin a call and reports of a stopped track
// are routed through the recording-start area.
appstate::RecordingSessionContext AppState::recordingSessionContext()
{
    return appstate::RecordingSessionContext {
        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .defaults = userDefaults(),
        .storeLifetime = m_lifetime,
        .route = *m_route,
        .captureGate = liveAudioCaptureGate,
        .systemCapture = systemCapture,
        .micCapture = micCapture,
        .systemCaptureDiagnostics = systemCaptureDiagnostics,
        .micCaptureDiagnostics = micCaptureDiagnostics,
        .audioMeter = audioMeter,
        .devCallDiagnostics = devCallDiagnostics,
        .callNotifier = callNotifier,
        .transcript = transcript,
        .replaceTranscript = [this](QList<TranscriptEntry> lines) { transcript = lines; },
        .provisional = provisional,
        .lastChunkText = lastChunkText,
        .microphoneIsolatedOverride = m_dependencies.hooks.microphoneIsolatedOverride,
        .analytics = m_dependencies.analytics,
        .beginRecordingIfConsented = [this] { m_recordingStart->beginRecordingIfConsented(); },
        .noteSystemCaptureStopped = [this](const Error &error) { m_recordingStart->noteSystemCaptureStopped(error); },
        .noteMicrophoneCaptureStopped
        = [this](const Error &error) { m_recordingStart->noteMicrophoneCaptureStopped(error); },
        .invalidateBlindSpotWork = [this] { m_liveWatches->invalidateBlindSpotWork(); },
        .restartLoopsAfterPause = [this] { m_liveWatches->restartLoopsAfterPause(); },
        .accountDeletionInProgress = [this] { return accountDeletionInProgress.value(); },
        .resolvePendingStreamHandoff
        = [this](const QString &message) { m_cloudStream->resolvePendingDeepgramHandoff(message); },
        .forgetPausedStreamFailure = [this] { m_cloudStream->forgetPausedStreamFailure(); },
        .degradeStreamFailedDuringPause = [this] { m_cloudStream->degradeStreamFailedDuringPause(); },
        .sealRetainedAudio = [this] { m_retainedAudio->seal(); },
        .markRetainedAudioDiscontinuous =
            [this] {
                // The mark is made only when a retention has a start time. Without one there is no
                // timeline that a gap could break.
                if (m_retainedAudio->start())
                    m_retainedAudio->markTimelineDiscontinuous();
            },
        .publishRetainedAudioSeconds = [this] { m_retainedAudio->publishHeldSeconds(); },
        .holdPostStopRouteLease =
            [this](std::shared_ptr<TranscriptionRouteLease> lease) {
                // The lease arrives by value and is moved on, so this callback keeps no share of
                // it. The final pass then holds it, and the getter below reads it back from there.
                m_finalPass->holdPostStopRouteLease(std::move(lease));
            },
        .postStopRouteLease = [this] { return m_finalPass->postStopRouteLease(); },
        .scheduleLocalFinalPass = [this] { m_finalPass->scheduleLocalFinalPass(LocalFinalPassTrigger::automatic); },
        .currentSessionID = [this] { return currentSessionID; },
        .stopCallLoops =
            [this] {
                // Ends the periodic work of the call in one place, so a new loop that must end
                // with the call belongs here as well.
                m_liveWatches->stopWatchLoops();
                m_savedCalls->stopAutosave();
                m_liveWatches->stopGoalSuggestion();
                // Cancelled before it is dropped, since after the reset there is no handle left to
                // cancel through. With no digest task this step does nothing, so repeating it does
                // no harm.
                if (digestTask) {
                    digestTask->cancel();
                    digestTask.reset();
                }
            },
        .reconcileTranscriptionSelection = [this] { m_engineSelection->reconcilePublishedTranscriptionSelection(); },
        .saveCall = [this] { m_savedCalls->save(false); },
        .assistantCallCounts =
            [this] {
                // The list size is a 64-bit type in Qt 6, and the cast makes the stored variant an
                // int. The first number is the count of evidence records, while the other two come
                // from running counters.
                return QVariantMap { { u"assistantAttempts"_s, int(aiExchangeEvidence.value().size()) },
                    { u"blindSpotAttempts"_s, blindSpotAttempts }, { u"blindSpotSuccesses"_s, blindSpotSuccesses } };
            },
        .callBelongsToHistoryOwner =
            [this] {
                // A call without a recorded owner is never counted as the history owner's. The
                // optional is tested first because the comparison dereferences it.
                return currentSessionOwnerAccountID
                    && *currentSessionOwnerAccountID == m_accountScope->historyOwnerID();
            },
        .notesConnectorPreferred =
            [this] {
                // Read at each call, so a manager that appears or goes away later is noticed.
                // Without a manager the answer is false.
                const MCPConnectionManager *const manager = mcp.data();
                return manager && manager->prefersMCP(u"fireflies"_s);
            },
        .scheduleEnhance = [this] { m_transcriptEnhancement->scheduleEnhance(); },
    };
}

} // namespace velmora
