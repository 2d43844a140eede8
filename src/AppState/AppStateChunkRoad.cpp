// What the live chunk road (ChunkRoad/) reaches of the store, with the least forms of the
// neighbouring members it calls until their owners land.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CardRoad/CardRoad.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"

#include "Transcription/TranscriptionService.h"

namespace velmora {

appstate::ChunkRoadContext AppState::chunkRoadContext()
{
    return appstate::ChunkRoadContext {
        .lifetime = m_lifetime,
        .clock = storeClockRef(),
        .defaults = userDefaults(),
        .recording = *m_recording,
        .route = *m_route,
        .polish = *m_livePolish,
        .transcript = transcript,
        .insertLine = [this](qsizetype row, const TranscriptEntry &line) { transcript.insert(row, line); },
        .replaceLine = [this](qsizetype row, const TranscriptEntry &line) { transcript.replace(row, line); },
        .removeLine = [this](qsizetype row) { transcript.remove(row); },
        .assignLines = [this](const QList<TranscriptEntry> &lines) { transcript = lines; },
        .lastChunkText = lastChunkText,
        .callDiagnostics = devCallDiagnostics,
        .systemCaptureDiagnostics = systemCaptureDiagnostics,
        .microphoneIsIsolated = [this] { return m_recording->microphoneIsIsolated(); },
        .showError = [this](const QString &message) { lastError = message; },
        .applyPerformanceRecommendation =
            [this](const TranscriptionPerformanceRecommendation &recommendation) {
                m_engineSelection->applyTranscriptionPerformanceRecommendation(recommendation);
            },
        .observePinnedLanguage
        = [this](const TranscriptEntry &line) { m_engineSelection->observePinnedLanguage(line); },
        .saveCall = [this] { m_savedCalls->save(false); },
        // A replay owns the call while the call, generation, status and account it began with hold.
        .replayLeaseIsCurrent =
            [this](const appstate::SyntheticCallReplayLease &lease) {
                return lease.callID == currentSessionID && lease.generation == m_recording->chunkGeneration()
                    && lease.statusRevision == m_recording->statusRevision()
                    && m_accountScope->operationContextIsCurrent(lease.account, false);
            },
        .flushBlindSpotPen = [this] { m_cardRoad->flushBlindSpotPen(); },
    };
}

} // namespace velmora
