// What the cloud stream route reaches of the store: the chunk road, the transcript, the engines'
// construction and retirement, and the lifetime its tasks run under.

#include "AppState.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"

namespace velmora {

// Builds the bundle of store members and callbacks that the cloud stream works through. The
// callbacks read the transcript, the capture gate or dictation when they are called, not when the
// bundle is made, so they see the current values. Chunk work goes to m_chunkRoad, engine work to
// m_engineSelection and the fallback's audio retention to m_finalPass. Each lambda holds a bare
// this, so none may be called once the store is gone.
appstate::CloudStreamContext AppState::cloudStreamContext()
{
    // Designated initializers must follow the order in which the struct declares its fields, so a
    // new entry goes in at its declared place.
    return appstate::CloudStreamContext {
        .route = *m_route,
        .recording = *m_recording,
        .retainedAudio = *m_retainedAudio,
        .defaults = userDefaults(),
        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .authOverride = m_dependencies.deepgramAuthOverride,
        .makeStreamer = m_dependencies.deepgramStreamerFactory,
        .rollbackReplayGate = m_dependencies.hooks.deepgramRollbackReplayGate,
        .spawnInStore =
            [this](appstate::CloudStreamContext::TaskBody body) {
                // The task belongs to the store's lifetime and is given the main executor, which
                // lets its body touch the store's members.
                return m_lifetime.spawn(std::move(body), &mainExecutor());
            },
        .captureGate = [this] { return liveAudioCaptureGate; },
        .liveChunkHandler =
            [this](TranscriptSource source, std::shared_ptr<TranscriptionService> transcriber,
                TranscriptionEngine engine, std::shared_ptr<RecordingGenerationToken> token,
                std::shared_ptr<TranscriptionRouteLease> lease, std::shared_ptr<TranscriptionReplayBarrier> barrier) {
                // This returns a handler and processes no chunk itself. Transcriber, token, lease
                // and barrier are fixed for the chunks it later receives, so a new route needs new
                // handlers.
                return m_chunkRoad->liveChunkHandler(
                    source, std::move(transcriber), engine, std::move(token), std::move(lease), std::move(barrier));
            },
        .dispatchTranscription =
            [this](TaskContext context, QByteArray wav, TranscriptSource source, std::optional<int> generation,
                std::shared_ptr<TranscriptionService> transcriber, std::optional<TranscriptionEngine> engine,
                std::optional<QDateTime> capturedAt, std::optional<qint64> startSample) {
                // The task is returned, not awaited: the lambda is no coroutine, and its by-value
                // parameters are moved on into the call. The chunk road takes one more optional
                // argument than this callback offers, and it is passed empty.
                return m_chunkRoad->dispatchTranscription(std::move(context), std::move(wav), source, generation,
                    std::move(transcriber), engine, std::move(capturedAt), startSample, std::nullopt);
            },
        .ingestStreamedLine
        = [this](const QString &text, TranscriptSource source, const std::optional<QString> &speaker,
              std::optional<TranscriptionEngine> engine,
              const QDateTime &at) { m_chunkRoad->ingestStreamedLine(text, source, speaker, engine, at); },
        .transcript = [this] { return transcript.value(); },
        .provisional = [this] { return provisional.value(); },
        .setProvisionalLines = [this](QMap<TranscriptSource::Value, QString> lines) { provisional = std::move(lines); },
        .forgetLastChunkText = [this] { lastChunkText.clear(); },
        .showError = [this](const QString &message) { lastError = message; },
        .makeLocalFallback =
            [this](QString language, QString glossary, QString localModel, bool russianDriftGuardEnabled,
                std::optional<QString> autoLanguageHint) {
                // The engine is always local, and the other fixed arguments equal those in
                // degradeLiveStreamToLocal, so both fallbacks are built alike.
                return m_engineSelection->makeTranscriptionService(TranscriptionEngine::local, language, glossary,
                    localModel, russianDriftGuardEnabled, std::nullopt, autoLanguageHint, nullptr, true);
            },
        .recordEngineTransition
        = [this](const QString &from, const QString &to,
              const QString &reason) { m_engineSelection->recordEngineTransition(from, to, reason); },
        .dictation = [this] { return dictation; },
        .refreshDictationTranscriber =
            [this](TranscriptionEngine engine, QString language, QString glossary, QString localModel) {
                // Language, glossary and model come from the caller and not from the defaults, so
                // a call's own settings can differ from the stored ones.
                m_engineSelection->refreshDictationTranscriber(engine, language, glossary, localModel);
            },
        .retireTranscriber =
            [this](std::shared_ptr<TranscriptionService> transcriber, std::shared_ptr<TranscriptionRouteLease> lease) {
                m_engineSelection->retireTranscriber(transcriber, lease);
            },
        .unparkRetiringTranscriber =
            [this](const std::shared_ptr<TranscriptionService> &transcriber) {
                // This goes straight to the route, while retiring goes through the engine
                // selection.
                m_route->unparkRetiringTranscriber(transcriber);
            },
        .engineUsesManagedAudio
        = [this](TranscriptionEngine engine) { return m_engineSelection->transcriptionEngineUsesManagedAudio(engine); },
        .beginFallbackAudioRetention
        = [this](const QDateTime &now) { m_finalPass->beginLocalFallbackAudioRetentionIfEnabled(std::nullopt, now); },
    };
}

} // namespace velmora
