#pragma once

#include "Audio/SystemAudioCapture.h"
#include "CaptureProbeSource.h"

#include <memory>

namespace velmora {

// The other participants' track of the capture check: the app's own system-audio capture. Its
// settings are kept in memory only, so a check leaves nothing behind (not even the note that the
// capture has carried sound on this machine).
class SystemAudioProbeSource final : public CaptureProbeSource
{
public:
    SystemAudioProbeSource();
    ~SystemAudioProbeSource() override;
    Q_DISABLE_COPY_MOVE(SystemAudioProbeSource)

    QCoro::Task<void> start(TaskContext context, LevelHandler onLevel) override;
    QCoro::Task<void> stop(TaskContext context) override;

    SystemAudioCapture &system() { return *m_system; }

private:
    std::unique_ptr<SystemAudioCapture> m_system;
};

} // namespace velmora
