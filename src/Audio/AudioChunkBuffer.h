#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

struct AudioBuffer;
class AudioConverter;
class Clock;
class LiveAudioCaptureGate;

// The converter and chunker between one capture track and every engine. Blocks of any format go in;
// 16 kHz mono 16-bit WAV chunks of a fixed length come out, consecutive chunks sharing `overlap`
// seconds, chunks without voice dropped. With boundary slack a chunk may end up to that much early
// and the next may begin up to half the overlap later or a whole overlap earlier, so that both ends
// of a seam fall in pauses, or may run up to kPhraseLookahead past its length to end in a pause
// between phrases where none lies within half a chunk before it. A chunk cut in such a pause
// shares no audio with the next,
// which begins at the cut: there is no word to hear twice, and a decode that joins two versions of
// the same words is where a live transcript loses them. Every converted block also reaches the
// sample observers.
//
// append() runs on the capture track's delivery thread; everything else on the owner's. Each holds
// the buffer's lock for its whole run, and the handlers are called under it: they must return
// quickly and never call back into the same buffer. The capture gate's lock is taken inside this
// lock, never the other way round.
class AudioChunkBuffer final
{
public:
    static constexpr double kTargetSampleRate = 16000;

    struct ChunkTiming
    {
        double audioDuration = 0; // the chunk's samples / 16000
        double captureSpan = 0; // from the chunk's first sample to the newest buffered one
        std::optional<qint64> startSample; // stream index of the chunk's first sample
        friend bool operator==(const ChunkTiming &, const ChunkTiming &) = default;
    };

    using ChunkHandler = std::function<void(const QByteArray &wav, const ChunkTiming &timing)>;
    using SampleHandler = std::function<void(std::span<const qint16> samples)>;
    using TimedSampleHandler = std::function<void(std::span<const qint16> samples, qint64 firstIndex)>;

    AudioChunkBuffer(double chunkSeconds, QString label, double overlapSeconds, double boundarySlackSeconds,
        std::shared_ptr<LiveAudioCaptureGate> captureGate, ChunkHandler onChunk, Clock *clock = nullptr);
    Q_DISABLE_COPY_MOVE(AudioChunkBuffer)
    ~AudioChunkBuffer();

    void append(const AudioBuffer &buffer);
    void flush();
    void reconfigure(ChunkHandler onChunk, SampleHandler onSamples, bool discardBufferedSamples,
        bool flushBufferedSamplesToPreviousHandler);
    void discardBufferedSamples();
    void addSampleObserver(SampleHandler observer);
    void setTimedSampleHandler(TimedSampleHandler handler);
    // Hears every converted block with the index of its first sample whatever reconfigure() does
    // to the handlers above: what keeps a call's audio. Called under the lock, after them.
    void setKeptSampleHandler(TimedSampleHandler handler);

    float vadThreshold() const;
    void setVadThreshold(float threshold);

    double chunkSeconds() const { return m_chunkSeconds; }
    double overlapSeconds() const { return m_overlapSeconds; }
    double boundarySlackSeconds() const { return m_boundarySlackSeconds; }
    const QString &label() const { return m_label; }

    struct Statistics
    {
        qint64 buffersIn = 0;
        qint64 chunksEmitted = 0;
        qint64 chunksGated = 0;
        qint64 convertFailures = 0;
        double maxChunkDBFS = -120;
        qint64 totalSamplesReceived = 0;
        qint64 bufferedSamples = 0;
    };
    Statistics statistics() const;

    // Where a chunk of `target` samples ends: in the longest pause (run of quiet 30 ms windows) that
    // reaches into the last `slack` samples, at the window edge nearest its middle, the latest of
    // equally long ones; target when none is there, min(count, target) without slack or with too few
    // samples. Never after target: what follows it depends on how the capture blocks its buffers.
    static qsizetype quietestBoundary(
        std::span<const qint16> samples, qsizetype target, qsizetype slack, float vadThreshold);

    // Where the chunk after one that ends at `cut` begins: in the longest pause that reaches into
    // cut − 2·overlap ... cut − overlap / 2 (reaching back at most half of cut − overlap), the
    // nearest to cut − overlap of equally long ones; cut − overlap when none is there. Consecutive
    // chunks so share at least half the overlap and nothing between them is skipped. At least 1.
    static qsizetype quietestStart(
        std::span<const qint16> samples, qsizetype cut, qsizetype overlap, float vadThreshold);

    // Whether `cut` lies in a pause between phrases: quiet 30 ms windows for at least kPhrasePause
    // around it, at least a third of that on each side, looking no further than `limit`.
    static bool cutInPhrasePause(std::span<const qint16> samples, qsizetype cut, qsizetype limit, float vadThreshold);
    static constexpr qsizetype kPhrasePause = 3840; // 240 ms: longer than any closure inside a word
    // With slack, how much longer than its nominal length a chunk may grow to end in such a pause.
    static constexpr qsizetype kPhraseLookahead = 32000; // 2 s
    // With slack, quiet at the front of what waits for the next chunk is dropped down to this.
    static constexpr qsizetype kKeptLeadingQuiet = 15840; // 990 ms, 33 windows of 30 ms

    // The level below which a 30 ms window of `samples` counts as a pause: `vadThreshold`, or twice
    // the quietest kPhrasePause of them where that lies above the gate, at least 20 dB under their
    // speech (the 90th percentile window) and steady (each of its windows within a factor of two of
    // its mean), as a recording's noise floor does. A floor less quiet than that is a sound of its
    // own (a hum, music), and one that is not steady is speech across a closure, not a pause.
    static float pauseLevel(std::span<const qint16> samples, float vadThreshold);

private:
    void dropLeadingQuiet();
    struct Pending
    {
        ChunkHandler handler;
        QByteArray wav;
        ChunkTiming timing;
    };
    void noteChunkLevel(std::span<const qint16> chunk);
    std::optional<Pending> takeRemainderLocked(bool countStatistics);

    const double m_chunkSeconds;
    const double m_overlapSeconds;
    const double m_boundarySlackSeconds;
    const QString m_label;
    const std::shared_ptr<LiveAudioCaptureGate> m_captureGate;
    Clock &m_clock;
    const bool m_vadEnabled = true;

    mutable std::mutex m_lock;
    ChunkHandler m_onChunk;
    float m_vadThreshold = 0.015f;
    std::vector<qint16> m_accumulator;
    qint64 m_totalSamplesReceived = 0;
    TimedSampleHandler m_timedSampleHandler;
    TimedSampleHandler m_keptSampleHandler;
    SampleHandler m_sampleHandler;
    std::unique_ptr<AudioConverter> m_converter;
    qint64 m_buffersIn = 0;
    qint64 m_chunksEmitted = 0;
    qint64 m_chunksGated = 0;
    qint64 m_convertFailures = 0;
    double m_maxChunkDBFS = -120;
    qint64 m_lastHeartbeatMs = 0;
};

} // namespace velmora
