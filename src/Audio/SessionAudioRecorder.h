#pragma once

#include <QtGlobal>

#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace velmora {

// Retained samples handed out by SessionAudioRecorder: the blocks they were stored in, from
// `offset` on. Reading them never copies the hour of audio into one buffer unless asked to.
class RetainedAudio final
{
public:
    using Block = std::vector<qint16>;

    RetainedAudio() = default;
    RetainedAudio(std::vector<std::unique_ptr<Block>> blocks, qint64 offset, qint64 count);

    qint64 size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    qint16 at(qint64 index) const;
    // Calls `body` with consecutive spans covering the samples in order.
    template<typename F> void forEachSpan(F &&body) const
    {
        qint64 skip = m_offset;
        qint64 left = m_count;
        for (const auto &block : m_blocks) {
            if (left <= 0)
                break;
            const auto size = qint64(block->size());
            if (skip >= size) {
                skip -= size;
                continue;
            }
            const qint64 take = std::min(size - skip, left);
            body(std::span<const qint16>(block->data() + skip, size_t(take)));
            left -= take;
            skip = 0;
        }
    }
    std::vector<qint16> toVector() const;

private:
    std::vector<std::unique_ptr<Block>> m_blocks;
    qint64 m_offset = 0;
    qint64 m_count = 0;
};

// The far side's converted 16 kHz samples of the running call, kept in memory up to a cap for the
// post-call passes. Stored in fixed blocks, so an hour of audio never reallocates one growing
// buffer. append() runs on the capture path inside the chunk buffer's lock; the rest on the main
// thread. The lock is the last on the capture path: nothing is locked from inside it.
class SessionAudioRecorder final
{
public:
    static constexpr int kSampleRate = 16000;
    static constexpr qint64 kBlockSamples = 16000 * 10; // 10 s per block

    explicit SessionAudioRecorder(int maxMinutes);
    // A cap counted in samples rather than minutes.
    struct SampleCap
    {
        qint64 samples;
    };
    explicit SessionAudioRecorder(SampleCap cap);
    Q_DISABLE_COPY_MOVE(SessionAudioRecorder)

    qint64 cap() const { return m_cap; }
    void append(std::span<const qint16> samples);
    // Takes every sample (leaving the store empty and not truncated) and returns those from
    // `offset` on (clamped to 0 ... count).
    RetainedAudio takeSamplesAndReset(qint64 fromSampleOffset);
    // A copy of the samples from `offset` on (clamped to 0 ... count); the store keeps them. The
    // lock is taken for one block at a time, so the capture path never waits for the whole copy.
    std::vector<qint16> copySamples(qint64 fromSampleOffset) const;

    void reset();
    void seal();
    void discard();
    qint64 sampleCount() const;
    bool wasTruncated() const;
    bool isSealed() const;

private:
    const qint64 m_cap;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<RetainedAudio::Block>> m_blocks;
    qint64 m_count = 0;
    bool m_truncated = false;
    bool m_sealed = false;
};

} // namespace velmora
