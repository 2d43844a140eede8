#include "Transcription/LocalDiarizedTranscription.h"

#include "Config/Log.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/RussianAudioModelPack.h"
#include "Transcription/RussianAudioPackState.h"
#include "Transcription/RussianLocalTranscription.h"
#include "Transcription/RussianSortformerBackend.h"
#include "Transcription/RussianSortformerRuntime.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr double samplesPerSecond = 16'000;

// The pack proves its files before the diarizer is built over them; an unproven pack is a failure
// that ends speaker labelling for the recording.
QCoro::Task<std::shared_ptr<RussianSortformerBackend>> packSortformer(TaskContext context)
{
    const QString root = co_await async::runOn(mainExecutor(), context, [](TaskContext inner) -> QCoro::Task<QString> {
        RussianAudioModelPack &pack = RussianAudioModelPack::shared();
        co_await pack.verifyInstalled(inner);
        co_return pack.root();
    });
    // The model opens on the backend's own thread, at its first use.
    co_return std::make_shared<RussianSortformerBackend>(RussianAudioModelStore::sortformerModelPath(root), 0.0,
        [](const QString &modelPath) { return makeCPURussianSortformerRuntime(modelPath); });
}

} // namespace

LocalTranscriptionOverloadError::LocalTranscriptionOverloadError()
    : Error(u"more than 8 chunks waiting for the on-device engine"_s)
{ }

QString LocalTranscriptionOverloadError::userMessage() const
{
    return u"On-device transcription fell behind, so a stretch of speech was skipped."_s;
}

LocalDiarizedTranscription::LocalDiarizedTranscription(
    std::shared_ptr<TranscriptionService> primary, bool speakerEnabled, SortformerFactory makeSortformer)
    : m_recordingID(QUuid::createUuid())
    , m_primary(std::move(primary))
    , m_russian(std::dynamic_pointer_cast<RussianLocalTranscription>(m_primary))
    , m_speakerEnabled(speakerEnabled)
    , m_makeSortformer(makeSortformer ? std::move(makeSortformer) : SortformerFactory(packSortformer))
    , m_executor(currentExecutor())
    , m_batch(RussianAudioBuffer::makeBatch())
{
    m_slice.reserve(sliceSamples);
}

LocalDiarizedTranscription::LocalDiarizedTranscription(QUuid recordingID)
    : m_recordingID(recordingID)
    , m_executor(currentExecutor())
{ }

LocalDiarizedTranscription::~LocalDiarizedTranscription()
{
    m_scope.close();
}

std::shared_ptr<TranscriptionService> LocalDiarizedTranscription::wrappedService() const
{
    return m_primary;
}

bool LocalDiarizedTranscription::closed() const
{
    return m_closed;
}

bool LocalDiarizedTranscription::speakerFailed() const
{
    // A diarizer that fell behind labels no line from the moment audio was dropped.
    return m_speakerFailed || m_buffer.fellBehind();
}

QList<SpeakerSegment> LocalDiarizedTranscription::speakerSegments() const
{
    if (m_closed || speakerFailed())
        return {};
    return m_speakerSegments;
}

QList<SpeakerSegment> LocalDiarizedTranscription::recordingSpeakerSegments() const
{
    if (m_closed)
        return {};
    return m_recordingSegments;
}

void LocalDiarizedTranscription::checkCurrent(const TaskContext &context, const std::optional<QString> &streamID) const
{
    if (m_closed)
        throw CancellationError();
    context.checkCancellation();
    const TranscriptionStreamID parsed = TranscriptionStreamID::parse(streamID);
    if (parsed.generation && *parsed.generation < m_minimumGeneration)
        throw CancellationError();
}

QCoro::Task<LocalDiarizedResult> LocalDiarizedTranscription::transcribeDetailed(
    TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample)
{
    if (!m_primary) {
        // A labeller without a primary: its own text, and no speakers of ours.
        LocalDiarizedResult result;
        result.text = co_await transcribe(context, std::move(wav), std::move(streamID));
        co_return result;
    }
    checkCurrent(context, streamID);
    if (m_turn.isTaken() && m_turn.waitingCount() >= maximumWaitingChunks)
        throw LocalTranscriptionOverloadError();
    // The turn passes straight from one holder to the next waiter; holding it is being busy.
    std::optional<InferenceSlot> turn = co_await m_turn.acquire(context, [] { return true; });
    if (!turn)
        throw CancellationError();
    checkCurrent(context, streamID);

    LocalDiarizedResult result;
    if (m_russian) {
        RussianLocalResult detailed = co_await m_russian->transcribeDetailed(context, wav, streamID);
        result.text = std::move(detailed.text);
        result.words = std::move(detailed.words);
        result.usedNativeRecognizer = detailed.usedNativeRecognizer;
    } else {
        result.text = co_await m_primary->transcribeAt(context, wav, streamID, startSample);
    }
    checkCurrent(context, streamID);
    result.speakers = speakersOfChunk(wav, streamID, startSample);
    result.speakerLabellingActive = m_speakerEnabled && !speakerFailed();
    co_return result;
}

