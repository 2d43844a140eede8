#include "Transcription/PromptDictation.h"

#include "Audio/AudioConverter.h"
#include "Audio/MicrophoneCapture.h"
#include "Audio/WAVEncoder.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/TranscriptionService.h"

#include <QPointer>

#include <algorithm>
#include <cstdlib>

namespace velmora {

PromptDictation::PromptDictation(std::shared_ptr<TranscriptionService> transcriber, bool borrowingLocalProvider,
    Capture capture, Clock &clock, Sleeper &sleeper, LocalFallbackFactory localFallbackFactory)
    : m_capture(std::move(capture))
    , m_clock(clock)
    , m_sleeper(sleeper)
    , m_makeLocalFallback(std::move(localFallbackFactory))
    , m_transcriber(std::move(transcriber))
    , m_borrowingLocalProvider(borrowingLocalProvider)
{ }

PromptDictation::~PromptDictation()
{
    // The auto-stop and retiring shutdowns unwind while the dictation is still whole.
    m_tasks.close();
    if (m_state.kind == State::listening && m_capture.stop)
        m_capture.stop();
}

void PromptDictation::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void PromptDictation::setLevel(float level)
{
    if (m_level == level)
        return;
    m_level = level;
    Q_EMIT levelChanged();
}

QCoro::Task<void> PromptDictation::start(TaskContext context)
{
    if (m_state.kind == State::listening || m_state.kind == State::transcribing)
        co_return;
    const quint64 generation = ++m_generation;
    m_samples.clear();
    m_startedAt = m_clock.now();
    setState({ State::listening, {} });
    QPointer<PromptDictation> self(this);
    try {
        co_await m_capture.start(context, [self, generation](std::vector<qint16> block) {
            if (self)
                self->absorb(generation, block);
        });
    } catch (...) {
        if (self)
            cancel();
        throw;
    }
    if (!self || m_generation != generation)
        co_return;
    // The time limit ends listening; its text goes to the composer (autoStopTranscribed).
    Sleeper *sleeper = &m_sleeper;
    m_autoStop = m_tasks.spawn([self, sleeper, generation](TaskContext autoStop) -> QCoro::Task<void> {
        if (!self)
            co_return;
        co_await sleeper->sleep(autoStop, kAutoStop);
        if (!self || self->m_generation != generation)
            co_return;
        self->m_autoStop = {};
        const std::optional<QString> text = co_await self->endTake(autoStop);
        if (self && text)
            Q_EMIT self->autoStopTranscribed(*text);
    });
}

void PromptDictation::absorb(quint64 generation, const std::vector<qint16> &block)
{
    if (generation != m_generation || m_state.kind != State::listening)
        return;
    m_samples.insert(m_samples.end(), block.begin(), block.end());
    int peak = 0;
    for (qint16 sample : block)
        peak = std::max(peak, std::min(32767, std::abs(int(sample))));
    setLevel(float(peak) / 32767.0f);
}

QCoro::Task<std::optional<QString>> PromptDictation::stopAndTranscribe(TaskContext context)
{
    m_autoStop.cancel();
    m_autoStop = {};
    co_return co_await endTake(context);
}

QCoro::Task<std::optional<QString>> PromptDictation::endTake(TaskContext context)
{
    if (m_state.kind != State::listening)
        co_return std::nullopt;
    if (m_capture.stop)
        m_capture.stop();
    setLevel(0);
    const bool longEnough = m_startedAt && m_startedAt->msecsTo(m_clock.now()) >= kMinimumTake.count();
    std::vector<qint16> samples;
    samples.swap(m_samples);
    m_startedAt.reset();
    if (!longEnough || samples.empty()) {
        setState({ State::idle, {} });
        co_return std::nullopt;
    }
    setState({ State::transcribing, {} });
    const quint64 generation = m_generation;
    auto transcriber = m_transcriber;
    QPointer<PromptDictation> self(this);
    QString text;
    try {
        text = co_await transcriber->transcribe(context, WAVEncoder::encode(samples, 16000));
    } catch (const Error &error) {
        if (self && self->m_generation == generation && self->m_state.kind == State::transcribing)
            self->setState({ State::failed, error.userMessage() });
        co_return std::nullopt;
    } catch (const CancellationError &) {
        // A cancelled request must not leave the button stuck on transcribing.
        if (self && self->m_generation == generation && self->m_state.kind == State::transcribing)
            self->setState({ State::idle, {} });
        throw;
    }
    if (!self || self->m_generation != generation || self->m_state.kind != State::transcribing)
        co_return std::nullopt;
    self->setState({ State::idle, {} });
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        co_return std::nullopt;
    co_return trimmed;
}

void PromptDictation::cancel()
{
    ++m_generation;
    m_autoStop.cancel();
    m_autoStop = {};
    if (m_state.kind == State::listening && m_capture.stop)
        m_capture.stop();
    m_samples.clear();
    m_startedAt.reset();
    setLevel(0);
    setState({ State::idle, {} });
}

void PromptDictation::clearError()
{
    if (m_state.kind == State::failed)
        setState({ State::idle, {} });
}

void PromptDictation::useLocalFallback(const LocalSettings &settings)
{
    if (!m_borrowingLocalProvider && !m_ownedLocalSettings)
        return;
    if (m_ownedLocalSettings && *m_ownedLocalSettings == settings)
        return;
    if (!m_makeLocalFallback) {
        qCWarning(Log::audio, "dictation: no on-device fallback engine available");
        return;
    }
    installTranscriber(m_makeLocalFallback(settings), settings);
}

void PromptDictation::installTranscriber(
    std::shared_ptr<TranscriptionService> service, std::optional<LocalSettings> ownedLocalSettings)
{
    std::shared_ptr<TranscriptionService> retiring;
    if (m_ownedLocalSettings && service != m_transcriber)
        retiring = m_transcriber;
    cancel();
    m_transcriber = std::move(service);
    m_ownedLocalSettings = std::move(ownedLocalSettings);
    m_borrowingLocalProvider = !m_ownedLocalSettings;
    if (retiring) {
        // The owned fallback is retired; a borrowed service belongs to the store and never is.
        m_tasks.spawn([retiring](TaskContext context) -> QCoro::Task<void> { co_await retiring->shutdown(context); });
    }
}

PromptDictation::Capture PromptDictation::Capture::microphone(UserDefaults defaults)
{
    auto microphone = std::make_shared<MicrophoneCapture>();
    Capture capture;
    capture.start = [microphone, defaults](TaskContext context, Deliver deliver) -> QCoro::Task<void> {
        // One stateful converter per take, not one per block: blocks join without gaps.
        auto converter = std::make_shared<AudioConverter>();
        auto sink = std::make_shared<Deliver>(std::move(deliver));
        co_await microphone->start(
            context, Config::micNoiseSuppressionEnabled(defaults), [converter, sink](const AudioBuffer &buffer) {
                std::span<const qint16> converted;
                if (converter->convert(buffer, converted) != AudioConverter::Status::converted || converted.empty())
                    return;
                std::vector<qint16> block(converted.begin(), converted.end());
                mainExecutor().post([sink, block = std::move(block)]() mutable { (*sink)(std::move(block)); });
            });
    };
    capture.stop = [microphone]() { microphone->stop(); };
    return capture;
}

} // namespace velmora
