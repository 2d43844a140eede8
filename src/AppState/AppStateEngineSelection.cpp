// The store's side of the engine selection: what the area reaches of the store, and the live
// switch of a running call to another route, which reaches the cloud stream, the chunk road, the
// retained audio and the live watches.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/ModelAccess/ModelAccess.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioChunkBuffer.h"
#include "Config/Config.h"
#include "Integrations/DeepgramStreamer.h"
#include "Models/Glossary.h"
#include "Platform/Async/Clock.h"
#include "Transcription/CloudTranscriptionNotice.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Connects the engine selection to the store and moves a running call from one transcription route
// to another. The context built here carries the store's parts and callbacks, and its
// switchRunningCall leads back to switchActiveTranscriptionEngine. That method first refuses what
// cannot be switched, then closes the old route's results, installs a new generation token and
// sets up either the cloud stream or a chunk route on the same two chunkers. Each successful
// switch ends in noteSuccessfulTranscriptionRouteSwitch, which adjusts state that depends on the
// engines left and entered.
appstate::EngineSelectionContext AppState::engineSelectionContext()
{
    return appstate::EngineSelectionContext {
        .route = *m_route,
        .recording = *m_recording,
        .defaults = userDefaults(),
        .clock = storeClockRef(),
        .storeLifetime = m_lifetime,
        .localAudioModelsReady = m_dependencies.localAudioModelsReady,
        .transcriptionServiceFactory = m_dependencies.transcriptionServiceFactory,
        .deepgramAuthOverride = m_dependencies.deepgramAuthOverride,
        .engineSwitchOverride = m_dependencies.transcriptionEngineSwitchOverride,
        .engineAvailability = m_dependencies.transcriptionEngineAvailability,
        .analytics = m_dependencies.analytics,
        .localModelDownloaded = m_dependencies.localModelDownloadedProvider,
        .dictation = dictation,
        .captureGate = liveAudioCaptureGate,
        .showError = [this](const QString &message) { lastError = message; },
        .accountIsCurrent =
            [this](const appstate::AccountOperationContext &context) {
                return m_accountScope->operationContextIsCurrent(context, false);
            },
        .accessToken = [this](TaskContext context) { return m_modelAccess->accessToken(std::move(context), false); },
        .switchRunningCall
        = [this](TranscriptionEngine target, const RecordingSettingsSnapshot &settings,
              TranscriptionEngine previous) { return switchActiveTranscriptionEngine(target, settings, previous); },
    };
}

