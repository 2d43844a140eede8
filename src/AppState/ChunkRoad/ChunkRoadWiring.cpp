// What the live chunk road (ChunkRoad/) reaches of the store, with the least forms of the
// neighbouring members it calls until their owners land.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/StoreWiring.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/SyntheticReplay/SyntheticReplay.h"

#include "Transcription/TranscriptionService.h"

namespace velmora {

// Builds the bundle of store members and callbacks through which the chunk road works. Some
// entries are handed over straight from the store, while the callbacks hold the raw store pointer
// and look their target up when they run. Decoded text thus flows back through the line callbacks
// into the transcript, and saving, replay and engine choices go to their own owners. The store
// must outlive every callback made here.
appstate::ChunkRoadContext appstate::StoreWiring::chunkRoadContext(AppState *store)
{
    // Recording, route and live polish are dereferenced right here, so they must exist before this
    // call. Designated initializers must follow the order in which the context declares its
    // fields.
    return appstate::ChunkRoadContext {
        .lifetime = store->m_lifetime,
        .clock = store->storeClockRef(),
        .defaults = store->userDefaults(),
        .recording = *store->m_recording,
        .route = *store->m_route,
        .polish = *store->m_livePolish,
        .transcript = store->transcript,
        .insertLine = [store](qsizetype row, const TranscriptEntry &line) { store->transcript.insert(row, line); },
        .replaceLine = [store](qsizetype row, const TranscriptEntry &line) { store->transcript.replace(row, line); },
        .removeLine = [store](qsizetype row) { store->transcript.remove(row); },
        .assignLines = [store](const QList<TranscriptEntry> &lines) { store->transcript = lines; },
        .lastChunkText = store->lastChunkText,
        .callDiagnostics = store->devCallDiagnostics,
        .systemCaptureDiagnostics = store->systemCaptureDiagnostics,
        .microphoneIsIsolated = [store] { return store->m_recording->microphoneIsIsolated(); },
        .showError = [store](const QString &message) { store->lastError = message; },
        .withdrawError =
            [store](const QString &message) {
                // Clears the error only while it still reads exactly this message: if "A" was
                // shown and "B" has since replaced it, withdrawing "A" leaves "B" standing.
                if (store->lastError.value() == message)
                    store->lastError = std::nullopt;
            },
        .applyPerformanceRecommendation =
            [store](const TranscriptionPerformanceRecommendation &recommendation) {
                // Engine selection is reached only when the callback runs, with no null test, so
                // it must exist by then.
                store->m_engineSelection->applyTranscriptionPerformanceRecommendation(recommendation);
            },
        .observePinnedLanguage
        = [store](const TranscriptEntry &line) { store->m_engineSelection->observePinnedLanguage(line); },
        .saveCall = [store] { store->m_savedCalls->save(false); },
        .replayLeaseIsCurrent =
            [store](const appstate::SyntheticCallReplayLease &lease) {
                // The second argument is fixed to false here; the road passes only the lease.
                return store->m_syntheticReplay->leaseIsCurrent(lease, false);
            },
        .flushBlindSpotPen = [store] { store->m_cardRoad->flushBlindSpotPen(); },
        // The pending transcripts are built after the road.
        .chunkUndecoded =
            [store](TranscriptSource source, std::optional<qint64> startSample, qint64 samples,
                TranscriptionEngine engine, bool offline, const QString &message) {
                // A chunk reported before they exist is dropped silently.
                if (store->m_pendingTranscripts)
                    store->m_pendingTranscripts->chunkUndecoded(source, startSample, samples, engine, offline, message);
            },
    };
}

} // namespace velmora
