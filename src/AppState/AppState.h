#pragma once

#include "AppStateAssistantState.h"
#include "AppStateChunkRoad.h"
#include "AppStateContextState.h"
#include "AppStateDependencies.h"
#include "AppStateRecordingState.h"
#include "AppStateRecords.h"
#include "Audio/AudioChunkBuffer.h"
#include "Config/ConfigEnvironment.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Models/AI/BlindSpotResearchHandoff.h"
#include "Models/AI/ImportedCallStarters.h"
#include "Models/FarSideSeparation.h"
#include "Models/Integrations/GoogleFileExport.h"
#include "Models/Integrations/GoogleService.h"
#include "Models/Persistence/SavedSession.h"
#include "Persistence/ImportBatchStore.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/LocalFinalPass.h"
#include "Transcription/LocalRecognitionBoost.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptEnhancementService.h"
#include "Transcription/TranscriptionRoutePrimitives.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace velmora {

namespace appstate {
class FinalPass;
class AnswerExport;
struct AnswerExportContext;
class Composer;
struct ComposerContext;
class PromptRuns;
struct PromptRunsContext;
class GoogleWorkspace;
struct FinalPassContext;
struct GoogleWorkspaceContext;
class LiveAnswer;
class LivePolish;
struct LivePolishContext;
class TranscriptEnhancement;
class RecordingSession;
class RetainedAudio;
class SavedCalls;
struct SavedCallsContext;
class TranscriptionRoute;
} // namespace appstate
namespace StructuredButtonService {
enum class Kind;
}
struct AnswerActionDispatchRequest;
struct AnswerActionLiveConnection;
struct AudioBuffer;
class AudioTrackDiagnostics;
class CPUSampler;
class ChatArchiveStore;
class Clock;
struct KestromSession;
class KeychainStore;
class LLMGateway;
struct ManagedAudioAuthorization;
class MeetingReminderScheduler;
class MemoryServerController;
class RecordingGenerationToken;
class SessionStore;
class Sleeper;
struct TranscriptionEngine;
struct TranscriptionPerformanceRecommendation;
class TranscriptionReplayBarrier;
class TranscriptionRouteLease;
class TranscriptionService;

