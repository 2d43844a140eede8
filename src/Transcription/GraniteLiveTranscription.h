#pragma once

#include "Transcription/TranscriptionService.h"

#include <QSet>
#include <QString>

#include <memory>

namespace velmora {

class GraniteSpeechBackend;
class OnceFlag;

// The on-device Granite engine for live English chunks: the speech model's raw text, then the
// punctuation model's restoration of punctuation and casing, both on the shared backend. The
// factory picks it only when both models are on disk; otherwise it starts the background
// warm-up that fetches them for a later call. Everything but transcription is the interface's
// default: the models stay loaded.
class GraniteLiveTranscription final : public TranscriptionService
{
public:
    static const QSet<QString> &supportedLanguages(); // {"en"}
    // Chunks with fewer samples never reach a model.
    static constexpr int minimumSamples = 257;

    // `backend`: DudodidIDEBackend::shared() unless one is given. `fallback`: the engine that
    // serves once the backend refuses its speech model (GraniteModelRefusedError), from the
    // refused chunk on; without one the refusal is thrown.
    explicit GraniteLiveTranscription(
        std::shared_ptr<GraniteSpeechBackend> backend = {}, std::shared_ptr<TranscriptionService> fallback = {});
    ~GraniteLiveTranscription() override;

    const std::shared_ptr<GraniteSpeechBackend> &backend() const { return m_backend; }
    const std::shared_ptr<TranscriptionService> &fallback() const { return m_fallback; }
    // The speech model was refused and the fallback serves.
    bool isDegraded() const { return m_degraded; }

    // One at a time: warms the shared backend in a detached task; returns at once. A kick after
    // a warm-up has ended starts another (the factory kicks only while the models are not on
    // disk), so a failed download is tried again with a later call, not only after a restart.
    // Nothing while the catalogue's models are not published.
    static void kickBackgroundWarmUp();
    // The same with a given flag and backend. True when this call started the warm-up; the flag is
    // released once it ends, and must outlive it.
    static bool kickBackgroundWarmUp(OnceFlag &once, std::shared_ptr<GraniteSpeechBackend> backend);

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    // The chunk's place reaches only the fallback: Granite decodes each chunk on its own.
    QCoro::Task<QString> transcribeAt(TaskContext context, QByteArray wav, std::optional<QString> streamID,
        std::optional<qint64> startSample) override;
    // The fallback's, once it serves; the models themselves stay loaded.
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override;

private:
    const std::shared_ptr<GraniteSpeechBackend> m_backend;
    const std::shared_ptr<TranscriptionService> m_fallback;
    bool m_degraded = false; // on the thread that calls it, as every service
};

} // namespace velmora
