// What the engine selection reaches of the store, and the live switch of a running call to another
// route, which reaches the cloud stream, the chunk road, the retained audio and the live watches.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/StoreWiring.h"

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

appstate::EngineSelectionContext appstate::StoreWiring::engineSelectionContext(AppState *store)
{
    return appstate::EngineSelectionContext {
        .route = *store->m_route,
        .recording = *store->m_recording,
        .defaults = store->userDefaults(),
        .clock = store->storeClockRef(),
        .storeLifetime = store->m_lifetime,
        .localAudioModelsReady = store->m_dependencies.localAudioModelsReady,
        .transcriptionServiceFactory = store->m_dependencies.transcriptionServiceFactory,
        .deepgramAuthOverride = store->m_dependencies.deepgramAuthOverride,
        .engineSwitchOverride = store->m_dependencies.transcriptionEngineSwitchOverride,
        .engineAvailability = store->m_dependencies.transcriptionEngineAvailability,
        .analytics = store->m_dependencies.analytics,
        .localModelDownloaded = store->m_dependencies.localModelDownloadedProvider,
        .dictation = store->dictation,
        .captureGate = store->liveAudioCaptureGate,
        .showError = [store](const QString &message) { store->lastError = message; },
        .accountIsCurrent =
            [store](const appstate::AccountOperationContext &context) {
                return store->m_accountScope->operationContextIsCurrent(context, false);
            },
        .accessToken
        = [store](TaskContext context) { return store->m_modelAccess->accessToken(std::move(context), false); },
        .switchRunningCall =
            [store](
                TranscriptionEngine target, const RecordingSettingsSnapshot &settings, TranscriptionEngine previous) {
                return switchActiveTranscriptionEngine(store, target, settings, previous);
            },
    };
}

