/*
 * Records the microphone into a ring buffer and has a delivery thread drain it, raw or
 * voice-processed, into the handler given to start(). startEngine() builds the chain in order
 * (connection, processor, streams, buffers, thread) and stopEngine() takes it down thread first.
 * Server changes and an ended stream are posted to the main thread, where a debounced task
 * rebuilds the chain if it no longer records from the default source. A set m_onBuffer marks the
 * capture as wanted: startEngine(), the restart path and pump() all check it.
 */
#include "MicrophoneCapture.h"

#include "AudioRoute.h"
#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Audio/AudioDeliveryThread.h"
#include "Platform/Audio/AudioRingBuffer.h"
#include "Platform/Audio/PulseConnection.h"
#include "Platform/Audio/PulseRecordStream.h"
#include "Platform/Audio/VoiceProcessor.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr qsizetype kMicBlockFrames = 4096;
// What the ring holds while its consumer is stalled (a slow conversion, a busy machine): what does
// not fit is lost, and the rest of the call would then be heard early against the far side.
constexpr double kMicRingSeconds = 6.0;
} // namespace

// Lets callbacks from the sound server's thread reach the capture only while it exists.
struct MicrophoneCapture::Anchor
{
    // Set to null by the destructor, so a callback that still manages to lock the anchor finds
    // nothing to call.
    MicrophoneCapture *capture;
};

MicrophoneCapture::MicrophoneCapture(Sleeper *sleeper)
    : m_sleeper(sleeper ? *sleeper : systemSleeper())
    , m_anchor(std::make_shared<Anchor>(Anchor { this }))
{ }

MicrophoneCapture::~MicrophoneCapture()
{
    stop();
    m_anchor->capture = nullptr;
}

bool MicrophoneCapture::isEngineRunning() const
{
    // A stream that records happily from the old device still counts as not running: with the
    // stream on source A and the default moved to B, the names differ and the pending check
    // restarts the capture.
    if (!m_stream || !m_stream->isRecording() || !m_connection)
        return false;
    const SoundServerState state = m_connection->state();
    return state.connected && m_stream->deviceName() == state.defaultSourceName;
}

QString MicrophoneCapture::deviceName() const
{
    return m_stream ? m_stream->deviceName() : QString();
}

QCoro::Task<void> MicrophoneCapture::start(TaskContext context, bool noiseSuppression, BufferHandler onBuffer)
{
    // Must be set before startEngine(), which takes an empty handler to mean that stop() was
    // called. Both values stay stored because a restart runs startEngine() again with no arguments
    // of its own.
    m_onBuffer = std::move(onBuffer);
    m_noiseSuppressionEnabledForRun = noiseSuppression;
    try {
        co_await startEngine(context);
    } catch (...) {
        stop();
        throw;
    }
}

