// A cloud stream that fails for good once it carries the call: the call continues on an
// on-device transcriber fed by the same chunk buffers. And the stream's interim text as
// provisional lines.

#include "AppStateCloudStreamRoute.h"

#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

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

// Moves a running call from its cloud stream to an on-device transcriber without stopping it.
// degradeLiveStreamToLocal checks that the failure belongs to the current route, closes down the
// stream, picks the settings, builds the fallback and then publishes it in the shared degrade
// state and in the route. A failure during a pause is parked in m_pausedStreamFailure instead.
// setProvisional stands apart: it keeps at most one interim line per source, without the echo of
// the other track.
void AppState::degradeLiveStreamToLocal(const QString &message,
    std::shared_ptr<RecordingGenerationToken> generationToken, std::shared_ptr<LiveStreamDegradeState> state,
    std::shared_ptr<TranscriptionRouteLease> routeLease)
{
    // Tokens are compared by identity, so a failure from an earlier route is ignored once the
    // recording holds another token. A degrade state that already has a transcriber means the
    // switch has been made, so a second failure, say from the other track's streamer, does
    // nothing.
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
    // One instant serves both the audio retention and the retirement of the stream's results, so
    // the two share the same boundary.
    const QDateTime now = recordingNow();

    m_engineSelection->recordEngineTransition(
        u"deepgram"_s, u"local:"_s + Config::localWhisperModel(defaults), message);
    // The stream has already received the buffered samples.
    for (const auto &buffer : { m_route->systemChunker(), m_route->micChunker() })
        if (buffer)
            buffer->discardBufferedSamples();
    lastChunkText.clear();
    beginLocalFallbackAudioRetentionIfEnabled(std::nullopt, now);
    // Retired before the streamers are finished, so anything that finishing still delivers meets a
    // token that already carries the cut-off.
    generationToken->retireStreamingResults(now);
    for (const auto &streamer : { m_route->systemStreamer(), m_route->micStreamer() })
        if (streamer)
            streamer->finish();

    // 7. The call's own settings, else what the current transcriber was built with.
    const RecordingSettingsSnapshot *settings = m_route->activeRecordingSettings().get();
    // Four sources in order: the call's snapshot, the session language, the current transcriber's
    // build, the stored setting. With no snapshot and no session language, a build language of
    // "ru" wins whatever the defaults say.
    const QString language = settings          ? settings->language
        : m_route->activeSessionLanguage()     ? *m_route->activeSessionLanguage()
        : m_route->transcriberBuild().language ? *m_route->transcriberBuild().language
                                               : Config::transcriptionLanguage(defaults);
    QString glossary;
    QString localModel;
    bool driftGuard = false;
    if (settings) {
        glossary = settings->glossary;
        localModel = settings->localModel;
        driftGuard = settings->parakeetRussianDriftGuardEnabled;
    } else {
        // Each value is chosen on its own, so the glossary may come from the build and the model
        // from the defaults. Presence is tested, not content: an empty glossary or a drift guard
        // of false recorded in the build is kept.
        glossary = m_route->transcriberBuild().glossary
            ? *m_route->transcriberBuild().glossary
            : defaults.string(u"transcription.glossary"_s).value_or(QString());
        localModel = m_route->transcriberBuild().localModel ? *m_route->transcriberBuild().localModel
                                                            : Config::localWhisperModel(defaults);
        driftGuard = m_route->transcriberBuild().russianDriftGuardEnabled
            ? *m_route->transcriberBuild().russianDriftGuardEnabled
            : defaults.boolValue(u"transcription.parakeetRussianDriftGuard"_s);
    }

    const QList<TranscriptEntry> lines = transcript.value();
    QStringList recent;
    // Only the last 40 entries feed the language hint. With 100 lines the loop starts at 60; with
    // 12 lines the difference is -28, which max raises to 0, so all 12 are read.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i)
        recent << lines[i].text();
    const std::optional<QString> hint
        = LocalWhisperTranscription::fallbackAutoLanguageHint(language, recent.join(u' '));
    const auto fallback = m_engineSelection->makeTranscriptionService(
        TranscriptionEngine::local, language, glossary, localModel, driftGuard, std::nullopt, hint, nullptr, true);
    if (!fallback)
        return;
    // Attached before the fallback is published just below, because chunk handlers on other
    // threads may use it from that moment on.
    appstate::attachLocalSpeakerAudio(m_route->systemChunker().get(), fallback);

    // From here the route's chunk handlers transcribe every new chunk with the fallback.
    state->keepIfEmpty(fallback);

    // Held before setTranscriber replaces it, since it still has to be shut down at the end.
    const std::shared_ptr<TranscriptionService> placeholder = m_route->transcriber();
    m_route->setTranscriber(fallback);
    if (dictation) {
        // Dictation that already runs on this same object is only marked as borrowing it.
        // Otherwise the fallback is installed, so dictation does not stay on the transcriber that
        // is shut down below.
        if (dictation->transcriber() == fallback)
            dictation->setBorrowingLocalProvider(true);
        else
            dictation->installTranscriber(fallback, std::nullopt);
    }
    m_route->setTranscriberBuild({ .engine = TranscriptionEngine(TranscriptionEngine::local),
        .localModel = localModel,
        .language = language,
        .glossary = glossary,
        .russianDriftGuardEnabled = driftGuard });
    m_route->setActiveSessionEngine(TranscriptionEngine::local);
    // No line here writes the engine to the defaults, as the restore after a failed hand-off does.
    m_route->setSelectedTranscriptionEngine(TranscriptionEngine::local);
    m_route->setActiveSessionUsesManagedAudio(false);
    m_route->setManagedAudioRouteRetirementRequired(false);
    if (m_route->activeRecordingSettings()) {
        // The shared snapshot is const, so it is copied, changed and put back as a new object. The
        // raw settings pointer taken above must not be used after that, as the old snapshot may be
        // freed.
        RecordingSettingsSnapshot changed = *m_route->activeRecordingSettings();
        changed.engine = TranscriptionEngine::local;
        m_route->setActiveRecordingSettings(std::make_shared<const RecordingSettingsSnapshot>(changed));
    }
    m_route->setActiveChunkRouteLease(routeLease);
    m_route->setPendingEngineChange(std::nullopt);

    // Warm-up is a task of its own, so the switch does not wait for it and chunks may arrive
    // before it is done.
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
    // The message has to be a finished sentence, because this one follows it directly.
    m_route->setTranscriptionPerformanceNotice(
        TranscriptionPerformanceNotice { message + u" Transcription continues on-device for the rest of this call."_s,
            TranscriptionPerformanceNotice::Action::makeNone() });
}

void AppState::setProvisional(const QString &text, TranscriptSource source)
{
    const QString cleaned = TranscriptDeduplicator::removingCumulativeCrossTrackEcho(
        text, source, transcript.value(), recordingNow(), true)
                                .trimmed();
    QMap<TranscriptSource::Value, QString> lines = provisional.value();
    if (!cleaned.isEmpty()) {
        // A repeated interim text returns here, so provisional is not written again.
        if (const auto it = lines.constFind(source.value); it != lines.constEnd() && *it == cleaned)
            return;
        lines.insert(source.value, cleaned);
    } else if (!lines.remove(source.value)) {
        // Nothing was removed because the source had no line, so there is no change to publish.
        return;
    }
    provisional = lines;
}

} // namespace velmora