bool appstate::StoreWiring::switchActiveTranscriptionEngine(AppState *store, TranscriptionEngine target,
    const RecordingSettingsSnapshot &settings, TranscriptionEngine previous)
{
    if (store->m_dependencies.transcriptionEngineSwitchOverride) {
        if (!store->m_dependencies.transcriptionEngineSwitchOverride(target))
            return false;
        noteSuccessfulTranscriptionRouteSwitch(store, previous, target);
        return true;
    }
    const auto kind = store->m_recording->status().value().kind;
    if (!store->m_route->managesTranscriberLifecycle()
        || (kind != appstate::RecordingStatus::starting && kind != appstate::RecordingStatus::recording
            && kind != appstate::RecordingStatus::paused)
        || !store->m_route->systemChunker() || !store->m_route->micChunker() || !store->m_recording->generationToken()
        || !(store->m_dependencies.transcriptionEngineAvailability
            && store->m_dependencies.transcriptionEngineAvailability(target)))
        return false;
    if (store->m_engineSelection->transcriptionEngineUsesManagedAudio(target)
        && (!store->m_route->recordingAccountContext() || !store->m_route->recordingManagedAudioAuthorization()
            || !store->m_accountScope->operationContextIsCurrent(*store->m_route->recordingAccountContext(), false)))
        return false;

    // 1–2. The old route's results are stamped no later than now and the new route's chunks
    // after it, so the old engine's late lines always sort before the new engine's.
    const QDateTime now = store->storeClockRef().now();
    if (previous == TranscriptionEngine::deepgram)
        store->m_recording->generationToken()->retireStreamingResults(now);
    auto token = std::make_shared<RecordingGenerationToken>(store->m_recording->chunkGeneration(), now.addMSecs(1));
    store->m_recording->setGenerationToken(token);
    store->m_cloudStream->forgetPausedStreamFailure();
    store->provisional = QMap<TranscriptSource::Value, QString>();
    const std::shared_ptr<TranscriptionService> oldTranscriber = store->m_route->transcriber();
    const std::shared_ptr<TranscriptionRouteLease> oldLease = store->m_route->activeChunkRouteLease();
    if (previous == TranscriptionEngine::deepgram)
        store->m_cloudStream->retirePendingDeepgramPreviousRoute();

    if (target == TranscriptionEngine::deepgram) {
        if (oldLease && oldTranscriber) {
            store->m_route->parkRetiringTranscriber(oldTranscriber);
            store->m_route->setPendingDeepgramPrevious(oldTranscriber, oldLease);
        }
        store->m_route->setActiveChunkRouteLease({});
        store->m_route->setTranscriber(store->m_engineSelection->makeTranscriptionService(TranscriptionEngine::deepgram,
            settings.language, settings.glossary, settings.localModel, settings.parakeetRussianDriftGuardEnabled,
            settings.localSpeakerDiarizationEnabled, std::nullopt, store->m_route->recordingManagedAudioAuthorization(),
            true));
        store->m_engineSelection->refreshDictationTranscriber(
            TranscriptionEngine::deepgram, settings.language, settings.glossary, settings.localModel);
        store->m_route->setTranscriberBuild(appstate::TranscriberBuild::of(TranscriptionEngine::deepgram, settings));
        store->m_route->setTranscriptionState(appstate::TranscriptionState(appstate::TranscriptionState::ready));
        // Where a failed hand-off goes back to: the previous engine with the call's settings.
        RecordingSettingsSnapshot previousRoute = settings;
        previousRoute.engine = previous;
        store->m_cloudStream->startDeepgram(Config::transcriptionChunkSeconds(), token, settings.language,
            Glossary::terms(settings.glossary), store->m_route->systemChunker(), store->m_route->micChunker(),
            std::make_shared<const RecordingSettingsSnapshot>(std::move(previousRoute)), oldTranscriber, oldLease);
    } else {
        store->m_route->finishStreamers();
        std::shared_ptr<TranscriptionService> next = store->m_engineSelection->makeTranscriptionService(target,
            settings.language, settings.glossary, settings.localModel, settings.parakeetRussianDriftGuardEnabled,
            std::nullopt, std::nullopt, store->m_route->recordingManagedAudioAuthorization(), true);
        auto lease = std::make_shared<TranscriptionRouteLease>();
        AudioChunkBuffer::ChunkHandler systemHandler
            = store->m_chunkRoad->liveChunkHandler(TranscriptSource::system, next, target, token, lease, nullptr);
        AudioChunkBuffer::ChunkHandler micHandler
            = store->m_chunkRoad->liveChunkHandler(TranscriptSource::mic, next, target, token, lease, nullptr);
        // The samples a buffer holds go to the old engine as one last short chunk; a stream
        // already had them sample by sample.
        const bool flush = previous != TranscriptionEngine::deepgram;
        store->m_route->systemChunker()->reconfigure(std::move(systemHandler),
            store->m_retainedAudio->start() ? store->m_retainedAudio->sampleObserver()
                                            : AudioChunkBuffer::SampleHandler(),
            true, flush);
        store->m_route->micChunker()->reconfigure(
            std::move(micHandler), AudioChunkBuffer::SampleHandler(), true, flush);
        appstate::attachLocalSpeakerAudio(store->m_route->systemChunker().get(), next);
        store->m_route->setTranscriber(next);
        store->m_engineSelection->refreshDictationTranscriber(
            target, settings.language, settings.glossary, settings.localModel);
        store->m_route->setActiveChunkRouteLease(lease);
        const bool local = target == TranscriptionEngine::local;
        store->m_route->setTranscriberBuild(appstate::TranscriberBuild::of(target, settings));
        store->m_route->setTranscriptionState(appstate::TranscriptionState(
            local ? appstate::TranscriptionState::idle : appstate::TranscriptionState::ready));
        if (local)
            store->m_engineSelection->prepareLocalModel();
        // The old engine finishes what it already has and is shut down once that has drained.
        if (oldLease)
            store->m_engineSelection->retireTranscriber(oldTranscriber, oldLease);
        else if (previous != TranscriptionEngine::deepgram)
            store->m_engineSelection->shutDownSoon(oldTranscriber);
    }
    store->m_route->setActiveSessionUsesManagedAudio(
        store->m_engineSelection->transcriptionEngineUsesManagedAudio(target));
    if (!store->m_route->activeSessionUsesManagedAudio())
        store->m_route->setManagedAudioRouteRetirementRequired(false);
    noteSuccessfulTranscriptionRouteSwitch(store, previous, target);
    return true;
}

void appstate::StoreWiring::noteSuccessfulTranscriptionRouteSwitch(
    AppState *store, TranscriptionEngine from, TranscriptionEngine to)
{
    store->lastChunkText.clear();
    const bool fromLocal = from == TranscriptionEngine::local;
    const bool toLocal = to == TranscriptionEngine::local;
    if (fromLocal && !toLocal && store->m_finalPass->intervalStart())
        store->m_retainedAudio->markTimelineDiscontinuous();
    if (toLocal && !fromLocal)
        store->m_finalPass->beginLocalFallbackAudioRetentionIfEnabled(std::nullopt, store->storeClockRef().now());
    if (CloudTranscriptionNotice::shouldClear(store->lastError.value(), to))
        store->lastError = std::nullopt;
    if (store->m_recording->status().value().kind == appstate::RecordingStatus::recording) {
        store->m_liveWatches->invalidateBlindSpotWork();
        store->m_liveWatches->startBrainstorming();
    }
}

} // namespace velmora
