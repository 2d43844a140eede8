#include "Transcription/ParakeetRuntime.h"

#include "Config/Log.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ParakeetToolkit.h"
#include "Transcription/TranscriptionService.h"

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

QCoro::Task<QString> ParakeetRuntime::transcribe(TaskContext context, QList<float> samples, QString language)
{
    Q_UNUSED(language) // the model takes no language hint
    // The job never suspends, so decodes cannot interleave.
    co_return co_await async::runOn(
        *m_executor, context, [this, samples = std::move(samples)](TaskContext) -> QCoro::Task<QString> {
            co_return transcribeOnExecutor(samples);
        });
}

QCoro::Task<bool> ParakeetRuntime::isLoaded(TaskContext context)
{
    co_return co_await async::runOn(
        *m_executor, context, [this](TaskContext) -> QCoro::Task<bool> { co_return m_manager != nullptr; });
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

QString ParakeetRuntime::transcribeOnExecutor(const QList<float> &samples)
{
    ParakeetRecognizer &recognizer = loadedManager();
    return recognizer.transcribe(samples, *recognizer.makeDecoderState(decoderLayers), std::nullopt).text;
}

} // namespace velmora
