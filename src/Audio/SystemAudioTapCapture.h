#pragma once

#include "Platform/Async/Task.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

struct AudioBuffer;
class AudioDeliveryThread;
class PulseConnection;
class PulseRecordStream;

// Everything the computer plays except this app's own sound, mixed into one 48 kHz stereo track:
// the monitor of every sink, recorded from the start so that a stream that begins later is heard
// from its first sample; on a sink where this app plays too, one recording stream per playback
// stream of every other application instead. Sinks and streams that come and go during the call
// are followed. The mix is paced by the sinks, and by the clock 100 ms behind real time while no
// sink delivers, so the track keeps running (silent) while nothing plays, as a device tap would.
class SystemAudioTapCapture final
{
public:
    using BufferHandler = std::function<void(const AudioBuffer &buffer)>;
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    SystemAudioTapCapture();
    ~SystemAudioTapCapture();
    Q_DISABLE_COPY_MOVE(SystemAudioTapCapture)

    // Throws SoundServerError when the sound server is not reachable.
    QCoro::Task<void> start(TaskContext context, BufferHandler onBuffer);
    void stop();

    // Largest scaled level since start; kept after stop for the owner.
    double sessionPeakRMS() const { return m_sessionPeakRMS.load(); }
    // Playback streams being recorded one by one now (sink-input indices).
    QList<quint32> capturedStreams() const;
    // Called on the main thread when the sound server went away during capture.
    std::function<void(const QString &reason)> onServerLost;

private:
    struct Source;
    struct Anchor;
    struct Playing;
    struct Target
    {
        quint32 sinkIndex = 0;
        QString monitor;
        std::optional<quint32> sinkInput; // empty: the whole sink
    };
    // Keys of m_sources: a sink-input index, or a sink's index above 32 bits.
    static quint64 monitorKey(quint32 sinkIndex) { return (quint64(1) << 32) | sinkIndex; }
    void reconcile();
    QCoro::Task<void> addSource(TaskContext context, quint64 key, Target target);
    void pump();
    void deliver(qsizetype frames);

    std::shared_ptr<Anchor> m_anchor;
    std::shared_ptr<PulseConnection> m_connection;
    int m_listener = 0;
    BufferHandler m_onBuffer;
    qint64 m_ownProcessID = 0;

    std::shared_ptr<Playing> m_playing;
    mutable std::mutex m_sourcesMutex; // m_sources: main thread writes, delivery thread reads
    std::map<quint64, std::shared_ptr<Source>> m_sources;
    std::map<quint64, bool> m_starting;

    std::unique_ptr<AudioDeliveryThread> m_delivery;
    std::chrono::steady_clock::time_point m_startedAt;
    qint64 m_emittedFrames = 0;
    std::vector<float> m_mix;
    std::vector<float> m_scratch;
    qint64 m_diagCount = 0;
    double m_diagMaxRMS = 0;
    std::atomic<double> m_sessionPeakRMS { 0 };
    // The parent of the sources' starts while a capture runs: stop() cancels it, so no start
    // outlives the capture that asked for it.
    TaskContext m_sourceStarts;
    OwnedTasks m_tasks;
};

} // namespace velmora
