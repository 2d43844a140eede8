#include "Transcription/GraniteLiveTranscription.h"

#include "Config/Log.h"
#include "DudodidIDE/GraniteModelCatalog.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/DudodidIDEBackend.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/OnceFlag.h"

using namespace Qt::StringLiterals;

namespace velmora {

const QSet<QString> &GraniteLiveTranscription::supportedLanguages()
{
    static const QSet<QString> languages { u"en"_s };
    return languages;
}

GraniteLiveTranscription::GraniteLiveTranscription(
    std::shared_ptr<GraniteSpeechBackend> backend, std::shared_ptr<TranscriptionService> fallback)
    : m_backend(backend ? std::move(backend) : DudodidIDEBackend::shared())
    , m_fallback(std::move(fallback))
{ }

GraniteLiveTranscription::~GraniteLiveTranscription() = default;

void GraniteLiveTranscription::kickBackgroundWarmUp()
{
    static OnceFlag warmUpRunning;
    // A catalogue of unpublished models has nothing to fetch: the download could only fail.
    if (!GraniteModelCatalog::isPublished() || warmUpRunning.isClaimed())
        return; // without building the shared backend again and again
    kickBackgroundWarmUp(warmUpRunning, DudodidIDEBackend::shared());
}

bool GraniteLiveTranscription::kickBackgroundWarmUp(OnceFlag &once, std::shared_ptr<GraniteSpeechBackend> backend)
{
    if (!once.claim())
        return false;
    qCInfo(Log::transcribe, "%s",
        qUtf8Printable(u"granite: models not on disk — warming in the background, Whisper serves this session"_s));
    // Detached: no call waits for it or cancels it. The handle may go; the task runs on.
    async::spawn(
        TaskContext(),
        [backend = std::move(backend), once = &once](TaskContext context) -> QCoro::Task<void> {
            // The warm-up reports its own failures (the download status) and never throws.
            co_await backend->warmUp(context);
            once->release();
        },
        &mainExecutor());
    return true;
}

QCoro::Task<QString> GraniteLiveTranscription::transcribe(TaskContext context, QByteArray wav)
{
    co_return co_await transcribe(context, std::move(wav), std::nullopt);
}

QCoro::Task<QString> GraniteLiveTranscription::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    co_return co_await transcribeAt(context, std::move(wav), std::move(streamID), std::nullopt);
}

QCoro::Task<QString> GraniteLiveTranscription::transcribeAt(
    TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample)
{
    if (m_degraded)
        co_return co_await m_fallback->transcribeAt(context, std::move(wav), std::move(streamID), startSample);
    QList<float> samples = LocalWhisperTranscription::floatSamples(wav);
    if (samples.size() < minimumSamples)
        co_return QString();
    QString raw;
    bool refused = false;
    try {
        raw = co_await m_backend->transcribeRaw(context, std::move(samples));
    } catch (const GraniteModelRefusedError &error) {
        if (!m_fallback)
            throw;
        // The user is told why through the backend's download status.
        qCWarning(Log::transcribe, "granite: speech model refused, the fallback engine serves this call: %s",
            qUtf8Printable(error.message()));
        refused = true;
    }
    if (refused) {
        m_degraded = true;
        co_return co_await m_fallback->transcribeAt(context, std::move(wav), std::move(streamID), startSample);
    }
    if (text::trimmed(raw).isEmpty())
        co_return QString();
    co_return co_await m_backend->punctuate(context, raw);
}

QCoro::Task<void> GraniteLiveTranscription::shutdown(TaskContext context)
{
    if (m_fallback)
        co_await m_fallback->shutdown(context);
}

QCoro::Task<void> GraniteLiveTranscription::cancelPendingTranscriptions(TaskContext context, int beforeGeneration)
{
    if (m_fallback)
        co_await m_fallback->cancelPendingTranscriptions(context, beforeGeneration);
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>>
GraniteLiveTranscription::takePerformanceRecommendation(TaskContext context)
{
    if (!m_degraded)
        co_return std::nullopt;
    co_return co_await m_fallback->takePerformanceRecommendation(context);
}

} // namespace velmora
