#pragma once

#include "Transcription/LocalDiarizedTranscription.h"

#include <memory>

namespace velmora {

// The speaker-labelling wrapper the engine factory puts around an on-device engine: every call
// goes to the primary engine. The pack's on-device diarizer has no build for this platform yet,
// so the far side's samples are let go and no speaker segments are produced; the pack that
// carries the diarizer never reports ready here, so the factory only builds this when a caller
// says it is.
class LocalDiarizedPassthrough final : public LocalDiarizedTranscription
{
public:
    LocalDiarizedPassthrough(std::shared_ptr<TranscriptionService> primary, bool speakerEnabled);
    ~LocalDiarizedPassthrough() override;

    const std::shared_ptr<TranscriptionService> &primary() const { return m_primary; }
    bool speakerEnabled() const { return m_speakerEnabled; }

    void appendSystemSamples(std::span<const qint16> samples, qint64 startSample) override;

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    QCoro::Task<void> prewarm(TaskContext context) override;
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override;
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context) override;

private:
    const std::shared_ptr<TranscriptionService> m_primary;
    const bool m_speakerEnabled;
};

} // namespace velmora