QCoro::Task<void> MicrophoneCapture::startEngine(TaskContext context)
{
    auto connection = co_await PulseConnection::shared(context);
    // stop() clears the handler, and it can run while the connection is being awaited.
    if (!m_onBuffer)
        co_return; // stopped meanwhile
    // A restart usually gets the same connection back and must not add a second listener. Only a
    // different connection moves the listener over.
    if (connection != m_connection) {
        if (m_connection && m_listener)
            m_connection->removeListener(m_listener);
        m_connection = connection;
        std::weak_ptr<Anchor> anchor = m_anchor;
        m_listener = m_connection->addListener([anchor](PulseConnection::Change change) {
            if (change == PulseConnection::Change::sinkInputs)
                return;
            // The listener runs on the sound server's thread, while the restart state belongs to
            // the main thread. The weak anchor keeps a late event from touching a destroyed
            // capture.
            async::postToMainThread(anchor, [](Anchor &strong) {
                if (strong.capture)
                    strong.capture->scheduleRestartAfterConfigChange();
            });
        });
    }

    const SoundServerState state = m_connection->state();
    const bool wanted = m_noiseSuppressionEnabledForRun && AudioRoute::voiceProcessingWorthwhile(state);
    // Decided afresh on each engine start, since a route change can make voice processing
    // worthwhile or pointless.
    m_voiceProcessingActive = false;
    if (wanted) {
        auto processor = std::make_unique<VoiceProcessor>();
        if (processor->isValid()) {
            m_processor = std::move(processor);
            m_voiceProcessingActive = true;
        } else {
            qCCritical(Log::audio, "Voice processing toggle(%d) failed, using raw mic: %s", int(wanted),
                "the voice-processing library could not be set up");
        }
    }

    PulseRecordStream::Options options;
    options.name = u"Brindove microphone"_s;
    options.ringSeconds = kMicRingSeconds;
    if (m_voiceProcessingActive) {
        // pump() feeds the processor one sample per frame straight from m_block, so this stream
        // has to be mono and at the processor's rate.
        options.sampleRate = VoiceProcessor::kSampleRate;
        options.channels = 1;
    }
    auto stream = std::make_unique<PulseRecordStream>(m_connection, options);
    std::weak_ptr<Anchor> anchor = m_anchor;
    stream->onEnded = [anchor](const QString &reason) {
        qCWarning(Log::audio, "mic stream ended: %s", qUtf8Printable(reason));
        async::postToMainThread(anchor, [](Anchor &strong) {
            if (strong.capture)
                strong.capture->scheduleRestartAfterConfigChange();
        });
    };
    PulseRecordStream *raw = stream.get();
    m_stream = std::move(stream);
    co_await raw->start(context);

    if (m_voiceProcessingActive) {
        PulseRecordStream::Options reference;
        reference.name = u"Brindove echo reference"_s;
        const SoundServerSink *sink = state.defaultSink();
        reference.device = sink ? sink->monitorSourceName : QString();
        reference.sampleRate = VoiceProcessor::kSampleRate;
        reference.channels = 1;
        if (!reference.device.isEmpty()) {
            auto monitor = std::make_unique<PulseRecordStream>(m_connection, reference);
            try {
                co_await monitor->start(context);
                // Kept only after a successful start; pump() takes a null m_reference to mean that
                // there is no far-side audio to analyse.
                m_reference = std::move(monitor);
            } catch (const Error &error) {
                qCWarning(Log::audio, "echo reference unavailable, voice processing without it: %s",
                    qUtf8Printable(error.message()));
            }
        }
        m_frame.assign(VoiceProcessor::kFrameSamples, 0.0f);
        m_referenceFrame.assign(VoiceProcessor::kFrameSamples, 0.0f);
        // Drops a partly filled frame left by the previous engine, so old samples are not joined
        // to the new stream.
        m_frameFill = 0;
    }
    const AudioFormat format = m_stream->format();
    // Sized before the thread starts, because pump() writes into it without checking or resizing:
    // a stereo stream needs 4096 * 2 = 8192 floats.
    m_block.assign(size_t(kMicBlockFrames * format.channels), 0.0f);
    m_delivery = std::make_unique<AudioDeliveryThread>();
    m_stream->onData = nullptr;
    // Started last: from here on pump() uses the streams, processor and buffers without a lock.
    m_delivery->start(u"velmora.mic"_s, [this]() { pump(); });
    qCInfo(Log::audio, "Mic tap: %fHz %uch interleaved=%d vp=%d route=%s", format.sampleRate, unsigned(format.channels),
        1, int(m_voiceProcessingActive), qUtf8Printable(AudioRoute::describeOutput(state)));
}

