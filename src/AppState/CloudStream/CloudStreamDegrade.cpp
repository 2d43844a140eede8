// A cloud stream that fails for good once it carries the call: the call continues on an
// on-device transcriber fed by the same chunk buffers. And the stream's interim text as
// provisional lines.

#include "CloudStreamRoute.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Integrations/DeepgramStreamer.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/PromptDictation.h"
#include "Transcription/TranscriptDeduplicator.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

// The guards come first and change nothing, then the cloud stream is closed down, a local
// transcriber is built from the call's own settings, and the route is switched to it. Chunk
// buffers and their handlers stay in place; they reach the new transcriber through `state`.
void CloudStream::degradeLiveStreamToLocal(const QString &message,
    std::shared_ptr<RecordingGenerationToken> generationToken, std::shared_ptr<LiveStreamDegradeState> state,
    std::shared_ptr<TranscriptionRouteLease> routeLease)
{
    TranscriptionRoute &routing = m_context.route;
    RecordingSession &recording = m_context.recording;
    // A failure from an earlier generation is ignored. So is a repeat once `state` holds a
    // transcriber, so when both tracks fail one after the other, the second report finds the
    // switch already made.
    if (!generationToken || !state || recording.generationToken() != generationToken || state->transcriber())
        return;
    const auto kind = recording.status().value().kind;
    // A failure held for another generation is replaced, so a stale one cannot keep out the
    // failure of the current call.
    if (kind == RecordingStatus::paused) {
        // A paused call shows no change, but the dead stream's route would drop every chunk after
        // the resume: the degrade waits for the resume, and only the first failure counts.
        if (!m_pausedStreamFailure || m_pausedStreamFailure->token != generationToken)
            m_pausedStreamFailure = PausedStreamFailure { message, generationToken, state, routeLease };
        return;
    }
    if (kind != RecordingStatus::recording && kind != RecordingStatus::starting)
        return;
    // Drops a failure held for the resume, so it cannot be replayed after this one has been dealt
    // with.
    m_pausedStreamFailure.reset();
    UserDefaults &defaults = m_context.defaults;
    // One instant marks both the start of the retained audio and the retirement of the streamed
    // results, so the two share the same boundary.
    const QDateTime now = m_context.clock.now();

    m_context.recordEngineTransition(u"deepgram"_s, u"local:"_s + Config::localWhisperModel(defaults), message);
    // The stream has already received the buffered samples.
    for (const auto &buffer : { routing.systemChunker(), routing.micChunker() })
        if (buffer)
            buffer->discardBufferedSamples();
    // Otherwise the fallback's first chunk would be stitched onto text from before the switch.
    m_context.forgetLastChunkText();
    m_context.beginFallbackAudioRetention(now);
    generationToken->retireStreamingResults(now);
    for (const auto &streamer : { routing.systemStreamer(), routing.micStreamer() })
        if (streamer)
            streamer->finish();

    // 7. The call's own settings, else what the current transcriber was built with.
    const RecordingSettingsSnapshot *settings = routing.activeRecordingSettings().get();
    // The first source that is present wins, even when its string is empty, since presence is
    // tested and not content.
    const QString language = settings         ? settings->language
        : routing.activeSessionLanguage()     ? *routing.activeSessionLanguage()
        : routing.transcriberBuild().language ? *routing.transcriberBuild().language
                                              : Config::transcriptionLanguage(defaults);
    QString glossary;
    QString localModel;
    bool driftGuard = false;
    if (settings) {
        glossary = settings->glossary;
        localModel = settings->localModel;
        driftGuard = settings->parakeetRussianDriftGuardEnabled;
    } else {
        // Each value falls back on its own: a build with a glossary but no model name gives its
        // glossary, while the model comes from the defaults.
        glossary = routing.transcriberBuild().glossary
            ? *routing.transcriberBuild().glossary
            : defaults.string(u"transcription.glossary"_s).value_or(QString());
        localModel = routing.transcriberBuild().localModel ? *routing.transcriberBuild().localModel
                                                           : Config::localWhisperModel(defaults);
        driftGuard = routing.transcriberBuild().russianDriftGuardEnabled
            ? *routing.transcriberBuild().russianDriftGuardEnabled
            : defaults.boolValue(u"transcription.parakeetRussianDriftGuard"_s);
    }

    // The last 40 transcript lines serve as the sample for the language hint. With 100 lines the
    // loop starts at 60; with 12 the difference is -28 and the maximum lifts it to 0.
    const QList<TranscriptEntry> lines = m_context.transcript();
    QStringList recent;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i)
        recent << lines[i].text();
    const std::optional<QString> hint
        = LocalWhisperTranscription::fallbackAutoLanguageHint(language, recent.join(u' '));
    // The engine factory builds the fallback for the model of the user's own stored now.
    const QString ownModelPath = defaults.string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString());
    const auto fallback = m_context.makeLocalFallback(language, glossary, localModel, driftGuard, hint);
    if (!fallback)
        return;
    // Done before `state` hands the fallback to the chunk handlers, and for the system track only.
    attachLocalSpeakerAudio(routing.systemChunker().get(), fallback);

    // From here the route's chunk handlers transcribe every new chunk with the fallback.
    state->keepIfEmpty(fallback);

    // Kept before the route lets go of it, because it is still to be shut down below.
    const std::shared_ptr<TranscriptionService> placeholder = routing.transcriber();
    routing.setTranscriber(fallback);
    // The factory may return the very transcriber dictation already holds. That one is only marked
    // as borrowed; otherwise the fallback is installed.
    if (const std::shared_ptr<PromptDictation> dictation = m_context.dictation()) {
        if (dictation->transcriber() == fallback)
            dictation->setBorrowingLocalProvider(true);
        else
            dictation->installTranscriber(fallback, std::nullopt);
    }
    // Records the values resolved above, so a later reader of the build sees what the fallback was
    // really made with.
    routing.setTranscriberBuild({ .engine = TranscriptionEngine(TranscriptionEngine::local),
        .localModel = localModel,
        .ownModelPath = ownModelPath,
        .language = language,
        .glossary = glossary,
        .russianDriftGuardEnabled = driftGuard });
    routing.setActiveSessionEngine(TranscriptionEngine::local);
    routing.setSelectedTranscriptionEngine(TranscriptionEngine::local);
    routing.setActiveSessionUsesManagedAudio(false);
    routing.setManagedAudioRouteRetirementRequired(false);
    // The snapshot is const and shared, so a changed copy replaces it and other holders keep what
    // they had. The raw `settings` pointer must not be read after this, as the route may have held
    // the last reference.
    if (routing.activeRecordingSettings()) {
        RecordingSettingsSnapshot changed = *routing.activeRecordingSettings();
        changed.engine = TranscriptionEngine::local;
        routing.setActiveRecordingSettings(std::make_shared<const RecordingSettingsSnapshot>(changed));
    }
    // The chunk handlers are still those of the failed route, so its lease stays the active one.
    routing.setActiveChunkRouteLease(routeLease);
    routing.setPendingEngineChange(std::nullopt);

    // Warming up runs as a task, so the switch does not wait for it, and a failure there does not
    // undo the switch. The capture lives in the closure, which must outlast the coroutine.
    spawnRouteTask([fallback](TaskContext context) -> QCoro::Task<void> {
        try {
            co_await fallback->prewarm(context);
        } catch (const Error &) {
            // The chunk road reports transcription failures.
        }
    });
    // Without the comparison, a fallback that was already the route's transcriber would be shut
    // down right after being installed.
    if (placeholder && placeholder != fallback)
        spawnRouteTask(
            [placeholder](TaskContext context) -> QCoro::Task<void> { co_await placeholder->shutdown(context); });

    qCInfo(Log::transcribe, "Instant fallback uses local model=%s language=%s autoHint=%s",
        qUtf8Printable(ownModelPath.isEmpty() ? localModel : ownModelPath), qUtf8Printable(language),
        qUtf8Printable(hint.value_or(u"none"_s)));
    // The notice appends its sentence after a space, so `message` should be a full sentence
    // itself.
    routing.setTranscriptionPerformanceNotice(
        TranscriptionPerformanceNotice { message + u" Transcription continues on-device for the rest of this call."_s,
            TranscriptionPerformanceNotice::Action::makeNone() });
}

