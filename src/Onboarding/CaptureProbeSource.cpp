/*
 * Gathers samples of the first channel in a fixed buffer and passes on a level each time it fills.
 */
#include "CaptureProbeSource.h"

#include "Audio/AudioLevel.h"
#include "Models/Onboarding/CaptureProbe.h"
#include "Platform/Audio/AudioBuffer.h"

namespace velmora {

ProbeLevelBlocks::ProbeLevelBlocks(CaptureProbeSource::LevelHandler onLevel)
    : m_onLevel(std::move(onLevel))
    , m_block(size_t(kBlockFrames), 0.0f)
{ }

void ProbeLevelBlocks::append(const AudioBuffer &buffer)
{
    if (buffer.isEmpty())
        return;
    // A restart on another device may change the rate: a block never mixes two.
    if (buffer.format.sampleRate != m_sampleRate) {
        m_sampleRate = buffer.format.sampleRate;
        m_fill = 0;
    }
    const AudioFormat mono { buffer.format.sampleRate, 1, AudioFormat::SampleType::float32, true };
    // The fill count carries over between calls: with 1,024-frame buffers each fourth call gives a
    // level, while one 10,000-frame buffer gives two and leaves 1,808 frames waiting.
    for (qsizetype frame = 0; frame < buffer.frames; ++frame) {
        m_block[size_t(m_fill++)] = buffer.sampleAt(0, frame);
        if (m_fill < kBlockFrames)
            continue;
        m_fill = 0;
        if (m_onLevel)
            m_onLevel(
                CaptureProbe::level(AudioLevel::rawRMS(AudioBuffer::interleaved(mono, m_block.data(), kBlockFrames))));
    }
}

} // namespace velmora
