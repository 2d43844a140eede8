// What the recording start reaches of the store: the areas it brings up, the capture fields, the
// saved calls and the operations of the subsystems a call starts.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "AppState/Workspace/Workspace.h"
#include "Transcription/RecordingSettingsSnapshot.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

// Binds the start to the store in two ways. Areas and fields passed by reference are bound now, so
// the dereferenced areas must already exist; capture fields are references to the store's own
// pointers, so a capture assigned by the start is at once the store's. Areas reached through
// lambdas are looked up at each call, which lets saved calls and meeting sync be built later. The
// raw store pointer means the context must not outlive the store.
appstate::RecordingStartContext appstate::StoreWiring::recordingStartContext(AppState *store)
{
    // Designated initializers have to follow the order in which the struct declares its fields, so
    // a new field goes in the same place in both. A reference left out does not compile, but a
    // std::function left out is merely empty and throws std::bad_function_call when it is called.
    return appstate::RecordingStartContext {
        .storeLifetime = store->m_lifetime,
        .clock = store->storeClockRef(),
        .defaults = store->userDefaults(),
        .hooks = store->m_dependencies.hooks,
        .analytics = store->m_dependencies.analytics,
        .analyticsOnce = [store](const AnalyticsEvent &event) { store->m_usageFunnel->reportOnce(event); },
        .accountDeletionAttemptCheck = store->m_dependencies.accountDeletionAttemptCheck,
        .engineAvailability = store->m_dependencies.transcriptionEngineAvailability,
        .accountScope = *store->m_accountScope,
        .recording = *store->m_recording,
        .route = *store->m_route,
        .engineSelection = *store->m_engineSelection,
        .cloudStream = *store->m_cloudStream,
        .chunkRoad = *store->m_chunkRoad,
        .retainedAudio = *store->m_retainedAudio,
        .finalPass = *store->m_finalPass,
        .transcriptEnhancement = *store->m_transcriptEnhancement,
        .navigation = *store->m_navigation,
        .systemCapture = store->systemCapture,
        .micCapture = store->micCapture,
        .systemCaptureDiagnostics = store->systemCaptureDiagnostics,
        .micCaptureDiagnostics = store->micCaptureDiagnostics,
        .audioMeter = store->audioMeter,
        .micLevelUpdateGate = store->micLevelUpdateGate,
        .captureGate = store->liveAudioCaptureGate,
        .devCallDiagnostics = store->devCallDiagnostics,
        .dictation = store->dictation,
        .transcript = store->transcript,
        .provisional = store->provisional,
        .assistant = store->assistant(),
        .contextState = store->contextState(),
        .setLastError = [store](std::optional<QString> message) { store->lastError = std::move(message); },
        .setMeetingTitle = [store](const QString &title) { store->meetingTitle = title; },
        .isSessionLive = [store] { return store->m_recording->isSessionLive(); },
        .saveCall = [store] { return store->m_savedCalls->save(false) != appstate::SaveOutcome::failed; },
        .startAutosave = [store] { store->m_savedCalls->startAutosave(); },
        .keepCallAudio =
            [store](const QDateTime &start, const RecordingSettingsSnapshot &settings) {
                // Only the start time, language and glossary come from the caller. The session,
                // its owner, the microphone's isolation and both chunkers are read from the store
                // at the call, so they must already be those of the new call. The chunkers are
                // passed as raw pointers that carry no ownership, and a track without a chunker
                // arrives as null.
                store->m_pendingTranscripts->beginCall(store->currentSessionID, start,
                    store->currentSessionOwnerAccountID, settings.language, settings.glossary,
                    store->m_recording->microphoneIsIsolated(), store->m_route->systemChunker().get(),
                    store->m_route->micChunker().get());
            },
        .resumePendingPurge = [store](const QString &ownerID) { store->m_meetingSync->resumePendingPurge(ownerID); },
        .deletingSyncedMeetings = [store] { return store->m_meetingSync->deletingSyncedMeetings().value(); },
        .resetForNewRecording =
            [store](const std::optional<QString> &ownerID, bool keepingPreparedIntent, bool preservingAssistantDialog) {
                // Two areas are reset as one step: the workspace, then the funnel's marks, which
                // the workspace call is not relied on to clear. Dropping the second line would
                // carry the previous call's marks into the new one.
                store->m_workspace->resetForNewRecording(ownerID, keepingPreparedIntent, preservingAssistantDialog);
                store->m_usageFunnel->resetMarks();
            },
        .isViewingRestoredSession = [store] { return store->m_workspace->isViewingRestoredSession().value(); },
        .offerPreparedContext = [store] { store->m_eventPrep->offerPreparedContextIfNeeded(); },
        .detectVisibleRecordingContext
        = [weak = QPointer<AppState>(store)](TaskContext context, QUuid sessionID) -> QCoro::Task<void> {
            // This entry is a coroutine and may run long after the context was built, so it holds
            // the store through a QPointer, which turns null when the store is destroyed; the task
            // then finishes without doing anything. The test covers the moment before detection
            // begins and is not repeated while detection is suspended.
            if (weak)
                co_await weak->m_liveWatches->detectVisibleRecordingContext(context, sessionID);
        },
        .recordingContextLabel = [store] { return store->m_liveWatches->effectiveRecordingContextLabel(); },
        .switchActiveEngine =
            [store](
                TranscriptionEngine target, const RecordingSettingsSnapshot &settings, TranscriptionEngine previous) {
                // The target comes first and the previous engine last. Both have the same type, so
                // swapping them would still compile. The result goes back unchanged, as the start
                // needs to know whether the call moved.
                return store->m_engineSelection->switchRunningCall(target, settings, previous);
            },
        .startTicking = [store] { store->m_recording->startTicking(); },
        .startBrainstorming = [store] { store->m_liveWatches->startBrainstorming(); },
        .startGoalSuggestion = [store] { store->m_liveWatches->startGoalSuggestion(); },
        .startTitleSuggestion = [store] { store->m_liveWatches->startTitleSuggestion(); },
        .startDigestLoop = [store] { store->m_liveWatches->startDigestLoop(); },
        .watchSwitches =
            [store] {
                // The switches are read when the diagnostics ask, so the map is a picture of that
                // moment and does not follow later changes. QVariantMap sorts by key, so a reader
                // gets agenda first and not blindSpot.
                return QVariantMap {
                    { u"blindSpot"_s, store->m_liveWatches->blindSpotsEnabled().value() },
                    { u"agenda"_s, store->m_liveWatches->agendaCheckingEnabled().value() },
                    { u"factCheck"_s, store->m_liveWatches->liveFactCheckingEnabled().value() },
                    { u"rhetoric"_s, store->m_liveWatches->rhetoricWatchEnabled().value() },
                    { u"facilitation"_s, store->m_liveWatches->facilitationWatchEnabled().value() },
                };
            },
        .startAgendaChecking = [store] { store->m_liveWatches->startAgendaChecking(); },
        .startFactCheckLoop = [store] { store->m_liveWatches->startFactCheckLoop(); },
        .startRhetoricLoop = [store] { store->m_liveWatches->startRhetoricLoop(); },
        .startFacilitationLoop = [store] { store->m_liveWatches->startFacilitationLoop(); },
    };
}

} // namespace velmora