// False comes only from the checks at the top, before this method has changed the token, route or
// chunkers. True means the new route is installed, not that it has produced text: a local model
// may still be in preparation, and a stream may still fail and go back to the previous engine.
bool AppState::switchActiveTranscriptionEngine(
    TranscriptionEngine target, const RecordingSettingsSnapshot &settings, TranscriptionEngine previous)
{
    // When set, the override stands in for the whole switch. Its yes still leads to the follow-up
    // work, but no token, transcriber or chunker is replaced here.
    if (m_dependencies.transcriptionEngineSwitchOverride) {
        if (!m_dependencies.transcriptionEngineSwitchOverride(target))
            return false;
        noteSuccessfulTranscriptionRouteSwitch(previous, target);
        return true;
    }
    // The code below dereferences both chunkers and the token without testing them again, so these
    // checks must stay ahead of it. An engine counts as unavailable when no availability callback
    // is set.
    const auto kind = m_recording->status().value().kind;
    if (!m_route->managesTranscriberLifecycle()
        || (kind != appstate::RecordingStatus::starting && kind != appstate::RecordingStatus::recording
            && kind != appstate::RecordingStatus::paused)
        || !m_route->systemChunker() || !m_route->micChunker() || !m_recording->generationToken()
        || !(m_dependencies.transcriptionEngineAvailability && m_dependencies.transcriptionEngineAvailability(target)))
        return false;
    // Managed audio also needs the account context and authorization held for this recording, and
    // that account must still be current. The null test on the context has to precede its
    // dereference.
    if (m_engineSelection->transcriptionEngineUsesManagedAudio(target)
        && (!m_route->recordingAccountContext() || !m_route->recordingManagedAudioAuthorization()
            || !m_accountScope->operationContextIsCurrent(*m_route->recordingAccountContext(), false)))
        return false;

    // 1–2. The old route's results are stamped no later than now and the new route's chunks
    // after it, so the old engine's late lines always sort before the new engine's.
    const QDateTime now = storeClockRef().now();
    // This acts on the token still installed, so it must run before setGenerationToken replaces
    // that token.
    if (previous == TranscriptionEngine::deepgram)
        m_recording->generationToken()->retireStreamingResults(now);
    // The chunk generation number stays the same; only the starting time moves. With now at
    // 12:00:00.000, old stream results end there and the new token starts at 12:00:00.001.
    auto token = std::make_shared<RecordingGenerationToken>(m_recording->chunkGeneration(), now.addMSecs(1));
    m_recording->setGenerationToken(token);
    m_cloudStream->forgetPausedStreamFailure();
    provisional = QMap<TranscriptSource::Value, QString>();
    // Copied before the route is overwritten, because the rest of the switch still needs them. On
    // the way to a chunk engine the lease decides how the old transcriber ends: with one it is
    // retired together with its lease, without one it is shut down soon, unless the previous
    // engine was the stream.
    const std::shared_ptr<TranscriptionService> oldTranscriber = m_route->transcriber();
    const std::shared_ptr<TranscriptionRouteLease> oldLease = m_route->activeChunkRouteLease();
    if (previous == TranscriptionEngine::deepgram)
        m_cloudStream->retirePendingDeepgramPreviousRoute();

    if (target == TranscriptionEngine::deepgram) {
        // The old transcriber is parked instead of shut down, because the stream start below
        // receives it with its lease as the route to go back to. Without both there is no earlier
        // chunk route to hold.
        if (oldLease && oldTranscriber) {
            m_route->parkRetiringTranscriber(oldTranscriber);
            m_route->setPendingDeepgramPrevious(oldTranscriber, oldLease);
        }
        // The lease belongs to chunk handlers, and the stream has none. oldLease still keeps the
        // previous one alive.
        m_route->setActiveChunkRouteLease({});
        m_route->setTranscriber(m_engineSelection->makeTranscriptionService(TranscriptionEngine::deepgram,
            settings.language, settings.glossary, settings.localModel, settings.parakeetRussianDriftGuardEnabled,
            settings.localSpeakerDiarizationEnabled, std::nullopt, m_route->recordingManagedAudioAuthorization(),
            true));
        m_engineSelection->refreshDictationTranscriber(
            TranscriptionEngine::deepgram, settings.language, settings.glossary, settings.localModel);
        m_route->setTranscriberBuild(appstate::TranscriberBuild::of(TranscriptionEngine::deepgram, settings));
        m_route->setTranscriptionState(appstate::TranscriptionState(appstate::TranscriptionState::ready));
        // Where a failed hand-off goes back to: the previous engine with the call's settings.
        RecordingSettingsSnapshot previousRoute = settings;
        // Only the engine differs from the call's settings: going from local to the stream, the
        // snapshot names local but keeps the call's language, glossary and model.
        previousRoute.engine = previous;
        m_cloudStream->startDeepgram(Config::transcriptionChunkSeconds(), token, settings.language,
            Glossary::terms(settings.glossary), m_route->systemChunker(), m_route->micChunker(),
            std::make_shared<const RecordingSettingsSnapshot>(std::move(previousRoute)), oldTranscriber, oldLease);
    } else {
        m_route->finishStreamers();
        std::shared_ptr<TranscriptionService> next = m_engineSelection->makeTranscriptionService(target,
            settings.language, settings.glossary, settings.localModel, settings.parakeetRussianDriftGuardEnabled,
            std::nullopt, std::nullopt, m_route->recordingManagedAudioAuthorization(), true);
        // One lease serves both the system and mic handlers. It becomes the active lease further
        // down, which is where the next switch finds it as oldLease.
        auto lease = std::make_shared<TranscriptionRouteLease>();
        AudioChunkBuffer::ChunkHandler systemHandler
            = m_chunkRoad->liveChunkHandler(TranscriptSource::system, next, target, token, lease, nullptr);
        AudioChunkBuffer::ChunkHandler micHandler
            = m_chunkRoad->liveChunkHandler(TranscriptSource::mic, next, target, token, lease, nullptr);
        // The samples a buffer holds go to the old engine as one last short chunk; a stream
        // already had them sample by sample.
        const bool flush = previous != TranscriptionEngine::deepgram;
        // Only the system buffer feeds the retained audio, and only if that starts; the mic buffer
        // gets an empty observer. Leaving local, for example, flush is true for both buffers, and
        // leaving the stream it is false.
        m_route->systemChunker()->reconfigure(std::move(systemHandler),
            m_retainedAudio->start() ? m_retainedAudio->sampleObserver() : AudioChunkBuffer::SampleHandler(), true,
            flush);
        m_route->micChunker()->reconfigure(std::move(micHandler), AudioChunkBuffer::SampleHandler(), true, flush);
        appstate::attachLocalSpeakerAudio(m_route->systemChunker().get(), next);
        m_route->setTranscriber(next);
        m_engineSelection->refreshDictationTranscriber(
            target, settings.language, settings.glossary, settings.localModel);
        m_route->setActiveChunkRouteLease(lease);
        // A local route is marked idle and then prepares its model. Kept in this order, the
        // assignment here cannot overwrite a state set during preparation.
        const bool local = target == TranscriptionEngine::local;
        m_route->setTranscriberBuild(appstate::TranscriberBuild::of(target, settings));
        m_route->setTranscriptionState(appstate::TranscriptionState(
            local ? appstate::TranscriptionState::idle : appstate::TranscriptionState::ready));
        if (local)
            m_engineSelection->prepareLocalModel();
        // The old engine finishes what it already has and is shut down once that has drained.
        if (oldLease)
            m_engineSelection->retireTranscriber(oldTranscriber, oldLease);
        else if (previous != TranscriptionEngine::deepgram)
            m_engineSelection->shutDownSoon(oldTranscriber);
    }
    m_route->setActiveSessionUsesManagedAudio(m_engineSelection->transcriptionEngineUsesManagedAudio(target));
    // Off managed audio, a pending demand to retire that route no longer applies. If the new
    // engine uses managed audio, the flag is left as it was.
    if (!m_route->activeSessionUsesManagedAudio())
        m_route->setManagedAudioRouteRetirementRequired(false);
    noteSuccessfulTranscriptionRouteSwitch(previous, target);
    return true;
}

