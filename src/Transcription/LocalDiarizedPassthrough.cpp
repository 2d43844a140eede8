#include "Transcription/LocalDiarizedPassthrough.h"

namespace velmora {

LocalDiarizedPassthrough::LocalDiarizedPassthrough(std::shared_ptr<TranscriptionService> primary, bool speakerEnabled)
    : m_primary(std::move(primary))
    , m_speakerEnabled(speakerEnabled)
{ }

LocalDiarizedPassthrough::~LocalDiarizedPassthrough() = default;

void LocalDiarizedPassthrough::appendSystemSamples(std::span<const qint16>, qint64)
{ }

QCoro::Task<QString> LocalDiarizedPassthrough::transcribe(TaskContext context, QByteArray wav)
{
    co_return co_await transcribe(context, std::move(wav), std::nullopt);
}

QCoro::Task<QString> LocalDiarizedPassthrough::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    co_return co_await m_primary->transcribe(context, std::move(wav), std::move(streamID));
}

QCoro::Task<void> LocalDiarizedPassthrough::prewarm(TaskContext context)
{
    co_await m_primary->prewarm(context);
}

QCoro::Task<void> LocalDiarizedPassthrough::shutdown(TaskContext context)
{
    co_await m_primary->shutdown(context);
}

QCoro::Task<void> LocalDiarizedPassthrough::cancelPendingTranscriptions(TaskContext context, int beforeGeneration)
{
    co_await m_primary->cancelPendingTranscriptions(context, beforeGeneration);
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>>
LocalDiarizedPassthrough::takePerformanceRecommendation(TaskContext context)
{
    co_return co_await m_primary->takePerformanceRecommendation(context);
}

QCoro::Task<QHash<QString, QString>> LocalDiarizedPassthrough::takeSettledAutoLanguages(TaskContext context)
{
    co_return co_await m_primary->takeSettledAutoLanguages(context);
}

} // namespace velmora
