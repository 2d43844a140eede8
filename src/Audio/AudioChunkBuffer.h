#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>
#include <mutex>
#include <optional>

namespace velmora {

// The capture track's buffer of converted 16 kHz samples, as the store sees it: the optional
// handler that also receives every converted batch with the recording index of its first sample.
// The capture code calls the handler from its audio thread; setting and reading it take the lock.
class AudioChunkBuffer final
{
public:
    using TimedSampleHandler = std::function<void(const QList<qint16> &samples, qint64 startSample)>;

    AudioChunkBuffer() = default;
    Q_DISABLE_COPY_MOVE(AudioChunkBuffer)

    std::optional<TimedSampleHandler> timedSampleHandler() const
    {
        std::lock_guard guard(m_lock);
        return m_timedSampleHandler;
    }
    void setTimedSampleHandler(std::optional<TimedSampleHandler> handler)
    {
        std::lock_guard guard(m_lock);
        m_timedSampleHandler = std::move(handler);
    }

private:
    mutable std::mutex m_lock;
    std::optional<TimedSampleHandler> m_timedSampleHandler;
};

} // namespace velmora
