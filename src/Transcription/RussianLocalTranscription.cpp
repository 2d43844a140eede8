#include "Transcription/RussianLocalTranscription.h"

#include "Transcription/RussianAudioRoutingPolicy.h"
#include "Transcription/ZadazidERNativeBackend.h"

namespace velmora {

std::shared_ptr<RussianLocalTranscription> RussianLocalTranscription::fallback(
    std::shared_ptr<TranscriptionService> fallback, QString language, std::shared_ptr<ZadazidERNativeBackend> backend,
    ModelVerification verifyModels, LanguageDetector detectLanguage)
{
    return std::shared_ptr<RussianLocalTranscription>(new RussianLocalTranscription(std::move(fallback),
        std::move(language), std::move(backend), std::move(verifyModels), std::move(detectLanguage)));
}

RussianLocalTranscription::RussianLocalTranscription(std::shared_ptr<TranscriptionService> fallback, QString language,
    std::shared_ptr<ZadazidERNativeBackend> backend, ModelVerification verifyModels, LanguageDetector detectLanguage)
    : m_fallback(std::move(fallback))
    , m_configuredLanguage(RussianAudioRoutingPolicy(language).language)
    , m_backend(std::move(backend))
    , m_verifyModels(std::move(verifyModels))
    , m_detectLanguage(std::move(detectLanguage))
{ }

RussianLocalTranscription::~RussianLocalTranscription() = default;

QCoro::Task<QString> RussianLocalTranscription::transcribe(TaskContext context, QByteArray wav)
{
    co_return co_await transcribe(context, std::move(wav), std::nullopt);
}

QCoro::Task<QString> RussianLocalTranscription::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    co_return co_await m_fallback->transcribe(context, std::move(wav), std::move(streamID));
}

QCoro::Task<void> RussianLocalTranscription::prewarm(TaskContext context)
{
    co_await m_fallback->prewarm(context);
}

QCoro::Task<void> RussianLocalTranscription::shutdown(TaskContext context)
{
    co_await m_fallback->shutdown(context);
}

QCoro::Task<void> RussianLocalTranscription::cancelPendingTranscriptions(TaskContext context, int beforeGeneration)
{
    co_await m_fallback->cancelPendingTranscriptions(context, beforeGeneration);
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>>
RussianLocalTranscription::takePerformanceRecommendation(TaskContext context)
{
    co_return co_await m_fallback->takePerformanceRecommendation(context);
}

QCoro::Task<QHash<QString, QString>> RussianLocalTranscription::takeSettledAutoLanguages(TaskContext context)
{
    co_return co_await m_fallback->takeSettledAutoLanguages(context);
}

} // namespace velmora