// The one main-thread store every view binds to: the published state of the running app and the
// services of a call. Its state lives in areas (src/AppState/<Area>/) and in the AppState*State.h
// headers; only the store writes the assistant and context state (outside code reads them through
// assistant() and contextState()). The operations live with the subsystems that use them.
class AppState final : public QObject,
                       public AppStateRecordingState,
                       private AppStateAssistantState,
                       private AppStateContextState
{
    Q_OBJECT

public:
    explicit AppState(AppStateDependencies dependencies, QObject *parent = nullptr);
    ~AppState() override;
    Q_DISABLE_COPY_MOVE(AppState)

    // The parent context of every task the store starts; cancelled when the store goes.
    const TaskContext &lifetime() const { return m_lifetime.context(); }

    // The context, calendar, account, saved-call and navigation state, read-only: facades watch
    // its published fields through it; the store's operations and the test seam change it.
    const AppStateContextState &contextState() const { return *this; }

    // The store's areas (src/AppState/<Area>/): each owns its state and its tasks.
    appstate::LiveAnswer &liveAnswer() { return *m_liveAnswer; }
    const appstate::LiveAnswer &liveAnswer() const { return *m_liveAnswer; }
    // The assistant's state, read-only: only the store's operations and the test seam write it.
    const AppStateAssistantState &assistant() const { return *this; }
    appstate::RecordingSession &recording() { return *m_recording; }
    const appstate::RecordingSession &recording() const { return *m_recording; }
    // The post-call final pass and speaker labelling: their runs, tasks and published flags.
    appstate::FinalPass &finalPass() { return *m_finalPass; }
    const appstate::FinalPass &finalPass() const { return *m_finalPass; }
    // The far side's audio kept during the call for the post-call passes.
    appstate::RetainedAudio &retainedAudio() { return *m_retainedAudio; }
    const appstate::RetainedAudio &retainedAudio() const { return *m_retainedAudio; }
    appstate::LivePolish &livePolish() { return *m_livePolish; }
    const appstate::LivePolish &livePolish() const { return *m_livePolish; }
    appstate::AnswerExport &answerExport() { return *m_answerExport; }
    const appstate::AnswerExport &answerExport() const { return *m_answerExport; }
    appstate::TranscriptionRoute &transcriptionRoute() { return *m_route; }
    const appstate::TranscriptionRoute &transcriptionRoute() const { return *m_route; }
    // The enhancement with the note-taking service: its run, slots, leases' revision and note.
    appstate::TranscriptEnhancement &transcriptEnhancement() { return *m_transcriptEnhancement; }
    const appstate::TranscriptEnhancement &transcriptEnhancement() const { return *m_transcriptEnhancement; }
    // The ask composer: its text, dictation, custom prompts and a question held for clarification.
    appstate::Composer &composer() { return *m_composer; }
    const appstate::Composer &composer() const { return *m_composer; }
    // Quick prompts and asking about cards: the preflight, Socratic mode's limits, the dispatch.
    appstate::PromptRuns &promptRuns() { return *m_promptRuns; }
    const appstate::PromptRuns &promptRuns() const { return *m_promptRuns; }

    // The main window's commands: each sets one field, bumps one request token or calls one
    // operation. The assistant's own operations are interim until that subsystem lands.
    void showScreen(AppScreen screen);
    void openPalette();
    void closePalette();
    void requestRecap();
    void requestWalkthrough();
    void requestTour();
    void focusComposer();
    // Ends the answer in progress as cancelled; false when none is streaming or running.
    bool stopAnswer();
    void markSignalsSeen();
    void pauseSuggestionsThisCall();
    void resumeSuggestionsThisCall();
    // The recording consent sheet: remembers the consent for good and starts the recording, or
    // closes without storing anything.
    void confirmRecordingConsent();
    void postponeRecordingConsent();
    // The first-meeting feedback sheet was closed.
    void dismissFirstMeetingFeedback();
    // The main window's start-up steps the store owns, in order.
    QCoro::Task<void> runWindowStartup(TaskContext context);
    // Shuts the current transcription engine down (the quit job).
    QCoro::Task<void> shutDownTranscriber(TaskContext context);
    // The transcript view's commands. The selection is kept trimmed; asking about it hands the
    // composer a draft quoting it and keeps the selection. A rename gives every line whose speaker
    // is exactly `oldName` the trimmed `newName`, in one change; false when nothing changed
    // (a blank new name, or the same name).
    void updateTranscriptSelection(const QString &text);
    void askAboutTranscriptSelection();
    bool renameSpeaker(const QString &oldName, const QString &newName);

    // Account operation context and leases
    // The account, connector account and grounding scope work is about to start under; none when
    // a connector manager is attached but cannot give its account lease (the work must not start).
    std::optional<appstate::AccountOperationContext> captureAccountOperationContext(bool includeMCP) const;
    // Whether `context` still describes the live account (and connector account when it tracks
    // one). Callers re-check after every suspension and drop their result when this is false.
    bool accountOperationContextIsCurrent(
        const appstate::AccountOperationContext &context, bool requireGroundingScope) const;
    // --- Google workspace grant (AppStateGoogleGrant.cpp) ---
    // The grant, its leases and revocations, and the spreadsheet export (GoogleWorkspace/).
    appstate::GoogleWorkspace &googleWorkspace() { return *m_googleWorkspace; }
    const appstate::GoogleWorkspace &googleWorkspace() const { return *m_googleWorkspace; }
    // Ends the connection: grant removed from storage, Google-derived state cleared (or only the
    // workspace generation advanced when preserving), refresh token queued when revoking.
    void clearGoogleWorkspaceGrant(bool revoking, bool preservingCurrentWorkspace);
    void clearGoogleWorkspaceDerivedState();
    // Stops and clears assistant output that may rest on Google data; preserving own work keeps
    // the call's past exchanges and its live cards, though what is in flight still stops.
    void clearGoogleGroundedAssistantState(bool preservingOwnWork);
    // --- end of Google workspace grant ---
    // The note-taking service lease still holds: the task runs on, the same call and workspace
    // revision, the store idle, and the same connector manager with the read lease's account (or
    // still no manager when the lease names none).
    bool firefliesWorkspaceBaseLeaseIsCurrent(
        const TaskContext &context, const appstate::FirefliesWorkspaceLease &lease) const;
    // The base check and the manager's own check of the pending read.
    bool firefliesWorkspaceLeaseIsCurrent(
        const TaskContext &context, const appstate::FirefliesWorkspaceLease &lease) const;
    // A blind-spot run (or the scan loop) stays current while the store's blind-spot generation
    // and call are its own, the store records, the scans are switched on here and in the
    // settings, and the cards are not snoozed.
    bool blindSpotRunIsCurrent(const appstate::BlindSpotRunIdentity &identity) const;
    bool blindSpotLoopIsCurrent(const appstate::BlindSpotRunIdentity &identity) const;
    // Changes the developer trace only when it belongs to this run; whether it did.
    bool mutateBlindSpotDevTrace(const appstate::BlindSpotRunIdentity &identity,
        const std::function<void(appstate::BlindSpotDevTrace &)> &change);
    appstate::MeetingHistoryLease meetingHistoryLease() const;
    bool isMeetingHistoryLeaseCurrent(const appstate::MeetingHistoryLease &lease) const;

    // Utility members
    // The model lease still names the signed-in account and its lifecycle (a refreshed token of
    // the same account keeps it current).
    bool accountBoundModelLeaseIsCurrent(const appstate::AccountBoundModelLease &lease) const;
    // A backend is configured (its base URL is not blank); reads no account state.
    bool ledgerConfigured(const Config::Environment &environment = Config::Environment::current()) const;
    bool kestromAvailable(const Config::Environment &environment = Config::Environment::current()) const;
    bool hasGoogleSignInClient(const Config::Environment &environment = Config::Environment::current()) const;
    bool hasMicrosoftClient(const Config::Environment &environment = Config::Environment::current()) const;
    // The storage namespace of the account that owns context data; none while the attached
    // connector manager's account context is not activated or the account scope is unavailable.
    std::optional<QString> currentContextOwnerNamespace() const;
    QList<ContextFolder> accountVisibleContextFolders() const;
    // Each saved call with its context files (when it lists any) narrowed to the current
    // account; one to one, order kept.
    QList<SavedSession> accountVisibleSavedSessions(const QList<SavedSession> &sessions) const;
    QList<ImportedContextFile> accountSafeContextFiles() const;
    QString currentHistoryOwnerID() const;
    QList<ImportedContextFile> allContextFiles() const;
    void logEngineSwitchRefused(TranscriptionEngine engine, const QString &reason) const;

    // Assistant state
    // Launch loads, called by the constructor at its steps 1.2 (roles), 1.3 (live-watch switches)
    // and 1.6 (grounding, prompts, context sets and the model).
    void loadUserRolesAtLaunch();
    void loadLiveWatchSwitchesAtLaunch();
    void loadGroundingAndPromptSettingsAtLaunch();
    // Once per store; a second call does nothing.
    void installAssistantObservers();
    // Stores and persists the switch; a change also raises the replay grounding revision,
    // rebuilds the prompt workflows and invalidates the opportunity selection.
    void setUseConnectedAppsInPrompts(bool enabled);
    // A user's edit clears goalWasProposed (the store's own proposal keeps it) and asks for a
    // debounced blind-spot refresh.
    void setCallGoal(const QString &goal);
    // Hands the store its connector manager (or none): the previous one loses the store's
    // credential callback and the workflow designer follows the new one.
    void setMCP(MCPConnectionManager *manager);
    // Rebuilds the prompt workflows now and again whenever the manager's connected tools change.
    void bindWorkflowDesigner(MCPConnectionManager *manager);
    void rebuildPromptWorkflows();
    void invalidateOpportunitySelection();
    void requestBlindSpotRefresh();

    // Context state
    // Launch loads, called by the constructor at its steps 1.1 (appearance, notes, text scale),
    // 1.2 (the call's id) and 1.5 (the stored Microsoft account kind).
    void loadPresentationSettingsAtLaunch();
    void loadSessionIdentityAtLaunch();
    void loadMicrosoftAccountAtLaunch();
    // Once per store; a second call does nothing.
    void installContextObservers();
    void setSendMeetingNotesWithAsks(bool enabled);
    // The meeting notes to send with a question, or none.
    std::optional<QString> meetingNotesForPrompt() const;
    // Assigns only a different value, so an equal one publishes nothing.
    void updateMeetingNotes(const std::optional<QByteArray> &rtf);
    bool debugPresentMandatoryNotice(const QString &id, const QString &message);
    bool debugClearMandatoryNotice(const QString &id);
    // The two above with the build switch given (debugPresent... pass the build's own).
    bool presentMandatoryNotice(const QString &id, const QString &message, bool hooksEnabled);
    bool clearMandatoryNotice(const QString &id, bool hooksEnabled);

    // Recording state
    // The interim lines in source order (system, then microphone), without a microphone line that
    // only echoes the far side when the microphone hears it.
    QList<ProvisionalLine> provisionalLines() const;
    // Whether the microphone is out of the loudspeakers' reach (headphones, Bluetooth, AirPlay);
    // `microphoneIsolatedOverride` decides when set.
    bool microphoneIsIsolated() const;

    // Recording start, consent, practice, retention and permissions
    // Asks for the recording consent once; with it given, schedules the start.
    void beginRecordingIfConsented();
    // Checks the account barriers and runs the start as the store's single start task; the task
    // already under way when there is one, none when a barrier refused (lastError says why).
    std::optional<TaskHandle<void>> scheduleRecordingStart();
    // Turns a start request into a running call. Called only by the start task: it does not look
    // at the recording's start task. Ends quietly in idle when the task is cancelled or the account
    // changes; a failure undoes everything the start set up.
    QCoro::Task<void> startRecording(TaskContext context, appstate::RecordingStartRequest request);
    // A capture track stopped on its own during a live call: one transition record and a notice;
    // the call goes on with the other track. Outside a live call nothing happens.
    void noteSystemCaptureStopped(const Error &error);
    void noteMicrophoneCaptureStopped(const Error &error);
    // Marks the next recording as practice, titles it when untitled and shows the live screen.
    void beginPracticeRecording();
    void setAppearance(AppAppearance appearance);
    // Empties the retained audio, stamps when and for which account it is kept, and retains the
    // given system chunker's samples while the capture gate is open.
    void beginSessionAudioRetention(const std::shared_ptr<AudioChunkBuffer> &chunker, const QDateTime &start);
    // The three published capture flags; never prompts.
    QCoro::Task<void> refreshPermissionStatus(TaskContext context);
    // A call is live while it records or is paused.
    bool isSessionLive() const;
    // The microphone capture's buffer handler: diagnostics, then the chunker as it was when
    // capture started, and the level meter at most 20 times a second.
    std::function<void(const AudioBuffer &)> microphoneBufferCallback(
        std::shared_ptr<AudioTrackDiagnostics> diagnostics, std::shared_ptr<AudioChunkBuffer> chunker);
    // Operations of other subsystems the start calls that no area has built yet; their bodies
    // are interim (AppStateInterimStart.cpp).
    void scheduleMeetingDeletionFlush(const QString &ownerID);
    void offerPreparedContextIfNeeded();
    QCoro::Task<void> detectVisibleRecordingContext(TaskContext context, QUuid sessionID);
    QString effectiveRecordingContextLabel() const;
    void startBrainstorming();
    void startGoalSuggestion();
    // Cancels the goal and title suggestion tasks.
    void stopGoalSuggestion();
    void startTitleSuggestion();
    void startDigestLoop();
    QCoro::Task<void> agendaLoop(TaskContext context);
    QCoro::Task<void> factCheckLoop(TaskContext context);
    QCoro::Task<void> rhetoricLoop(TaskContext context);
    QCoro::Task<void> facilitationLoop(TaskContext context);

    // Pause, resume, clock, idle guard, stop, clearing and call-detection wiring
    // The one record/stop action: starts a call when none runs, stops the running or paused one,
    // and does nothing while a call starts or stops.
    void toggleRecording();
    // The stop of a notification's button: only a recording or paused call, and only when no
    // stop is in flight.
    void stopFromNotification();
    // Recording <-> paused; anything else does nothing. The pause hands the audio buffered since
    // the last chunk boundary to the engine before the gate stays shut.
    void pauseRecording();
    void resumeRecording();
    // Starts the call's clock task in the recording area: four ticks a second until the call ends.
    void startTicking();
    // One tick: the elapsed whole seconds, the stale-track check and the idle guard.
    void tickRecordingClock();
    void checkCaptureTracksForStaleness(const QDateTime &startedAt);
    void checkForIdleRecording(const QDateTime &startedAt, const QDateTime &now);
    // Forgets the call on screen, its audio and its post-call work; status is left alone.
    void clearAll(bool preservingAssistantDialog);
    // Wires the call notifier and detector to the store; the constructor calls it once outside a
    // test host.
    void setUpCallDetection();
    // A transition is under way: starting, stopping, or an account deletion.
    bool isBusy() const;
    // Whether the far side of the finished call was told apart, and the note saying what would.
    FarSideSeparation farSideSeparation() const;
    std::optional<QString> farSideSeparationNote() const;
    // The store's clock and sleeper as given at construction, the system ones when none was.
    Clock &storeClockRef() const;
    Sleeper &storeSleeperRef() const;
    // The settings the store reads and writes, as given at construction. A handle: writing a
    // setting changes the suite, not the store.
    UserDefaults &userDefaults() const { return *m_defaults; }

    // Reminder polling follows the setting; with reminders off, the posted reminders are withdrawn.
    void applyReminderSettings();
    // Settles a cloud hand-off that is still pending (completion or roll-back); true when none
    // is pending afterwards.
    bool resolvePendingDeepgramHandoff(const QString &message);

    // Live chunk road and transcript line admission
    // The chunk callback of one track on a route: safe on any thread, holds the store weakly, and
    // only takes the route's locks and posts the chunk to the main thread. Without a barrier, a
    // speaker-labelling transcriber gets one of its own so its chunks run strictly in order.
    AudioChunkBuffer::ChunkHandler liveChunkHandler(TranscriptSource source,
        std::shared_ptr<TranscriptionService> transcriber, TranscriptionEngine engine,
        std::shared_ptr<RecordingGenerationToken> generationToken, std::shared_ptr<TranscriptionRouteLease> routeLease,
        std::shared_ptr<TranscriptionReplayBarrier> orderedAfterReplay);
    // One chunk's transcription and admission on the main thread; never throws an Error. Work
    // that stops being current (generation, replay lease) ends silently.
    QCoro::Task<void> dispatchTranscription(TaskContext context, QByteArray wav, TranscriptSource source,
        std::optional<int> generation, std::shared_ptr<TranscriptionService> transcriber,
        std::optional<TranscriptionEngine> engine, std::optional<QDateTime> capturedAt,
        std::optional<qint64> startSample, std::optional<appstate::SyntheticCallReplayLease> requiredReplayLease);
    // The decoded chunk as transcript lines (stitched, echo removed, attributed, timed), admitted;
    // returns the drift check it leaves. Synchronous, main thread.
    std::optional<appstate::PendingDriftCheck> admitDecodedChunk(const appstate::DecodedChunk &chunk);
    // The one gate into `transcript`: glossary, artefacts, microphone echo, noise and duplicates,
    // then time-ordered insertion with its follow-ups. Whether the line entered.
    bool admitTranscriptEntry(const TranscriptEntry &entry);
    // The timed lines when they are exactly the summary split up; else the summary alone.
    bool admitTimedTranscriptEntries(const QList<TranscriptEntry> &entries, const TranscriptEntry &summary);
    // A final line of the cloud stream or the automation hooks.
    void ingestStreamedLine(const QString &text, TranscriptSource source, const std::optional<QString> &speaker,
        std::optional<TranscriptionEngine> transcriptionEngine, const QDateTime &at);
    std::optional<bool> callIsEnglishForArtifacts() const;
    // True means drop (noise or a repeat of the last 14 seconds); updates speechQualityIsPoor.
    bool isDuplicateTranscriptLine(const TranscriptEntry &entry);
    void insertAdmittedTranscriptEntry(const TranscriptEntry &entry);

    // Members of neighbouring subsystems the chunk road calls, in their least form until those
    // subsystems land (src/AppStateInterimRoad.cpp).
    void flushBlindSpotPen();
    bool syntheticCallReplayLeaseIsCurrent(const appstate::SyntheticCallReplayLease &lease, bool allowingPrompt) const;

    // Transcriber construction, engine selection, local model and the pinned-language watch
    // Feeds the line to the recording's pinned-language watch; one notice per recording.
    void observePinnedLanguage(const TranscriptEntry &entry);
    // Stores "multi" as the transcription language (for where it is next read) and closes the
    // notice; the running transcriber is kept.
    void useAutomaticTranscriptionLanguage();

    // Local model preparation and performance advice. Model choices go to the settings and apply
    // to the next recording.
    // Prewarms the current transcriber unless it is preparing or ready; returns at once.
    void prepareLocalModel();
    void applyTranscriptionPerformanceRecommendation(const TranscriptionPerformanceRecommendation &recommendation);
    std::optional<LocalRecognitionBoost::Upgrade> localRecognitionUpgrade() const;
    bool enhanceLocalRecognition();
    std::optional<LocalRecognitionBoost::Downgrade> localRecognitionReduction() const;
    bool reduceLocalRecognition();
    void useLighterLocalModelForNextRecording(const QString &modelID);

    // Transcriber construction and retirement
    std::shared_ptr<TranscriptionService> makeTranscriptionService(TranscriptionEngine engine, const QString &language,
        const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
        std::optional<bool> localSpeakerDiarizationEnabled, const std::optional<QString> &autoLanguageHint,
        std::shared_ptr<const ManagedAudioAuthorization> managedAudioAuthorization, bool installFallbackNotice);
    void installServerFallbackNotice(const std::shared_ptr<TranscriptionService> &service, const QString &localModel);
    bool transcriptionEngineUsesManagedAudio(TranscriptionEngine engine) const;
    // Callbacks bound to `context`: no token and "not current" once the account moved on.
    ManagedAudioAuthorization managedAudioAuthorization(const appstate::AccountOperationContext &context);
    // Reuses the transcriber when it was built for these settings; else shuts it down, builds
    // another and leaves the readiness idle.
    QCoro::Task<void> prepareTranscriberForRecording(TaskContext context, TranscriptionEngine engine, QString language,
        QString glossary, QString localModel, bool russianDriftGuardEnabled, bool localSpeakerDiarizationEnabled,
        std::shared_ptr<const ManagedAudioAuthorization> authorization);
    void refreshDictationTranscriber(
        TranscriptionEngine engine, const QString &language, const QString &glossary, const QString &localModel);
    // Parks the transcriber and shuts it down once the lease's chunks in flight have finished;
    // nothing when the lease was already closed.
    void retireTranscriber(const std::shared_ptr<TranscriptionService> &transcriber,
        const std::shared_ptr<TranscriptionRouteLease> &routeLease);
    void unparkRetiringTranscriber(const std::shared_ptr<TranscriptionService> &transcriber);
    void retireManagedAudioRouteForAccountBoundary(bool reopenCapture);

    // Engine selection and live switching
    // The user's pick; false, with the reason in lastError, when it is refused or the live switch
    // fails.
    bool selectTranscriptionEngine(TranscriptionEngine requested);
    // Moves the running call to `target` without suspending; false (nothing changed) when a
    // precondition fails.
    bool switchActiveTranscriptionEngine(
        TranscriptionEngine target, const RecordingSettingsSnapshot &settings, TranscriptionEngine previousEngine);
    RecordingSettingsSnapshot recordingSettingsAtBoundary() const;
    void reconcilePublishedTranscriptionSelection();
    void noteSuccessfulTranscriptionRouteSwitch(TranscriptionEngine from, TranscriptionEngine to);
    void recordEngineTransition(const QString &from, const QString &to, const QString &reason);
    // The live copilot watches' restart on a new route (interim until that subsystem lands).
    void invalidateBlindSpotWork();

    // Cloud stream route, hand-off, degrade and restore
    // The objects of one stream route, shared with its callbacks (AppStateCloudStreamRoute.h).
    struct CloudStreamRoute;
    // Streams both tracks to the cloud. With restore settings this is a hand-off: the previous
    // engine keeps transcribing and the captured audio is kept (15 s per track) until both streams
    // are ready and the buffers feed them, or until the stream fails or misses the 12 s limit.
    void startDeepgram(double chunkSeconds, std::shared_ptr<RecordingGenerationToken> generationToken,
        const QString &language, const QStringList &keyterms, std::shared_ptr<AudioChunkBuffer> reusingSystemChunker,
        std::shared_ptr<AudioChunkBuffer> reusingMicChunker,
        std::shared_ptr<const RecordingSettingsSnapshot> restoreOnFailedHandoff,
        std::shared_ptr<TranscriptionService> restoreTranscriberOnFailedHandoff,
        std::shared_ptr<TranscriptionRouteLease> restoreRouteLeaseOnFailedHandoff);
    void completeDeepgramHandoff(std::shared_ptr<TranscriptionService> previous,
        std::shared_ptr<TranscriptionRouteLease> routeLease,
        const std::shared_ptr<RecordingGenerationToken> &generationToken);
    void retirePendingDeepgramPreviousRoute();
    // Puts the previous engine back after a failed hand-off and replays the kept audio through it
    // ahead of every later chunk.
    void restoreEngineAfterFailedDeepgramHandoff(const RecordingSettingsSnapshot &settings,
        std::shared_ptr<TranscriptionService> transcriber, std::shared_ptr<TranscriptionRouteLease> routeLease,
        std::shared_ptr<DeepgramPreReadyBuffer> preReadyBuffer,
        std::shared_ptr<RecordingGenerationToken> generationToken, const QString &message);
    // Continues a call whose healthy stream failed for good on an on-device transcriber.
    void degradeLiveStreamToLocal(const QString &message, std::shared_ptr<RecordingGenerationToken> generationToken,
        std::shared_ptr<LiveStreamDegradeState> state, std::shared_ptr<TranscriptionRouteLease> routeLease);
    void setProvisional(const QString &text, TranscriptSource source);
    // A stream error of the route `routeToken` names shows as the last error while that route's
    // call starts or records.
    void showCloudStreamError(const std::shared_ptr<RecordingGenerationToken> &routeToken, const QString &message);

    // Post-call passes: local final pass, re-transcription, speaker labels, enhancement. The final
    // pass's and speaker labelling's runs, tasks and flags are the final-pass area's; the store
    // decides when they may run and writes what they find into the call.
    // Which service tells the far side's speakers apart: the backend, or AssemblyAI with the
    // user's own key.
    enum class DiarizationRoute {
        server,
        assemblyAI,
    };
    // Schedules one pass over the retained far-side audio under the account that owns it; a
    // pass asked for while one is scheduled or running is refused and recorded, not queued.
    void scheduleLocalFinalPass(LocalFinalPassTrigger trigger);
    // Cancels the passes and drops the retained audio; the recorder refuses later samples.
    void discardRetainedAudio();
    // Begins retention and the final-pass interval when on-device transcription takes a call
    // over; `enabled` absent means the recording's settings decide.
    void beginLocalFallbackAudioRetentionIfEnabled(std::optional<bool> enabled, const QDateTime &date);
    bool retainedSessionAudioOwnerIsCurrent() const;
    bool canRetranscribeLocally() const;
    // The user's request to transcribe the call again on this computer: when a pass can run, the
    // use is reported and a manual pass scheduled; otherwise nothing.
    void requestLocalRetranscription();
    // The run of one pass; called only by the task scheduleLocalFinalPass starts. Records exactly
    // one verdict.
    QCoro::Task<void> retranscribeSessionLocally(
        TaskContext context, LocalFinalPassTrigger trigger, QUuid runID, appstate::LocalFinalPassRequest request);

    bool hasAssemblyAI() const;
    std::optional<DiarizationRoute> currentDiarizationRoute() const;
    bool canDiarize() const;
    // Starts a speaker-labelling run when everything allows it; otherwise does nothing.
    void diarizeNow();
    QCoro::Task<void> diarizeSession(TaskContext context, appstate::DiarizationRequest request);
    bool diarizationRequestIsCurrent(
        const TaskContext &context, const appstate::DiarizationRequest &request, bool requireTranscriptSnapshot) const;

    // Transcript enhancement from the note-taking service.
    bool canEnhanceWithFireflies() const;
    // The automatic road: attempts 5, 10, 20 and 40 minutes after the call, until one publishes.
    void scheduleFirefliesEnhance();
    void enhanceTranscriptWithFirefliesNow();
    std::optional<appstate::FirefliesWorkspaceLease> captureFirefliesImportLease();
    QCoro::Task<void> importAndEnhanceWithFireflies(
        TaskContext context, std::optional<appstate::FirefliesWorkspaceLease> requiredLease);
    appstate::FirefliesWorkspaceLease currentFirefliesWorkspaceLease() const;
    bool firefliesProviderLeaseIsCurrent(const TaskContext &context, const FirefliesTranscript &transcript,
        const appstate::FirefliesWorkspaceLease &workspaceLease) const;
    // True only when a merge or a summary-only outcome was published.
    QCoro::Task<bool> enhanceTranscriptWithFireflies(
        TaskContext context, bool automatic, std::optional<appstate::FirefliesWorkspaceLease> expectedLease);
    QCoro::Task<FirefliesTranscript> fetchFirefliesTranscript(TaskContext context, std::optional<QDateTime> near,
        std::optional<double> within, appstate::FirefliesWorkspaceLease workspaceLease);
    QCoro::Task<bool> applyFirefliesEnhancement(
        TaskContext context, FirefliesTranscript transcript, bool automatic, appstate::FirefliesWorkspaceLease lease);
    // Publishes the note-taking transcript (and the merge) as call context; the merged lines
    // replace the transcript unless partial. False, changing nothing, when stale.
    bool publishFirefliesContext(const TaskContext &context, const FirefliesTranscript &transcript,
        const std::optional<TranscriptEnhancementResult> &result, const std::optional<QString> &note,
        const QList<TranscriptEntry> &whisperSnapshot, const appstate::FirefliesWorkspaceLease &lease);

    // Members of neighbouring subsystems the post-call passes read, in their least form until
    // those subsystems land (src/AppStateInterimPostcall.cpp).
    QString effectiveCallGoal() const;
    CallTheme activeCallTheme() const;
    QCoro::Task<std::optional<QString>> kestromAccessToken(TaskContext context, bool forceRefresh);
    // The account session as it is now, for one model request: none when the required context is
    // stale before or after the token wait, when the account changed during it, or when a managed
    // token was needed (by default: the default gateway over the backend) and none came.
    QCoro::Task<std::optional<appstate::AccountBoundModelLease>> captureAccountBoundModelLease(TaskContext context,
        std::optional<appstate::AccountOperationContext> requiredContext, std::optional<bool> requiresManagedToken);
    // The gateway of one request under the lease: the backend chain with the lease's token, or the
    // store's own gateway when it was injected or models are called directly.
    // With a research session the chain carries no in-answer reads and is wrapped in the research
    // gateway, whose progress reaches the live answer's trace while the answer is current.
    std::shared_ptr<LLMGateway> accountBoundModelGateway(const appstate::AccountBoundModelLease &lease,
        const appstate::AccountOperationContext &context, const std::shared_ptr<PromptResearchSession> &session = {});

    // Saved calls: their list, stores, saves and deletions this run (SavedCalls/SavedCalls.h).
    appstate::SavedCalls &savedCalls();
    const appstate::SavedCalls &savedCalls() const;
    // The live call saved through the saved calls (AppStateSavedCallPersistence.cpp): see
    // SavedCalls::save; false only when its content was written nowhere (lastError says why).
    bool persistCurrentSession(bool autosave);
    // Starts the saved calls' autosave loop.
    void startAutosave();
    // Ends the loop.
    void stopAutosave();
    // The call in the workspace changed since it was last written (a failed save writes nothing).
    bool hasUnsavedSpeech() const;
    // What the quit (and a logout) confirmation asks, in every recording status: the call changed
    // since its last successful write. Only its save can fail the quit (true at once when nothing
    // is unsaved).
    bool quitWouldLoseSpeech() const;
    bool saveBeforeQuit();
    void scheduleMeetingSync(const SavedSession &session, const QString &ownerID);

    // The workspace and saved calls (AppStateSavedCallWorkspace.cpp).
    // Empties the workspace for the next call: a new call id, the owner given (the current
    // history owner when none), nothing of the previous call but what the flags keep.
    void resetForNewRecording(
        const std::optional<QString> &ownerID, bool keepingPreparedIntent, bool preservingAssistantDialog);
    // Saves the call in the workspace, then empties it; false (nothing changed) when not idle or
    // when the call could not be saved.
    bool startNewCall();
    // At an account boundary: empties a workspace that holds another owner's call.
    void evictWorkspaceIfUnauthorized(const QString &ownerID);
    bool canStartNewCall() const;
    // Opens a saved call of the current owner into the workspace.
    void restoreSession(const SavedSession &session);
    // The answer feed's empty state for a restored call: up to three quick prompts with a reason
    // read from its transcript; none once it has an answer or while no saved call is shown.
    QList<ImportedCallStarters::Starter> importedCallStarters() const;
    void deleteSession(const QUuid &id);
    void clearAllHistory();
    void cancelMeetingSync(const QUuid &sessionID, const QString &ownerID);
    void cancelMeetingSync(const QString &ownerID, const QSet<QUuid> &sessionIDs);

    // Meeting sync and deletion scheduling (AppStateMeetingSync.cpp).
    // Calls of the signed-in account that were never uploaded; 0 while a purge is queued.
    int meetingSyncBacklogCount() const;
    // Pins the account of the moment the user asked; none when nobody (or no account) is signed in.
    std::optional<appstate::MeetingSyncBacklogRequest> captureMeetingSyncBacklogRequest() const;
    // Flushes pending server deletions first, then uploads the backlog; how many were uploaded.
    QCoro::Task<int> syncMeetingBacklog(TaskContext context, appstate::MeetingSyncBacklogRequest request);
    // Queues the purge of every synced copy and cancels the uploads; none (with a notice) when it
    // may not or could not be queued, and none without a notice while one is under way.
    std::optional<appstate::SyncedMeetingDeletionRequest> captureSyncedMeetingDeletionRequest();
    // One flush of the queued purge; true when the account's copies are gone.
    QCoro::Task<bool> deleteSyncedMeetingsFromAccount(
        TaskContext context, appstate::SyncedMeetingDeletionRequest request);
    // At an account change: the flush stops and the synced-copy deletion is forgotten.
    void invalidateSyncedMeetingDeletion();

    // History imports and the chat archive (AppStateHistoryImport.cpp).
    // A run of the import sheet ended: the saved calls are listed again, and its batch is the one
    // to undo unless the run already rolled itself back.
    void historyImportDidFinish(const HistoryImportCoordinator::Outcome &outcome);
    // Undoes the owner's newest import batch of the last 30 days that is not undone and holds
    // something; none when nothing was undone (lastError says why when the undo failed).
    std::optional<ImportBatchStore::UndoResult> undoLastHistoryImport();
    // Attaches the owner's archived conversation as a context file.
    void attachArchivedConversation(const QString &id);
    void chooseAIDialog(const AIDialogImport::Conversation &conversation);
    // Removes every archived conversation of the current owner.
    void deleteChatArchive();
    std::shared_ptr<const ImportBatchStore> importBatchStore;
    std::shared_ptr<const ChatArchiveStore> chatArchiveStore;

    // Construction and teardown
    NotificationCenter *notificationCenter = nullptr;
    std::shared_ptr<LLMGateway> llm;
    bool usesDefaultLLM = true;
    std::shared_ptr<MeetingReminderScheduler> reminderScheduler;
    // Tokens of the four account-notification observers, in the order adopted, refreshed,
    // expired, account context changed.
    QList<NotificationCenter::ObserverId> sessionObservers;
    std::unique_ptr<MemoryServerController> memoryServerController;

    // Account session handling. The account subsystem installs the handlers; until it does, the
    // notifications are followed but change nothing.
    struct AccountSessionHandlers
    {
        std::function<bool(const KestromSession &session, bool alreadyPersisted)> applySession;
        std::function<void()> handleSessionExpired;
        std::function<void(const KestromSession &previous, const KestromSession &refreshed)>
            handleVerifiedSessionRefresh;
        std::function<void(bool refreshManager, bool credentialStateIsAuthoritative)> enforceContextOwnership;
    };
    AccountSessionHandlers accountSessionHandlers;
    bool applySession(const KestromSession &session, bool alreadyPersisted);
    void handleSessionExpired();
    void handleVerifiedSessionRefresh(const KestromSession &previous, const KestromSession &refreshed);
    void enforceContextOwnership(bool refreshManager, bool credentialStateIsAuthoritative);

    // Window commands (src/AppStateWindowCommands.cpp): what the meeting column and the window's
    // notices change directly.
    void setMeetingTitle(const QString &title);
    // Makes a proposed title the call's, then drops the proposal.
    void acceptSuggestedMeetingTitle();
    void dismissSuggestedMeetingTitle();
    // Any part of the app may show an error or clear it.
    void setLastError(std::optional<QString> message);
    void dismissTranscriptionPerformanceNotice();
    // The cloud stream for the next recording: stored as the engine and selected, the advice
    // cleared. False, changing nothing, while the cloud stream cannot be used.
    bool useDeepgramForNextRecording();
    // The idle notice's answers, the same from its bar and its notification: keeping a silent call
    // holds the guard for the current silence; the resume acts only on a paused call.
    void keepRecordingThroughSilence();
    void resumeAfterIdlePause();
    void dismissSignedOutNotice();

    // The live answer (AppStateAnswerLifecycle.cpp, AppStateAnswerRun.cpp)
    // Opens a new live answer; the previous one goes to the history first when archivable.
    void beginAssistantAnswer(const QString &prompt, const std::optional<QString> &promptID,
        const std::optional<QString> &echo, const QUuid &id, const QDateTime &promptedAt,
        const std::optional<QString> &modelSelectionID);
    // Clears what the previous answer left on the answer surface (its follow-up task, chips,
    // actions and text; the chips are carried) and starts streaming under the run's research session.
    void resetAnswerSurfaceForRun(std::shared_ptr<PromptResearchSession> session);
    void supersedePendingClarification();
    void archiveLiveExchange();
    // Ends running AI work: superseded when a new run replaces the answer, cancelled otherwise.
    void supersedeActiveAI(AIExchangeStatus status, const QDateTime &at);
    // Gives an answer in progress its terminal status (from its text when none is given), once.
    void terminalizeAssistantAnswer(std::optional<AIExchangeStatus> status, const QDateTime &at);
    // Under the test host only: cancels the answer in progress whose id (upper case) is given.
    bool debugCancelAssistantPrompt(const QString &exchangeID);
    void deleteExchange(const QUuid &id);
    // Only for an archived exchange; saves the call.
    void recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID);
    std::optional<PromptActivitySnapshot> currentPromptActivity() const;
    // Steps an interruption leaves open: pending ones become skipped, running ones cancelled.
    static void closeInterruptedSteps(QList<WorkflowStep> &steps);
    // Views of the conversation (AppStateConversationViews.cpp). The live transcript as one text.
    QString transcriptText() const;
    // The transcript for a prompt: past `cap` characters, with a rolling digest, the digest and
    // the recent tail (at least 2,000 characters, from a line start); else the whole transcript.
    QString promptTranscript(qsizetype cap) const;
    // A failure or an answer to show or copy.
    bool hasContent() const;
    // The archivable exchanges and the live answer (or its failure), question above answer.
    QString dialogClipboardText() const;
    // The trace (AppStateAnswerTrace.cpp). A plan replaces the trace; its stages then move the
    // running mark between its open steps.
    void installWorkflowPlan(const QList<WorkflowStep> &steps);
    // The first step of that app (and label, when given); details and tools only when given.
    void updateWorkflowStep(const QString &appID, const std::optional<QString> &label, WorkflowStep::Status status,
        const std::optional<QString> &detail, const std::optional<QString> &tool);
    // Every open step fails; one without a detail gets this one.
    void failWorkflowInFlight(const QString &detail);
    // Streams one answer about the call under the account it starts for (kept for retry first).
    // The research session given is used as it is; without one the run makes its own. A card's
    // hand-off of another call starts nothing.
    void run(const QString &prompt, const QList<QByteArray> &images, const std::optional<QString> &skillID,
        const std::optional<QString> &promptID, const std::optional<QString> &echo,
        std::shared_ptr<PromptResearchSession> session = {},
        const std::optional<BlindSpotResearchHandoff> &handoff = std::nullopt);
    // Repeats the failed request by its route; false, changing nothing, when it may not.
    bool retryAssistantFailure();
    // Structured buttons (AppStateStructuredButtons.cpp). The summary or tasks button: drafts the
    // artefact as JSON, validates it against the whole transcript, repairs it once, downgrades
    // what still fails and publishes its Markdown with a validation footer.
    void runStructuredButton(
        const QString &promptID, StructuredButtonService::Kind kind, const std::optional<QString> &originatingPrompt);
    // Follow-ups (AppStateFollowUps.cpp). After a finished answer: refreshes its write actions and
    // asks the fast model for follow-up chips in the background (local chips when it gives none),
    // published only while the answer's account, grounding scope, lease and history still hold.
    void scheduleFollowUps(const QString &request, const QString &material, const QString &output,
        const std::optional<LLMModel> &model, const appstate::AccountOperationContext &requiredAccountContext,
        const appstate::AccountBoundModelLease &modelLease, std::optional<quint64> resolvedGroundingScope);
    // The prompt dock's live chips for the current call.
    QList<QuickPrompt> dockChips() const;
    // Whether the connector grounding scope work was read under still holds: always without
    // connectors; else the same scope as the store's manager, or no scope and no manager.
    bool groundingScopeIsCurrent(
        const appstate::AccountOperationContext &context, const std::optional<quint64> &recordedScope) const;
    // Answer run with research (AppStateAnswerRun.cpp): the body of `run` under its session.
    void runWithResearch(const QString &prompt, const QList<QByteArray> &images, const std::optional<QString> &skillID,
        const std::optional<QString> &promptID, const std::optional<QString> &echo,
        std::shared_ptr<PromptResearchSession> session, const std::optional<BlindSpotResearchHandoff> &handoff);
    // The guidance for the kind of recording the user chose or the store detected; none when empty.
    std::optional<QString> effectiveRecordingContextGuidance() const;
    // The prompt to send: Socratic mode asks back on free-form prompts until its limit.
    QString applyingSocraticMode(const QString &prompt, const std::optional<QString> &promptID);
    // Research sessions (AppStateResearchSession.cpp): what the research pass of one request may
    // read, and the call's context text for a prompt.
    std::shared_ptr<PromptResearchSession> makePromptResearchSession(const QString &question,
        const std::optional<QString> &promptID, const std::optional<BlindSpotResearchHandoff> &handoff = std::nullopt);
    std::optional<PromptWorkflow> designedWorkflow(const QString &promptID) const;
    QString promptContext(const QString &query) const;
    QSet<QString> connectedConnectorKeywords() const;
    // Research retries (AppStateResearchRetry.cpp): one connector's research of the live answer.
    bool canRetryPromptResearch(const QString &providerID) const;
    bool retryPromptResearch(const QString &providerID);
    // Grounding for answers (AppStateGrounding.cpp).
    // A short search query from the recent transcript by a fast model; none for the goal
    // strategy, a short transcript, a stale account or lease, a failed call or an unusable reply.
    QCoro::Task<std::optional<QString>> deriveGroundingQuery(TaskContext context, QueryStrategy strategy,
        std::optional<appstate::AccountOperationContext> requiredAccountContext,
        std::optional<appstate::AccountBoundModelLease> modelLease);
    // The team's recent decisions as one snippet, and how the read went.
    QCoro::Task<appstate::LedgerGroundingRead> ledgerGroundingSnippet(TaskContext context, qsizetype cap,
        std::optional<appstate::AccountOperationContext> requiredAccountContext,
        Config::Environment environment = Config::Environment::current());
    // Where linked documents are looked for: the goal, the query, the context files, the transcript.
    QStringList linkedDocumentTexts(const QString &query) const;
    // Microsoft 365 documents linked in the call. The readable ones among `services` that the
    // call's texts link to, read with the Microsoft grant (3 per service, each service's text cut
    // to `cap`) into snippets, with one read per attempted document; empty when no service is
    // readable or nothing is linked, and one signedOut read per service without a token.
    QCoro::Task<GroundingRound> microsoftGroundingSnippets(
        TaskContext context, QSet<MicrosoftService> services, QString query, qsizetype cap);
    // A fresh Microsoft Graph access token of the current grant; none without a grant.
    QCoro::Task<std::optional<QString>> freshMicrosoftAccessToken(TaskContext context);
    // --- Workspace grounding reads (AppStateGoogleGrounding.cpp) ---
    // The requestable Microsoft services the stored grant covers, in case order; none while not
    // connected or below scope version 1.
    QList<MicrosoftService> grantedMicrosoftServices() const;
    // One grounding read of Google Workspace under the lease (one that requires a grant is
    // captured when none is given): the calendar event, the call's linked documents and, where
    // available, a Drive search, each snippet cut to `cap` characters, with one row per service
    // asked for. Never throws but for cancellation; empty when the workspace or grant moved.
    QCoro::Task<GroundingRound> googleGroundingSnippets(TaskContext context, QSet<GoogleService> services,
        QString query, qsizetype cap, std::optional<appstate::GoogleWorkspaceActionLease> requiredGoogleLease);
    // --- end of workspace grounding reads ---
    // Up to 8 snippets of the reads of the last 120 seconds, rendered; empty when none.
    QString cachedGroundingDigest() const;
    // The grounding pass of a request for its workflow (AppStateGroundingPass.cpp): reads the
    // sources it names under the account, writes their trace rows while `runGeneration` is the
    // live answer's, publishes the gaps and caches the outcome for 120 seconds. Empty when nothing
    // is read or the account or workspace moved. `maxSources` none is the default budget of 4.
    QCoro::Task<QList<GroundingSnippet>> groundingSnippets(TaskContext context, PromptWorkflow workflow,
        QString promptID, QString query, int runGeneration, std::optional<int> maxSources, bool deriveQuery,
        std::optional<appstate::AccountOperationContext> requiredAccountContext,
        std::optional<appstate::AccountBoundModelLease> modelLease, std::shared_ptr<PromptResearchSession> session);
    // A request's context after its grounding pass: the base with the reads and what was not read.
    struct GroundedRequest
    {
        QString context;
        QList<GroundingSnippet> snippets;
        std::optional<GroundingReadState> ledgerGap;
        QList<GroundingSourceRead> connectorGaps;
        QList<GoogleLinkedDocuments::DocumentRead> linkedDocumentGaps;
    };
    QCoro::Task<GroundedRequest> groundRequest(TaskContext context, PromptWorkflow workflow, QString promptID,
        QString query, QString baseContext, int runGeneration, appstate::AccountOperationContext account,
        appstate::AccountBoundModelLease lease, std::shared_ptr<PromptResearchSession> session);
    // The base context, the reads, and what could not be read, one blank line apart.
    QString groundedPromptContext(const QString &base, const QList<GroundingSnippet> &snippets,
        std::optional<GroundingReadState> ledgerGap, const QList<GroundingSourceRead> &connectorGaps,
        const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentGaps) const;
    // Adds the note in italics under a non-empty answer that does not hold it yet.
    void appendAnswerSurfaceNote(const std::optional<QString> &note);
    // The ledger note, the connected-app note, then the linked-document note, after an answer.
    void appendAnswerSurfaceNotes(std::optional<GroundingReadState> ledgerRead,
        const QList<GroundingSourceRead> &connectorGaps, const QList<GroundingSnippet> &contributing,
        const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentGaps);
    // Workflow plans, designs and texts (AppStateWorkflowDesign.cpp).
    // A model review step of a plan: its label, app and tool.
    struct WorkflowPlanReview
    {
        QString label;
        WorkflowApp app;
        std::optional<QString> tool;
    };
    // Lays out a run's plan: search terms when derived, one read per app, composition, then the
    // optional validation, review and write-back steps, all pending.
    void installPromptWorkflowPlan(const std::optional<PromptWorkflow> &workflow, const QString &composition,
        const std::optional<QString> &validation, const std::optional<WorkflowPlanReview> &aiReview,
        const std::optional<std::pair<QString, WorkflowApp>> &writeback);
    // Writes what the grounding reads found (or why not) into each app's step.
    void finishGroundingTrace(const QList<WorkflowApp> &apps, const QList<GroundingSnippet> &snippets, bool cached,
        GroundingReadState ledgerRead, const QList<GroundingSourceRead> &connectorReads,
        const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentReads);
    // The apps a workflow reads, in trace order.
    QList<WorkflowApp> workflowApps(const PromptWorkflow &workflow) const;
    std::optional<QString> workflowToolName(const WorkflowApp &app) const;
    // The prompt's workflow with the relevant connected servers added, and the apps it reads.
    std::pair<PromptWorkflow, QList<WorkflowApp>> designWorkflow(const QuickPrompt &prompt) const;
    QString workflowSummary(const QuickPrompt &prompt) const;
    // "You mentioned ..." from a concrete hook in the recent transcript, for a prompt not yet asked.
    std::optional<QString> promptReason(const QuickPrompt &prompt) const;

    // Characters of the context files and notes that go with a prompt (AppStateConversationViews.cpp).
    qsizetype attachedContextCharacters() const;

    // Reads the team's ledger again in the store's own task (refreshLedger under the current account).
    void startLedgerRefresh(bool quiet);
    // Answer actions (AppStateAnswerActions.cpp, AppStateAnswerActionCommit.cpp): the offers under
    // the live answer, the one staged for the user's review, and its commit.
    void refreshAnswerActions();
    void prepareAnswerAction(const AnswerActionPlanner::Action &action);
    void applyConfirmEdits(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &items);
    // The confirm sheet was dismissed.
    void dismissPendingAnswerAction();
    QCoro::Task<void> commitAnswerAction(TaskContext context);
    // The confirm sheet's Create: the edits, then the commit as a task of the store.
    void confirmAnswerAction(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &items);
    // On-demand fact check (AppStateFactCheck.cpp): checks the call's claims, optionally with a
    // web search, as a live answer with prompt id "factcheck"; while one runs only shows its sheet.
    void runFactCheck(const std::optional<QString> &originatingPrompt, bool searchWeb);

    // Decisions ledger (AppStateDecisionLedger.cpp), review (AppStateDecisionReview.cpp) and the
    // decision log request (AppStateLogDecision.cpp).
    // Reloads the team's ledger under `requiredContext` (the current account when none); a quiet
    // reload leaves no error text. A reload overtaken by a newer one writes nothing.
    QCoro::Task<void> refreshLedger(
        TaskContext context, bool quiet, std::optional<appstate::AccountOperationContext> requiredContext);
    // Keeps a confirmed decision that could not be filed, as a local ledger row.
    void noteDecisionCapturedLocally(const CapturedDecision &decision);
    // Fills the goal contracts' field order once per store; failures leave it empty for a retry.
    QCoro::Task<void> loadEfficiencyContracts(TaskContext context);
    // The goal, the recent transcript and `extra`, for ranking decision skills.
    QString bundledSkillQuery(const std::optional<QString> &extra) const;
    // Re-reads the local model server's models into the catalogue; failures change nothing.
    void refreshLocalModels();
    // Shows the draft for review and waits for the user's verdict: the decision to file, or none
    // when dismissed. A review still waiting ends as dismissed first.
    QCoro::Task<std::optional<CapturedDecision>> reviewDecisionBeforeFiling(
        TaskContext context, CapturedDecision draft);
    // Ends the waiting review with `decision` (none = dismissed); resumes it at most once.
    void resumeDecisionReview(const std::optional<CapturedDecision> &decision);
    // Saves the user's edit of a filed decision; the outcome arrives in the ledger edit fields.
    void saveLedgerDecisionEdit(const QString &id, const QString &title, const std::optional<QString> &statement,
        const QString &status, const std::optional<QString> &rationale);
    // Captures the decision just made from the call, has it reviewed and files it to the ledger,
    // or keeps it locally when no ledger can be reached (kept for retry first).
    void runLogDecision(const std::optional<QString> &originatingPrompt);
    // Answer refinement (AppStateAnswerRefine.cpp): the text of the live answer or of an archived
    // exchange, rewritten shorter or fuller by the model, and the last rewrite of each reverted.
    std::optional<QString> answerText(const AnswerRefine::Target &target) const;
    std::optional<QString> promptID(const AnswerRefine::Target &target) const;
    void setAnswerText(const QString &text, const AnswerRefine::Target &target);
    bool canRefine(const AnswerRefine::Target &target) const;
    std::optional<QString> refineUnavailableReason(const AnswerRefine::Target &target) const;
    bool canRevertRefine(const AnswerRefine::Target &target) const;
    void refineAnswer(AnswerRefine::Kind kind, const AnswerRefine::Target &target);
    void revertRefine(const AnswerRefine::Target &target);

