#pragma once

#include "Transcription/TranscriptionService.h"

#include <QSet>
#include <QString>

#include <memory>

namespace velmora {

class ParakeetRuntime;

// The on-device Parakeet engine for live chunks. It holds only the call's language; the
// decoding happens on the shared ParakeetRuntime, with one context per stream id so that the
// chunks of one track of one route generation continue one another. The runtime stays loaded for
// the process.
//
// With a fallback engine, no chunk waits for the model: prewarm (or else the first chunk) starts
// its load in the background, once per engine, fetching it first when it is missing; until it is
// loaded every chunk goes to the fallback, and so does a chunk Parakeet fails on. Without one,
// chunks wait for the load.
class ParakeetLiveTranscription final : public TranscriptionService
{
public:
    // The languages the factory may route here.
    static const QSet<QString> &supportedLanguages();

    // `runtime`: the shared one unless a test passes its own. `fallback`: the next engine.
    explicit ParakeetLiveTranscription(QString language, std::shared_ptr<ParakeetRuntime> runtime = {},
        std::shared_ptr<TranscriptionService> fallback = {});
    ~ParakeetLiveTranscription() override;

    const QString &language() const { return m_language; }
    const std::shared_ptr<TranscriptionService> &fallback() const { return m_fallback; }

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    // `startSample` decides whether the chunk continues its stream's context (ParakeetRuntime).
    QCoro::Task<QString> transcribeAt(TaskContext context, QByteArray wav, std::optional<QString> streamID,
        std::optional<qint64> startSample) override;
    // Starts the model's load and returns: the fallback loads with its own first chunk, and only
    // when one reaches it.
    QCoro::Task<void> prewarm(TaskContext context) override;
    // The fallback's; the runtime itself stays loaded.
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override;
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context) override;

private:
    void startLoading();

    const QString m_language; // kept, never sent to the model
    const std::shared_ptr<ParakeetRuntime> m_runtime;
    const std::shared_ptr<TranscriptionService> m_fallback;
    bool m_loadStarted = false; // on the thread that calls it, as every service
};

} // namespace velmora
