// What the recording's stop, pause, clock and idle guard reach of the store.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/UsageFunnel/UsageFunnel.h"

#include "Config/ConfigSelection.h"

#include "MCP/MCPConnectionManager.h"
#include "Platform/Async/Clock.h"
#include "Platform/BuildInfo.h"
#include "Transcription/LocalFinalPass.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

// Hands RecordingSession everything it may touch of the store, as references and callbacks rather
// than as the store itself. The reference members alias the store's own fields, so a capture
// object put in after this runs is still seen. The lambdas hold the raw store pointer and look
// their area up on each call, so an area may be built later than this context, but the store must
// outlive it. Most of them serve the stop sequence, which seals the audio, drains the chunks, ends
// the loops, saves the call and then schedules the work that follows it.
appstate::RecordingSessionContext appstate::StoreWiring::recordingSessionContext(AppState *store)
{
    // The route is dereferenced here, so it must exist before this runs. Designated initialisers
    // must follow the order in which the struct declares its members. A callback left out would be
    // empty, and stopRecording checks only some of them before the call; an empty std::function
    // throws when called.
    return appstate::RecordingSessionContext {
        .clock = store->storeClockRef(),
        .sleeper = store->storeSleeperRef(),
        .defaults = store->userDefaults(),
        .storeLifetime = store->m_lifetime,
        .route = *store->m_route,
        .captureGate = store->liveAudioCaptureGate,
        .systemCapture = store->systemCapture,
        .micCapture = store->micCapture,
        .systemCaptureDiagnostics = store->systemCaptureDiagnostics,
        .micCaptureDiagnostics = store->micCaptureDiagnostics,
        .audioMeter = store->audioMeter,
        .devCallDiagnostics = store->devCallDiagnostics,
        .callNotifier = store->callNotifier,
        .transcript = store->transcript,
        .replaceTranscript = [store](QList<TranscriptEntry> lines) { store->transcript = lines; },
        .provisional = store->provisional,
        .lastChunkText = store->lastChunkText,
        .microphoneIsolatedOverride = store->m_dependencies.hooks.microphoneIsolatedOverride,
        .analytics = store->m_dependencies.analytics,
        .sessionLogInput =
            [store](std::optional<QDateTime> startedAt, QDateTime endedAt) {
                SessionLog::Input input;
                input.sessionID = store->currentSessionID;
                input.title = store->meetingTitle.value();
                input.goal = store->callGoal.value();
                input.startedAt = std::move(startedAt);
                input.endedAt = std::move(endedAt);
                const BuildInfo::Identity identity = BuildInfo::installed();
                // Build and commit are filled in only when known; otherwise the input keeps its
                // default for them.
                if (!identity.build.isEmpty())
                    input.buildVersion = identity.build;
                if (!identity.commit.isEmpty())
                    input.commit = identity.commit;
                // Read from the stored settings at this moment, not from the settings the route
                // holds for the recording.
                input.engine = Config::transcriptionEngineValue(store->userDefaults()).rawValue();
                // The lines as they stand now. stopRecording reports the outcome before it flushes
                // the chunkers, so words that arrive during the drain are not among them.
                input.entries = store->transcript.value();
                input.suggestions = store->suggestions.value();
                // The live answer is archived only when the next one begins: the last exchange of
                // the call is still live at the stop, and its record is the truth whatever its status.
                input.exchanges = store->aiHistory.value();
                // The id check keeps an exchange from being logged twice: with A and B archived, a
                // live C gives A, B, C, while a live B adds nothing. It is appended before the
                // loop below so that its time is set by the same rule.
                if (const std::optional<AIExchange> live = store->m_conversation->liveExchangeRecord(); live
                    && std::none_of(input.exchanges.cbegin(), input.exchanges.cend(),
                        [&](const AIExchange &archived) { return archived.id == live->id; }))
                    input.exchanges.append(*live);
                // An archived exchange's own time is when the next one began: each is logged at
                // the time it was asked.
                for (AIExchange &exchange : input.exchanges)
                    if (exchange.promptedAt)
                        exchange.at = *exchange.promptedAt;
                // These counts are taken before the stop's closing scan is asked for, so that scan
                // is not in them.
                input.scans = SessionLog::Scans { .attempts = store->blindSpotAttempts,
                    .successes = store->blindSpotSuccesses,
                    .empty = store->blindSpotEmptyResults,
                    .failures = store->blindSpotFailures,
                    .probes = store->blindSpotLastProbeIDs,
                    .lastCorrelationID = store->blindSpotLastBackendCorrelationID };
                // A scan still running has a start later than the last completion: started at 120
                // and last completed at 95 would give -25 seconds, so the latency stays unset.
                // Started at 120 and completed at 123.5 gives 3.5.
                if (store->blindSpotLastStartedAt && store->blindSpotLastCompletedAt
                    && *store->blindSpotLastStartedAt <= *store->blindSpotLastCompletedAt)
                    input.scans.lastLatencySeconds = *store->blindSpotLastCompletedAt - *store->blindSpotLastStartedAt;
                input.behaviour = store->m_usageFunnel->marks();
                return input;
            },
        .sessionLogFolder = [store] { return store->m_dependencies.sessionLogFolder; },
        .feedbackCanBeSent =
            [store] {
                // An override that is set but blank does not fall back to the configured address;
                // it means no backend. The stop has counted the recording by then, so a first call
                // refused here leaves later ones unasked too.
                return !store->m_dependencies.feedbackBaseURL.value_or(Config::backendBaseURL()).trimmed().isEmpty();
            },
        .beginRecordingIfConsented = [store] { store->m_recordingStart->beginRecordingIfConsented(); },
        .noteSystemCaptureStopped
        = [store](const Error &error) { store->m_recordingStart->noteSystemCaptureStopped(error); },
        .noteMicrophoneCaptureStopped
        = [store](const Error &error) { store->m_recordingStart->noteMicrophoneCaptureStopped(error); },
        .invalidateBlindSpotWork = [store] { store->m_liveWatches->invalidateBlindSpotWork(); },
        .scanClosingCall =
            [store] {
                // The generation is read at the call, after the stop has invalidated the watches'
                // work. One captured earlier would date from before that invalidation.
                store->m_blindSpots->scanClosingCall(
                    { store->m_liveWatches->blindSpotGeneration(), store->currentSessionID });
            },
        .restartLoopsAfterPause = [store] { store->m_liveWatches->restartLoopsAfterPause(); },
        .accountDeletionInProgress = [store] { return store->accountDeletionInProgress.value(); },
        .resolvePendingStreamHandoff
        = [store](const QString &message) { store->m_cloudStream->resolvePendingDeepgramHandoff(message); },
        .forgetPausedStreamFailure = [store] { store->m_cloudStream->forgetPausedStreamFailure(); },
        .degradeStreamFailedDuringPause = [store] { store->m_cloudStream->degradeStreamFailedDuringPause(); },
        .sealRetainedAudio = [store] { store->m_retainedAudio->seal(); },
        .markRetainedAudioDiscontinuous =
            [store] {
                // Without a start there is no retained timeline for the pause to break.
                if (store->m_retainedAudio->start())
                    store->m_retainedAudio->markTimelineDiscontinuous();
            },
        .publishRetainedAudioSeconds = [store] { store->m_retainedAudio->publishHeldSeconds(); },
        .holdPostStopRouteLease =
            [store](std::shared_ptr<TranscriptionRouteLease> lease) {
                // The stop hands the lease over before it flushes the last chunks, then reads it
                // back to wait for those in flight, even though the route lets go of its own
                // reference later.
                store->m_finalPass->holdPostStopRouteLease(std::move(lease));
            },
        .postStopRouteLease = [store] { return store->m_finalPass->postStopRouteLease(); },
        .scheduleLocalFinalPass
        = [store] { store->m_finalPass->scheduleLocalFinalPass(LocalFinalPassTrigger::automatic); },
        .currentSessionID = [store] { return store->currentSessionID; },
        .stopCallLoops =
            [store] {
                // The stop calls this after the chunks have drained and before saveCall, so the
                // autosave has been stopped by the time the closing save runs.
                store->m_liveWatches->stopWatchLoops();
                store->m_savedCalls->stopAutosave();
                store->m_liveWatches->stopGoalSuggestion();
                // Cancelling only asks the digest to end and nothing here waits for it; clearing
                // the handle makes a second call find no task.
                if (store->digestTask) {
                    store->digestTask->cancel();
                    store->digestTask.reset();
                }
            },
        .reconcileTranscriptionSelection
        = [store] { store->m_engineSelection->reconcilePublishedTranscriptionSelection(); },
        .saveCall = [store] { store->m_savedCalls->save(false); },
        .finishKeptAudio = [store] { return store->m_pendingTranscripts->finishCall(); },
        .giveUpChunksInFlight = [store] { store->m_chunkRoad->giveUpChunksInFlight(); },
        .transcribePendingCalls = [store] { store->m_pendingTranscripts->transcribeWhenReady(); },
        .assistantCallCounts =
            [store] {
                // stopRecording inserts its own fields into this map, and an equal key would
                // replace the value given here.
                return QVariantMap { { u"assistantAttempts"_s, int(store->aiExchangeEvidence.value().size()) },
                    { u"blindSpotAttempts"_s, store->blindSpotAttempts },
                    { u"blindSpotSuccesses"_s, store->blindSpotSuccesses } };
            },
        .callBelongsToHistoryOwner =
            [store] {
                // A call without an owner belongs to nobody, so it is never enhanced; the check
                // also guards the dereference.
                return store->currentSessionOwnerAccountID
                    && *store->currentSessionOwnerAccountID == store->m_accountScope->historyOwnerID();
            },
        .notesConnectorPreferred =
            [store] {
                // The manager can be null, which counts as not preferring the service.
                const MCPConnectionManager *const manager = store->mcp.data();
                return manager && manager->prefersMCP(u"fireflies"_s);
            },
        .scheduleEnhance = [store] { store->m_transcriptEnhancement->scheduleEnhance(); },
    };
}

} // namespace velmora
