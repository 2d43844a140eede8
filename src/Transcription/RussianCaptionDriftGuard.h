#pragma once

#include "Transcription/RussianDriftRecoveringTranscriptionService.h"

#include <QStringList>

#include <memory>

namespace velmora {

// The Russian speech pack's guard against Russian captions drifting into English: chunks go to
// the primary engine as they are; the transcript store checks each line for drift and has a
// drifted line's audio re-transcribed by the recovery engine.
class RussianCaptionDriftGuardTranscription final : public RussianDriftRecoveringTranscriptionService
{
public:
    RussianCaptionDriftGuardTranscription(std::shared_ptr<TranscriptionService> primary,
        std::shared_ptr<TranscriptionService> recovery, QString language, QStringList protectedTerms);
    ~RussianCaptionDriftGuardTranscription() override;

    const std::shared_ptr<TranscriptionService> &primary() const { return m_primary; }
    std::shared_ptr<TranscriptionService> recovery() const override { return m_recovery; }
    QString language() const override { return m_language; }
    QStringList protectedTerms() const override { return m_protectedTerms; }

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    QCoro::Task<QString> transcribeAt(TaskContext context, QByteArray wav, std::optional<QString> streamID,
        std::optional<qint64> startSample) override;
    QCoro::Task<void> prewarm(TaskContext context) override;
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;
    // The primary's, so that advice and settled languages of the guarded engine still reach the store.
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override;
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context) override;

private:
    const std::shared_ptr<TranscriptionService> m_primary;
    const std::shared_ptr<TranscriptionService> m_recovery;
    const QString m_language;
    const QStringList m_protectedTerms;
};

} // namespace velmora