QList<SpeakerSegment> LocalDiarizedTranscription::speakersOfChunk(
    const QByteArray &wav, const std::optional<QString> &streamID, std::optional<qint64> startSample) const
{
    if (!m_speakerEnabled || speakerFailed() || !streamID || !startSample || *startSample < 0)
        return {};
    if (TranscriptionStreamID::parse(streamID).sourceKey != u"system"_s)
        return {};
    const double chunkStart = double(*startSample) / samplesPerSecond;
    const double duration = double(LocalWhisperTranscription::floatSamples(wav).size()) / samplesPerSecond;
    QList<SpeakerSegment> speakers;
    for (const SpeakerSegment &segment : m_speakerSegments) {
        const double start = std::max(double(segment.startSeconds) - chunkStart, 0.0);
        const double end = std::min(double(segment.endSeconds) - chunkStart, duration);
        if (start < end)
            speakers.append({ segment.speakerID, float(start), float(end) });
    }
    return speakers;
}

void LocalDiarizedTranscription::appendSystemSamples(std::span<const qint16> samples, qint64 startSample)
{
    if (!m_speakerEnabled || !m_primary)
        return;
    m_buffer.append(samples, startSample);
    if (!m_buffer.startProcessingIfReady(pumpThresholdSamples))
        return;
    // The pump runs on the wrapper's thread; the capture thread only hands it over.
    const std::weak_ptr<LocalDiarizedTranscription> weak = weak_from_this();
    const bool posted = m_executor.post([weak] {
        if (const auto self = weak.lock())
            self->startPump();
    });
    if (!posted)
        m_buffer.endProcessingIfIdle(std::numeric_limits<qsizetype>::max());
}

void LocalDiarizedTranscription::startPump()
{
    m_scope.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await pumpSpeakers(context); });
}

QCoro::Task<void> LocalDiarizedTranscription::pumpSpeakers(TaskContext context)
{
    try {
        do {
            co_await processSpeakerBatch(context);
        } while (!m_buffer.endProcessingIfIdle(pumpThresholdSamples));
    } catch (...) {
        // Cancelled with the wrapper: the pump lets go so that nothing waits for it.
        m_buffer.endProcessingIfIdle(std::numeric_limits<qsizetype>::max());
        throw;
    }
}

void LocalDiarizedTranscription::keepSegments(const QList<SpeakerSegment> &segments)
{
    m_speakerSegments.append(segments);
    m_recordingSegments.append(segments);
}

