#pragma once

#include "Platform/Async/Errors.h"
#include "Transcription/InferenceSlot.h"
#include "Transcription/RussianAudioBuffer.h"
#include "Transcription/TranscriptTiming.h"
#include "Transcription/TranscriptionService.h"

#include "Platform/Async/TaskScope.h"

#include <QList>
#include <QUuid>

#include <functional>
#include <memory>
#include <span>

namespace velmora {

class Executor;
class RussianLocalTranscription;
class RussianSortformerBackend;

// The speaker-labelling engine's answer for one live chunk.
struct LocalDiarizedResult
{
    QString text;
    QList<LocalTimedWord> words; // seconds from the chunk's start; only the Russian engine times them
    QList<SpeakerSegment> speakers; // far-side spans overlapping the chunk, from its start, cut to it
    bool usedNativeRecognizer = false; // the Russian engine's own recognizer, not its fallback
    bool speakerLabellingActive = false;

    bool operator==(const LocalDiarizedResult &) const = default;
};

// More chunks are waiting for the on-device engine than it can catch up with. Not a cancellation:
// the chunk's speech is lost, and the chunk road says so.
class LocalTranscriptionOverloadError final : public Error
{
public:
    LocalTranscriptionOverloadError();
    QString userMessage() const override;
};

// Wraps an on-device engine so that the far side of a call gets speaker labels: chunks go to the
// primary engine one at a time in arrival order, while the far side's audio, handed over block by
// block from the capture thread, is diarized in batches on this object's thread. Each far-side
// chunk comes back with the speaker segments that overlap it.
//
// Operations run on the thread that made the wrapper; one that awaits lets others run in between,
// so each re-checks its state afterwards. Test doubles and engines that label speakers themselves
// derive from it through the protected constructor.
class LocalDiarizedTranscription : public TranscriptionService,
                                   public std::enable_shared_from_this<LocalDiarizedTranscription>
{
public:
    using SortformerFactory = std::function<QCoro::Task<std::shared_ptr<RussianSortformerBackend>>(TaskContext)>;

    static constexpr qsizetype pumpThresholdSamples = 8'000; // 0.5 s
    static constexpr qsizetype sliceSamples = 32'000; // 2 s
    static constexpr double segmentRetentionSeconds = 90;
    static constexpr qsizetype maximumWaitingChunks = 8;

    // `makeSortformer` empty: the Russian pack's diarizer.
    LocalDiarizedTranscription(
        std::shared_ptr<TranscriptionService> primary, bool speakerEnabled, SortformerFactory makeSortformer = {});
    ~LocalDiarizedTranscription() override;

    // Queues far-side samples, the first at index `startSample` of the recording, for the
    // diarizer. Called on the capture thread: it only copies under the buffer's lock.
    virtual void appendSystemSamples(std::span<const qint16> samples, qint64 startSample);

    // The recording whose retained audio the sample indices refer to.
    const QUuid &recordingID() const { return m_recordingID; }
    // The engine that recognises the words; none when the wrapper recognises them itself.
    virtual std::shared_ptr<TranscriptionService> wrappedService() const;
    bool speakerEnabled() const { return m_speakerEnabled; }
    // The call's audio has ended: the diarizer finishes what it was fed.
    virtual QCoro::Task<void> finishAudio(TaskContext context);
    virtual bool closed() const;
    // Labelling has stopped: the diarizer failed, the far side's audio broke off, or the diarizer
    // fell too far behind it.
    virtual bool speakerFailed() const;
    // The segments of the last 90 s, in seconds of the recording, for matching live chunks; empty
    // once labelling has stopped.
    virtual QList<SpeakerSegment> speakerSegments() const;
    // Every segment the recording confirmed, for relabelling its far side once it has ended. A
    // break in the far side's audio stops labelling but keeps what was confirmed before it.
    virtual QList<SpeakerSegment> recordingSpeakerSegments() const;
    // The chunk's text with word timings and speaker spans.
    virtual QCoro::Task<LocalDiarizedResult> transcribeDetailed(
        TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample);

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    QCoro::Task<void> prewarm(TaskContext context) override;
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override;
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context) override;

protected:
    // A labeller without a primary engine: it recognises and labels by itself.
    explicit LocalDiarizedTranscription(QUuid recordingID = QUuid::createUuid());

private:
    void checkCurrent(const TaskContext &context, const std::optional<QString> &streamID) const;
    QList<SpeakerSegment> speakersOfChunk(
        const QByteArray &wav, const std::optional<QString> &streamID, std::optional<qint64> startSample) const;
    void startPump();
    QCoro::Task<void> pumpSpeakers(TaskContext context);
    QCoro::Task<void> processSpeakerBatch(TaskContext context);
    QCoro::Task<void> giveUpSpeakers(TaskContext context);
    QCoro::Task<void> releaseSortformer(TaskContext context, std::shared_ptr<RussianSortformerBackend> backend);
    void keepSegments(const QList<SpeakerSegment> &segments);

    const QUuid m_recordingID;
    const std::shared_ptr<TranscriptionService> m_primary;
    const std::shared_ptr<RussianLocalTranscription> m_russian;
    const bool m_speakerEnabled = false;
    const SortformerFactory m_makeSortformer;
    Executor &m_executor;
    RussianAudioBuffer m_buffer;
    RussianAudioBuffer::Batch m_batch;
    std::vector<float> m_slice;

    bool m_closed = false;
    int m_minimumGeneration = -1;
    InferenceSlotQueue m_turn;
    std::shared_ptr<RussianSortformerBackend> m_sortformer;
    bool m_speakerNeedsTimeOrigin = true;
    QList<SpeakerSegment> m_speakerSegments;
    QList<SpeakerSegment> m_recordingSegments;
    bool m_speakerFailed = false;
    bool m_toldFellBehind = false;
    bool m_finishingAudio = false;
    bool m_finishedAudio = false;
    std::vector<CheckedContinuation<void>> m_finishWaiters;
    TaskScope m_scope; // last: its tasks unwind before any other member goes
};

} // namespace velmora
