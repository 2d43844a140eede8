#pragma once

#include "Transcription/TranscriptionService.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

class ServerWhisperTranscription;

// The service of the "server" route: chunks go to the backend until a failure shows that it
// cannot serve this recording any more (unreachable, misconfigured, authorization gone); from
// then on every chunk goes to the on-device engine, the failed chunk included, and the owner is
// told once. There is no way back for the same instance.
class ServerFallbackTranscription final : public TranscriptionService
{
public:
    // `makeFallback` builds the on-device engine for the same recording; it is called once, here.
    ServerFallbackTranscription(std::shared_ptr<ServerWhisperTranscription> primary,
        const std::function<std::shared_ptr<TranscriptionService>()> &makeFallback);
    ~ServerFallbackTranscription() override;

    // Called once, at the switch, on the task that carried the failing chunk, with the reason.
    void setOnFallback(std::function<void(const QString &reason)> handler);
    bool isDegraded() const;
    const std::shared_ptr<TranscriptionService> &fallback() const { return m_fallback; }

    // Transport failures of the URL layer; "BrindoveWhisper" 401, -1 and 500 or more.
    static bool shouldFallback(const std::exception &error);
    static QString reason(const std::exception &error);

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    QCoro::Task<void> prewarm(TaskContext context) override;
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override;
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context) override;

private:
    const std::shared_ptr<ServerWhisperTranscription> m_primary;
    const std::shared_ptr<TranscriptionService> m_fallback;
    mutable std::mutex m_lock; // guards the two below
    bool m_degraded = false;
    std::function<void(const QString &)> m_onFallback;
};

} // namespace velmora
