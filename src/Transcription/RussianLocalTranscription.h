#pragma once

#include "Transcription/InferenceSlot.h"
#include "Transcription/RussianAudioRoutingPolicy.h"
#include "Transcription/TranscriptTiming.h"
#include "Transcription/TranscriptionService.h"

#include <QHash>
#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class ZadazidERSpeechBackend;
struct ZadazidERRecognition;

// One chunk as the Russian engine recognised it.
struct RussianLocalResult
{
    QString text;
    QList<LocalTimedWord> words; // seconds from the chunk's start; only from the native recognizer
    bool usedNativeRecognizer = false; // false: the fallback produced the text
};

// The Russian speech pack's engine: per stream, chunks the routing policy judges Russian go to the
// native recognizer once it is prewarmed, everything else to the on-device Whisper fallback. Any
// failure of the native path switches the engine to the fallback for good, so no chunk is lost
// to it. Chunks are transcribed one at a time in arrival order; operations run on the thread that
// calls them and re-check their state after every await.
class RussianLocalTranscription final : public TranscriptionService
{
public:
    using LanguageDetector = std::function<QCoro::Task<std::optional<std::pair<QString, double>>>(
        TaskContext, QByteArray wav, std::optional<QString> streamID)>;
    using ModelVerification = std::function<QCoro::Task<void>(TaskContext)>;

    static constexpr qsizetype maximumWaitingChunks = 8;

    // `verifyModels` empty: the installed pack's own check.
    static std::shared_ptr<RussianLocalTranscription> fallback(std::shared_ptr<TranscriptionService> fallback,
        QString language, std::shared_ptr<ZadazidERSpeechBackend> backend, ModelVerification verifyModels,
        LanguageDetector detectLanguage, QString modelPath = QString());
    ~RussianLocalTranscription() override;

    const std::shared_ptr<TranscriptionService> &fallbackService() const { return m_fallback; }
    // The routing language of the setting (RussianAudioRoutingPolicy).
    const QString &configuredLanguage() const { return m_configuredLanguage; }
    bool nativeReady() const { return m_ready; }
    bool backendFailed() const { return m_backendFailed; }

    QCoro::Task<RussianLocalResult> transcribeDetailed(
        TaskContext context, QByteArray wav, std::optional<QString> streamID);
    // Words from the recognition's SentencePiece tokens; none when they do not spell its text.
    static QList<LocalTimedWord> words(const ZadazidERRecognition &recognition);

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    QCoro::Task<void> prewarm(TaskContext context) override;
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override;
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context) override;

    // This engine's reading of a stream id: leading ":" skipped, at most two pieces, the generation
    // an optionally signed decimal first piece, the key the last piece ("default" without one).
    struct StreamKey
    {
        std::optional<qint64> generation;
        QString key;
    };
    static StreamKey parseStreamID(const std::optional<QString> &streamID);

private:
    RussianLocalTranscription(std::shared_ptr<TranscriptionService> fallback, QString language,
        std::shared_ptr<ZadazidERSpeechBackend> backend, ModelVerification verifyModels,
        LanguageDetector detectLanguage, QString modelPath);

    void checkCurrent(const TaskContext &context, const StreamKey &stream) const;
    QCoro::Task<RussianLocalResult> fallbackRoad(
        TaskContext context, QByteArray wav, std::optional<QString> streamID, StreamKey stream);
    RussianAudioRoutingPolicy &policy(const QString &key);

    const std::shared_ptr<TranscriptionService> m_fallback;
    const QString m_configuredLanguage;
    const std::shared_ptr<ZadazidERSpeechBackend> m_backend;
    const ModelVerification m_verifyModels;
    const LanguageDetector m_detectLanguage;
    const QString m_modelPath;

    QHash<QString, RussianAudioRoutingPolicy> m_policies;
    bool m_ready = false;
    bool m_preparing = false;
    bool m_closed = false;
    qint64 m_minimumGeneration = -1;
    bool m_backendFailed = false;
    InferenceSlotQueue m_gate;
};

} // namespace velmora
