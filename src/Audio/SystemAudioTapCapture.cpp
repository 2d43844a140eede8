#include "SystemAudioTapCapture.h"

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
#include <optional>
#include <set>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr qint64 kTapLatencyFrames = SystemAudioTapCapture::kSampleRate / 10; // 100 ms
// How long the mix waits for a playing source that delivers nothing before the clock goes on
// without it. A starved sound server delivers what it missed once it runs again, so a stall
// shorter than this is neither silence nor a shift of the rest of the call.
constexpr qint64 kTapMaxLagFrames = 4 * SystemAudioTapCapture::kSampleRate; // 4 s
// Each source's ring holds more than that, so a stalled consumer loses nothing either.
constexpr double kTapRingSeconds = 6.0;
constexpr qint64 kTapBlockFrames = 4096;
// A sink's monitor is mixed this far behind what it delivered: long enough to hear of a stream of
// this app's own starting on that sink before any of its sound reaches the mix.
constexpr qint64 kMonitorHoldbackFrames = SystemAudioTapCapture::kSampleRate / 10; // 100 ms

std::set<quint32> sinksPlayingOwnSound(const SoundServerState &state, qint64 ownProcessID)
{
    std::set<quint32> sinks;
    for (const auto &input : state.sinkInputs)
        if (input.processID == ownProcessID)
            sinks.insert(input.sinkIndex);
    return sinks;
}

std::set<quint32> sinksPlayingOthers(const SoundServerState &state, qint64 ownProcessID)
{
    std::set<quint32> sinks;
    for (const auto &input : state.sinkInputs)
        if (input.processID != ownProcessID && !input.corked)
            sinks.insert(input.sinkIndex);
    return sinks;
}
} // namespace

// A recording stream of the tap: the monitor of a whole sink, or one playback stream of a sink on
// which this app itself plays.
struct SystemAudioTapCapture::Source
{
    quint32 sinkIndex = 0;
    bool wholeSink = false;
    std::atomic<bool> corked { false };
    std::unique_ptr<PulseRecordStream> stream;
    // Written by the delivery thread only: frames the mix went on without (silence in their place)
    // while the source played or sat idle, and frames it dropped from a source far ahead; a
    // capture's end reports them.
    qint64 shortPlaying = 0;
    qint64 shortIdle = 0;
    qint64 droppedFrames = 0;
};

// What plays where, as the sound server's thread last heard; read by the delivery thread.
struct SystemAudioTapCapture::Playing
{
    std::mutex mutex;
    std::set<quint32> ownSinks; // sinks this app plays on
    std::set<quint32> otherSinks; // sinks other applications play on
    void update(const SoundServerState &state, qint64 ownProcessID)
    {
        auto own = sinksPlayingOwnSound(state, ownProcessID);
        auto others = sinksPlayingOthers(state, ownProcessID);
        std::lock_guard lock(mutex);
        ownSinks = std::move(own);
        otherSinks = std::move(others);
    }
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
    for (const auto &[key, source] : m_sources)
        if (!source->wholeSink)
            indices.append(quint32(key));
    return indices;
}

