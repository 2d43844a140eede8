#include "Transcription/ParakeetLiveTranscription.h"

#include "Config/Log.h"
#include "Platform/Async/Errors.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/ParakeetRuntime.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

const QSet<QString> &ParakeetLiveTranscription::supportedLanguages()
{
    static const QSet<QString> languages { u"bg"_s, u"hr"_s, u"cs"_s, u"da"_s, u"nl"_s, u"en"_s, u"et"_s, u"fi"_s,
        u"fr"_s, u"de"_s, u"el"_s, u"hu"_s, u"it"_s, u"lv"_s, u"lt"_s, u"mt"_s, u"pl"_s, u"pt"_s, u"ro"_s, u"sk"_s,
        u"sl"_s, u"es"_s, u"sv"_s, u"ru"_s, u"uk"_s };
    return languages;
}

ParakeetLiveTranscription::ParakeetLiveTranscription(
    QString language, std::shared_ptr<ParakeetRuntime> runtime, std::shared_ptr<TranscriptionService> fallback)
    : m_language(std::move(language))
    , m_runtime(runtime ? std::move(runtime) : ParakeetRuntime::shared())
    , m_fallback(std::move(fallback))
{ }

ParakeetLiveTranscription::~ParakeetLiveTranscription() = default;

QCoro::Task<QString> ParakeetLiveTranscription::transcribe(TaskContext context, QByteArray wav)
{
    co_return co_await transcribe(context, std::move(wav), std::nullopt);
}

QCoro::Task<QString> ParakeetLiveTranscription::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    co_return co_await transcribeAt(context, std::move(wav), std::move(streamID), std::nullopt);
}

QCoro::Task<QString> ParakeetLiveTranscription::transcribeAt(
    TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample)
{
    QList<float> samples = LocalWhisperTranscription::floatSamples(wav);
    if (samples.isEmpty())
        co_return QString();
    if (!m_fallback)
        co_return co_await m_runtime->transcribe(context, std::move(samples), QString(m_language));
    // Once per engine: a model the hub refuses is asked for again by the next call, not each chunk.
    startLoading();
    if (m_runtime->isReady()) {
        try {
            co_return co_await m_runtime->transcribe(context, std::move(samples), QString(m_language));
        } catch (const CancellationError &) {
            throw;
        } catch (const Error &error) {
            qCWarning(Log::transcribe, "parakeet: a chunk failed, the next engine transcribes it: %s",
                qUtf8Printable(error.message()));
        }
    }
    co_return co_await m_fallback->transcribeAt(context, std::move(wav), std::move(streamID), startSample);
}

void ParakeetLiveTranscription::startLoading()
{
    if (std::exchange(m_loadStarted, true))
        return;
    m_runtime->startLoading();
}

QCoro::Task<void> ParakeetLiveTranscription::prewarm(TaskContext)
{
    startLoading();
    co_return;
}

QCoro::Task<void> ParakeetLiveTranscription::shutdown(TaskContext context)
{
    if (m_fallback)
        co_await m_fallback->shutdown(context);
}

QCoro::Task<void> ParakeetLiveTranscription::cancelPendingTranscriptions(TaskContext context, int beforeGeneration)
{
    if (m_fallback)
        co_await m_fallback->cancelPendingTranscriptions(context, beforeGeneration);
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>>
ParakeetLiveTranscription::takePerformanceRecommendation(TaskContext context)
{
    if (!m_fallback)
        co_return std::nullopt;
    co_return co_await m_fallback->takePerformanceRecommendation(context);
}

QCoro::Task<QHash<QString, QString>> ParakeetLiveTranscription::takeSettledAutoLanguages(TaskContext context)
{
    if (!m_fallback)
        co_return {};
    co_return co_await m_fallback->takeSettledAutoLanguages(context);
}

} // namespace velmora
