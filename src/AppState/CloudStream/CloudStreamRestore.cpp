// A failed hand-off to the cloud stream: the previous engine goes back into service on a new
// route, and the audio kept while the stream connected is replayed through it ahead of every
// chunk captured after the restore.

#include "CloudStreamRoute.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Integrations/DeepgramStreamer.h"
#include "Platform/Async/Clock.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

QCoro::Task<void> CloudStream::Callbacks::replayKeptAudio(TaskContext context, Receiver weak,
    CloudStreamContext::TaskBody gate, QList<DeepgramPreReadyBuffer::Chunk> chunks,
    std::shared_ptr<TranscriptionService> previous, TranscriptionEngine engine,
    std::shared_ptr<RecordingGenerationToken> token, std::shared_ptr<TranscriptionRouteLease> lease,
    std::shared_ptr<TranscriptionReplayBarrier> barrier)
{
    try {
        if (live(weak) && gate)
            co_await gate(context);
        for (const DeepgramPreReadyBuffer::Chunk &chunk : std::as_const(chunks)) {
            const int generation = token->generation();
            CloudStream *area = live(weak);
            if (!area)
                continue;
            co_await area->m_context.dispatchTranscription(
                context, chunk.wav, chunk.source, generation, previous, engine, chunk.capturedAt, chunk.startSample);
        }
    } catch (...) {
        // A cancelled replay (the store going away) still releases the barrier and the lease.
    }
    if (barrier)
        barrier->openAfterReplay();
    lease->finish();
    if (CloudStream *area = live(weak))
        area->m_context.route.finishDeepgramRollbackReplay();
}

void CloudStream::restoreEngineAfterFailedDeepgramHandoff(const RecordingSettingsSnapshot &settings,
    std::shared_ptr<TranscriptionService> transcriber, std::shared_ptr<TranscriptionRouteLease> routeLease,
    std::shared_ptr<DeepgramPreReadyBuffer> preReadyBuffer, std::shared_ptr<RecordingGenerationToken> generationToken,
    const QString &message)
{
    TranscriptionRoute &routing = m_context.route;
    RecordingSession &recording = m_context.recording;
    const auto kind = recording.status().value().kind;
    // A pause settles a pending hand-off before the gate closes, so none is pending while paused.
    const bool statusAllows = kind == RecordingStatus::recording || kind == RecordingStatus::stopping;
    if (!generationToken || recording.generationToken() != generationToken || !statusAllows
        || routing.activeSessionEngine() != TranscriptionEngine::deepgram || !routing.systemChunker()
        || !routing.micChunker() || !transcriber)
        return;
    const std::shared_ptr<TranscriptionService> previous = transcriber;

    // 1-2. The stream's late results and chunks stop matching; the restored route gets a new token.
    generationToken->abandon();
    auto token = std::make_shared<RecordingGenerationToken>(recording.chunkGeneration(), m_context.clock.now());
    recording.setGenerationToken(token);
    m_pausedStreamFailure.reset();

    m_context.setProvisionalLines({});
    routing.finishStreamers();

    // 5-8. The previous engine's handlers; with kept audio both tracks wait at one closed barrier.
    auto lease = routeLease ? routeLease : std::make_shared<TranscriptionRouteLease>();
    const auto barrier = preReadyBuffer ? std::make_shared<TranscriptionReplayBarrier>(false) : nullptr;
    const bool flush = preReadyBuffer != nullptr;
    RetainedAudio &retained = m_context.retainedAudio;
    routing.systemChunker()->reconfigure(
        m_context.liveChunkHandler(TranscriptSource::system, previous, settings.engine, token, lease, barrier),
        retained.start() ? retained.sampleObserver() : nullptr, false, flush);
    routing.micChunker()->reconfigure(
        m_context.liveChunkHandler(TranscriptSource::mic, previous, settings.engine, token, lease, barrier), nullptr,
        false, flush);

    // 9-10. The flushed partial chunks reached the stream route's handlers, which kept them.
    const QList<DeepgramPreReadyBuffer::Chunk> chunks
        = preReadyBuffer ? preReadyBuffer->drainForRollback() : QList<DeepgramPreReadyBuffer::Chunk> {};
    if (barrier && chunks.isEmpty())
        barrier->openAfterReplay();

    // 11-21. The previous engine is the call's engine again.
    const std::shared_ptr<TranscriptionService> streamRouteTranscriber = routing.transcriber();
    forgetSettledHandoff(generationToken, previous, lease);
    m_context.unparkRetiringTranscriber(previous);
    routing.setActiveChunkRouteLease(lease);
    routing.setTranscriber(previous);
    m_context.refreshDictationTranscriber(settings.engine, settings.language, settings.glossary, settings.localModel);
    routing.setTranscriberBuild(TranscriberBuild::of(settings.engine, settings));
    routing.setTranscriptionState(TranscriptionState(TranscriptionState::ready));
    Config::setTranscriptionEngineValue(settings.engine, m_context.defaults);
    routing.setSelectedTranscriptionEngine(settings.engine);
    routing.setActiveRecordingSettings(std::make_shared<const RecordingSettingsSnapshot>(settings));
    routing.setActiveSessionEngine(settings.engine);
    routing.setPendingEngineChange(std::nullopt);
    routing.setActiveSessionUsesManagedAudio(m_context.engineUsesManagedAudio(settings.engine));
    routing.setManagedAudioRouteRetirementRequired(false);

    // 22. The replay holds one admission on the lease for its whole run.
    bool replayLost = false;
    if (!chunks.isEmpty()) {
        if (!lease->tryEnter()) {
            barrier->openAfterReplay();
            replayLost = true;
        } else {
            routing.startDeepgramRollbackReplay(m_context.spawnInStore(
                [weak = Callbacks::Receiver(m_receiver), gate = m_context.rollbackReplayGate, chunks, previous,
                    engine = settings.engine, token, lease, barrier](TaskContext context) -> QCoro::Task<void> {
                    co_await Callbacks::replayKeptAudio(
                        context, weak, gate, chunks, previous, engine, token, lease, barrier);
                }));
        }
    }

    // 23. The placeholder the switch built for the stream.
    if (streamRouteTranscriber && streamRouteTranscriber != previous)
        spawnRouteTask([streamRouteTranscriber](TaskContext context) -> QCoro::Task<void> {
            co_await streamRouteTranscriber->shutdown(context);
        });

    if (replayLost)
        m_context.showError(u"Cloud transcription couldn't return buffered audio to Private transcription."_s);
    else
        m_context.showError(u"Cloud transcription couldn't start: "_s + message + u" Continued with "_s
            + settings.engine.displayLabel() + u"."_s);
}

} // namespace velmora::appstate
