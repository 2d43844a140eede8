/*
 * Records from the sound server into a ring buffer that a consumer reads on its own thread.
 * start() opens the stream under the loop lock and suspends. onState then builds the format and
 * ring and resumes it, and onRead fills the ring and wakes the consumer. Whoever swaps
 * m_startWaiter out under m_mutex is the one to call it, so a start is resumed once. stop()
 * silences the callbacks before it tears the stream down.
 */
#include "PulseRecordStream.h"

#include "AudioRingBuffer.h"
#include "Platform/Async/Continuation.h"
#include "PulseConnection.h"

#include <pulse/pulseaudio.h>

using namespace Qt::StringLiterals;

namespace velmora {

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection, Options options)
    : m_connection(std::move(connection))
    , m_options(std::move(options))
{ }

PulseRecordStream::~PulseRecordStream()
{
    stop();
}

AudioFormat PulseRecordStream::format() const
{
    return m_format;
}

QString PulseRecordStream::deviceName() const
{
    // onMoved rewrites the name on the server's thread, so the copy is made under the mutex.
    std::lock_guard lock(m_mutex);
    return m_deviceName;
}

QCoro::Task<void> PulseRecordStream::start(TaskContext context)
{
    // The lambda only launches the connection. The coroutine stays suspended until onState, stop()
    // or a failed connect calls the stored waiter.
    co_await withCheckedContinuation<void>(
        [this](CheckedContinuation<void> continuation) {
            PulseConnection::Locker locker(*m_connection);
            pa_sample_spec sampleFormat;
            sampleFormat.format = PA_SAMPLE_FLOAT32LE;
            // With no rate or channel count asked for, 48000 and 2 only fill the spec. The FIX
            // flags below make the server use the device's own values, which onState reads back.
            sampleFormat.rate = m_options.sampleRate > 0 ? quint32(m_options.sampleRate) : 48000;
            sampleFormat.channels = quint8(m_options.channels > 0 ? m_options.channels : 2);
            pa_stream_flags_t flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
            if (m_options.sampleRate <= 0)
                flags = pa_stream_flags_t(flags | PA_STREAM_FIX_RATE);
            if (m_options.channels <= 0)
                flags = pa_stream_flags_t(flags | PA_STREAM_FIX_CHANNELS);
            if (m_options.monitorSinkInput)
                flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
            m_stream
                = pa_stream_new(m_connection->context(), m_options.name.toUtf8().constData(), &sampleFormat, nullptr);
            if (!m_stream) {
                // No waiter is stored yet, so the continuation is resumed directly.
                continuation.resumeThrowing(SoundServerError(m_connection->lastError()));
                return;
            }
            // The sink input has to be chosen before the stream connects.
            if (m_options.monitorSinkInput)
                pa_stream_set_monitor_stream(m_stream, *m_options.monitorSinkInput);
            {
                std::lock_guard lock(m_mutex);
                // An empty string means success; other text becomes the SoundServerError that
                // start() throws.
                m_startWaiter = [continuation](const QString &failure) {
                    if (failure.isEmpty())
                        continuation.resume();
                    else
                        continuation.resumeThrowing(SoundServerError(failure));
                };
            }
            // Installed before connecting, so that no state change or first fragment is missed.
            pa_stream_set_state_callback(m_stream, &PulseRecordStream::onState, this);
            pa_stream_set_read_callback(m_stream, &PulseRecordStream::onRead, this);
            pa_stream_set_moved_callback(m_stream, &PulseRecordStream::onMoved, this);
            pa_buffer_attr attributes;
            // The value -1 leaves a field to the server; fragsize is the one set here. With 20 ms
            // at 48000 Hz and 2 channels of 4-byte floats it is 960 frames, or 7680 bytes.
            attributes.maxlength = quint32(-1);
            attributes.tlength = quint32(-1);
            attributes.prebuf = quint32(-1);
            attributes.minreq = quint32(-1);
            attributes.fragsize
                = quint32(pa_usec_to_bytes(pa_usec_t(m_options.fragmentMilliseconds) * 1000, &sampleFormat));
            const QByteArray device = m_options.device.toUtf8();
            if (pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : device.constData(), &attributes, flags)
                < 0) {
                std::function<void(const QString &)> waiter;
                {
                    // The waiter is taken out under the mutex but called after its release,
                    // because the code it resumes may call deviceName(), which locks the same
                    // mutex.
                    std::lock_guard lock(m_mutex);
                    waiter = std::exchange(m_startWaiter, nullptr);
                }
                if (waiter)
                    waiter(m_connection->lastError());
            }
        },
        { .name = "pulse.record.start", .context = context });
}

