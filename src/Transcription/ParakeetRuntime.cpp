#include "Transcription/ParakeetRuntime.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ParakeetToolkit.h"

using namespace Qt::StringLiterals;

namespace velmora {

ParakeetRuntime::ParakeetRuntime(std::shared_ptr<ParakeetToolkit> toolkit)
    : m_toolkit(std::move(toolkit))
    , m_executor(std::make_unique<SerialExecutor>(u"parakeet-runtime"_s))
{ }

ParakeetRuntime::~ParakeetRuntime() = default;

std::shared_ptr<ParakeetRuntime> ParakeetRuntime::shared()
{
    // Never released: the model stays loaded for the life of the process, and its thread must
    // not be stopped among the static destructors.
    static const auto *const instance
        = new std::shared_ptr<ParakeetRuntime>(std::make_shared<ParakeetRuntime>(ParakeetToolkit::platformDefault()));
    return *instance;
}

QCoro::Task<QString> ParakeetRuntime::transcribe(
    TaskContext context, QList<float> samples, std::optional<QString> streamID, QString language)
{
    Q_UNUSED(language) // the model takes no language hint
    // The job never suspends, so decodes cannot interleave and each stream's context moves
    // from one chunk to the next in order.
    co_return co_await async::runOn(*m_executor, context,
        [this, samples = std::move(samples), streamID = std::move(streamID)](
            TaskContext) -> QCoro::Task<QString> { co_return transcribeOnExecutor(samples, streamID); });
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

ParakeetRecognizer &ParakeetRuntime::loadedManager()
{
    if (m_manager)
        return *m_manager;
    const ParakeetModelOptions options; // version 3, 8-bit encoder
    const QString directory = m_toolkit->downloadModels(options);
    std::shared_ptr<ParakeetModels> models = m_toolkit->loadModels(directory, options);
    std::unique_ptr<ParakeetRecognizer> recognizer = m_toolkit->makeRecognizer();
    recognizer->loadModels(std::move(models));
    m_manager = std::move(recognizer); // only once everything above succeeded
    return *m_manager;
}

QString ParakeetRuntime::transcribeOnExecutor(const QList<float> &samples, const std::optional<QString> &streamID)
{
    ParakeetRecognizer &recognizer = loadedManager();
    if (m_states.size() >= maximumStates)
        m_states.clear();
    const QString key = streamID.value_or(u"default"_s);
    std::shared_ptr<const ParakeetDecoderState> state = m_states.value(key);
    if (!state)
        state = recognizer.makeDecoderState(decoderLayers);
    ParakeetDecodeResult result = recognizer.transcribe(samples, *state, std::nullopt);
    m_states.insert(key, result.state ? result.state : state);
    return result.text;
}

} // namespace velmora
