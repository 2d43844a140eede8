#pragma once

#include "Platform/Async/TaskContext.h"
#include "Transcription/RussianSortformerRuntime.h"
#include "Transcription/TranscriptTiming.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace velmora {

class SerialExecutor;

// Turns the frames a runtime confirmed into speaker segments on the recording's time axis.
struct RussianSortformerConfirmedTimeline
{
    static constexpr double frameSeconds = 0.08;

    double timeOriginSeconds = 0; // the recording time of the stream's sample 0
    qint64 nextFrame = 0; // the first frame not yet turned into segments

    // Segments "speaker_1" … "speaker_4" of the confirmed frames not consumed before, ending no
    // later than the audio received. Throws `invalidTimeOrigin` or `invalidPredictions`.
    QList<SpeakerSegment> consume(const sortformer::SortformerChunkResult &result, qint64 receivedSampleCount);
    // The slot (0-3) that clearly speaks alone in a frame: at least 0.6, the next at most 0.5
    // and 0.15 ahead of it; none for silence, overlap or values outside [0, 1].
    static std::optional<int> unambiguousSpeaker(std::span<const float, 4> probabilities);
    // A time origin a segment can be placed at: finite, not negative, below the largest float.
    static bool acceptsTimeOrigin(double seconds);
};

// The streaming speaker diarizer of one recording: fed the far side's audio as 16 kHz float
// samples, it answers the segments it has confirmed, in seconds of the recording.
//
// Its operations run one at a time on its own thread, where the runtime lives; callers await
// them. The operations are virtual so that the wrapper's tests can script a diarizer.
class RussianSortformerBackend
{
public:
    using RuntimeFactory = std::function<std::unique_ptr<RussianSortformerRuntime>(const QString &modelPath)>;

    static constexpr qsizetype maximumAppendSamples = 64'000; // 4 s
    static constexpr qsizetype sliceSamples = 7'680; // one chunk of frames
    static constexpr qsizetype warmupSamples = 32'000; // 2 s

    // `makeRuntime` loads the model at `modelPath` on the backend's thread, on first need.
    RussianSortformerBackend(QString modelPath, double timeOriginSeconds, RuntimeFactory makeRuntime);
    virtual ~RussianSortformerBackend();
    Q_DISABLE_COPY_MOVE(RussianSortformerBackend)

    // Makes the runtime once; a failure to make it leaves the backend as it was.
    virtual QCoro::Task<void> prepare(TaskContext context);
    // Loads the model and runs 2 s of silence through it, then rewinds: once, before any audio.
    virtual QCoro::Task<void> warmup(TaskContext context);
    // Starts a new stream whose first sample lies at `timeOriginSeconds` of the recording.
    virtual QCoro::Task<void> reset(TaskContext context, double timeOriginSeconds);
    // Up to 64,000 samples; `samples` stays valid until the call returns. The segments newly
    // confirmed.
    virtual QCoro::Task<QList<SpeakerSegment>> append(TaskContext context, std::span<const float> samples);
    // Ends the input: the last segments.
    virtual QCoro::Task<QList<SpeakerSegment>> finish(TaskContext context);
    // Releases the runtime for good.
    virtual QCoro::Task<void> shutdown(TaskContext context);

private:
    void prepareHere(const TaskContext &context);
    void warmupHere(const TaskContext &context);
    QList<SpeakerSegment> appendHere(const TaskContext &context, std::span<const float> samples);
    QList<SpeakerSegment> finishHere(const TaskContext &context);
    void resetHere(double timeOriginSeconds);
    void shutDownHere();

    const QString m_modelPath;
    const RuntimeFactory m_makeRuntime;
    // Touched only on m_executor.
    std::unique_ptr<RussianSortformerRuntime> m_runtime;
    RussianSortformerConfirmedTimeline m_projection;
    qint64 m_receivedSampleCount = 0;
    bool m_didFinish = false;
    bool m_didWarmup = false;
    bool m_didShutDown = false;
    std::unique_ptr<SerialExecutor> m_executor; // last: its thread ends before the runtime goes
};

} // namespace velmora