QCoro::Task<void> LocalDiarizedTranscription::processSpeakerBatch(TaskContext context)
{
    m_buffer.drain(m_batch);
    bool failed = false;
    if (!m_speakerEnabled || m_closed || m_speakerFailed || m_batch.samples.empty())
        co_return;
    try {
        if (!m_sortformer) {
            if (!m_buffer.canPrepare())
                co_return; // made at most once per recording
            std::shared_ptr<RussianSortformerBackend> backend = co_await m_makeSortformer(context);
            if (!backend)
                throw Error(u"no diarizer"_s);
            if (m_closed || !m_buffer.canPrepare()) {
                co_await releaseSortformer(context, std::move(backend));
                co_return;
            }
            m_sortformer = backend;
            co_await backend->warmup(context);
            if (m_closed) {
                co_await releaseSortformer(context, std::move(backend));
                co_return;
            }
            // What arrived while the model loaded is dropped: the next batch starts the timeline.
            if (!m_buffer.discardPreparationAudio()) {
                m_speakerFailed = true;
                m_sortformer.reset();
                co_await releaseSortformer(context, std::move(backend));
            }
            co_return;
        }
        if (m_batch.discontinuous || !m_batch.startSample) {
            // A gap in the far side's audio ends labelling, as does a diarizer too slow for it;
            // what was confirmed before stays for the relabel at the end of the call.
            if (m_buffer.fellBehind())
                qCWarning(Log::transcribe, "speaker diarizer fell more than %lld s behind; labelling stopped",
                    qlonglong(RussianAudioBuffer::maximumSamples / 16'000));
            m_speakerFailed = true;
            m_speakerSegments.clear();
            co_return;
        }
        const std::shared_ptr<RussianSortformerBackend> backend = m_sortformer;
        if (m_speakerNeedsTimeOrigin) {
            co_await backend->reset(context, double(*m_batch.startSample) / samplesPerSecond);
            m_speakerNeedsTimeOrigin = false;
        }
        const std::vector<qint16> &samples = m_batch.samples;
        for (size_t offset = 0; offset < samples.size(); offset += size_t(sliceSamples)) {
            if (m_closed)
                co_return;
            const size_t count = std::min(samples.size() - offset, size_t(sliceSamples));
            m_slice.resize(count);
            for (size_t i = 0; i < count; ++i)
                m_slice[i] = float(samples[offset + i]) / 32'768.0f;
            const QList<SpeakerSegment> segments = co_await backend->append(context, m_slice);
            if (m_closed || m_speakerFailed)
                co_return;
            keepSegments(segments);
            // Behind already: the rest of the batch would only take the processor from the words.
            if (m_buffer.fellBehind())
                co_return;
        }
        const auto cutoff
            = float(double(*m_batch.startSample + qint64(samples.size())) / samplesPerSecond - segmentRetentionSeconds);
        m_speakerSegments.removeIf([cutoff](const SpeakerSegment &segment) { return segment.endSeconds < cutoff; });
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &) {
        // The network and its feature stream also throw the standard library's errors (a size
        // that does not fit); any failure but a cancellation ends labelling, never the call.
        failed = true;
    }
    if (failed)
        co_await giveUpSpeakers(context);
}

QCoro::Task<void> LocalDiarizedTranscription::giveUpSpeakers(TaskContext context)
{
    m_speakerFailed = true;
    m_speakerSegments.clear();
    m_recordingSegments.clear();
    // Released here, so finishing the audio never asks a given-up diarizer to finish.
    if (const std::shared_ptr<RussianSortformerBackend> backend = std::exchange(m_sortformer, nullptr))
        co_await backend->shutdown(context);
}

QCoro::Task<void> LocalDiarizedTranscription::releaseSortformer(
    TaskContext context, std::shared_ptr<RussianSortformerBackend> backend)
{
    co_await backend->shutdown(context);
}

QCoro::Task<void> LocalDiarizedTranscription::finishAudio(TaskContext context)
{
    if (m_finishedAudio)
        co_return;
    if (m_finishingAudio) {
        co_await withCheckedContinuation<void>(
            [this](CheckedContinuation<void> continuation) { m_finishWaiters.push_back(std::move(continuation)); },
            { .name = "localDiarized.finishAudio", .context = context });
        co_return;
    }
    m_finishingAudio = true;
    const auto done = [this] {
        m_finishedAudio = true;
        m_finishingAudio = false;
        for (const CheckedContinuation<void> &waiter : std::exchange(m_finishWaiters, {}))
            waiter.resume();
    };
    try {
        m_buffer.stopAccepting();
        co_await m_buffer.waitUntilIdle(context);
        if (m_speakerEnabled && m_primary && !m_closed) {
            co_await processSpeakerBatch(context);
            if (!m_closed) {
                m_buffer.close();
                if (const std::shared_ptr<RussianSortformerBackend> backend = std::exchange(m_sortformer, nullptr)) {
                    if (!speakerFailed()) {
                        try {
                            const QList<SpeakerSegment> segments = co_await backend->finish(context);
                            if (!m_closed && !m_speakerFailed)
                                keepSegments(segments);
                        } catch (const CancellationError &) {
                            throw;
                        } catch (const std::exception &) {
                            // Its last segments are lost; the rest stays.
                        }
                    }
                    co_await backend->shutdown(context);
                }
            }
        }
    } catch (...) {
        done();
        throw;
    }
    done();
}

QCoro::Task<QString> LocalDiarizedTranscription::transcribe(TaskContext context, QByteArray wav)
{
    if (!m_primary)
        throw Error(u"no engine to transcribe with"_s);
    co_return co_await transcribe(context, std::move(wav), std::nullopt);
}

QCoro::Task<QString> LocalDiarizedTranscription::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    if (!m_primary)
        co_return co_await transcribe(context, std::move(wav));
    const LocalDiarizedResult result
        = co_await transcribeDetailed(context, std::move(wav), std::move(streamID), std::nullopt);
    co_return result.text;
}

QCoro::Task<void> LocalDiarizedTranscription::prewarm(TaskContext context)
{
    if (!m_primary)
        co_return;
    if (m_closed)
        throw CancellationError();
    context.checkCancellation();
    co_await m_primary->prewarm(context);
    if (m_closed) {
        co_await m_primary->shutdown(context);
        throw CancellationError();
    }
    context.checkCancellation();
}

QCoro::Task<void> LocalDiarizedTranscription::shutdown(TaskContext context)
{
    m_closed = true;
    m_buffer.close();
    m_speakerSegments.clear();
    m_recordingSegments.clear();
    if (!m_primary)
        co_return;
    co_await m_primary->shutdown(context);
    if (const std::shared_ptr<RussianSortformerBackend> backend = std::exchange(m_sortformer, nullptr))
        co_await backend->shutdown(context);
}

QCoro::Task<void> LocalDiarizedTranscription::cancelPendingTranscriptions(TaskContext context, int beforeGeneration)
{
    m_minimumGeneration = std::max(m_minimumGeneration, beforeGeneration);
    if (m_primary)
        co_await m_primary->cancelPendingTranscriptions(context, beforeGeneration);
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>>
LocalDiarizedTranscription::takePerformanceRecommendation(TaskContext context)
{
    if (!m_primary)
        co_return std::nullopt;
    if (m_speakerEnabled && !m_toldFellBehind && m_buffer.fellBehind()) {
        m_toldFellBehind = true;
        co_return TranscriptionPerformanceRecommendation::speakerLabelsFellBehind();
    }
    co_return co_await m_primary->takePerformanceRecommendation(context);
}

QCoro::Task<QHash<QString, QString>> LocalDiarizedTranscription::takeSettledAutoLanguages(TaskContext context)
{
    if (!m_primary)
        co_return {};
    co_return co_await m_primary->takeSettledAutoLanguages(context);
}

} // namespace velmora