void MicrophoneCapture::pump()
{
    // On the delivery thread: the streams and buffers are fixed until stopEngine() joins it.
    AudioRingBuffer *ring = m_stream ? m_stream->ring() : nullptr;
    if (!ring)
        return;
    const AudioFormat format = m_stream->format();
    const qsizetype channels = format.channels;
    while (ring->available() >= channels) {
        // Only whole frames are taken. With 10000 stereo samples waiting, that is 5000 frames,
        // read as 4096 and then 904.
        const qsizetype frames = std::min<qsizetype>(kMicBlockFrames, ring->available() / channels);
        ring->read(m_block.data(), frames * channels);
        if (!m_voiceProcessingActive) {
            if (m_onBuffer)
                m_onBuffer(AudioBuffer::interleaved(format, m_block.data(), frames));
            continue;
        }
        // Voice processing works on whole 10 ms frames; each processed frame goes on at once.
        AudioRingBuffer *reference = m_reference ? m_reference->ring() : nullptr;
        for (qsizetype i = 0; i < frames; ++i) {
            // m_frameFill lives across blocks and calls, so a block that ends in the middle of a
            // frame leaves its rest here for the next one to complete.
            m_frame[size_t(m_frameFill++)] = m_block[size_t(i)];
            if (m_frameFill < VoiceProcessor::kFrameSamples)
                continue;
            m_frameFill = 0;
            // Takes in every whole reference frame waiting before the microphone frame is
            // processed, so the echo canceller already knows what the loudspeakers were given.
            while (reference && reference->available() >= VoiceProcessor::kFrameSamples) {
                reference->read(m_referenceFrame.data(), VoiceProcessor::kFrameSamples);
                m_processor->analyzeReverse(m_referenceFrame.data());
            }
            m_processor->process(m_frame.data());
            if (m_onBuffer)
                m_onBuffer(AudioBuffer::interleaved(format, m_frame.data(), VoiceProcessor::kFrameSamples));
        }
    }
}

void MicrophoneCapture::stopEngine()
{
    // The delivery thread has to end before anything below is stopped or freed, since pump() holds
    // plain pointers into the streams and the processor.
    if (m_delivery)
        m_delivery->stop();
    m_delivery.reset();
    if (m_stream)
        m_stream->stop();
    if (m_reference)
        m_reference->stop();
    m_stream.reset();
    m_reference.reset();
    m_processor.reset();
}

void MicrophoneCapture::stop()
{
    // Cancelled first, so that a waiting restart does not bring the engine back after this stop.
    m_restart.cancel();
    m_restart = {};
    if (m_connection && m_listener)
        m_connection->removeListener(m_listener);
    m_listener = 0;
    m_connection.reset();
    stopEngine();
    // Cleared only after stopEngine() has ended the delivery thread, which reads the handler
    // without a lock.
    m_onBuffer = nullptr;
}

void MicrophoneCapture::scheduleRestartAfterConfigChange()
{
    if (!m_onBuffer)
        return;
    // Each new event replaces the waiting check: events at 0, 100 and 200 ms lead to one check at
    // about 450 ms.
    m_restart.cancel();
    std::weak_ptr<Anchor> anchor = m_anchor;
    Sleeper *sleeper = &m_sleeper;
    m_restart = async::spawn(TaskContext(), [anchor, sleeper](TaskContext context) -> QCoro::Task<void> {
        co_await sleeper->sleep(context, std::chrono::milliseconds(250));
        // Locked only after the sleep, so the wait does not depend on the capture still existing.
        auto strong = anchor.lock();
        if (!strong || !strong->capture)
            co_return;
        co_await strong->capture->restartAfterConfigChangeIfNeeded(context);
    });
    m_tasks.add(m_restart);
}

QCoro::Task<void> MicrophoneCapture::restartAfterConfigChangeIfNeeded(TaskContext context)
{
    // Counts the check even when no restart follows.
    ++m_restartChecks;
    if (!m_onBuffer || isEngineRunning())
        co_return;
    qCInfo(Log::audio, "Audio route changed — restarting mic capture");
    ++m_restartCount;
    stopEngine();
    try {
        co_await startEngine(context);
    } catch (const Error &error) {
        // Clears whatever startEngine() had set up before it failed. The handler and listener
        // stay, so a later change event can try again unless onStopped calls stop().
        stopEngine();
        qCCritical(Log::audio, "Mic restart after route change failed: %s", qUtf8Printable(error.message()));
        if (onStopped)
            onStopped(error);
    }
}

} // namespace velmora