private:
    // Tests set up what no operation reaches through this one class.
    friend class appstate::StoreTestSeam;

    // The session's transcription route, the first member so it goes last: its transcriber,
    // streams and buffers outlive the rest of the store as they did as its fields, and its tasks,
    // which run under the store's lifetime, have ended when it goes.
    std::unique_ptr<appstate::TranscriptionRoute> m_route;

    // The collaborators and hooks the store was built with; the owned objects among them have
    // moved into the store's fields.
    AppStateDependencies m_dependencies;
    std::unique_ptr<UserDefaults> m_defaults;

    // Saved calls (private)
    // What the saved calls reach of the store.
    appstate::SavedCallsContext savedCallsContext();
    // The live call as a saved call filed under `ownerAccountID`: what every save writes.
    SavedSession currentSessionSnapshot(const std::optional<QString> &ownerAccountID) const;
    MeetingSync::Backend meetingSyncBackend() const;
    QCoro::Task<MeetingDeletionOutbox::FlushResult> flushMeetingDeletions(
        TaskContext context, MeetingDeletionOutbox::FlushRequest request);
    // The current owner's saved calls the deletion outbox lets through, without deleted ones, as
    // listed (without their lines).
    QList<SavedSessionSummary> authorizedMeetingHistory() const;
    void clearDeletedRestoredWorkspaceContext();
    // The trace, activity and follow-ups of the answer on screen.
    void clearAnswerMachinery();
    bool enqueueMeetingDeletion(const QSet<QUuid> &sessionIDs, const QString &ownerID);
    bool liveCallHoldsSession(const QUuid &id) const;

    // Recording start (private)
    struct StartUndo;
    // The three endings of a start that did not complete.
    void abortRecordingStart(bool closeGate);
    void refuseRecordingStart(const QString &message);
    QCoro::Task<void> failRecordingStart(
        TaskContext context, const appstate::RecordingStartRequest &request, std::exception_ptr error);
    // Shuts down a transcriber this start prepared when the store owns its lifecycle, and forgets
    // it so the next start builds a fresh one.
    QCoro::Task<void> retireStartTranscriber(TaskContext context);
    QCoro::Task<void> startSystemCapture(TaskContext context, std::function<void(const AudioBuffer &)> onBuffer);
    QCoro::Task<void> startMicrophoneCapture(
        TaskContext context, bool noiseSuppression, std::function<void(const AudioBuffer &)> onBuffer);
    QCoro::Task<void> stopCapturesAfterFailedStart(TaskContext context);
    void startRecordingLoops();
    void applyEngineChangeQueuedDuringStart();
    void beginCallDiagnostics(const RecordingSettingsSnapshot &snapshot);
    QDateTime recordingNow() const;
    // Which start task is the store's, so a finishing one clears only its own handle.
    quint64 m_startRecordingSerial = 0;

    // Recording stop (private)
    // Creates the stop task; the caller has checked that none runs and stores it.
    TaskHandle<void> beginStopRecording();
    QCoro::Task<void> stopRecording(TaskContext context);
    // Waits for `wait` at most `limit` on the lifecycle sleeper; false when the limit passed.
    QCoro::Task<bool> waitAtMost(
        TaskContext context, std::function<QCoro::Task<void>()> wait, std::chrono::milliseconds limit);

    // Chunk road (private)
    QCoro::Task<void> recoverRussianDrift(TaskContext context, appstate::PendingDriftCheck pending,
        std::shared_ptr<RussianDriftRecoveringTranscriptionService> driftService, QByteArray wav, QString streamID,
        std::function<bool()> current);
    void recordChunkDiagnostics(const QString &event, const QVariantMap &fields) const;
    void reportChunkFailure(const QString &message, TranscriptionEngine engine);
    // Removes an earlier microphone line that only echoed the new system line; whether one went.
    bool removeMicEcho(const TranscriptEntry &entry);
    // Whether the microphone hears the loudspeakers (not isolated).
    bool microphoneHearsFarSide() const { return !microphoneIsIsolated(); }
    // The parent of every task the store starts: the destructor closes it (cancels and waits
    // for the tasks to unwind) before anything else goes, so no task resumes into a gone store.
    TaskScope m_lifetime;
    // The areas, built first in the constructor; the destructor closes their tasks first.
    std::unique_ptr<appstate::LiveAnswer> m_liveAnswer;
    std::unique_ptr<appstate::GoogleWorkspace> m_googleWorkspace;
    // What the Google workspace reaches of the store.
    appstate::GoogleWorkspaceContext googleWorkspaceContext();
    std::unique_ptr<appstate::RecordingSession> m_recording;
    std::unique_ptr<appstate::FinalPass> m_finalPass;
    // What the post-call passes reach of the store.
    appstate::FinalPassContext finalPassContext();
    // What the live polish reaches of the store.
    appstate::LivePolishContext livePolishContext();
    std::unique_ptr<appstate::LivePolish> m_livePolish;
    std::unique_ptr<appstate::RetainedAudio> m_retainedAudio;
    // After the live answer, the Google workspace and the recording, which it reads.
    std::unique_ptr<appstate::AnswerExport> m_answerExport;
    appstate::AnswerExportContext answerExportContext();
    std::unique_ptr<appstate::TranscriptEnhancement> m_transcriptEnhancement;
    // After the live answer and the recording, which it reads.
    std::unique_ptr<appstate::Composer> m_composer;
    std::unique_ptr<appstate::PromptRuns> m_promptRuns;
    // What the prompt runs reach of the store (AppStatePromptRuns.cpp).
    appstate::PromptRunsContext promptRunsContext();

    // Transcriber (private)
    void publishLocalModelNotice(const QString &message, const QString &modelID, bool asks);
    // The engine factory's transcriber; `localAudioModelsReady` absent: the factory checks the pack.
    std::shared_ptr<TranscriptionService> makeDefaultTranscriptionService(TranscriptionEngine engine,
        const QString &language, const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
        bool localSpeakerDiarizationEnabled, std::optional<bool> localAudioModelsReady,
        const std::optional<QString> &autoLanguageHint,
        std::shared_ptr<const ManagedAudioAuthorization> managedAudioAuthorization);
    void shutDownSoon(std::shared_ptr<TranscriptionService> transcriber);

    // Cloud route (private)
    AudioChunkBuffer::ChunkHandler cloudStreamChunkHandler(
        const std::shared_ptr<CloudStreamRoute> &route, TranscriptSource source);
    void spawnCloudRouteTask(std::function<QCoro::Task<void>(TaskContext)> body);
    // A stream route's failure that came while the call was paused, degraded at the resume.
    struct PausedStreamFailure
    {
        QString message;
        std::shared_ptr<RecordingGenerationToken> token;
        std::shared_ptr<LiveStreamDegradeState> state;
        std::shared_ptr<TranscriptionRouteLease> lease;
    };
    std::optional<PausedStreamFailure> m_pausedStreamFailure;

    void installRecordingObservers();
    CPUSampler &ensureCPUSampler();
    void installSessionLifecycleObservers();
    std::function<void(const QString &)> makeServerFallbackNotice(
        std::shared_ptr<TranscriptionService> fallback, const QString &localModel);
    void sessionAdopted(const QVariantMap &userInfo);
    void sessionRefreshed(const QVariantMap &userInfo);
    void accountContextChanged();

    // The live answer (AppStateAnswerLifecycle.cpp, AppStateAnswerRun.cpp)
    void recordCallDiagnostic(const QString &event, const QVariantMap &fields);
    struct AnswerRunSnapshot;
    QCoro::Task<void> streamAnswer(TaskContext context, std::shared_ptr<AnswerRunSnapshot> run);
    bool answerRunIsCurrent(const AnswerRunSnapshot &run, bool checkGeneration,
        const std::optional<appstate::AccountBoundModelLease> &lease) const;
    void finishAnswerRun(const AnswerRunSnapshot &run, const std::optional<appstate::AccountBoundModelLease> &lease);
    // Ends the answer with the account failure: the context could not be taken or held.
    void failAnswerForAccount(const std::optional<appstate::AccountOperationContext> &account,
        AssistantFailure::RetryRoute route = AssistantFailure::RetryRoute::lastAssistantRun());
    // Structured buttons (AppStateStructuredButtons.cpp)
    struct StructuredButtonRun;
    QCoro::Task<void> runStructuredButtonTask(TaskContext context, std::shared_ptr<const StructuredButtonRun> run);
    bool retryStructuredButtonRun();

    // Typed questions' assessment by the fast model (AppStateAsk.cpp): the composer starts it and
    // holds its task; the body reads the account, the model lease and the call's context. What
    // the composer reaches of the store is built there too.
    struct ClarificationAssessmentInputs;
    QCoro::Task<std::optional<QList<ClarifyingQuestion>>> runClarificationAssessment(
        TaskContext context, ClarificationAssessmentInputs inputs);
    void failClarificationAssessment(const QString &prompt, const QList<QByteArray> &images);
    appstate::ComposerContext composerContext();

    // Answer actions (private)
    void scheduleAnswerActionProposals(
        const QString &answer, const QList<AnswerActionPlanner::ToolCapability> &capabilities);
    QHash<QString, QString> stagedFields(
        const AnswerActionPlanner::Action &action, const MCPTool &tool, const QList<TasksArtifact::Item> &items) const;
    QString answerActionTitle() const;
    QCoro::Task<QString> dispatchAnswerAction(TaskContext context, AnswerActionDispatchRequest request,
        std::optional<AnswerActionLiveConnection> liveConnection);
    bool answerActionLiveConnectionHolds(const AnswerActionLiveConnection &connection) const;
    // On-demand fact check (AppStateFactCheck.cpp)
    QCoro::Task<void> factCheckBody(TaskContext context, FactCheckRunInputs inputs);
    void finishFactCheck(int generation);
    // Answer refinement (AppStateAnswerRefine.cpp)
    QCoro::Task<void> rewriteAnswer(TaskContext context, appstate::AccountOperationContext account, quint64 revision,
        AnswerRefine::Kind kind, QString before, appstate::GoogleWorkspaceContextLease workspace,
        AnswerRefine::Target target);

    // Assistant state
    void handleAIStreamingChanged();
    void recordWorkflowStage(const QString &stage);
    void logWorkflowStep(const WorkflowStep &step);
    bool m_assistantObserversInstalled = false;

    // Context state
    bool m_contextObserversInstalled = false;

    // Decisions ledger and the decision log request
    DecisionLogService::Backend decisionLedgerBackend() const;
    QCoro::Task<void> logDecisionTask(TaskContext context, int generation, appstate::AccountOperationContext account,
        std::optional<QString> originatingPrompt, QString transcript, QString goal, QString groundingQuery,
        QString baseContext, std::optional<QString> extraGuidance, std::optional<PromptWorkflow> workflow,
        std::shared_ptr<PromptResearchSession> session);

    std::vector<QPropertyNotifier> m_notifiers;
    appstate::RecordingStatus m_observedStatus;

    // The areas, after every member they reach: each is destroyed, its tasks closed, before the
    // rest of the store goes.
    std::unique_ptr<appstate::SavedCalls> m_savedCalls;
    // Edits of the snapshot's fields other than the transcript lines; with the transcript's
    // revision, the workspace's revision the saved calls compare with their last write. Declared
    // after the saved calls so the watch ends before they go.
    quint64 m_workspaceEdits = 0;
    std::vector<QPropertyNotifier> m_workspaceWatch;
    void watchWorkspaceEdits();
    void workspaceEdited();
};

} // namespace velmora
