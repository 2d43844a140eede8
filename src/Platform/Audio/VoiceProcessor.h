#pragma once

#include <QtGlobal>

#include <memory>

namespace webrtc {
class AudioProcessing;
}

namespace velmora {

// Voice processing of the microphone (webrtc-audio-processing): echo cancellation against what
// the computer plays, noise suppression, a high-pass filter and digital gain control. Works on
// 10 ms mono frames at 48 kHz; one instance per capture run, used from one thread.
class VoiceProcessor final
{
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kFrameSamples = 480;

    VoiceProcessor();
    ~VoiceProcessor();
    Q_DISABLE_COPY_MOVE(VoiceProcessor)

    bool isValid() const { return m_processing != nullptr; }
    // A 10 ms frame of the far side (the output's monitor), for the echo canceller.
    void analyzeReverse(const float *frame);
    // Processes a 10 ms microphone frame in place; false when the library refused it.
    bool process(float *frame);

private:
    std::unique_ptr<webrtc::AudioProcessing> m_processing;
};

} // namespace velmora
