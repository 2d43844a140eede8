#include "Transcription/RussianAudioBuffer.h"

#include "Platform/Async/TaskContext.h"

#include <algorithm>
#include <utility>

namespace velmora {

RussianAudioBuffer::RussianAudioBuffer()
{
    m_samples.reserve(maximumSamples);
}

RussianAudioBuffer::Batch RussianAudioBuffer::makeBatch()
{
    Batch batch;
    batch.samples.reserve(maximumSamples);
    return batch;
}

void RussianAudioBuffer::append(std::span<const qint16> samples, std::optional<qint64> startSample)
{
    const std::lock_guard guard(m_lock);
    if (m_closed || samples.empty())
        return;
    const auto length = qint64(samples.size());
    if (startSample) {
        if (m_expectedNextSample && *m_expectedNextSample != *startSample)
            m_discontinuous = true;
        m_expectedNextSample = *startSample + length;
    }
    const bool firstSinceEmptied = m_samples.empty();
    if (qint64(m_samples.size()) + length > maximumSamples) {
        m_samples.clear();
        m_firstSampleIndex.reset();
        m_discontinuous = true;
        // While the model loads, the audio is dropped anyway.
        m_fellBehind = m_fellBehind || m_completedPreparation;
        return;
    }
    if (firstSinceEmptied)
        m_firstSampleIndex = startSample;
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
}

bool RussianAudioBuffer::fellBehind() const
{
    const std::lock_guard guard(m_lock);
    return m_fellBehind;
}

void RussianAudioBuffer::drain(Batch &batch)
{
    batch.samples.clear();
    const std::lock_guard guard(m_lock);
    std::swap(batch.samples, m_samples);
    batch.startSample = std::exchange(m_firstSampleIndex, std::nullopt);
    batch.discontinuous = m_discontinuous;
}

bool RussianAudioBuffer::discardPreparationAudio()
{
    const std::lock_guard guard(m_lock);
    if (m_closed || m_completedPreparation)
        return false;
    m_completedPreparation = true;
    m_samples.clear();
    m_firstSampleIndex.reset();
    m_expectedNextSample.reset();
    m_discontinuous = false;
    return true;
}

void RussianAudioBuffer::close()
{
    const std::lock_guard guard(m_lock);
    m_closed = true;
    m_samples.clear();
    m_firstSampleIndex.reset();
}

void RussianAudioBuffer::stopAccepting()
{
    const std::lock_guard guard(m_lock);
    m_closed = true;
}

bool RussianAudioBuffer::canPrepare() const
{
    const std::lock_guard guard(m_lock);
    return !m_closed && !m_completedPreparation;
}

bool RussianAudioBuffer::startProcessingIfReady(qsizetype minimumSamples)
{
    const std::lock_guard guard(m_lock);
    if (m_closed || m_processing || qsizetype(m_samples.size()) < minimumSamples)
        return false;
    m_processing = true;
    return true;
}

bool RussianAudioBuffer::endProcessingIfIdle(qsizetype minimumSamples)
{
    std::vector<CheckedContinuation<void>> waiters;
    {
        const std::lock_guard guard(m_lock);
        if (!m_closed && qsizetype(m_samples.size()) >= minimumSamples)
            return false;
        m_processing = false;
        std::swap(waiters, m_idleWaiters);
    }
    for (const CheckedContinuation<void> &waiter : waiters)
        waiter.resume();
    return true;
}

QCoro::Task<void> RussianAudioBuffer::waitUntilIdle(TaskContext context)
{
    {
        const std::lock_guard guard(m_lock);
        if (!m_processing)
            co_return;
    }
    co_await withCheckedContinuation<void>(
        [this](CheckedContinuation<void> continuation) {
            std::unique_lock guard(m_lock);
            if (m_processing) {
                m_idleWaiters.push_back(std::move(continuation));
                return;
            }
            guard.unlock();
            continuation.resume();
        },
        { .name = "russianAudioBuffer.idle", .context = context });
}

qsizetype RussianAudioBuffer::bufferedCount() const
{
    const std::lock_guard guard(m_lock);
    return qsizetype(m_samples.size());
}

} // namespace velmora