QCoro::Task<void> SystemAudioTapCapture::start(TaskContext context, BufferHandler onBuffer)
{
    stop();
    m_sourceStarts = TaskContext().child();
    m_onBuffer = std::move(onBuffer);
    m_diagCount = 0;
    m_diagMaxRMS = 0;
    m_sessionPeakRMS = 0;
    m_ownProcessID = QCoreApplication::applicationPid();
    m_connection = co_await PulseConnection::shared(context);
    std::weak_ptr<Anchor> anchor = m_anchor;
    m_playing = std::make_shared<Playing>();
    m_playing->update(m_connection->state(), m_ownProcessID);
    // Heard on the server's thread, not after a hop to the main thread: a sink whose monitor would
    // carry this app's own sound leaves the mix before that sound does.
    PulseConnection *connection = m_connection.get();
    const qint64 ownProcessID = m_ownProcessID;
    m_listener = m_connection->addListener(
        [anchor, playing = m_playing, connection, ownProcessID](PulseConnection::Change change) {
            if (change == PulseConnection::Change::sinkInputs)
                playing->update(connection->state(), ownProcessID);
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
    // The sinks' monitors record before the capture counts as started: a stream that begins right
    // after is heard from its first sample.
    for (const auto &sink : m_connection->state().sinks) {
        if (sink.monitorSourceName.isEmpty())
            continue;
        const quint64 key = monitorKey(sink.index);
        {
            std::lock_guard lock(m_sourcesMutex);
            if (m_sources.count(key) || m_starting.count(key))
                continue;
            m_starting[key] = true;
        }
        co_await addSource(context, key, Target { sink.index, sink.monitorSourceName, std::nullopt });
    }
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
    const std::set<quint32> ownSinks = sinksPlayingOwnSound(state, m_ownProcessID);
    // Every sink's monitor runs from the start, so a stream that starts later is heard from its
    // first sample. Only where this app plays too are the other streams recorded one by one; those
    // start as their recording does.
    std::map<quint64, Target> wanted;
    std::map<quint32, bool> corked;
    for (const auto &sink : state.sinks)
        if (!sink.monitorSourceName.isEmpty())
            wanted.emplace(monitorKey(sink.index), Target { sink.index, sink.monitorSourceName, std::nullopt });
    for (const auto &input : state.sinkInputs) {
        corked[input.index] = input.corked;
        if (input.processID == m_ownProcessID || !ownSinks.count(input.sinkIndex))
            continue; // this app's own sound stays out
        const SoundServerSink *sink = state.sink(input.sinkIndex);
        if (!sink || sink->monitorSourceName.isEmpty())
            continue;
        wanted.emplace(input.index, Target { input.sinkIndex, sink->monitorSourceName, input.index });
    }
    std::vector<std::shared_ptr<Source>> retired;
    {
        std::lock_guard lock(m_sourcesMutex);
        for (auto it = m_sources.begin(); it != m_sources.end();) {
            auto found = wanted.find(it->first);
            if (found == wanted.end() || found->second.sinkIndex != it->second->sinkIndex) {
                retired.push_back(it->second);
                it = m_sources.erase(it);
            } else {
                if (!it->second->wholeSink)
                    it->second->corked = corked[it->first];
                ++it;
            }
        }
    }
    for (auto &source : retired)
        source->stream->stop();
    for (const auto &[key, target] : wanted) {
        bool known = false;
        {
            std::lock_guard lock(m_sourcesMutex);
            known = m_sources.count(key) || m_starting.count(key);
            if (!known)
                m_starting[key] = true;
        }
        if (known)
            continue;
        std::weak_ptr<Anchor> anchor = m_anchor;
        m_tasks.add(async::spawn(m_sourceStarts, [anchor, key, target](TaskContext context) -> QCoro::Task<void> {
            auto strong = anchor.lock();
            if (strong && strong->capture)
                co_await strong->capture->addSource(context, key, target);
        }));
    }
}

QCoro::Task<void> SystemAudioTapCapture::addSource(TaskContext context, quint64 key, Target target)
{
    PulseRecordStream::Options options;
    options.name = u"Brindove system audio"_s;
    options.device = target.monitor;
    options.monitorSinkInput = target.sinkInput;
    options.sampleRate = kSampleRate;
    options.channels = kChannels;
    options.ringSeconds = kTapRingSeconds;
    auto source = std::make_shared<Source>();
    source->sinkIndex = target.sinkIndex;
    source->wholeSink = !target.sinkInput;
    source->stream = std::make_unique<PulseRecordStream>(m_connection, options);
    bool started = false;
    try {
        co_await source->stream->start(context);
        started = true;
    } catch (const Error &error) {
        // The stream or sink may have ended meanwhile; the next change event reconciles again.
        qCInfo(Log::audio, "sysaudio(tap): %s %u not recorded: %s", target.sinkInput ? "stream" : "sink",
            target.sinkInput ? *target.sinkInput : target.sinkIndex, qUtf8Printable(error.message()));
    }
    std::lock_guard lock(m_sourcesMutex);
    m_starting.erase(key);
    if (started && m_onBuffer)
        m_sources[key] = source;
}

void SystemAudioTapCapture::pump()
{
    const auto elapsed = std::chrono::steady_clock::now() - m_startedAt;
    const qint64 clockTarget = qint64(std::chrono::duration<double>(elapsed).count() * kSampleRate) - kTapLatencyFrames;
    std::set<quint32> ownSinks, otherSinks;
    {
        std::lock_guard lock(m_playing->mutex);
        ownSinks = m_playing->ownSinks;
        otherSinks = m_playing->otherSinks;
    }
    // A monitor that may carry this app's own sound is left out, held-back audio and all. A
    // monitor of a sink nothing else plays on does not drive the mix (an idle sink may deliver
    // little or nothing) but is mixed as the clock goes: a stream that starts on it is kept from
    // its first sample, however late the server's word of it comes.
    const auto silenced = [&](const Source &source) { return source.wholeSink && ownSinks.count(source.sinkIndex); };
    const auto drives = [&](const Source &source) {
        return source.wholeSink ? otherSinks.count(source.sinkIndex) > 0 : !source.corked;
    };
    const auto usable = [](const Source &source, const AudioRingBuffer &ring) {
        const qint64 available = ring.available() / kChannels;
        return source.wholeSink ? std::max<qint64>(0, available - kMonitorHoldbackFrames) : available;
    };
    for (;;) {
        qint64 frames = 0;
        {
            std::lock_guard lock(m_sourcesMutex);
            for (const auto &[key, source] : m_sources)
                if (AudioRingBuffer *ring = source->stream->ring(); ring && silenced(*source))
                    ring->skip(ring->available());
            // Playing streams drive the mix: it advances as far as all of them have audio, so a
            // sink that renders in bursts loses nothing. Without one, or when one stalls for
            // longer than kTapMaxLagFrames, the clock drives it and the missing audio is silence.
            std::optional<qint64> common;
            for (const auto &[key, source] : m_sources) {
                AudioRingBuffer *ring = source->stream->ring();
                if (!ring || silenced(*source) || !drives(*source))
                    continue;
                const qint64 available = usable(*source, *ring);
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
            for (const auto &[key, source] : m_sources) {
                AudioRingBuffer *ring = source->stream->ring();
                if (!ring || silenced(*source))
                    continue;
                qint64 available = usable(*source, *ring);
                if (available > frames + kTapMaxLagFrames) {
                    // Far ahead of the others (drift, a stall elsewhere): drop its oldest audio.
                    ring->skip((available - frames) * kChannels);
                    source->droppedFrames += available - frames;
                    available = usable(*source, *ring);
                }
                const qint64 take = std::min(available, frames);
                (drives(*source) ? source->shortPlaying : source->shortIdle) += frames - take;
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
    m_sourceStarts.cancel();
    m_tasks.cancelAll();
    if (m_connection && m_listener)
        m_connection->removeListener(m_listener);
    m_listener = 0;
    if (m_delivery)
        m_delivery->stop();
    m_delivery.reset();
    std::map<quint64, std::shared_ptr<Source>> sources;
    {
        std::lock_guard lock(m_sourcesMutex);
        sources.swap(m_sources);
        m_starting.clear();
    }
    // What the mix did not take as it came, per source: the first place to look when a call's
    // far side comes out with a gap or late.
    for (const auto &[key, source] : sources) {
        const AudioRingBuffer *ring = source->stream->ring();
        const qint64 overflowed = ring ? qint64(ring->droppedSamples()) / kChannels : 0;
        if (source->shortPlaying == 0 && source->droppedFrames == 0 && overflowed == 0)
            continue;
        qCInfo(Log::audio,
            "sysaudio(tap): %s %u: %lld ms short while playing and %lld ms while idle (silence in their place), "
            "%lld ms dropped far ahead, %lld ms lost to a full ring",
            source->wholeSink ? "sink" : "stream", source->wholeSink ? source->sinkIndex : quint32(key),
            qint64(source->shortPlaying * 1000 / kSampleRate), qint64(source->shortIdle * 1000 / kSampleRate),
            qint64(source->droppedFrames * 1000 / kSampleRate), qint64(overflowed * 1000 / kSampleRate));
    }
    for (auto &[index, source] : sources)
        source->stream->stop();
    m_connection.reset();
    m_onBuffer = nullptr;
}

} // namespace velmora
