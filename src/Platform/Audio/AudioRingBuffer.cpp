/*
 * Two counters that only grow, m_written and m_read, describe the ring: their difference is the
 * number of samples held, and each modulo the capacity is a position in the storage. The producer
 * alone stores m_written and the consumer alone stores m_read, so each loads its own relaxed and
 * the other's with acquire. The matching release store comes after the copy, so neither side
 * reaches samples still being copied.
 */
#include "AudioRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace velmora {

// At least one sample, since positions are taken modulo the capacity.
AudioRingBuffer::AudioRingBuffer(qsizetype capacity)
    : m_capacity(std::max<qsizetype>(1, capacity))
    , m_data(new float[size_t(m_capacity)]())
{ }

qsizetype AudioRingBuffer::write(const float *samples, qsizetype count)
{
    const quint64 written = m_written.load(std::memory_order_relaxed);
    const quint64 read = m_read.load(std::memory_order_acquire);
    const auto room = m_capacity - qsizetype(written - read);
    const qsizetype take = std::min(room, count);
    if (take < count)
        m_dropped.fetch_add(quint64(count - take), std::memory_order_relaxed);
    // With capacity 8, m_written 14 and m_read 10, the room is 4: a write of 6 takes 4 and counts
    // 2 as dropped. It starts at 14 % 8 = 6, puts 2 samples at the end and the other 2 at the
    // front.
    const auto at = qsizetype(written % quint64(m_capacity));
    const qsizetype first = std::min(take, m_capacity - at);
    if (samples) {
        std::memcpy(m_data.get() + at, samples, size_t(first) * sizeof(float));
        std::memcpy(m_data.get(), samples + first, size_t(take - first) * sizeof(float));
    } else {
        std::memset(m_data.get() + at, 0, size_t(first) * sizeof(float));
        std::memset(m_data.get(), 0, size_t(take - first) * sizeof(float));
    }
    m_written.store(written + quint64(take), std::memory_order_release);
    return take;
}

qsizetype AudioRingBuffer::writeZeros(qsizetype count)
{
    return write(nullptr, count);
}

qsizetype AudioRingBuffer::available() const
{
    return qsizetype(m_written.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed));
}

qsizetype AudioRingBuffer::read(float *out, qsizetype count)
{
    const quint64 read = m_read.load(std::memory_order_relaxed);
    const quint64 written = m_written.load(std::memory_order_acquire);
    const qsizetype take = std::min(qsizetype(written - read), count);
    const auto at = qsizetype(read % quint64(m_capacity));
    const qsizetype first = std::min(take, m_capacity - at);
    std::memcpy(out, m_data.get() + at, size_t(first) * sizeof(float));
    std::memcpy(out + first, m_data.get(), size_t(take - first) * sizeof(float));
    m_read.store(read + quint64(take), std::memory_order_release);
    return take;
}

qsizetype AudioRingBuffer::skip(qsizetype count)
{
    const quint64 read = m_read.load(std::memory_order_relaxed);
    const quint64 written = m_written.load(std::memory_order_acquire);
    const qsizetype take = std::min(qsizetype(written - read), count);
    m_read.store(read + quint64(take), std::memory_order_release);
    return take;
}

} // namespace velmora
