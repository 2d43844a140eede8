#pragma once

#include "Transcription/TranscriptionService.h"

#include <QStringList>

#include <memory>

namespace velmora {

// The Russian speech pack's guard against Russian captions drifting into English: chunks go to
// the primary engine, and a line that drifted may be re-transcribed by the recovery engine. The
// drift check itself belongs to the pack, which this build does not carry yet, so for now every
// chunk is answered by the primary engine as it is.
class RussianCaptionDriftGuardTranscription final : public TranscriptionService
{
public:
    RussianCaptionDriftGuardTranscription(std::shared_ptr<TranscriptionService> primary,
        std::shared_ptr<TranscriptionService> recovery, QString language, QStringList protectedTerms);
    ~RussianCaptionDriftGuardTranscription() override;

    const std::shared_ptr<TranscriptionService> &primary() const { return m_primary; }
    const std::shared_ptr<TranscriptionService> &recovery() const { return m_recovery; }
    const QString &language() const { return m_language; }
    const QStringList &protectedTerms() const { return m_protectedTerms; }

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    QCoro::Task<void> prewarm(TaskContext context) override;
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;

private:
    const std::shared_ptr<TranscriptionService> m_primary;
    const std::shared_ptr<TranscriptionService> m_recovery;
    const QString m_language;
    const QStringList m_protectedTerms;
};

} // namespace velmora
