#pragma once

#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

// Advice an engine hands back when on-device decoding falls behind or runs hot.
struct TranscriptionPerformanceRecommendation
{
    enum class Kind {
        lighterLocalModel, // falls behind real time on `current`
        coolerLocalModel, // runs hot on `current`
        offerDeepgram, // falls behind even on the lightest model
        speakerLabelsFellBehind, // the speaker diarizer cannot keep up: the call's lines stay unlabelled
    };
    Kind kind = Kind::offerDeepgram;
    QString current; // local model ids; empty for offerDeepgram
    QString recommended;

    static TranscriptionPerformanceRecommendation lighterLocalModel(QString current, QString recommended)
    {
        return { Kind::lighterLocalModel, std::move(current), std::move(recommended) };
    }
    static TranscriptionPerformanceRecommendation coolerLocalModel(QString current, QString recommended)
    {
        return { Kind::coolerLocalModel, std::move(current), std::move(recommended) };
    }
    static TranscriptionPerformanceRecommendation offerDeepgram() { return {}; }
    static TranscriptionPerformanceRecommendation speakerLabelsFellBehind()
    {
        return { Kind::speakerLabelsFellBehind, {}, {} };
    }

    friend bool operator==(
        const TranscriptionPerformanceRecommendation &, const TranscriptionPerformanceRecommendation &)
        = default;
};

// "<generation>:<source key>", e.g. "12:mic". Engines with per-stream state read it back here.
struct TranscriptionStreamID
{
    std::optional<int> generation; // absent: the chunk is never stale
    QString sourceKey;

    static QString make(int generation, const QString &sourceKey);
    static TranscriptionStreamID parse(const std::optional<QString> &streamID);
};

// The one interface every engine and engine wrapper implements. The unit of work is one chunk: a
// complete 16 kHz mono 16-bit WAV image; an empty answer adds nothing to the transcript.
//
// Implement transcribe(context, wav) at least; stream-aware engines override the stream-id form too
// and forward the plain form to it. A subclass that overrides one overload should add
// `using TranscriptionService::transcribe;` so the other stays visible.
class TranscriptionService
{
public:
    virtual ~TranscriptionService();

    virtual QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) = 0;
    // Defaults to transcribe(context, wav); the stream id is ignored.
    virtual QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID);
    // A chunk of the live road with its place in the stream: `startSample`, the stream index of its
    // first sample, tells an engine that carries context from chunk to chunk whether this one
    // continues the last, overlaps it or follows a gap. Defaults to the stream-id form; wrappers
    // forward it to the engine they wrap.
    virtual QCoro::Task<QString> transcribeAt(
        TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample);
    // Loads and warms the models. Defaults to nothing.
    virtual QCoro::Task<void> prewarm(TaskContext context);
    // Retires the service after its route has drained; must not block for long.
    virtual QCoro::Task<void> shutdown(TaskContext context);
    // Abandons queued chunks of generations below `beforeGeneration`.
    virtual QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration);
    // Advice raised since the last call, delivered once.
    virtual QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context);
    // Languages settled since the last call, keyed by source key, delivered once.
    virtual QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context);
};

} // namespace velmora
