/*
 * Turns system-audio buffers into levels through a ProbeLevelBlocks made for each start, and hands
 * stopping to the capture.
 */
#include "SystemAudioProbeSource.h"

#include "Platform/Settings/UserDefaults.h"

namespace velmora {

SystemAudioProbeSource::SystemAudioProbeSource()
    : m_system(std::make_unique<SystemAudioCapture>(UserDefaults::inMemory()))
{ }

SystemAudioProbeSource::~SystemAudioProbeSource() = default;

QCoro::Task<void> SystemAudioProbeSource::start(TaskContext context, LevelHandler onLevel)
{
    // The buffer callback keeps a share, so the partly filled block lives on between buffers after
    // start has returned.
    auto blocks = std::make_shared<ProbeLevelBlocks>(std::move(onLevel));
    co_await m_system->start(std::move(context), [blocks](const AudioBuffer &buffer) { blocks->append(buffer); });
}

QCoro::Task<void> SystemAudioProbeSource::stop(TaskContext context)
{
    co_await m_system->stop(std::move(context));
}

} // namespace velmora
