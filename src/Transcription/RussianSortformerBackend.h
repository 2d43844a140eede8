#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Transcription/TranscriptTiming.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <span>

namespace velmora {

// The streaming speaker diarizer of one recording: fed the far side's audio as 16 kHz float
// samples, it answers the segments it has confirmed, in seconds of the recording.
class RussianSortformerBackend
{
public:
    virtual ~RussianSortformerBackend();

    // Loads the model and runs it once, so that the first real slice is not the slow one.
    virtual QCoro::Task<void> warmup(TaskContext context) = 0;
    // Starts a new stream whose first sample lies at `timeOriginSeconds` of the recording.
    virtual QCoro::Task<void> reset(TaskContext context, double timeOriginSeconds) = 0;
    // `samples` stays valid until the call returns.
    virtual QCoro::Task<QList<SpeakerSegment>> append(TaskContext context, std::span<const float> samples) = 0;
    virtual QCoro::Task<QList<SpeakerSegment>> finish(TaskContext context) = 0;
    virtual QCoro::Task<void> shutdown(TaskContext context) = 0;
};

class RussianSortformerBackendError final : public Error
{
public:
    using Error::Error;
};

} // namespace velmora
