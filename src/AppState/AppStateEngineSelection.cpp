// The user's engine pick, the live switch of a running call to another route, and the record of
// engine transitions kept with the call.

#include "AppState.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioChunkBuffer.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Integrations/DeepgramStreamer.h"
#include "Models/Glossary.h"
#include "Platform/Async/Clock.h"
#include "Transcription/CloudTranscriptionNotice.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString statusDescription(const appstate::RecordingStatus &status)
{
    switch (status.kind) {
    case appstate::RecordingStatus::error:
        return u"error"_s;
    case appstate::RecordingStatus::idle:
        return u"idle"_s;
    case appstate::RecordingStatus::starting:
        return u"starting"_s;
    case appstate::RecordingStatus::recording:
        return u"recording"_s;
    case appstate::RecordingStatus::paused:
        return u"paused"_s;
    case appstate::RecordingStatus::stopping:
        return u"stopping"_s;
    }
    return {};
}

} // namespace

QString appstate::transitionRouteName(TranscriptionEngine engine, const RecordingSettingsSnapshot &settings)
{
    // The names the fallback records use: the backend model by its model, the device by its model.
    switch (engine.value) {
    case TranscriptionEngine::local:
        return u"local:"_s + settings.localModel;
    case TranscriptionEngine::server:
        return u"server:large-v3"_s;
    case TranscriptionEngine::deepgram:
    case TranscriptionEngine::whisper:
        break;
    }
    return engine.rawValue();
}

namespace {

RecordingSettingsSnapshot withEngine(RecordingSettingsSnapshot settings, TranscriptionEngine engine)
{
    settings.engine = engine;
    return settings;
}

} // namespace

bool AppState::selectTranscriptionEngine(TranscriptionEngine requested)
{
    const appstate::RecordingStatus current = m_recording->status().value();
    qCInfo(Log::transcribe, "event=engine_switch_requested to=%s status=%s", qUtf8Printable(requested.rawValue()),
        qUtf8Printable(statusDescription(current)));
    UserDefaults &defaults = userDefaults();
    const TranscriptionEngine previousSetting = Config::transcriptionEngineValue(defaults);
    const RecordingSettingsSnapshot settings = m_route->activeRecordingSettings()
        ? *m_route->activeRecordingSettings()
        : RecordingSettingsSnapshot::configured(defaults);
    const TranscriptionEngine active = m_route->activeSessionEngine().value_or(settings.engine);

    const auto refuse = [&](const QString &reason, const QString &message) {
        m_route->setPendingEngineChange(std::nullopt);
        logEngineSwitchRefused(requested, reason);
        lastError = message;
        return false;
    };
    if (requested != active) {
        if (current.kind == appstate::RecordingStatus::paused)
            return refuse(u"paused"_s,
                u"Resume this recording before changing transcription. The active call is still using "_s
                    + active.displayLabel() + u"."_s);
        if (current.kind == appstate::RecordingStatus::starting)
            return refuse(u"starting"_s,
                u"Wait for this recording to start before changing transcription. It is still "_s
                u"starting with "_s
                    + active.displayLabel() + u"."_s);
        if (m_route->pendingDeepgramHandoff())
            return refuse(u"deepgram_handoff_in_flight"_s,
                u"Cloud transcription is still connecting. Try changing engines again after it is ready."_s);
        if (m_route->deepgramRollbackReplayInFlight())
            return refuse(u"rollback_replay_in_flight"_s,
                u"Buffered audio is still returning to Private transcription. "_s
                u"Try changing engines again in a moment."_s);
    }
    if (!m_dependencies.transcriptionEngineSwitchOverride
        && !(m_dependencies.transcriptionEngineAvailability
            && m_dependencies.transcriptionEngineAvailability(requested)))
        return refuse(u"unavailable"_s,
            requested.displayLabel()
                + u" is not available for this account. The active call "_s
                  u"is still using "_s
                + active.displayLabel() + u"."_s);

    Config::setTranscriptionEngineValue(requested, defaults);
    m_route->setSelectedTranscriptionEngine(requested);
    if (current.kind != appstate::RecordingStatus::recording || requested == active) {
        m_route->setPendingEngineChange(std::nullopt);
        return true;
    }
    m_route->setPendingEngineChange(requested);
    if (switchActiveTranscriptionEngine(requested, settings, active)) {
        m_route->setActiveSessionEngine(requested);
        m_route->setActiveRecordingSettings(
            std::make_shared<const RecordingSettingsSnapshot>(withEngine(settings, requested)));
        m_route->setPendingEngineChange(std::nullopt);
        qCInfo(Log::transcribe, "event=engine_switch_applied_live to=%s", qUtf8Printable(requested.rawValue()));
        return true;
    }
    Config::setTranscriptionEngineValue(previousSetting, defaults);
    m_route->setSelectedTranscriptionEngine(active);
    m_route->setPendingEngineChange(std::nullopt);
    logEngineSwitchRefused(requested, u"live_handoff_failed"_s);
    lastError = u"Couldn't switch this call to "_s + requested.displayLabel() + u". It is still using "_s
        + active.displayLabel() + u"."_s;
    return false;
}

