#pragma once

#include "Transcription/TranscriptionService.h"

#include <span>

namespace velmora {

// The on-device engine wrapped with speaker labelling: besides the chunks it transcribes, it is
// fed the other participants' audio as it is captured.
class LocalDiarizedTranscription : public TranscriptionService
{
public:
    ~LocalDiarizedTranscription() override;

    // Queues system-audio samples, the first at index `startSample` of the recording, for the
    // speaker diarizer. Called on the capture's audio thread; never fails.
    virtual void appendSystemSamples(std::span<const qint16> samples, qint64 startSample) = 0;
};

} // namespace velmora
