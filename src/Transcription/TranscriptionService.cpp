/*
 * Supplies the stream-id format and the defaults that let an engine implement just the plain
 * transcribe call. A positioned chunk falls from transcribeAt to the stream-id form and then to
 * the plain form, losing one argument at each step; the calls are virtual, so an override at any
 * level catches it. The remaining defaults finish at once with nothing to report.
 */
#include "Transcription/TranscriptionService.h"

namespace velmora {

QString TranscriptionStreamID::make(int generation, const QString &sourceKey)
{
    return QString::number(generation) + u':' + sourceKey;
}

// "12:mic" gives generation 12 and key "mic"; "12:" and "12" both give 12 and key "12"; "x:mic"
// gives no generation and key "mic".
TranscriptionStreamID TranscriptionStreamID::parse(const std::optional<QString> &streamID)
{
    TranscriptionStreamID parsed;
    if (!streamID || streamID->isEmpty())
        return parsed;
    // Without a colon the whole id is both the generation text and the source key.
    const qsizetype colon = streamID->indexOf(u':');
    const QString head = colon < 0 ? *streamID : streamID->left(colon);
    const QString tail = colon < 0 ? *streamID : streamID->mid(colon + 1);
    bool ok = false;
    const int generation = head.toInt(&ok, 10);
    // QString::toInt accepts surrounding whitespace, so the ends are checked separately: " 12:mic"
    // gets no generation.
    if (ok && !head.isEmpty() && !head.front().isSpace() && !head.back().isSpace())
        parsed.generation = generation;
    parsed.sourceKey = tail.isEmpty() ? head : tail;
    return parsed;
}

TranscriptionService::~TranscriptionService() = default;

QCoro::Task<QString> TranscriptionService::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> /*streamID*/)
{
    co_return co_await transcribe(std::move(context), std::move(wav));
}

QCoro::Task<QString> TranscriptionService::transcribeAt(
    TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> /*startSample*/)
{
    co_return co_await transcribe(std::move(context), std::move(wav), std::move(streamID));
}

QCoro::Task<void> TranscriptionService::prewarm(TaskContext)
{
    co_return;
}

QCoro::Task<void> TranscriptionService::shutdown(TaskContext)
{
    co_return;
}

QCoro::Task<void> TranscriptionService::cancelPendingTranscriptions(TaskContext, int)
{
    co_return;
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> TranscriptionService::takePerformanceRecommendation(
    TaskContext)
{
    co_return std::nullopt;
}

QCoro::Task<QHash<QString, QString>> TranscriptionService::takeSettledAutoLanguages(TaskContext)
{
    co_return QHash<QString, QString> {};
}

} // namespace velmora
