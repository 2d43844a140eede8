#pragma once

#include "Platform/Async/Task.h"
#include "Platform/Settings/UserDefaults.h"

#include <functional>
#include <memory>

namespace velmora {

struct AudioBuffer;
class Error;
class SystemAudioTapCapture;

// Records what the computer plays (the other participants of the call), leaving this app's own
// sound out, and hands it to one buffer handler. On Linux the one engine that can leave the app's
// own sound out is the per-application capture (SystemAudioTapCapture); a run that carried sound
// records in the user defaults that this capture works on the machine.
class SystemAudioCapture final
{
public:
    using BufferHandler = std::function<void(const AudioBuffer &buffer)>;
    static constexpr double kProvenPeakLevel = 0.06;

    explicit SystemAudioCapture(UserDefaults defaults);
    ~SystemAudioCapture();
    Q_DISABLE_COPY_MOVE(SystemAudioCapture)

    // Throws SoundServerError when the sound server is not reachable.
    QCoro::Task<void> start(TaskContext context, BufferHandler onBuffer);
    // Never throws; idle afterwards.
    QCoro::Task<void> stop(TaskContext context);

    // Told on the main thread when capture stopped on its own (the sound server went away).
    std::function<void(const Error &error)> onStopped;
    bool isRunning() const;
    SystemAudioTapCapture *tapEngine() const { return m_tapEngine.get(); }

private:
    UserDefaults m_defaults;
    BufferHandler m_onBuffer;
    std::unique_ptr<SystemAudioTapCapture> m_tapEngine;
};

} // namespace velmora
