#pragma once

#include "Platform/Async/Task.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

struct AudioBuffer;
class AudioDeliveryThread;
class Error;
class PulseConnection;
class PulseRecordStream;
class Sleeper;
class VoiceProcessor;

// Records the default source (the user's microphone) and hands every block to one handler, on the
// capture's delivery thread. With noise suppression asked for and a route where the microphone can
// hear the loudspeakers, the blocks go through voice processing first (echo cancellation against
// the output's monitor, noise suppression). Follows device and route changes: 0.25 s after the last
// change it restarts on the current default source unless the stream still records from it.
//
// start, stop and the restart run on the main thread.
class MicrophoneCapture final
{
public:
    using BufferHandler = std::function<void(const AudioBuffer &buffer)>;

    explicit MicrophoneCapture(Sleeper *sleeper = nullptr);
    ~MicrophoneCapture();
    Q_DISABLE_COPY_MOVE(MicrophoneCapture)

    // Throws SoundServerError when the microphone does not open (capture is stopped again then).
    QCoro::Task<void> start(TaskContext context, bool noiseSuppression, BufferHandler onBuffer);
    void stop();

    // Told on the main thread when capture stopped on its own (a failed restart).
    std::function<void(const Error &error)> onStopped;
    bool voiceProcessingActive() const { return m_voiceProcessingActive; }
    bool isCapturing() const { return static_cast<bool>(m_onBuffer); }
    // Recording, from the current default source.
    bool isEngineRunning() const;
    QString deviceName() const;
    // Debounced checks after route changes, and the restarts they led to.
    int restartChecks() const { return m_restartChecks; }
    int restartCount() const { return m_restartCount; }

    void scheduleRestartAfterConfigChange();

private:
    QCoro::Task<void> startEngine(TaskContext context);
    void stopEngine();
    QCoro::Task<void> restartAfterConfigChangeIfNeeded(TaskContext context);
    void pump();

    struct Anchor;
    Sleeper &m_sleeper;
    std::shared_ptr<Anchor> m_anchor;
    std::shared_ptr<PulseConnection> m_connection;
    int m_listener = 0;
    BufferHandler m_onBuffer;
    bool m_noiseSuppressionEnabledForRun = false;
    bool m_voiceProcessingActive = false;
    int m_restartChecks = 0;
    int m_restartCount = 0;
    std::unique_ptr<PulseRecordStream> m_stream;
    std::unique_ptr<PulseRecordStream> m_reference; // the output's monitor, for echo cancellation
    std::unique_ptr<VoiceProcessor> m_processor;
    std::unique_ptr<AudioDeliveryThread> m_delivery;
    std::vector<float> m_block;
    std::vector<float> m_frame;
    std::vector<float> m_referenceFrame;
    qsizetype m_frameFill = 0;
    AnyTaskHandle m_restart;
    OwnedTasks m_tasks;
};

} // namespace velmora
