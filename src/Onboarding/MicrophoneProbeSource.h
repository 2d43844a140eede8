#pragma once

#include "Audio/MicrophoneCapture.h"
#include "CaptureProbeSource.h"

#include <memory>

namespace velmora {

// The microphone track of the capture check: the app's own microphone capture, with noise
// suppression as a call would run it. It keeps its capture object between runs.
class MicrophoneProbeSource final : public CaptureProbeSource
{
public:
    using Starter = std::function<QCoro::Task<void>(
        TaskContext context, bool noiseSuppression, MicrophoneCapture::BufferHandler onBuffer)>;

    MicrophoneProbeSource();
    ~MicrophoneProbeSource() override;
    Q_DISABLE_COPY_MOVE(MicrophoneProbeSource)

    QCoro::Task<void> start(TaskContext context, LevelHandler onLevel) override;
    QCoro::Task<void> stop(TaskContext context) override;

    MicrophoneCapture &mic() { return *m_mic; }

private:
    std::unique_ptr<MicrophoneCapture> m_mic;
    Starter m_starter;
};

} // namespace velmora