bool AppState::switchActiveTranscriptionEngine(
    TranscriptionEngine target, const RecordingSettingsSnapshot &settings, TranscriptionEngine previous)
{
    if (m_dependencies.transcriptionEngineSwitchOverride) {
        if (!m_dependencies.transcriptionEngineSwitchOverride(target))
            return false;
        noteSuccessfulTranscriptionRouteSwitch(previous, target);
        return true;
    }
    const auto kind = m_recording->status().value().kind;
    if (!m_route->managesTranscriberLifecycle()
        || (kind != appstate::RecordingStatus::starting && kind != appstate::RecordingStatus::recording
            && kind != appstate::RecordingStatus::paused)
        || !m_route->systemChunker() || !m_route->micChunker() || !m_recording->generationToken()
        || !(m_dependencies.transcriptionEngineAvailability && m_dependencies.transcriptionEngineAvailability(target)))
        return false;
    if (transcriptionEngineUsesManagedAudio(target)
        && (!m_route->recordingAccountContext() || !m_route->recordingManagedAudioAuthorization()
            || !accountOperationContextIsCurrent(*m_route->recordingAccountContext(), false)))
        return false;

    // 1–2. The old route's results are stamped no later than now and the new route's chunks
    // after it, so the old engine's late lines always sort before the new engine's.
    const QDateTime now = storeClockRef().now();
    if (previous == TranscriptionEngine::deepgram)
        m_recording->generationToken()->retireStreamingResults(now);
    auto token = std::make_shared<RecordingGenerationToken>(m_recording->chunkGeneration(), now.addMSecs(1));
    m_recording->setGenerationToken(token);
    m_cloudStream->forgetPausedStreamFailure();
    provisional = QMap<TranscriptSource::Value, QString>();
    const std::shared_ptr<TranscriptionService> oldTranscriber = m_route->transcriber();
    const std::shared_ptr<TranscriptionRouteLease> oldLease = m_route->activeChunkRouteLease();
    if (previous == TranscriptionEngine::deepgram)
        m_cloudStream->retirePendingDeepgramPreviousRoute();

    if (target == TranscriptionEngine::deepgram) {
        if (oldLease && oldTranscriber) {
            m_route->parkRetiringTranscriber(oldTranscriber);
            m_route->setPendingDeepgramPrevious(oldTranscriber, oldLease);
        }
        m_route->setActiveChunkRouteLease({});
        m_route->setTranscriber(
            makeTranscriptionService(TranscriptionEngine::deepgram, settings.language, settings.glossary,
                settings.localModel, settings.parakeetRussianDriftGuardEnabled, settings.localSpeakerDiarizationEnabled,
                std::nullopt, m_route->recordingManagedAudioAuthorization(), true));
        refreshDictationTranscriber(
            TranscriptionEngine::deepgram, settings.language, settings.glossary, settings.localModel);
        m_route->setTranscriberBuild(appstate::TranscriberBuild::of(TranscriptionEngine::deepgram, settings));
        m_route->setTranscriptionState(appstate::TranscriptionState(appstate::TranscriptionState::ready));
        m_cloudStream->startDeepgram(Config::transcriptionChunkSeconds(), token, settings.language,
            Glossary::terms(settings.glossary), m_route->systemChunker(), m_route->micChunker(),
            std::make_shared<const RecordingSettingsSnapshot>(withEngine(settings, previous)), oldTranscriber,
            oldLease);
    } else {
        m_route->finishStreamers();
        std::shared_ptr<TranscriptionService> next = makeTranscriptionService(target, settings.language,
            settings.glossary, settings.localModel, settings.parakeetRussianDriftGuardEnabled, std::nullopt,
            std::nullopt, m_route->recordingManagedAudioAuthorization(), true);
        auto lease = std::make_shared<TranscriptionRouteLease>();
        AudioChunkBuffer::ChunkHandler systemHandler
            = m_chunkRoad->liveChunkHandler(TranscriptSource::system, next, target, token, lease, nullptr);
        AudioChunkBuffer::ChunkHandler micHandler
            = m_chunkRoad->liveChunkHandler(TranscriptSource::mic, next, target, token, lease, nullptr);
        // The samples a buffer holds go to the old engine as one last short chunk; a stream
        // already had them sample by sample.
        const bool flush = previous != TranscriptionEngine::deepgram;
        m_route->systemChunker()->reconfigure(std::move(systemHandler),
            m_retainedAudio->start() ? m_retainedAudio->sampleObserver() : AudioChunkBuffer::SampleHandler(), true,
            flush);
        m_route->micChunker()->reconfigure(std::move(micHandler), AudioChunkBuffer::SampleHandler(), true, flush);
        appstate::attachLocalSpeakerAudio(m_route->systemChunker().get(), next);
        m_route->setTranscriber(next);
        refreshDictationTranscriber(target, settings.language, settings.glossary, settings.localModel);
        m_route->setActiveChunkRouteLease(lease);
        const bool local = target == TranscriptionEngine::local;
        m_route->setTranscriberBuild(appstate::TranscriberBuild::of(target, settings));
        m_route->setTranscriptionState(appstate::TranscriptionState(
            local ? appstate::TranscriptionState::idle : appstate::TranscriptionState::ready));
        if (local)
            prepareLocalModel();
        // The old engine finishes what it already has and is shut down once that has drained.
        if (oldLease)
            retireTranscriber(oldTranscriber, oldLease);
        else if (previous != TranscriptionEngine::deepgram)
            shutDownSoon(oldTranscriber);
    }
    m_route->setActiveSessionUsesManagedAudio(transcriptionEngineUsesManagedAudio(target));
    if (!m_route->activeSessionUsesManagedAudio())
        m_route->setManagedAudioRouteRetirementRequired(false);
    noteSuccessfulTranscriptionRouteSwitch(previous, target);
    return true;
}

