#pragma once

#include "Platform/Async/Continuation.h"

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

class TaskContext;

// The far side's samples between the capture thread and the speaker diarizer. The capture thread
// appends and claims the pump; the wrapper's executor drains, so every operation holds one lock
// for its own body and nothing else. The buffer also tracks whether what it holds is one unbroken
// run of the track's sample clock, which pump owns it and whether the diarizer's preparation
// (whose audio is discarded) is over.
class RussianAudioBuffer final
{
public:
    // 30 s at 16 kHz; more than this piled up means the diarizer stalled and audio is dropped.
    static constexpr qsizetype maximumSamples = 480'000;

    struct Batch
    {
        std::vector<qint16> samples; // oldest first
        std::optional<qint64> startSample;
        bool discontinuous = false;
    };

    RussianAudioBuffer();
    Q_DISABLE_COPY_MOVE(RussianAudioBuffer)

    // Storage for drain(), sized so that neither side ever reallocates.
    static Batch makeBatch();

    void append(std::span<const qint16> samples, std::optional<qint64> startSample);
    // Moves everything buffered into `batch` and hands the batch's old storage to the buffer, so
    // nothing is allocated or freed while the capture thread may be waiting on the lock.
    void drain(Batch &batch);
    // Ends the preparation phase, once: drops what was buffered meanwhile and forgets the
    // continuity state. False when closed or already done.
    bool discardPreparationAudio();
    // Appends are ignored from now on and the buffer is emptied.
    void close();
    // Appends are ignored from now on; what is buffered stays for a last drain.
    void stopAccepting();
    bool canPrepare() const;
    bool startProcessingIfReady(qsizetype minimumSamples);
    bool endProcessingIfIdle(qsizetype minimumSamples);
    // Returns once no pump owns the buffer.
    QCoro::Task<void> waitUntilIdle(TaskContext context);

    qsizetype bufferedCount() const;
    // Audio was dropped because the diarizer fell more than maximumSamples behind after its
    // preparation; stays set for the recording.
    bool fellBehind() const;

private:
    mutable std::mutex m_lock;
    std::vector<qint16> m_samples;
    std::optional<qint64> m_firstSampleIndex;
    std::optional<qint64> m_expectedNextSample;
    bool m_discontinuous = false;
    bool m_closed = false;
    bool m_processing = false;
    bool m_completedPreparation = false;
    bool m_fellBehind = false;
    std::vector<CheckedContinuation<void>> m_idleWaiters;
};

} // namespace velmora
