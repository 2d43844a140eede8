/*
 * Runs microphone frames through WebRTC's audio processing, with the computer's own output as the
 * echo reference. If the library gives no instance, analyzeReverse() does nothing and process()
 * returns false.
 */
#include "VoiceProcessor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace velmora {

VoiceProcessor::VoiceProcessor()
    : m_processing(webrtc::AudioProcessing::Create())
{
    if (!m_processing)
        return;
    m_processing->high_pass_filter()->Enable(true);
    m_processing->echo_cancellation()->enable_drift_compensation(false);
    m_processing->echo_cancellation()->Enable(true);
    m_processing->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    m_processing->noise_suppression()->Enable(true);
    m_processing->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    m_processing->gain_control()->Enable(true);
}

// Defined here because the unique_ptr needs the complete AudioProcessing type, which the header
// only declares.
VoiceProcessor::~VoiceProcessor() = default;

void VoiceProcessor::analyzeReverse(const float *frame)
{
    if (!m_processing)
        return;
    const float *channels[] = { frame };
    // The call needs somewhere to write its output, which is then discarded; only the canceller's
    // view of the far side matters.
    float output[kFrameSamples];
    float *outputs[] = { output };
    const webrtc::StreamConfig config(kSampleRate, 1);
    m_processing->ProcessReverseStream(channels, config, config, outputs);
}

bool VoiceProcessor::process(float *frame)
{
    if (!m_processing)
        return false;
    const float *input[] = { frame };
    // Input and output are the same buffer, so the frame is overwritten.
    float *output[] = { frame };
    const webrtc::StreamConfig config(kSampleRate, 1);
    // The capture and the monitor run about one server fragment apart.
    m_processing->set_stream_delay_ms(40);
    return m_processing->ProcessStream(input, config, config, output) == webrtc::AudioProcessing::kNoError;
}

} // namespace velmora