void CloudStream::degradeStreamFailedDuringPause()
{
    // The exchange empties the slot and keeps the failure in a local, so the reset inside the
    // degrade cannot destroy the message passed by reference. The status must have left paused by
    // now, or the degrade would just hold the failure again.
    if (auto failure = std::exchange(m_pausedStreamFailure, std::nullopt);
        failure && failure->token == m_context.recording.generationToken())
        degradeLiveStreamToLocal(failure->message, failure->token, failure->state, failure->lease);
}

void CloudStream::forgetPausedStreamFailure()
{
    m_pausedStreamFailure.reset();
}

void CloudStream::setProvisional(const QString &text, TranscriptSource source)
{
    // Interim text is what the track heard up to now, over about one line.
    const QDateTime now = m_context.clock.now();
    // The line length also sets the echo window: 2.5 seconds would compare against the transcript
    // from 2500 ms ago until now.
    const double lineSeconds = Config::transcriptionChunkSeconds();
    const QString cleaned = TranscriptDeduplicator::removingCumulativeCrossTrackEcho(text, source,
        m_context.transcript(), now.addMSecs(-qint64(lineSeconds * 1000)), now,
        !m_context.recording.microphoneIsIsolated(), lineSeconds, callLanguage(m_context.route, m_context.defaults))
                                .trimmed();
    // Works on a copy of the map, so the other track's line is carried over unchanged.
    QMap<TranscriptSource::Value, QString> lines = m_context.provisional();
    if (!cleaned.isEmpty()) {
        // The same text again publishes nothing.
        if (const auto it = lines.constFind(source.value); it != lines.constEnd() && *it == cleaned)
            return;
        lines.insert(source.value, cleaned);
    } else if (!lines.remove(source.value)) {
        // Nothing was removed, so the track had no line to clear and no update is sent.
        return;
    }
    m_context.setProvisionalLines(std::move(lines));
}

} // namespace velmora::appstate
