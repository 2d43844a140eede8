// What the engine selection reaches of the store: the route and the call it changes, the routes
// and passes a live switch hands the call over between, and the store fields the switch resets.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/StoreWiring.h"

#include "Transcription/CloudTranscriptionNotice.h"

using namespace Qt::StringLiterals;

namespace velmora {

// The context holds references into the store and lambdas that capture it, so the store has to
// outlive whoever keeps the context. The route, recording, cloud stream, chunk road, retained
// audio and final pass are dereferenced here and must already exist. The account scope, model
// access and live watches are looked up only when their callbacks run. The initialisers have to
// follow the order in which the struct declares its members.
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
        .networkReachability = store->m_dependencies.networkReachability,
        .dictation = store->dictation,
        .captureGate = store->liveAudioCaptureGate,
        .showError = [store](const QString &message) { store->lastError = message; },
        .accountIsCurrent =
            [store](const appstate::AccountOperationContext &context) {
                // Evaluated afresh at each call, so a context captured earlier is compared with
                // the account of that moment.
                return store->m_accountScope->operationContextIsCurrent(context, false);
            },
        .accessToken
        = [store](TaskContext context) { return store->m_modelAccess->accessToken(std::move(context), false); },
        .cloudStream = *store->m_cloudStream,
        .chunkRoad = *store->m_chunkRoad,
        .retainedAudio = *store->m_retainedAudio,
        .finalPass = *store->m_finalPass,
        .clearInterimLines = [store] { store->provisional = QMap<TranscriptSource::Value, QString>(); },
        .clearLastChunkText = [store] { store->lastChunkText.clear(); },
        .clearStaleCloudNotice =
            [store](TranscriptionEngine to) {
                // lastError also carries errors unrelated to the cloud route, such as a failed
                // model load. It is cleared only when its text is a notice that does not apply to
                // the new engine.
                if (CloudTranscriptionNotice::shouldClear(store->lastError.value(), to))
                    store->lastError = std::nullopt;
            },
        // Built before the live watches.
        .restartLiveWatchWork =
            [store] {
                // Reached after a successful switch while the call is recording; a starting or
                // paused call does not come here.
                store->m_liveWatches->invalidateBlindSpotWork();
                store->m_liveWatches->startBrainstorming();
            },
    };
}

} // namespace velmora
