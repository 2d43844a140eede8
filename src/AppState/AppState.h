#pragma once

#include "AppStateAssistantState.h"
#include "AppStateContextState.h"
#include "AppStateDependencies.h"
#include "AppStateRecordingState.h"
#include "AppStateRecords.h"
#include "Audio/AudioChunkBuffer.h"
#include "Config/ConfigEnvironment.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Models/AI/BlindSpotResearchHandoff.h"
#include "Models/AI/ImportedCallStarters.h"
#include "Models/FarSideSeparation.h"
#include "Models/Integrations/GoogleFileExport.h"
#include "Models/Integrations/GoogleService.h"
#include "Models/Persistence/SavedSession.h"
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
class AnswerActions;
struct AnswerActionsContext;
class AnswerExport;
class CloudStream;
struct CloudStreamContext;
class DecisionLedger;
struct DecisionLedgerContext;
class FactCheck;
struct FactCheckContext;
struct AnswerExportContext;
class ChunkRoad;
struct ChunkRoadContext;
class EngineSelection;
struct EngineSelectionContext;
class Composer;
struct ComposerContext;
class PromptRuns;
class Navigation;
struct PromptRunsContext;
class Research;
class StructuredButtons;
class GoogleWorkspace;
class HistoryImport;
struct HistoryImportContext;
struct FinalPassContext;
class Grounding;
struct GroundingContext;
struct GoogleWorkspaceContext;
class AnswerRefinement;
struct AnswerRefinementContext;
class AccountScope;
struct AccountScopeContext;
class LiveAnswer;
struct LiveAnswerContext;
struct AccountModelAccess;
class LivePolish;
struct LivePolishContext;
class MeetingSync;
struct MeetingSyncContext;
class TranscriptEnhancement;
struct TranscriptEnhancementContext;
class RecordingSession;
struct RecordingSessionContext;
class CallDetection;
struct CallDetectionContext;
class RetainedAudio;
class SavedCalls;
struct SavedCallsContext;
class TranscriptionRoute;
} // namespace appstate
namespace StructuredButtonService {
enum class Kind;
}
struct AudioBuffer;
class AudioTrackDiagnostics;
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
// headers; only the store writes the recording, assistant and context state (outside code reads
// them through recordingState(), assistant() and contextState()). The operations live with the
// subsystems that use them.
class AppState final : public QObject,
                       private AppStateRecordingState,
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
    // The capture objects, the live transcript and its interim lines, read-only: the store's
    // operations and the test seam change them.
    const AppStateRecordingState &recordingState() const { return *this; }
    // The call detector and notifier wired to the recording, and the reminders' switch.
    appstate::CallDetection &callDetection() { return *m_callDetection; }
    const appstate::CallDetection &callDetection() const { return *m_callDetection; }
    // The post-call final pass and speaker labelling: their runs, tasks and published flags.
    appstate::FinalPass &finalPass() { return *m_finalPass; }
    const appstate::FinalPass &finalPass() const { return *m_finalPass; }
    // The far side's audio kept during the call for the post-call passes.
    appstate::RetainedAudio &retainedAudio() { return *m_retainedAudio; }
    const appstate::RetainedAudio &retainedAudio() const { return *m_retainedAudio; }
    appstate::LivePolish &livePolish() { return *m_livePolish; }
    const appstate::LivePolish &livePolish() const { return *m_livePolish; }
    // The live chunk road and the one gate of live lines into the transcript.
    appstate::ChunkRoad &chunkRoad() { return *m_chunkRoad; }
    const appstate::ChunkRoad &chunkRoad() const { return *m_chunkRoad; }
    appstate::AnswerExport &answerExport() { return *m_answerExport; }
    const appstate::AnswerExport &answerExport() const { return *m_answerExport; }
    // The write actions offered under the live answer, the one staged for review, its commit.
    appstate::AnswerActions &answerActions() { return *m_answerActions; }
    const appstate::AnswerActions &answerActions() const { return *m_answerActions; }
    // Rewriting an answer shorter or fuller, and its undo.
    appstate::AnswerRefinement &answerRefinement() { return *m_answerRefinement; }
    const appstate::AnswerRefinement &answerRefinement() const { return *m_answerRefinement; }
    appstate::TranscriptionRoute &transcriptionRoute() { return *m_route; }
    const appstate::TranscriptionRoute &transcriptionRoute() const { return *m_route; }
    // The cloud stream route's operations: streaming, hand-off, degrade and restore.
    appstate::CloudStream &cloudStream() { return *m_cloudStream; }
    const appstate::CloudStream &cloudStream() const { return *m_cloudStream; }
    // Which engine transcribes and with what: the pick, the transcribers' construction and
    // retirement, the local model and the pinned-language watch.
    appstate::EngineSelection &engineSelection() { return *m_engineSelection; }
    const appstate::EngineSelection &engineSelection() const { return *m_engineSelection; }
    // The enhancement with the note-taking service: its run, slots, leases' revision and note.
    appstate::TranscriptEnhancement &transcriptEnhancement() { return *m_transcriptEnhancement; }
    const appstate::TranscriptEnhancement &transcriptEnhancement() const { return *m_transcriptEnhancement; }
    // The grounding reads of a request, their gaps and cache, and the prompts' workflow designs.
    appstate::Grounding &grounding() { return *m_grounding; }
    const appstate::Grounding &grounding() const { return *m_grounding; }
    // The team's decision ledger: its rows, edits, review and the decision log request's entry.
    appstate::DecisionLedger &decisionLedger() { return *m_decisionLedger; }
    const appstate::DecisionLedger &decisionLedger() const { return *m_decisionLedger; }
    // The on-demand fact check: its sheet and its run as a live answer.
    appstate::FactCheck &factCheck() { return *m_factCheck; }
    const appstate::FactCheck &factCheck() const { return *m_factCheck; }
    // The ask composer: its text, dictation, custom prompts and a question held for clarification.
    appstate::Composer &composer() { return *m_composer; }
    const appstate::Composer &composer() const { return *m_composer; }
    // Quick prompts and asking about cards: the preflight, Socratic mode's limits, the dispatch.
    appstate::PromptRuns &promptRuns() { return *m_promptRuns; }
    const appstate::PromptRuns &promptRuns() const { return *m_promptRuns; }
    // The main window's screen, tabs, palette, one-shot requests and the transcript selection.
    appstate::Navigation &navigation() { return *m_navigation; }
    const appstate::Navigation &navigation() const { return *m_navigation; }
    // The live answer's research session and the repeat of one connector's research.
    appstate::Research &research() { return *m_research; }
    const appstate::Research &research() const { return *m_research; }
    // The summary and tasks buttons: their retry route and the artefact last published.
    appstate::StructuredButtons &structuredButtons() { return *m_structuredButtons; }
    const appstate::StructuredButtons &structuredButtons() const { return *m_structuredButtons; }

    // The main window's commands: the screen, palette and requests are navigation()'s; these
    // reach the assistant or the recording. The assistant's own operations are interim until that
    // subsystem lands.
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
    // The transcript view's commands (the selection is navigation()'s). Asking about the selection
    // hands the composer a draft quoting it and keeps the selection. A rename gives every line
    // whose speaker is exactly `oldName` the trimmed `newName`, in one change; false when nothing
    // changed (a blank new name, or the same name).
    void askAboutTranscriptSelection();
    bool renameSpeaker(const QString &oldName, const QString &newName);

    // The account work runs under: operation contexts and leases, the account's view of context
    // and history, and the session handlers (AccountScope/).
    appstate::AccountScope &accountScope() { return *m_accountScope; }
    const appstate::AccountScope &accountScope() const { return *m_accountScope; }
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
    // The microphone capture's buffer handler: diagnostics, then the chunker as it was when
    // capture started, and the level meter at most 20 times a second.
    std::function<void(const AudioBuffer &)> microphoneBufferCallback(
        std::shared_ptr<AudioTrackDiagnostics> diagnostics, std::shared_ptr<AudioChunkBuffer> chunker);
    // Operations of other subsystems the start calls that no area has built yet; their bodies
    // are interim (AppStateInterimStart.cpp).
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

    // Forgets the call on screen, its audio and its post-call work; status is left alone.
    void clearAll(bool preservingAssistantDialog);
    // The store's clock and sleeper as given at construction, the system ones when none was.
    Clock &storeClockRef() const;
    Sleeper &storeSleeperRef() const;
    // The settings the store reads and writes, as given at construction. A handle: writing a
    // setting changes the suite, not the store.
    UserDefaults &userDefaults() const { return *m_defaults; }

    // Post-call passes: local final pass, re-transcription, speaker labels, enhancement. Their
    // operations and runs are the final-pass and enhancement areas' (finalPass(),
    // transcriptEnhancement()), which rewrite the call through the contexts the store hands them.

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

    // Saved calls: their list, stores and deletions this run, every save of the live call with the
    // autosave loop, and the quit question (SavedCalls/SavedCalls.h).
    appstate::SavedCalls &savedCalls();
    const appstate::SavedCalls &savedCalls() const;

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

    // Meeting sync and deletion scheduling: uploads, the deletion flush, the backlog and the
    // purge of synced copies (MeetingSync/MeetingSync.h).
    appstate::MeetingSync &meetingSync() { return *m_meetingSync; }
    const appstate::MeetingSync &meetingSync() const { return *m_meetingSync; }

    // History imports and the chat archive (HistoryImport/HistoryImport.h).
    appstate::HistoryImport &historyImport() { return *m_historyImport; }
    const appstate::HistoryImport &historyImport() const { return *m_historyImport; }

    // Construction and teardown
    NotificationCenter *notificationCenter = nullptr;
    std::shared_ptr<LLMGateway> llm;
    bool usesDefaultLLM = true;
    std::shared_ptr<MeetingReminderScheduler> reminderScheduler;
    // Tokens of the four account-notification observers, in the order adopted, refreshed,
    // expired, account context changed.
    QList<NotificationCenter::ObserverId> sessionObservers;
    std::unique_ptr<MemoryServerController> memoryServerController;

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
    void dismissSignedOutNotice();

    // The live answer (AppStateAnswerLifecycle.cpp, AppStateAnswerRun.cpp)
    // Opens a new live answer; the previous one goes to the history first when archivable.
    void beginAssistantAnswer(const QString &prompt, const std::optional<QString> &promptID,
        const std::optional<QString> &echo, const QUuid &id, const QDateTime &promptedAt,
        const std::optional<QString> &modelSelectionID);
    // Ends running AI work: superseded when a new run replaces the answer, cancelled otherwise.
    void supersedeActiveAI(AIExchangeStatus status, const QDateTime &at);
    // Under the test host only: cancels the answer in progress whose id (upper case) is given.
    bool debugCancelAssistantPrompt(const QString &exchangeID);
    void deleteExchange(const QUuid &id);
    // Only for an archived exchange; saves the call.
    void recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID);
    // Views of the conversation (AppStateConversationViews.cpp). The live transcript as one text.
    QString transcriptText() const;
    // The transcript for a prompt: past `cap` characters, with a rolling digest, the digest and
    // the recent tail (at least 2,000 characters, from a line start); else the whole transcript.
    QString promptTranscript(qsizetype cap) const;
    // A failure or an answer to show or copy.
    bool hasContent() const;
    // The archivable exchanges and the live answer (or its failure), question above answer.
    QString dialogClipboardText() const;
    // Streams one answer about the call under the account it starts for (kept for retry first).
    // The research session given is used as it is; without one the run makes its own. A card's
    // hand-off of another call starts nothing.
    void run(const QString &prompt, const QList<QByteArray> &images, const std::optional<QString> &skillID,
        const std::optional<QString> &promptID, const std::optional<QString> &echo,
        std::shared_ptr<PromptResearchSession> session = {},
        const std::optional<BlindSpotResearchHandoff> &handoff = std::nullopt);
    // Repeats the failed request by its route; false, changing nothing, when it may not.
    bool retryAssistantFailure();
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

    // Characters of the context files and notes that go with a prompt (AppStateConversationViews.cpp).
    qsizetype attachedContextCharacters() const;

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
    // What the meeting sync and the history imports reach of the store.
    appstate::MeetingSyncContext meetingSyncContext();
    appstate::HistoryImportContext historyImportContext();
    void clearDeletedRestoredWorkspaceContext();
    // The trace, activity and follow-ups of the answer on screen.
    void clearAnswerMachinery();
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

    // Chunk road (private)
    // What the chunk road reaches of the store.
    appstate::ChunkRoadContext chunkRoadContext();
    // The parent of every task the store starts: the destructor closes it (cancels and waits
    // for the tasks to unwind) before anything else goes, so no task resumes into a gone store.
    TaskScope m_lifetime;
    // The areas, built first in the constructor; the destructor closes their tasks first.
    std::unique_ptr<appstate::AccountScope> m_accountScope;
    // What the account scope reads of the store.
    appstate::AccountScopeContext accountScopeContext();
    std::unique_ptr<appstate::LiveAnswer> m_liveAnswer;
    // What the live answer reaches of the store, and how the answer's areas call the model.
    appstate::LiveAnswerContext liveAnswerContext();
    appstate::AccountModelAccess accountModelAccess();
    std::unique_ptr<appstate::GoogleWorkspace> m_googleWorkspace;
    // What the Google workspace reaches of the store.
    appstate::GoogleWorkspaceContext googleWorkspaceContext();
    std::unique_ptr<appstate::RecordingSession> m_recording;
    // What the recording and the call detection reach of the store.
    appstate::RecordingSessionContext recordingSessionContext();
    appstate::CallDetectionContext callDetectionContext();
    // Before the final pass, which reaches it.
    std::unique_ptr<appstate::RetainedAudio> m_retainedAudio;
    std::unique_ptr<appstate::FinalPass> m_finalPass;
    // What the post-call passes reach of the store.
    appstate::FinalPassContext finalPassContext();
    // What the live polish reaches of the store.
    appstate::LivePolishContext livePolishContext();
    std::unique_ptr<appstate::LivePolish> m_livePolish;
    // After the recording, the route and the live polish, which it reaches.
    std::unique_ptr<appstate::ChunkRoad> m_chunkRoad;
    // After the live answer, the Google workspace and the recording, which it reads.
    std::unique_ptr<appstate::AnswerExport> m_answerExport;
    appstate::AnswerExportContext answerExportContext();
    // After the live answer and the Google workspace, which they read.
    std::unique_ptr<appstate::AnswerActions> m_answerActions;
    appstate::AnswerActionsContext answerActionsContext();
    std::unique_ptr<appstate::AnswerRefinement> m_answerRefinement;
    appstate::AnswerRefinementContext answerRefinementContext();
    std::unique_ptr<appstate::TranscriptEnhancement> m_transcriptEnhancement;
    // After the live answer and the Google workspace, which it reads and writes.
    std::unique_ptr<appstate::Grounding> m_grounding;
    appstate::GroundingContext groundingContext();
    // After the route, the recording and the retained audio, which it reaches.
    std::unique_ptr<appstate::CloudStream> m_cloudStream;
    appstate::CloudStreamContext cloudStreamContext();
    std::unique_ptr<appstate::DecisionLedger> m_decisionLedger;
    appstate::DecisionLedgerContext decisionLedgerContext();
    // After the live answer and the transcription route, which it reads.
    std::unique_ptr<appstate::FactCheck> m_factCheck;
    appstate::FactCheckContext factCheckContext();
    // What the transcript enhancement reaches of the store.
    appstate::TranscriptEnhancementContext transcriptEnhancementContext();
    std::unique_ptr<appstate::EngineSelection> m_engineSelection;
    // What the engine selection reaches of the store.
    appstate::EngineSelectionContext engineSelectionContext();
    // After the live answer and the recording, which it reads.
    std::unique_ptr<appstate::Composer> m_composer;
    std::unique_ptr<appstate::PromptRuns> m_promptRuns;
    // After the live answer, which it reads (AppStateResearchSession.cpp).
    std::unique_ptr<appstate::Research> m_research;
    std::unique_ptr<appstate::Research> makeResearch();
    // The button run's body stays on the store: it reads the call, the account and its model
    // lease, grounding, the live answer and the saved call (AppStateStructuredButtons.cpp).
    std::unique_ptr<appstate::StructuredButtons> m_structuredButtons;
    std::unique_ptr<appstate::StructuredButtons> makeStructuredButtons();
    // What the prompt runs reach of the store (AppStatePromptRuns.cpp).
    appstate::PromptRunsContext promptRunsContext();
    std::unique_ptr<appstate::Navigation> m_navigation;
    // After the recording, which it wires to the notifier.
    std::unique_ptr<appstate::CallDetection> m_callDetection;

    // Transcriber (private)
    // Moves the running call to `target` without suspending; false (nothing changed) when a
    // precondition fails. It stays with the store: it reaches the cloud stream, the chunk road,
    // the retained audio and the live watches.
    bool switchActiveTranscriptionEngine(
        TranscriptionEngine target, const RecordingSettingsSnapshot &settings, TranscriptionEngine previousEngine);
    void noteSuccessfulTranscriptionRouteSwitch(TranscriptionEngine from, TranscriptionEngine to);
    // The live copilot watches' restart on a new route (interim until that subsystem lands).
    void invalidateBlindSpotWork();

    void installSessionLifecycleObservers();
    void sessionAdopted(const QVariantMap &userInfo);
    void sessionRefreshed(const QVariantMap &userInfo);
    void accountContextChanged();

    // The live answer (AppStateAnswerLifecycle.cpp, AppStateAnswerRun.cpp)
    void recordCallDiagnostic(const QString &event, const QVariantMap &fields);
    // Clears what the previous answer left on the answer surface (its follow-up task, chips,
    // actions and text; the chips are carried) and starts streaming under the run's research session.
    void resetAnswerSurfaceForRun(std::shared_ptr<PromptResearchSession> session);
    void supersedePendingClarification();
    void archiveLiveExchange();
    // Gives an answer in progress its terminal status (from its text when none is given), once.
    void terminalizeAssistantAnswer(std::optional<AIExchangeStatus> status, const QDateTime &at);
    struct AnswerRunSnapshot;
    QCoro::Task<void> streamAnswer(TaskContext context, std::shared_ptr<AnswerRunSnapshot> run);
    bool answerRunIsCurrent(const AnswerRunSnapshot &run, bool checkGeneration,
        const std::optional<appstate::AccountBoundModelLease> &lease) const;
    void finishAnswerRun(const AnswerRunSnapshot &run, const std::optional<appstate::AccountBoundModelLease> &lease);
    // Ends the answer with the account failure: the context could not be taken or held.
    void failAnswerForAccount(const std::optional<appstate::AccountOperationContext> &account,
        AssistantFailure::RetryRoute route = AssistantFailure::RetryRoute::lastAssistantRun());
    // Structured buttons (AppStateStructuredButtons.cpp). The summary or tasks button: drafts the
    // artefact as JSON, validates it against the whole transcript, repairs it once, downgrades
    // what still fails and publishes its Markdown with a validation footer.
    void runStructuredButton(
        const QString &promptID, StructuredButtonService::Kind kind, const std::optional<QString> &originatingPrompt);
    struct StructuredButtonRun;
    QCoro::Task<void> runStructuredButtonTask(TaskContext context, std::shared_ptr<const StructuredButtonRun> run);

    // Typed questions' assessment by the fast model (AppStateAsk.cpp): the composer starts it and
    // holds its task; the body reads the account, the model lease and the call's context. What
    // the composer reaches of the store is built there too.
    struct ClarificationAssessmentInputs;
    QCoro::Task<std::optional<QList<ClarifyingQuestion>>> runClarificationAssessment(
        TaskContext context, ClarificationAssessmentInputs inputs);
    void failClarificationAssessment(const QString &prompt, const QList<QByteArray> &images);
    appstate::ComposerContext composerContext();

    // Assistant state
    void handleAIStreamingChanged();
    bool m_assistantObserversInstalled = false;

    // Context state
    bool m_contextObserversInstalled = false;

    // Decisions ledger and the decision log request (AppStateLogDecision.cpp). The capture and
    // filing reach the live answer, the trace, the grounding pass, the model lease, the follow-ups
    // and the saved call: their run stays with the store, started by the ledger's entry.
    DecisionLogService::Backend decisionLedgerBackend() const;
    void startLogDecisionRun(
        const std::optional<QString> &originatingPrompt, const appstate::AccountOperationContext &account);
    QCoro::Task<void> logDecisionTask(TaskContext context, int generation, appstate::AccountOperationContext account,
        std::optional<QString> originatingPrompt, QString transcript, QString goal, QString groundingQuery,
        QString baseContext, std::optional<QString> extraGuidance, std::optional<PromptWorkflow> workflow,
        std::shared_ptr<PromptResearchSession> session);

    std::vector<QPropertyNotifier> m_notifiers;

    // The areas, after every member they reach: each is destroyed, its tasks closed, before the
    // rest of the store goes.
    std::unique_ptr<appstate::SavedCalls> m_savedCalls;
    // After the saved calls, which they read.
    std::unique_ptr<appstate::MeetingSync> m_meetingSync;
    std::unique_ptr<appstate::HistoryImport> m_historyImport;
    // Tells the saved calls of every edit of the snapshot's fields but the transcript lines;
    // declared after them so the watch ends before they go.
    std::vector<QPropertyNotifier> m_workspaceWatch;
    void watchWorkspaceEdits();
};

} // namespace velmora