RecordingSettingsSnapshot AppState::recordingSettingsAtBoundary() const
{
    RecordingSettingsSnapshot settings = RecordingSettingsSnapshot::configured(userDefaults());
    const TranscriptionEngine selected = m_route->selectedTranscriptionEngine().value();
    settings.engine
        = m_dependencies.transcriptionEngineAvailability && m_dependencies.transcriptionEngineAvailability(selected)
        ? selected
        : TranscriptionEngine(TranscriptionEngine::local);
    return settings;
}

void AppState::reconcilePublishedTranscriptionSelection()
{
    const auto kind = m_recording->status().value().kind;
    if (kind != appstate::RecordingStatus::idle && kind != appstate::RecordingStatus::error)
        return;
    m_route->setSelectedTranscriptionEngine(Config::transcriptionEngineValue(userDefaults()));
    m_route->setPendingEngineChange(std::nullopt);
}

void AppState::noteSuccessfulTranscriptionRouteSwitch(TranscriptionEngine from, TranscriptionEngine to)
{
    lastChunkText.clear();
    const bool fromLocal = from == TranscriptionEngine::local;
    const bool toLocal = to == TranscriptionEngine::local;
    if (fromLocal && !toLocal && m_finalPass->intervalStart())
        m_retainedAudio->markTimelineDiscontinuous();
    if (toLocal && !fromLocal)
        m_finalPass->beginLocalFallbackAudioRetentionIfEnabled(std::nullopt, storeClockRef().now());
    if (CloudTranscriptionNotice::shouldClear(lastError.value(), to))
        lastError = std::nullopt;
    if (m_recording->status().value().kind == appstate::RecordingStatus::recording) {
        invalidateBlindSpotWork();
        startBrainstorming();
    }
}

void AppState::recordEngineTransition(const QString &from, const QString &to, const QString &reason)
{
    const QDateTime now = storeClockRef().now();
    m_route->appendEngineTransition(
        { now, from, to, reason, EngineTransitionRecord::audioSecondsSince(m_recording->startedAt(), now) });
}

} // namespace velmora
