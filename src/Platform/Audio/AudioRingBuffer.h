#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

namespace velmora {

// A single-producer, single-consumer ring of float samples between the sound server's thread and
// a delivery thread. Neither side waits or allocates: a full ring drops what does not fit (and
// counts it), an empty one reads nothing.
class AudioRingBuffer final
{
public:
    explicit AudioRingBuffer(qsizetype capacity);
    Q_DISABLE_COPY_MOVE(AudioRingBuffer)

    qsizetype capacity() const { return m_capacity; }
    // Producer side. Returns how many samples went in; `zeros` writes silence (a hole in the data).
    qsizetype write(const float *samples, qsizetype count);
    qsizetype writeZeros(qsizetype count);
    // Consumer side.
    qsizetype available() const;
    qsizetype read(float *out, qsizetype count);
    qsizetype skip(qsizetype count);
    quint64 droppedSamples() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    const qsizetype m_capacity;
    std::unique_ptr<float[]> m_data;
    std::atomic<quint64> m_written { 0 };
    std::atomic<quint64> m_read { 0 };
    std::atomic<quint64> m_dropped { 0 };
};

} // namespace velmora
