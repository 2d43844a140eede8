// A failed hand-off to the cloud stream: the previous engine goes back into service on a new
// route, and the audio kept while the stream connected is replayed through it ahead of every
// chunk captured after the restore.

#include "AppStateCloudStreamRoute.h"

#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "AppState/RetainedAudio/RetainedAudio.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Integrations/DeepgramStreamer.h"
#include "Platform/Async/Executor.h"
#include "Transcription/TranscriptionService.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QCoro::Task<void> replayKeptAudio(TaskContext context, QPointer<AppState> weak, AppStateHook gate,
    QList<DeepgramPreReadyBuffer::Chunk> chunks, std::shared_ptr<TranscriptionService> previous,
    TranscriptionEngine engine, std::shared_ptr<RecordingGenerationToken> token,
    std::shared_ptr<TranscriptionRouteLease> lease, std::shared_ptr<TranscriptionReplayBarrier> barrier)
{
    try {
        if (weak && gate)
            co_await gate(context);
        for (const DeepgramPreReadyBuffer::Chunk &chunk : std::as_const(chunks)) {
            const int generation = token->generation();
            AppState *state = weak.data();
            if (!state)
                continue;
            co_await state->dispatchTranscription(context, chunk.wav, chunk.source, generation, previous, engine,
                chunk.capturedAt, chunk.startSample, std::nullopt);
        }
    } catch (...) {
        // A cancelled replay (the store going away) still releases the barrier and the lease.
    }
    if (barrier)
        barrier->openAfterReplay();
    lease->finish();
    if (AppState *state = weak.data()) {
        state->transcriptionRoute().finishDeepgramRollbackReplay();
    }
}

} // namespace

void AppState::restoreEngineAfterFailedDeepgramHandoff(const RecordingSettingsSnapshot &settings,
    std::shared_ptr<TranscriptionService> transcriber, std::shared_ptr<TranscriptionRouteLease> routeLease,
    std::shared_ptr<DeepgramPreReadyBuffer> preReadyBuffer, std::shared_ptr<RecordingGenerationToken> generationToken,
    const QString &message)
{
    const auto kind = m_recording->status().value().kind;
    // A pause settles a pending hand-off before the gate closes, so none is pending while paused.
    const bool statusAllows
        = kind == appstate::RecordingStatus::recording || kind == appstate::RecordingStatus::stopping;
    if (!generationToken || m_recording->generationToken() != generationToken || !statusAllows
        || m_route->activeSessionEngine() != TranscriptionEngine::deepgram || !m_route->systemChunker()
        || !m_route->micChunker() || !transcriber)
        return;
    const std::shared_ptr<TranscriptionService> previous = transcriber;

    // 1-2. The stream's late results and chunks stop matching; the restored route gets a new token.
    generationToken->abandon();
    auto token = std::make_shared<RecordingGenerationToken>(m_recording->chunkGeneration(), recordingNow());
    m_recording->setGenerationToken(token);
    m_pausedStreamFailure.reset();

    provisional = QMap<TranscriptSource::Value, QString>();
    m_route->finishStreamers();

    // 5-8. The previous engine's handlers; with kept audio both tracks wait at one closed barrier.
    auto lease = routeLease ? routeLease : std::make_shared<TranscriptionRouteLease>();
    const auto barrier = preReadyBuffer ? std::make_shared<TranscriptionReplayBarrier>(false) : nullptr;
    const bool flush = preReadyBuffer != nullptr;
    m_route->systemChunker()->reconfigure(
        liveChunkHandler(TranscriptSource::system, previous, settings.engine, token, lease, barrier),
        m_retainedAudio->start() ? m_retainedAudio->sampleObserver() : nullptr, false, flush);
    m_route->micChunker()->reconfigure(
        liveChunkHandler(TranscriptSource::mic, previous, settings.engine, token, lease, barrier), nullptr, false,
        flush);

    // 9-10. The flushed partial chunks reached the stream route's handlers, which kept them.
    const QList<DeepgramPreReadyBuffer::Chunk> chunks
        = preReadyBuffer ? preReadyBuffer->drainForRollback() : QList<DeepgramPreReadyBuffer::Chunk> {};
    if (barrier && chunks.isEmpty())
        barrier->openAfterReplay();

    // 11-21. The previous engine is the call's engine again.
    const std::shared_ptr<TranscriptionService> streamRouteTranscriber = this->transcriptionRoute().transcriber();
    if (m_route->pendingDeepgramHandoff() && m_route->pendingDeepgramHandoff()->generationToken == generationToken)
        m_route->setPendingDeepgramHandoff({});
    if (m_route->pendingDeepgramPreviousTranscriber() == previous
        && m_route->pendingDeepgramPreviousRouteLease() == lease) {
        m_route->clearPendingDeepgramPrevious();
    }
    m_route->unparkRetiringTranscriber(previous);
    m_route->setActiveChunkRouteLease(lease);
    m_route->setTranscriber(previous);
    m_engineSelection->refreshDictationTranscriber(
        settings.engine, settings.language, settings.glossary, settings.localModel);
    m_route->setTranscriberBuild(appstate::TranscriberBuild::of(settings.engine, settings));
    m_route->setTranscriptionState(appstate::TranscriptionState(appstate::TranscriptionState::ready));
    Config::setTranscriptionEngineValue(settings.engine, userDefaults());
    m_route->setSelectedTranscriptionEngine(settings.engine);
    m_route->setActiveRecordingSettings(std::make_shared<const RecordingSettingsSnapshot>(settings));
    m_route->setActiveSessionEngine(settings.engine);
    m_route->setPendingEngineChange(std::nullopt);
    m_route->setActiveSessionUsesManagedAudio(m_engineSelection->transcriptionEngineUsesManagedAudio(settings.engine));
    m_route->setManagedAudioRouteRetirementRequired(false);

    // 22. The replay holds one admission on the lease for its whole run.
    bool replayLost = false;
    if (!chunks.isEmpty()) {
        if (!lease->tryEnter()) {
            barrier->openAfterReplay();
            replayLost = true;
        } else {
            m_route->startDeepgramRollbackReplay(m_lifetime.spawn(
                [weak = QPointer<AppState>(this), gate = m_dependencies.hooks.deepgramRollbackReplayGate, chunks,
                    previous, engine = settings.engine, token, lease,
                    barrier](TaskContext context) -> QCoro::Task<void> {
                    co_await replayKeptAudio(context, weak, gate, chunks, previous, engine, token, lease, barrier);
                },
                &mainExecutor()));
        }
    }

    // 23. The placeholder the switch built for the stream.
    if (streamRouteTranscriber && streamRouteTranscriber != previous)
        spawnCloudRouteTask([streamRouteTranscriber](TaskContext context) -> QCoro::Task<void> {
            co_await streamRouteTranscriber->shutdown(context);
        });

    if (replayLost)
        lastError = u"Cloud transcription couldn't return buffered audio to Private transcription."_s;
    else
        lastError = u"Cloud transcription couldn't start: "_s + message + u" Continued with "_s
            + settings.engine.displayLabel() + u"."_s;
}

} // namespace velmora
