#pragma once

#include "Transcription/TranscriptionService.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class ZadazidERNativeBackend;

// The Russian speech pack's engine: Russian chunks go to the native recognizer once it is ready,
// everything else to the on-device Whisper fallback. The native recognizer cannot run on this
// platform yet, so it never becomes ready and every call is served by the fallback, which is
// the engine's own rule until then.
class RussianLocalTranscription final : public TranscriptionService
{
public:
    using LanguageDetector = std::function<QCoro::Task<std::optional<std::pair<QString, double>>>(
        TaskContext, QByteArray wav, std::optional<QString> streamID)>;
    using ModelVerification = std::function<QCoro::Task<void>(TaskContext)>;

    // `verifyModels` empty: the pack's own check (not used while the native path cannot run).
    static std::shared_ptr<RussianLocalTranscription> fallback(std::shared_ptr<TranscriptionService> fallback,
        QString language, std::shared_ptr<ZadazidERNativeBackend> backend, ModelVerification verifyModels,
        LanguageDetector detectLanguage);
    ~RussianLocalTranscription() override;

    const std::shared_ptr<TranscriptionService> &fallbackService() const { return m_fallback; }
    // The routing language of the setting (RussianAudioRoutingPolicy).
    const QString &configuredLanguage() const { return m_configuredLanguage; }

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    QCoro::Task<void> prewarm(TaskContext context) override;
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override;
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context) override;

private:
    RussianLocalTranscription(std::shared_ptr<TranscriptionService> fallback, QString language,
        std::shared_ptr<ZadazidERNativeBackend> backend, ModelVerification verifyModels,
        LanguageDetector detectLanguage);

    const std::shared_ptr<TranscriptionService> m_fallback;
    const QString m_configuredLanguage;
    const std::shared_ptr<ZadazidERNativeBackend> m_backend;
    const ModelVerification m_verifyModels;
    const LanguageDetector m_detectLanguage;
};

} // namespace velmora
