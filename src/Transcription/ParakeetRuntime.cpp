#include "Transcription/ParakeetRuntime.h"

#include "Config/Log.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ParakeetToolkit.h"
#include "Transcription/TranscriptionService.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

ParakeetRuntime::ParakeetRuntime(std::shared_ptr<ParakeetToolkit> toolkit)
    : m_toolkit(std::move(toolkit))
    , m_executor(std::make_unique<SerialExecutor>(u"parakeet-runtime"_s))
{ }

ParakeetRuntime::~ParakeetRuntime()
{
    // A load still running uses the members below: its thread ends first.
    m_executor.reset();
}

std::shared_ptr<ParakeetRuntime> ParakeetRuntime::shared()
{
    // Never released: the model stays loaded for the life of the process, and its thread must
    // not be stopped among the static destructors.
    static const auto *const instance
        = new std::shared_ptr<ParakeetRuntime>(std::make_shared<ParakeetRuntime>(ParakeetToolkit::platformDefault()));
    return *instance;
}

QCoro::Task<QString> ParakeetRuntime::transcribe(TaskContext context, QList<float> samples,
    std::optional<QString> streamID, QString language, std::optional<qint64> startSample)
{
    Q_UNUSED(language) // the model takes no language hint
    // The job never suspends, so decodes cannot interleave and each stream's context moves
    // from one chunk to the next in order.
    co_return co_await async::runOn(*m_executor, context,
        [this, samples = std::move(samples), streamID = std::move(streamID), startSample](
            TaskContext) -> QCoro::Task<QString> { co_return transcribeOnExecutor(samples, streamID, startSample); });
}

QCoro::Task<bool> ParakeetRuntime::isLoaded(TaskContext context)
{
    co_return co_await async::runOn(
        *m_executor, context, [this](TaskContext) -> QCoro::Task<bool> { co_return m_manager != nullptr; });
}

QCoro::Task<QList<QString>> ParakeetRuntime::stateKeys(TaskContext context)
{
    co_return co_await async::runOn(
        *m_executor, context, [this](TaskContext) -> QCoro::Task<QList<QString>> { co_return m_states.keys(); });
}

void ParakeetRuntime::startLoading()
{
    if (m_ready || m_loading.exchange(true))
        return;
    const bool posted = m_executor->post([this] {
        try {
            loadedManager(true);
        } catch (const Error &error) {
            qCWarning(Log::transcribe, "parakeet: the model couldn't be loaded: %s", qUtf8Printable(error.message()));
        } catch (const std::exception &error) {
            qCWarning(Log::transcribe, "parakeet: the model couldn't be loaded: %s", error.what());
        }
        m_loading = false;
    });
    if (!posted)
        m_loading = false;
}

ParakeetRecognizer &ParakeetRuntime::loadedManager(bool repair)
{
    if (m_manager)
        return *m_manager;
    const ParakeetModelOptions options; // version 3, 8-bit encoder
    std::shared_ptr<ParakeetModels> models;
    for (bool again = repair;; again = false) {
        const QString directory = m_toolkit->downloadModels(options);
        try {
            models = m_toolkit->loadModels(directory, options);
            break;
        } catch (const CancellationError &) {
            throw;
        } catch (const Error &error) {
            if (!again)
                throw;
            qCWarning(Log::transcribe, "parakeet: the model folder didn't load, fetching it again: %s",
                qUtf8Printable(error.message()));
        }
    }
    std::unique_ptr<ParakeetRecognizer> recognizer = m_toolkit->makeRecognizer();
    recognizer->loadModels(std::move(models));
    m_manager = std::move(recognizer); // only once everything above succeeded
    m_ready = true;
    return *m_manager;
}

QString ParakeetRuntime::transcribeOnExecutor(
    const QList<float> &samples, const std::optional<QString> &streamID, std::optional<qint64> startSample)
{
    ParakeetRecognizer &recognizer = loadedManager();
    const QString key = streamID.value_or(u"default"_s);
    const auto held = m_states.constFind(key);
    std::shared_ptr<const ParakeetDecoderState> state;
    if (held != m_states.cend()) {
        // A context that has read the overlap's words, or stops before a gap, would read on
        // mid-sentence: it ends "send the quarter" and meets "Please send" again.
        if (held->end == startSample)
            state = held->state;
        else
            qCDebug(Log::transcribe, "parakeet: %s starts at %lld, its last chunk ended at %lld: a fresh context",
                qUtf8Printable(key), static_cast<long long>(startSample.value_or(-1)),
                static_cast<long long>(held->end.value_or(-1)));
    }
    if (!state)
        state = recognizer.makeDecoderState(decoderLayers);
    ParakeetDecodeResult result = recognizer.transcribe(samples, *state, std::nullopt);
    if (held == m_states.cend() && m_states.size() >= maximumStates)
        forgetOldestStream();
    Stream &stream = m_states[key];
    stream.state = result.state ? result.state : state;
    stream.end = startSample ? std::optional<qint64>(*startSample + samples.size()) : std::nullopt;
    stream.generation = TranscriptionStreamID::parse(streamID).generation;
    stream.lastUse = ++m_uses;
    return result.text;
}

void ParakeetRuntime::forgetOldestStream()
{
    const auto older = [](const Stream &a, const Stream &b) {
        const int left = a.generation.value_or(std::numeric_limits<int>::min());
        const int right = b.generation.value_or(std::numeric_limits<int>::min());
        return left != right ? left < right : a.lastUse < b.lastUse;
    };
    auto oldest = m_states.begin();
    for (auto it = m_states.begin(); it != m_states.end(); ++it)
        if (older(*it, *oldest))
            oldest = it;
    if (oldest != m_states.end())
        m_states.erase(oldest);
}

} // namespace velmora
