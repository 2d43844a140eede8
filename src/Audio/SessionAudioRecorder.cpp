/*
 * Stores 16-bit samples in fixed-size blocks up to a cap and hands them out either by moving the
 * blocks into a RetainedAudio or by copying them. One mutex guards the blocks, the count and both
 * flags, and is held briefly so that append() on the capture path is not kept waiting. Sealing
 * makes append() ignore its input until reset() opens the store again.
 */
#include "SessionAudioRecorder.h"

#include <algorithm>

namespace velmora {

RetainedAudio::RetainedAudio(std::vector<std::unique_ptr<Block>> blocks, qint64 offset, qint64 count)
    : m_blocks(std::move(blocks))
    , m_offset(offset)
    , m_count(count)
{ }

// Walks the blocks from the first on each call, so forEachSpan() suits reading in sequence better.
// With an offset of 170000 and full blocks of 160000, index 0 is sample 10000 of the second block.
// An index past the end gives 0.
qint16 RetainedAudio::at(qint64 index) const
{
    qint64 position = m_offset + index;
    for (const auto &block : m_blocks) {
        const auto size = qint64(block->size());
        if (position < size)
            return (*block)[size_t(position)];
        position -= size;
    }
    return 0;
}

std::vector<qint16> RetainedAudio::toVector() const
{
    std::vector<qint16> all;
    all.reserve(size_t(m_count));
    forEachSpan([&](std::span<const qint16> span) { all.insert(all.end(), span.begin(), span.end()); });
    return all;
}

// Widened before multiplying, so the product is 64-bit: 60 minutes give 57,600,000 samples.
SessionAudioRecorder::SessionAudioRecorder(int maxMinutes)
    : m_cap(qint64(maxMinutes) * 60 * kSampleRate)
{ }

SessionAudioRecorder::SessionAudioRecorder(SampleCap cap)
    : m_cap(cap.samples)
{ }

void SessionAudioRecorder::append(std::span<const qint16> samples)
{
    std::lock_guard lock(m_lock);
    if (m_sealed)
        return;
    const qint64 room = m_cap - m_count;
    if (room < 0) {
        if (!samples.empty())
            m_truncated = true;
        return;
    }
    const auto input = qint64(samples.size());
    qint64 left = std::min(input, room);
    // Input that crosses the cap is kept up to the cap and the rest dropped. With room for 100
    // samples, 160 arriving store 100 and set the flag.
    if (input > room)
        m_truncated = true;
    const qint16 *from = samples.data();
    while (left > 0) {
        if (m_blocks.empty() || qint64(m_blocks.back()->size()) >= kBlockSamples) {
            m_blocks.push_back(std::make_unique<RetainedAudio::Block>());
            // Reserving the full block up front means later inserts never reallocate it.
            m_blocks.back()->reserve(size_t(kBlockSamples));
        }
        auto &block = *m_blocks.back();
        const qint64 take = std::min(left, kBlockSamples - qint64(block.size()));
        block.insert(block.end(), from, from + take);
        from += take;
        left -= take;
        m_count += take;
    }
}

RetainedAudio SessionAudioRecorder::takeSamplesAndReset(qint64 fromSampleOffset)
{
    std::vector<std::unique_ptr<RetainedAudio::Block>> blocks;
    qint64 count = 0;
    {
        std::lock_guard lock(m_lock);
        // Only pointers change hands under the lock, however long the recording is. A sealed store
        // stays sealed.
        blocks.swap(m_blocks);
        count = std::exchange(m_count, 0);
        m_truncated = false;
    }
    const qint64 offset = std::clamp<qint64>(fromSampleOffset, 0, count);
    return RetainedAudio(std::move(blocks), offset, count - offset);
}

std::vector<qint16> SessionAudioRecorder::copySamples(qint64 fromSampleOffset) const
{
    std::vector<qint16> copy;
    qint64 skip = std::max<qint64>(fromSampleOffset, 0);
    {
        std::lock_guard lock(m_lock);
        copy.reserve(size_t(std::max<qint64>(m_count - skip, 0)));
    }
    // Samples appended between two turns of the lock are copied too, so the result can be longer
    // than the size reserved above.
    for (size_t index = 0;; ++index) {
        std::lock_guard lock(m_lock);
        if (index >= m_blocks.size())
            break;
        const RetainedAudio::Block &block = *m_blocks[index];
        const auto size = qint64(block.size());
        if (skip >= size) {
            skip -= size;
            continue;
        }
        copy.insert(copy.end(), block.begin() + skip, block.end());
        skip = 0;
    }
    return copy;
}

void SessionAudioRecorder::reset()
{
    // Declared outside the locked scope, so the old blocks are freed after the lock is released.
    std::vector<std::unique_ptr<RetainedAudio::Block>> old;
    {
        std::lock_guard lock(m_lock);
        old.swap(m_blocks);
        m_count = 0;
        m_truncated = false;
        m_sealed = false;
    }
}

// Later input is dropped without marking the recording as truncated; the stored samples stay
// readable.
void SessionAudioRecorder::seal()
{
    std::lock_guard lock(m_lock);
    m_sealed = true;
}

void SessionAudioRecorder::discard()
{
    std::vector<std::unique_ptr<RetainedAudio::Block>> old;
    {
        std::lock_guard lock(m_lock);
        old.swap(m_blocks);
        m_count = 0;
        m_truncated = false;
        m_sealed = true;
    }
}

qint64 SessionAudioRecorder::sampleCount() const
{
    std::lock_guard lock(m_lock);
    return m_count;
}

bool SessionAudioRecorder::wasTruncated() const
{
    std::lock_guard lock(m_lock);
    return m_truncated;
}

bool SessionAudioRecorder::isSealed() const
{
    std::lock_guard lock(m_lock);
    return m_sealed;
}

} // namespace velmora
