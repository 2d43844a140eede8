// What the cloud stream route reaches of the store: the chunk road, the transcript, the engines'
// construction and retirement, and the lifetime its tasks run under.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"

namespace velmora {

// Binds the cloud stream to the store by filling one context with direct references to the route,
// recording session and retained audio, together with small closures that forward to the chunk
// road, the engine selection and the final pass. The three areas are dereferenced here, so they
// must exist before this runs, while the closures look up their targets only when called. Each
// closure keeps the bare store pointer, so the context must not be used once the store is gone.
appstate::CloudStreamContext appstate::StoreWiring::cloudStreamContext(AppState *store)
{
    // Designated initializers have to follow the order in which the context declares its fields;
    // moving an entry out of that order does not compile.
    return appstate::CloudStreamContext {
        .route = *store->m_route,
        .recording = *store->m_recording,
        .retainedAudio = *store->m_retainedAudio,
        .defaults = store->userDefaults(),
        .clock = store->storeClockRef(),
        .sleeper = store->storeSleeperRef(),
        .authOverride = store->m_dependencies.deepgramAuthOverride,
        .makeStreamer = store->m_dependencies.deepgramStreamerFactory,
        .rollbackReplayGate = store->m_dependencies.hooks.deepgramRollbackReplayGate,
        .spawnInStore =
            [store](appstate::CloudStreamContext::TaskBody body) {
                // Tasks run on the main executor under the store's lifetime. The replay of kept
                // audio is spawned through this and needs the main thread, since it may reach the
                // area only there.
                return store->m_lifetime.spawn(std::move(body), &mainExecutor());
            },
        .captureGate = [store] { return store->liveAudioCaptureGate; },
        .liveChunkHandler =
            [store](TranscriptSource source, std::shared_ptr<TranscriptionService> transcriber,
                TranscriptionEngine engine, std::shared_ptr<RecordingGenerationToken> token,
                std::shared_ptr<TranscriptionRouteLease> lease, std::shared_ptr<TranscriptionReplayBarrier> barrier) {
                // A restore calls this once for each track with the same token, lease and barrier,
                // so both tracks wait at one barrier. The barrier is null when no audio was kept
                // while connecting.
                return store->m_chunkRoad->liveChunkHandler(
                    source, std::move(transcriber), engine, std::move(token), std::move(lease), std::move(barrier));
            },
        .dispatchTranscription =
            [store](TaskContext context, QByteArray wav, TranscriptSource source, std::optional<int> generation,
                std::shared_ptr<TranscriptionService> transcriber, std::optional<TranscriptionEngine> engine,
                std::optional<QDateTime> capturedAt, std::optional<qint64> startSample) {
                // The replay passes the time and start sample each chunk was captured with, not
                // the time of the replay.
                return store->m_chunkRoad->dispatchTranscription(std::move(context), std::move(wav), source, generation,
                    std::move(transcriber), engine, std::move(capturedAt), startSample, std::nullopt);
            },
        .ingestStreamedLine
        = [store](const QString &text, TranscriptSource source, const std::optional<QString> &speaker,
              std::optional<TranscriptionEngine> engine,
              const QDateTime &at) { store->m_chunkRoad->ingestStreamedLine(text, source, speaker, engine, at); },
        .transcript = [store] { return store->transcript.value(); },
        .provisional = [store] { return store->provisional.value(); },
        .setProvisionalLines
        = [store](QMap<TranscriptSource::Value, QString> lines) { store->provisional = std::move(lines); },
        .forgetLastChunkText = [store] { store->lastChunkText.clear(); },
        .showError = [store](const QString &message) { store->lastError = message; },
        .makeLocalFallback =
            [store](QString language, QString glossary, QString localModel, bool russianDriftGuardEnabled,
                std::optional<QString> autoLanguageHint) {
                // The engine is fixed to the local one whatever is selected, so a caller chooses
                // only the language, glossary, model, drift guard and language hint.
                return store->m_engineSelection->makeTranscriptionService(TranscriptionEngine::local, language,
                    glossary, localModel, russianDriftGuardEnabled, std::nullopt, autoLanguageHint, nullptr, true);
            },
        .recordEngineTransition
        = [store](const QString &from, const QString &to,
              const QString &reason) { store->m_engineSelection->recordEngineTransition(from, to, reason); },
        .dictation = [store] { return store->dictation; },
        .refreshDictationTranscriber =
            [store](TranscriptionEngine engine, QString language, QString glossary, QString localModel) {
                store->m_engineSelection->refreshDictationTranscriber(engine, language, glossary, localModel);
            },
        .retireTranscriber =
            [store](std::shared_ptr<TranscriptionService> transcriber, std::shared_ptr<TranscriptionRouteLease> lease) {
                // The lease travels with the transcriber it belongs to, so both reach retirement
                // together.
                store->m_engineSelection->retireTranscriber(transcriber, lease);
            },
        .unparkRetiringTranscriber =
            [store](const std::shared_ptr<TranscriptionService> &transcriber) {
                // A restore calls this before it puts the previous engine back as the route's
                // transcriber.
                store->m_route->unparkRetiringTranscriber(transcriber);
            },
        .engineUsesManagedAudio =
            [store](TranscriptionEngine engine) {
                // A restore stores this answer as the session's managed-audio flag, next to the
                // engine it was asked about.
                return store->m_engineSelection->transcriptionEngineUsesManagedAudio(engine);
            },
        .beginFallbackAudioRetention =
            [store](const QDateTime &now) {
                store->m_finalPass->beginLocalFallbackAudioRetentionIfEnabled(std::nullopt, now);
            },
    };
}

} // namespace velmora
