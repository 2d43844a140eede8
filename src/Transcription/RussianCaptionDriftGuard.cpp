#include "Transcription/RussianCaptionDriftGuard.h"

namespace velmora {

RussianCaptionDriftGuardTranscription::RussianCaptionDriftGuardTranscription(
    std::shared_ptr<TranscriptionService> primary, std::shared_ptr<TranscriptionService> recovery, QString language,
    QStringList protectedTerms)
    : m_primary(std::move(primary))
    , m_recovery(std::move(recovery))
    , m_language(std::move(language))
    , m_protectedTerms(std::move(protectedTerms))
{ }

RussianCaptionDriftGuardTranscription::~RussianCaptionDriftGuardTranscription() = default;

QCoro::Task<QString> RussianCaptionDriftGuardTranscription::transcribe(TaskContext context, QByteArray wav)
{
    co_return co_await transcribe(context, std::move(wav), std::nullopt);
}

QCoro::Task<QString> RussianCaptionDriftGuardTranscription::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    co_return co_await transcribeAt(context, std::move(wav), std::move(streamID), std::nullopt);
}

QCoro::Task<QString> RussianCaptionDriftGuardTranscription::transcribeAt(
    TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample)
{
    co_return co_await m_primary->transcribeAt(context, std::move(wav), std::move(streamID), startSample);
}

QCoro::Task<void> RussianCaptionDriftGuardTranscription::prewarm(TaskContext context)
{
    co_await m_primary->prewarm(context);
    co_await m_recovery->prewarm(context);
}

QCoro::Task<void> RussianCaptionDriftGuardTranscription::shutdown(TaskContext context)
{
    co_await m_primary->shutdown(context);
    co_await m_recovery->shutdown(context);
}

QCoro::Task<void> RussianCaptionDriftGuardTranscription::cancelPendingTranscriptions(
    TaskContext context, int beforeGeneration)
{
    co_await m_primary->cancelPendingTranscriptions(context, beforeGeneration);
    co_await m_recovery->cancelPendingTranscriptions(context, beforeGeneration);
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>>
RussianCaptionDriftGuardTranscription::takePerformanceRecommendation(TaskContext context)
{
    co_return co_await m_primary->takePerformanceRecommendation(context);
}

QCoro::Task<QHash<QString, QString>> RussianCaptionDriftGuardTranscription::takeSettledAutoLanguages(
    TaskContext context)
{
    co_return co_await m_primary->takeSettledAutoLanguages(context);
}

} // namespace velmora
