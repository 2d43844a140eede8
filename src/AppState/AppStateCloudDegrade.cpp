// A cloud stream that fails for good once it carries the call: the call continues on an
// on-device transcriber fed by the same chunk buffers. And the stream's interim text as
// provisional lines.

#include "AppStateCloudStreamRoute.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/RecordingRules.h"

#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Integrations/DeepgramStreamer.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/TranscriptDeduplicator.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;

namespace velmora {

void AppState::degradeLiveStreamToLocal(const QString &message,
    std::shared_ptr<RecordingGenerationToken> generationToken, std::shared_ptr<LiveStreamDegradeState> state,
    std::shared_ptr<TranscriptionRouteLease> routeLease)
{
    if (!generationToken || !state || m_recording->generationToken() != generationToken || state->transcriber())
        return;
    const auto kind = m_recording->status().value().kind;
    if (kind == appstate::RecordingStatus::paused) {
        // A paused call shows no change, but the dead stream's route would drop every chunk after
        // the resume: the degrade waits for the resume, and only the first failure counts.
        if (!m_pausedStreamFailure || m_pausedStreamFailure->token != generationToken)
            m_pausedStreamFailure = PausedStreamFailure { message, generationToken, state, routeLease };
        return;
    }
    if (kind != appstate::RecordingStatus::recording && kind != appstate::RecordingStatus::starting)
        return;
    m_pausedStreamFailure.reset();
    UserDefaults &defaults = userDefaults();
    const QDateTime now = recordingNow();

    recordEngineTransition(u"deepgram"_s, u"local:"_s + Config::localWhisperModel(defaults), message);
    // The stream has already received the buffered samples.
    for (const auto &buffer : { systemChunker, micChunker })
        if (buffer)
            buffer->discardBufferedSamples();
    lastChunkText.clear();
    beginLocalFallbackAudioRetentionIfEnabled(std::nullopt, now);
    generationToken->retireStreamingResults(now);
    for (const auto &streamer : { systemStreamer, micStreamer })
        if (streamer)
            streamer->finish();

    // 7. The call's own settings, else what the current transcriber was built with.
    const RecordingSettingsSnapshot *settings = activeRecordingSettings.get();
    const QString language = settings ? settings->language
        : activeSessionLanguage       ? *activeSessionLanguage
        : transcriberLanguage         ? *transcriberLanguage
                                      : Config::transcriptionLanguage(defaults);
    QString glossary;
    QString localModel;
    bool driftGuard = false;
    if (settings) {
        glossary = settings->glossary;
        localModel = settings->localModel;
        driftGuard = settings->parakeetRussianDriftGuardEnabled;
    } else {
        glossary = transcriberGlossary ? *transcriberGlossary
                                       : defaults.string(u"transcription.glossary"_s).value_or(QString());
        localModel = transcriberLocalModel ? *transcriberLocalModel : Config::localWhisperModel(defaults);
        driftGuard = transcriberRussianDriftGuardEnabled
            ? *transcriberRussianDriftGuardEnabled
            : defaults.boolValue(u"transcription.parakeetRussianDriftGuard"_s);
    }

    const QList<TranscriptEntry> lines = transcript.value();
    QStringList recent;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i)
        recent << lines[i].text();
    const std::optional<QString> hint
        = LocalWhisperTranscription::fallbackAutoLanguageHint(language, recent.join(u' '));
    const auto fallback = makeTranscriptionService(
        TranscriptionEngine::local, language, glossary, localModel, driftGuard, std::nullopt, hint, nullptr, true);
    if (!fallback)
        return;
    appstate::attachLocalSpeakerAudio(systemChunker.get(), fallback);

    // From here the route's chunk handlers transcribe every new chunk with the fallback.
    state->keepIfEmpty(fallback);

    const std::shared_ptr<TranscriptionService> placeholder = transcriber;
    transcriber = fallback;
    if (dictation) {
        if (dictation->transcriber() == fallback)
            dictation->setBorrowingLocalProvider(true);
        else
            dictation->installTranscriber(fallback, std::nullopt);
    }
    transcriberEngine = TranscriptionEngine::local;
    transcriberLocalModel = localModel;
    transcriberLanguage = language;
    transcriberGlossary = glossary;
    transcriberRussianDriftGuardEnabled = driftGuard;
    activeSessionEngine = TranscriptionEngine::local;
    selectedTranscriptionEngine = TranscriptionEngine::local;
    activeSessionUsesManagedAudio = false;
    managedAudioRouteRetirementRequired = false;
    if (activeRecordingSettings) {
        RecordingSettingsSnapshot changed = *activeRecordingSettings;
        changed.engine = TranscriptionEngine::local;
        activeRecordingSettings = std::make_shared<const RecordingSettingsSnapshot>(changed);
    }
    activeChunkRouteLease = routeLease;
    pendingEngineChange = std::nullopt;

    spawnCloudRouteTask([fallback](TaskContext context) -> QCoro::Task<void> {
        try {
            co_await fallback->prewarm(context);
        } catch (const Error &) {
            // The chunk road reports transcription failures.
        }
    });
    if (placeholder && placeholder != fallback)
        spawnCloudRouteTask(
            [placeholder](TaskContext context) -> QCoro::Task<void> { co_await placeholder->shutdown(context); });

    qCInfo(Log::transcribe, "Instant fallback uses local model=%s language=%s autoHint=%s", qUtf8Printable(localModel),
        qUtf8Printable(language), qUtf8Printable(hint.value_or(u"none"_s)));
    transcriptionPerformanceNotice
        = TranscriptionPerformanceNotice { message + u" Transcription continues on-device for the rest of this call."_s,
              TranscriptionPerformanceNotice::Action::makeNone() };
}

void AppState::setProvisional(const QString &text, TranscriptSource source)
{
    const QString cleaned = TranscriptDeduplicator::removingCumulativeCrossTrackEcho(
        text, source, transcript.value(), recordingNow(), true)
                                .trimmed();
    QMap<TranscriptSource::Value, QString> lines = provisional.value();
    if (!cleaned.isEmpty()) {
        if (const auto it = lines.constFind(source.value); it != lines.constEnd() && *it == cleaned)
            return;
        lines.insert(source.value, cleaned);
    } else if (!lines.remove(source.value)) {
        return;
    }
    provisional = lines;
}

} // namespace velmora