void PulseRecordStream::onState(pa_stream *stream, void *self)
{
    auto *capture = static_cast<PulseRecordStream *>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: {
        const pa_sample_spec *sampleFormat = pa_stream_get_sample_spec(stream);
        // Format and ring are set before the waiter runs, so format() and ring() are usable as
        // soon as start() resumes.
        capture->m_format
            = { double(sampleFormat->rate), int(sampleFormat->channels), AudioFormat::SampleType::float32, true };
        // Allocated once, before the first read callback of this stream.
        capture->m_ring = std::make_unique<AudioRingBuffer>(
            qsizetype(capture->m_options.ringSeconds * sampleFormat->rate) * sampleFormat->channels);
        std::function<void(const QString &)> waiter;
        {
            std::lock_guard lock(capture->m_mutex);
            capture->m_deviceName = QString::fromUtf8(pa_stream_get_device_name(stream));
            waiter = std::exchange(capture->m_startWaiter, nullptr);
        }
        // Set ahead of the waiter, so isRecording() is already true for the resumed caller.
        capture->m_recording.store(true, std::memory_order_release);
        if (waiter)
            waiter({});
        break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
        const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        capture->m_recording.store(false, std::memory_order_release);
        std::function<void(const QString &)> waiter;
        {
            std::lock_guard lock(capture->m_mutex);
            waiter = std::exchange(capture->m_startWaiter, nullptr);
        }
        // A failure before the stream was ready still finds the waiter and is thrown from start().
        // A later one finds none and goes to onEnded, unless stop() has begun.
        if (waiter)
            waiter(reason);
        else if (!capture->m_stopping.load() && capture->onEnded)
            capture->onEnded(reason);
        break;
    }
    default:
        break;
    }
}

void PulseRecordStream::onRead(pa_stream *stream, size_t, void *self)
{
    auto *capture = static_cast<PulseRecordStream *>(self);
    const void *data = nullptr;
    size_t bytes = 0;
    bool wrote = false;
    while (pa_stream_readable_size(stream) > 0) {
        // Zero bytes means the buffer is empty, and then there is nothing to drop. Null data with
        // a non-zero size is a hole, which must still be dropped.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        if (capture->m_ring) {
            const auto count = qsizetype(bytes / sizeof(float));
            if (data)
                capture->m_ring->write(static_cast<const float *>(data), count);
            else
                capture->m_ring->writeZeros(count); // a hole: keep the timeline
            wrote = true;
        }
        pa_stream_drop(stream);
    }
    if (wrote) {
        // One bump per callback, however many fragments the loop read.
        capture->dataSignal.fetch_add(1, std::memory_order_release);
        capture->dataSignal.notify_all();
        if (capture->onData)
            capture->onData();
    }
}

void PulseRecordStream::onMoved(pa_stream *stream, void *self)
{
    auto *capture = static_cast<PulseRecordStream *>(self);
    std::lock_guard lock(capture->m_mutex);
    capture->m_deviceName = QString::fromUtf8(pa_stream_get_device_name(stream));
}

void PulseRecordStream::stop()
{
    // A stream that was never created or is already stopped needs no work, so the destructor may
    // follow an explicit stop().
    if (!m_stream)
        return;
    m_stopping.store(true);
    {
        PulseConnection::Locker locker(*m_connection);
        // Callbacks run with the loop locked, so none is running here. Once cleared, none can
        // reach this object during the disconnect or afterwards.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_recording.store(false, std::memory_order_release);
    std::function<void(const QString &)> waiter;
    {
        std::lock_guard lock(m_mutex);
        waiter = std::exchange(m_startWaiter, nullptr);
    }
    // With the state callback gone, onState can no longer resume a start still waiting, so it is
    // failed here.
    if (waiter)
        waiter(u"stopped"_s);
    // An atomic wait returns only when the value has changed, so the counter is bumped though no
    // data came. The consumer then finds isRecording() false.
    dataSignal.fetch_add(1);
    dataSignal.notify_all();
}

} // namespace velmora