void AppState::noteSuccessfulTranscriptionRouteSwitch(TranscriptionEngine from, TranscriptionEngine to)
{
    // The last chunk's text came from the engine being left, so the new route starts without it.
    lastChunkText.clear();
    const bool fromLocal = from == TranscriptionEngine::local;
    const bool toLocal = to == TranscriptionEngine::local;
    // Only a change across the local boundary touches the retained audio. Leaving local while an
    // interval is open marks its timeline as broken, entering local begins retention at the
    // present time if enabled, and a move between two other engines does neither.
    if (fromLocal && !toLocal && m_finalPass->intervalStart())
        m_retainedAudio->markTimelineDiscontinuous();
    if (toLocal && !fromLocal)
        m_finalPass->beginLocalFallbackAudioRetentionIfEnabled(std::nullopt, storeClockRef().now());
    // Only a message that the notice rule ties to the new engine is removed; an unrelated error
    // stays visible.
    if (CloudTranscriptionNotice::shouldClear(lastError.value(), to))
        lastError = std::nullopt;
    // Starting and paused calls can be switched too, but the watches are restarted only while
    // recording. Blind-spot work begun before the switch is invalidated first.
    if (m_recording->status().value().kind == appstate::RecordingStatus::recording) {
        m_liveWatches->invalidateBlindSpotWork();
        m_liveWatches->startBrainstorming();
    }
}

} // namespace velmora
