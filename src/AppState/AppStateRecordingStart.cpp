// What the recording start reaches of the store: the areas it brings up, the capture fields, the
// saved calls and the operations of the subsystems a call starts.

#include "AppState.h"

#include "AppState/EventPrep/EventPrep.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

// Gathers what the recording start may touch of the store. The areas are dereferenced here, so
// they must exist before this is called. Most callbacks hold the bare store pointer, so the
// context and copies of its callbacks must not be used once the store is gone. The callbacks look
// up their area when they run, not when the context is built.
appstate::RecordingStartContext AppState::recordingStartContext()
{
    // The initializers are designated, and C++ requires them in the order in which the struct
    // declares its fields, so a new field must be added at the matching place. The audio meter is
    // held by a unique pointer, which cannot be copied: the context can only refer to the store's
    // own, and a meter made during the start then appears in the store at once.
    return appstate::RecordingStartContext {
        .storeLifetime = m_lifetime,
        .clock = storeClockRef(),
        .defaults = userDefaults(),
        .hooks = m_dependencies.hooks,
        .analytics = m_dependencies.analytics,
        .accountDeletionAttemptCheck = m_dependencies.accountDeletionAttemptCheck,
        .engineAvailability = m_dependencies.transcriptionEngineAvailability,
        .accountScope = *m_accountScope,
        .recording = *m_recording,
        .route = *m_route,
        .engineSelection = *m_engineSelection,
        .cloudStream = *m_cloudStream,
        .chunkRoad = *m_chunkRoad,
        .retainedAudio = *m_retainedAudio,
        .finalPass = *m_finalPass,
        .transcriptEnhancement = *m_transcriptEnhancement,
        .navigation = *m_navigation,
        .systemCapture = systemCapture,
        .micCapture = micCapture,
        .systemCaptureDiagnostics = systemCaptureDiagnostics,
        .micCaptureDiagnostics = micCaptureDiagnostics,
        .audioMeter = audioMeter,
        .micLevelUpdateGate = micLevelUpdateGate,
        .captureGate = liveAudioCaptureGate,
        .devCallDiagnostics = devCallDiagnostics,
        .dictation = dictation,
        .transcript = transcript,
        .provisional = provisional,
        .assistant = assistant(),
        .contextState = contextState(),
        .setLastError = [this](std::optional<QString> message) { lastError = std::move(message); },
        .setMeetingTitle = [this](const QString &title) { meetingTitle = title; },
        .isSessionLive = [this] { return m_recording->isSessionLive(); },
        .saveCall = [this] { return m_savedCalls->save(false); },
        .startAutosave = [this] { m_savedCalls->startAutosave(); },
        .resumePendingPurge = [this](const QString &ownerID) { m_meetingSync->resumePendingPurge(ownerID); },
        .deletingSyncedMeetings = [this] { return m_meetingSync->deletingSyncedMeetings().value(); },
        .resetForNewRecording =
            [this](const std::optional<QString> &ownerID, bool keepingPreparedIntent, bool preservingAssistantDialog) {
                // The flags are passed on unchanged and in the same order. Two neighbouring
                // booleans would swap without a compile error, so a change to the signature has to
                // be followed through here by hand.
                m_workspace->resetForNewRecording(ownerID, keepingPreparedIntent, preservingAssistantDialog);
            },
        .isViewingRestoredSession = [this] { return m_workspace->isViewingRestoredSession().value(); },
        .offerPreparedContext = [this] { m_eventPrep->offerPreparedContextIfNeeded(); },
        .detectVisibleRecordingContext
        = [weak = QPointer<AppState>(this)](TaskContext context, QUuid sessionID) -> QCoro::Task<void> {
            // This callback is a coroutine and can outlive the call that started it, so it holds a
            // guarded pointer instead of the bare one its neighbours use. If the store is already
            // gone it ends without doing anything. The test covers only the entry: what happens
            // across later suspensions is up to the awaited method.
            if (weak)
                co_await weak->m_liveWatches->detectVisibleRecordingContext(context, sessionID);
        },
        .recordingContextLabel = [this] { return m_liveWatches->effectiveRecordingContextLabel(); },
        .switchActiveEngine
        = [this](TranscriptionEngine target, const RecordingSettingsSnapshot &settings,
              TranscriptionEngine previous) { return switchActiveTranscriptionEngine(target, settings, previous); },
        .startTicking = [this] { m_recording->startTicking(); },
        .startBrainstorming = [this] { m_liveWatches->startBrainstorming(); },
        .startGoalSuggestion = [this] { m_liveWatches->startGoalSuggestion(); },
        .startTitleSuggestion = [this] { m_liveWatches->startTitleSuggestion(); },
        .startDigestLoop = [this] { m_liveWatches->startDigestLoop(); },
        .watchSwitches =
            [this] {
                // Reads the five switches at the moment of the call, so the map is a snapshot: a
                // switch turned off afterwards still reads true in a map taken earlier. The keys
                // are plain strings that the compiler does not check, so renaming one means
                // changing its readers too.
                return QVariantMap {
                    { u"blindSpot"_s, m_liveWatches->blindSpotsEnabled().value() },
                    { u"agenda"_s, m_liveWatches->agendaCheckingEnabled().value() },
                    { u"factCheck"_s, m_liveWatches->liveFactCheckingEnabled().value() },
                    { u"rhetoric"_s, m_liveWatches->rhetoricWatchEnabled().value() },
                    { u"facilitation"_s, m_liveWatches->facilitationWatchEnabled().value() },
                };
            },
        .startAgendaChecking = [this] { m_liveWatches->startAgendaChecking(); },
        .startFactCheckLoop = [this] { m_liveWatches->startFactCheckLoop(); },
        .startRhetoricLoop = [this] { m_liveWatches->startRhetoricLoop(); },
        .startFacilitationLoop = [this] { m_liveWatches->startFacilitationLoop(); },
    };
}

} // namespace velmora
