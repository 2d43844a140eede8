/*
 * Turns microphone buffers into levels through a ProbeLevelBlocks made anew for each start, so no
 * samples carry over between runs.
 */
#include "MicrophoneProbeSource.h"

namespace velmora {

MicrophoneProbeSource::MicrophoneProbeSource()
    : m_mic(std::make_unique<MicrophoneCapture>())
{
    // The capture stops itself again when its start throws.
    m_starter = [mic = m_mic.get()](TaskContext context, bool noiseSuppression,
                    MicrophoneCapture::BufferHandler onBuffer) -> QCoro::Task<void> {
        // The raw pointer holds because m_starter is declared after m_mic and so destroyed before
        // it.
        co_await mic->start(std::move(context), noiseSuppression, std::move(onBuffer));
    };
}

MicrophoneProbeSource::~MicrophoneProbeSource() = default;

QCoro::Task<void> MicrophoneProbeSource::start(TaskContext context, LevelHandler onLevel)
{
    // Shared with the buffer callback, which needs it after this coroutine has returned.
    auto blocks = std::make_shared<ProbeLevelBlocks>(std::move(onLevel));
    co_await m_starter(std::move(context), true, [blocks](const AudioBuffer &buffer) { blocks->append(buffer); });
}

QCoro::Task<void> MicrophoneProbeSource::stop(TaskContext)
{
    m_mic->stop();
    co_return;
}

} // namespace velmora
