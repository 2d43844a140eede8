#include "SystemAudioTapCapture.h"
#include <optional>

#include "AudioLevel.h"
#include "Config/Log.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Audio/AudioDeliveryThread.h"
#include "Platform/Audio/AudioRingBuffer.h"
#include "Platform/Audio/PulseConnection.h"
#include "Platform/Audio/PulseRecordStream.h"

#include <QCoreApplication>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr qint64 kTapLatencyFrames = SystemAudioTapCapture::kSampleRate / 10; // 100 ms
constexpr qint64 kTapMaxLagFrames = SystemAudioTapCapture::kSampleRate; // 1 s
constexpr qint64 kTapBlockFrames = 4096;
} // namespace

struct SystemAudioTapCapture::Source
{
    quint32 sinkIndex = 0;
    std::atomic<bool> corked { false };
    std::unique_ptr<PulseRecordStream> stream;
};

struct SystemAudioTapCapture::Anchor
{
    SystemAudioTapCapture *capture;
};

SystemAudioTapCapture::SystemAudioTapCapture()
    : m_anchor(std::make_shared<Anchor>(Anchor { this }))
{ }

SystemAudioTapCapture::~SystemAudioTapCapture()
{
    stop();
    m_anchor->capture = nullptr;
}

QList<quint32> SystemAudioTapCapture::capturedStreams() const
{
    std::lock_guard lock(m_sourcesMutex);
    QList<quint32> indices;
    for (const auto &[index, source] : m_sources)
        indices.append(index);
    return indices;
}

QCoro::Task<void> SystemAudioTapCapture::start(TaskContext context, BufferHandler onBuffer)
{
    stop();
    m_onBuffer = std::move(onBuffer);
    m_diagCount = 0;
    m_diagMaxRMS = 0;
    m_sessionPeakRMS = 0;
    m_ownProcessID = QCoreApplication::applicationPid();
    m_connection = co_await PulseConnection::shared(context);
    std::weak_ptr<Anchor> anchor = m_anchor;
    m_listener = m_connection->addListener([anchor](PulseConnection::Change change) {
        async::postToMainThread(anchor, [change](Anchor &strong) {
            if (!strong.capture)
                return;
            if (change == PulseConnection::Change::disconnected) {
                if (strong.capture->onServerLost)
                    strong.capture->onServerLost(u"the sound server went away"_s);
                return;
            }
            strong.capture->reconcile();
        });
    });
    m_mix.assign(size_t(kTapBlockFrames * kChannels), 0.0f);
    m_scratch.assign(size_t(kTapBlockFrames * kChannels), 0.0f);
    m_emittedFrames = 0;
    m_startedAt = std::chrono::steady_clock::now();
    m_delivery = std::make_unique<AudioDeliveryThread>();
    m_delivery->start(u"velmora.sysaudio"_s, [this]() { pump(); });
    reconcile();
    qCInfo(Log::audio, "sysaudio(tap): started, %dHz %dch", kSampleRate, kChannels);
}

void SystemAudioTapCapture::reconcile()
{
    if (!m_connection || !m_onBuffer)
        return;
    const SoundServerState state = m_connection->state();
    std::map<quint32, std::pair<quint32, QString>> wanted;
    std::map<quint32, bool> corked;
    for (const auto &input : state.sinkInputs) {
        corked[input.index] = input.corked;
        if (input.processID == m_ownProcessID)
            continue; // this app's own sound stays out
        const SoundServerSink *sink = state.sink(input.sinkIndex);
        if (!sink || sink->monitorSourceName.isEmpty())
            continue;
        wanted.emplace(input.index, std::pair { input.sinkIndex, sink->monitorSourceName });
    }
    std::vector<std::shared_ptr<Source>> retired;
    {
        std::lock_guard lock(m_sourcesMutex);
        for (auto it = m_sources.begin(); it != m_sources.end();) {
            auto found = wanted.find(it->first);
            if (found == wanted.end() || found->second.first != it->second->sinkIndex) {
                retired.push_back(it->second);
                it = m_sources.erase(it);
            } else {
                it->second->corked = corked[it->first];
                ++it;
            }
        }
    }
    for (auto &source : retired)
        source->stream->stop();
    for (const auto &[index, target] : wanted) {
        bool known = false;
        {
            std::lock_guard lock(m_sourcesMutex);
            known = m_sources.count(index) || m_starting.count(index);
            if (!known)
                m_starting[index] = true;
        }
        if (known)
            continue;
        std::weak_ptr<Anchor> anchor = m_anchor;
        const quint32 sinkInput = index;
        const quint32 sinkIndex = target.first;
        const QString monitor = target.second;
        m_tasks.add(async::spawn(
            TaskContext(), [anchor, sinkInput, sinkIndex, monitor](TaskContext context) -> QCoro::Task<void> {
                auto strong = anchor.lock();
                if (strong && strong->capture)
                    co_await strong->capture->addSource(context, sinkInput, sinkIndex, monitor);
            }));
    }
}

