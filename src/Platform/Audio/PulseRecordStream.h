#pragma once

#include "AudioBuffer.h"
#include "Platform/Async/TaskContext.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct pa_stream;

namespace velmora {

class AudioRingBuffer;
class PulseConnection;

// One recording stream of the sound server: a source (a microphone, the monitor of a sink) or one
// application's playback through the monitor of its sink. The server's thread copies what arrives
// into a ring and wakes the consumer; it never waits or allocates there. Samples are 32-bit float,
// interleaved.
class PulseRecordStream final
{
public:
    struct Options
    {
        QString name = QStringLiteral("capture");
        QString device; // source name; empty: the default source
        std::optional<quint32> monitorSinkInput; // record only this playback stream
        // Rate and channels to ask for; unset: the device's own (no conversion in the server).
        double sampleRate = 0;
        int channels = 0;
        double ringSeconds = 2.0;
        int fragmentMilliseconds = 20;
    };

    PulseRecordStream(std::shared_ptr<PulseConnection> connection, Options options);
    ~PulseRecordStream();
    Q_DISABLE_COPY_MOVE(PulseRecordStream)

    // Resumes once the stream records; throws SoundServerError when the server refuses it.
    QCoro::Task<void> start(TaskContext context);
    void stop();

    // Valid after start().
    AudioFormat format() const;
    AudioRingBuffer *ring() const { return m_ring.get(); }
    // The source the stream records from now (the server may move it).
    QString deviceName() const;
    bool isRecording() const { return m_recording.load(std::memory_order_acquire); }

    // Both called on the server's thread: after every write into the ring, and when the stream
    // ended without stop() (device gone, server gone). Set before start().
    std::function<void()> onData;
    std::function<void(const QString &reason)> onEnded;
    // Wakes a consumer waiting in waitForData(); bumped after each write.
    std::atomic<quint32> dataSignal { 0 };

private:
    static void onState(pa_stream *stream, void *self);
    static void onRead(pa_stream *stream, size_t bytes, void *self);
    static void onMoved(pa_stream *stream, void *self);

    const std::shared_ptr<PulseConnection> m_connection;
    const Options m_options;
    pa_stream *m_stream = nullptr;
    std::unique_ptr<AudioRingBuffer> m_ring;
    AudioFormat m_format;
    mutable std::mutex m_mutex; // m_deviceName, m_startWaiter
    QString m_deviceName;
    std::function<void(const QString &failure)> m_startWaiter;
    std::atomic<bool> m_recording { false };
    std::atomic<bool> m_stopping { false };
};

} // namespace velmora