QCoro::Task<void> SystemAudioTapCapture::addSource(
    TaskContext context, quint32 sinkInput, quint32 sinkIndex, QString monitor)
{
    PulseRecordStream::Options options;
    options.name = u"Brindove system audio"_s;
    options.device = monitor;
    options.monitorSinkInput = sinkInput;
    options.sampleRate = kSampleRate;
    options.channels = kChannels;
    options.ringSeconds = 1.0;
    auto source = std::make_shared<Source>();
    source->sinkIndex = sinkIndex;
    source->stream = std::make_unique<PulseRecordStream>(m_connection, options);
    bool started = false;
    try {
        co_await source->stream->start(context);
        started = true;
    } catch (const Error &error) {
        // The stream may have ended meanwhile; the next change event reconciles again.
        qCInfo(Log::audio, "sysaudio(tap): stream %u not recorded: %s", sinkInput, qUtf8Printable(error.message()));
    }
    std::lock_guard lock(m_sourcesMutex);
    m_starting.erase(sinkInput);
    if (started && m_onBuffer)
        m_sources[sinkInput] = source;
}

void SystemAudioTapCapture::pump()
{
    const auto elapsed = std::chrono::steady_clock::now() - m_startedAt;
    const qint64 clockTarget = qint64(std::chrono::duration<double>(elapsed).count() * kSampleRate) - kTapLatencyFrames;
    for (;;) {
        qint64 frames = 0;
        {
            std::lock_guard lock(m_sourcesMutex);
            // Playing streams drive the mix: it advances as far as all of them have audio, so a
            // sink that renders in bursts loses nothing. Without one, or when one stalls for
            // longer than kTapMaxLagFrames, the clock drives it and the missing audio is silence.
            std::optional<qint64> common;
            for (const auto &[index, source] : m_sources) {
                AudioRingBuffer *ring = source->stream->ring();
                if (!ring || source->corked)
                    continue;
                const qint64 available = ring->available() / kChannels;
                common = common ? std::min(*common, available) : available;
            }
            const qint64 behindClock = clockTarget - m_emittedFrames;
            if (common && *common > 0)
                frames = *common;
            if ((!common && behindClock > 0) || behindClock > kTapMaxLagFrames)
                frames = std::max(frames, behindClock);
            frames = std::min(frames, kTapBlockFrames);
            if (frames < 1)
                return;
            std::fill(m_mix.begin(), m_mix.begin() + frames * kChannels, 0.0f);
            for (const auto &[index, source] : m_sources) {
                AudioRingBuffer *ring = source->stream->ring();
                if (!ring)
                    continue;
                qint64 available = ring->available() / kChannels;
                if (available > frames + kTapMaxLagFrames) {
                    // Far ahead of the others (drift, a stall elsewhere): drop its oldest audio.
                    ring->skip((available - frames) * kChannels);
                    available = ring->available() / kChannels;
                }
                const qint64 take = std::min(available, frames);
                ring->read(m_scratch.data(), take * kChannels);
                for (qint64 i = 0; i < take * kChannels; ++i)
                    m_mix[size_t(i)] += m_scratch[size_t(i)];
            }
        }
        deliver(frames);
        m_emittedFrames += frames;
    }
}

void SystemAudioTapCapture::deliver(qsizetype frames)
{
    const AudioBuffer buffer = AudioBuffer::interleaved(
        { double(kSampleRate), kChannels, AudioFormat::SampleType::float32, true }, m_mix.data(), frames);
    ++m_diagCount;
    const double level = AudioLevel::scaled(AudioLevel::rawRMS(buffer));
    m_diagMaxRMS = std::max(m_diagMaxRMS, level);
    if (level > m_sessionPeakRMS.load())
        m_sessionPeakRMS.store(level);
    if (m_diagCount == 1 || m_diagCount % 1500 == 0) {
        const long peak = m_diagMaxRMS > 0 ? long(20 * std::log10(m_diagMaxRMS)) : -120;
        qCInfo(Log::audio, "sysaudio(tap): %lld buffers, peak %lddBFS", m_diagCount, peak);
        m_diagMaxRMS = 0;
    }
    if (m_onBuffer)
        m_onBuffer(buffer);
}

void SystemAudioTapCapture::stop()
{
    m_tasks.cancelAll();
    if (m_connection && m_listener)
        m_connection->removeListener(m_listener);
    m_listener = 0;
    if (m_delivery)
        m_delivery->stop();
    m_delivery.reset();
    std::map<quint32, std::shared_ptr<Source>> sources;
    {
        std::lock_guard lock(m_sourcesMutex);
        sources.swap(m_sources);
        m_starting.clear();
    }
    for (auto &[index, source] : sources)
        source->stream->stop();
    m_connection.reset();
    m_onBuffer = nullptr;
}

} // namespace velmora
