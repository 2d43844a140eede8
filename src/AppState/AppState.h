#pragma once

#include "AI/TranscriptEnhancementService.h"
#include "AppStateAreas.h"
#include "AppStateAssistantState.h"
#include "AppStateContextState.h"
#include "AppStateDependencies.h"
#include "AppStateRecordingState.h"
#include "AppStateRecords.h"
#include "Audio/AudioChunkBuffer.h"
#include "Config/ConfigEnvironment.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Models/AI/BlindSpotResearchHandoff.h"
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

class Clock;
class LLMGateway;
class MeetingReminderScheduler;
class MemoryServerController;
class Sleeper;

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
    // The recording start: consent, account barriers, the start task, practice calls, retention,
    // the capture checks and callbacks.
    appstate::RecordingStart &recordingStart() { return *m_recordingStart; }
    const appstate::RecordingStart &recordingStart() const { return *m_recordingStart; }
    // The capture objects, the live transcript and its interim lines, read-only: the store's
    // operations and the test seam change them.
    const AppStateRecordingState &recordingState() const { return *this; }
    // The call detector and notifier wired to the recording, and the reminders' switch.
    appstate::CallDetection &callDetection() { return *m_callDetection; }
    const appstate::CallDetection &callDetection() const { return *m_callDetection; }
    // The Microsoft 365 grant: its services, tokens and Outlook calendar (MicrosoftGrant/).
    appstate::MicrosoftGrant &microsoftGrant() { return *m_microsoftGrant; }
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
    // Picked documents, images, folders and media brought into the call's context.
    appstate::ContextImport &contextImport() { return *m_contextImport; }
    const appstate::ContextImport &contextImport() const { return *m_contextImport; }
    // The folders attached as call context, kept across launches (ContextFolders/).
    appstate::ContextFolders &attachedFolders() { return *m_contextFolders; }
    const appstate::ContextFolders &attachedFolders() const { return *m_contextFolders; }
    // Quick prompts and asking about cards: the preflight, Socratic mode's limits, the dispatch.
    appstate::PromptRuns &promptRuns() { return *m_promptRuns; }
    const appstate::PromptRuns &promptRuns() const { return *m_promptRuns; }
    // The main window's screen, tabs, palette, one-shot requests and the transcript selection.
    appstate::Navigation &navigation() { return *m_navigation; }
    const appstate::Navigation &navigation() const { return *m_navigation; }
    // The views' usage events on their way to the funnel.
    appstate::UsageFunnel &usageFunnel() { return *m_usageFunnel; }
    // The live answer's research session and the repeat of one connector's research.
    appstate::Research &research() { return *m_research; }
    const appstate::Research &research() const { return *m_research; }
    // The summary and tasks buttons: their retry route and the artefact last published.
    appstate::StructuredButtons &structuredButtons() { return *m_structuredButtons; }
    const appstate::StructuredButtons &structuredButtons() const { return *m_structuredButtons; }
    // The call's conversation: the live answer's lifecycle around its exchanges, their ratings
    // and deletions, and the views of the conversation prompts and the clipboard read.
    appstate::Conversation &conversation() { return *m_conversation; }
    const appstate::Conversation &conversation() const { return *m_conversation; }
    // The live watches' store side: their switches, the blind-spot checks, the cards' marks and the call's goal.
    appstate::LiveWatches &liveWatches() { return *m_liveWatches; }
    const appstate::LiveWatches &liveWatches() const { return *m_liveWatches; }
    // The blind-spot scan loop: its runs, scans, attempt record and developer trace.
    appstate::BlindSpots &blindSpots() { return *m_blindSpots; }
    const appstate::BlindSpots &blindSpots() const { return *m_blindSpots; }
    // The blind-spot cards' one road into the list: the settling pen, admission and covering.
    appstate::CardRoad &cardRoad() { return *m_cardRoad; }
    const appstate::CardRoad &cardRoad() const { return *m_cardRoad; }
    // The assistant's settings: the role, grounding and prompt switches' launch values and
    // observers, the connected-apps switch and the connector manager.
    appstate::AssistantSettings &assistantSettings() { return *m_assistantSettings; }
    const appstate::AssistantSettings &assistantSettings() const { return *m_assistantSettings; }
    // The note-taking service's meetings listed for import and the connection behind them (MeetingPicker/).
    appstate::MeetingPicker &meetingPicker() { return *m_meetingPicker; }
    const appstate::MeetingPicker &meetingPicker() const { return *m_meetingPicker; }
    // The call's context: appearance, notes, title and notice commands, the window's start-up.
    appstate::CallContext &callContext() { return *m_callContext; }
    const appstate::CallContext &callContext() const { return *m_callContext; }
    // The account's access token, model lease and gateway.
    appstate::ModelAccess &modelAccess() { return *m_modelAccess; }
    const appstate::ModelAccess &modelAccess() const { return *m_modelAccess; }
    // One answer about the call as it streams, and the retry of a failed request.
    appstate::AnswerRun &answerRun() { return *m_answerRun; }
    const appstate::AnswerRun &answerRun() const { return *m_answerRun; }
    // The account work runs under: operation contexts and leases, the account's view of context
    // and history, and the session handlers (AccountScope/).
    appstate::AccountScope &accountScope() { return *m_accountScope; }
    const appstate::AccountScope &accountScope() const { return *m_accountScope; }
    // The account session: applying sessions, the owner boundary, verified refreshes and context
    // ownership (AccountSession/).
    appstate::AccountSession &accountSession() { return *m_accountSession; }
    const appstate::AccountSession &accountSession() const { return *m_accountSession; }
    // The grant, its leases and revocations, the spreadsheet export and what a grant's end clears (GoogleWorkspace/).
    appstate::GoogleWorkspace &googleWorkspace() { return *m_googleWorkspace; }
    const appstate::GoogleWorkspace &googleWorkspace() const { return *m_googleWorkspace; }
    // The stored grant and account session, read and applied once per launch (LaunchRestore/).
    appstate::LaunchRestore &launchRestore() { return *m_launchRestore; }
    const appstate::LaunchRestore &launchRestore() const { return *m_launchRestore; }
    // The Apple and Google sign-ins of the account (ProviderSignIn/).
    appstate::ProviderSignIn &providerSignIn() { return *m_providerSignIn; }
    const appstate::ProviderSignIn &providerSignIn() const { return *m_providerSignIn; }
    // Deleting the account: the request and its barrier, the identity refresh, the run, the local
    // clean-up and its recovery (AccountDeletion/).
    appstate::AccountDeletion &accountDeletion() { return *m_accountDeletion; }
    const appstate::AccountDeletion &accountDeletion() const { return *m_accountDeletion; }
    // The home screen's focus list and the hidden meetings (Focus/).
    appstate::Focus &focus() { return *m_focus; }
    const appstate::Focus &focus() const { return *m_focus; }
    // The call bound to a calendar meeting: its agenda, title and attendees, the agenda pull and a
    // meeting's context loaded from the home screen with its undo (CalendarAgenda/).
    appstate::CalendarSync &calendarSync() { return *m_calendarSync; }
    const appstate::CalendarSync &calendarSync() const { return *m_calendarSync; }
    // Calendar preparation: the meetings to prepare, bindings per account and their offer (EventPrep/).
    appstate::EventPrep &eventPrep() { return *m_eventPrep; }
    const appstate::EventPrep &eventPrep() const { return *m_eventPrep; }
    // Context suggested for the next meeting, the Google file picker and the workspace document
    // imports from a link (ContextSuggestions/).
    appstate::ContextSuggestions &contextSuggestions() { return *m_contextSuggestions; }
    const appstate::ContextSuggestions &contextSuggestions() const { return *m_contextSuggestions; }
    // The post-call reflection held with the grounded assistant state (Reflection/).
    appstate::Reflection &reflection() { return *m_reflection; }
    const appstate::Reflection &reflection() const { return *m_reflection; }
    // The tray panel's copy of the weekly digest (WeeklyDigest/).
    appstate::WeeklyDigestCopy &weeklyDigest() { return *m_weeklyDigest; }

    // Signing in and out of the account and the end of an expired session (SignIn/).
    appstate::SignIn &signIn() { return *m_signIn; }
    const appstate::SignIn &signIn() const { return *m_signIn; }
    // What recording still needs: a snapshot kept current by its inputs' changes (Readiness/).
    appstate::Readiness &readiness() { return *m_readiness; }
    const appstate::Readiness &readiness() const { return *m_readiness; }
    // The store's clock and sleeper as given at construction, the system ones when none was.
    Clock &storeClockRef() const;
    Sleeper &storeSleeperRef() const;
    // The settings the store reads and writes, as given at construction. A handle: writing a
    // setting changes the suite, not the store.
    UserDefaults &userDefaults() const { return *m_defaults; }
    // The local decision-memory server's controller (MCP/MemoryServerController.h).
    MemoryServerController &memoryServer() const { return *memoryServerController; }

    // Saved calls: their list, stores and deletions this run, every save of the live call with the
    // autosave loop, and the quit question (SavedCalls/SavedCalls.h).
    appstate::SavedCalls &savedCalls();
    const appstate::SavedCalls &savedCalls() const;
    // Calls whose words are still to be made from their kept audio (PendingTranscripts/).
    appstate::PendingTranscripts &pendingTranscripts() { return *m_pendingTranscripts; }
    const appstate::PendingTranscripts &pendingTranscripts() const { return *m_pendingTranscripts; }
    // The call on screen: new call, restore, eviction, clearing, deletions and the snapshot every
    // save writes (Workspace/Workspace.h).
    appstate::Workspace &workspace() { return *m_workspace; }
    const appstate::Workspace &workspace() const { return *m_workspace; }
    // Meeting sync and deletion scheduling: uploads, the deletion flush, the backlog and the
    // purge of synced copies (MeetingSync/MeetingSync.h).
    appstate::MeetingSync &meetingSync() { return *m_meetingSync; }
    const appstate::MeetingSync &meetingSync() const { return *m_meetingSync; }
    // History imports and the chat archive (HistoryImport/HistoryImport.h).
    appstate::HistoryImport &historyImport() { return *m_historyImport; }
    const appstate::HistoryImport &historyImport() const { return *m_historyImport; }
    // The saved calls proposed as context for the live call (HistorySuggestions/HistorySuggestions.h).
    appstate::HistorySuggestions &historySuggestions() { return *m_historySuggestions; }
    const appstate::HistorySuggestions &historySuggestions() const { return *m_historySuggestions; }
    // The briefs of upcoming meetings, local first, then the backend's (MeetingBriefs/).
    appstate::MeetingBriefs &briefs() { return *m_meetingBriefs; }
    const appstate::MeetingBriefs &briefs() const { return *m_meetingBriefs; }
    // The diagnostics file of a bug report (SupportExport/SupportExport.h).
    appstate::SupportExport &supportExport() { return *m_supportExport; }
    const appstate::SupportExport &supportExport() const { return *m_supportExport; }
    // A developer replay's lease on the call (SyntheticReplay/SyntheticReplay.h).
    appstate::SyntheticReplay &syntheticReplay() { return *m_syntheticReplay; }
    const appstate::SyntheticReplay &syntheticReplay() const { return *m_syntheticReplay; }
    // What construction set up, read-only: the notification centre the observers listen on,
    // whether the model gateway is the default chain (false when one was injected), and the
    // tokens of the four account-notification observers (adopted, refreshed, expired, context).
    NotificationCenter *notifications() const { return notificationCenter; }
    bool usesDefaultGateway() const { return usesDefaultLLM; }
    const QList<NotificationCenter::ObserverId> &sessionObserverTokens() const { return sessionObservers; }

private:
    NotificationCenter *notificationCenter = nullptr;
    std::shared_ptr<LLMGateway> llm;
    bool usesDefaultLLM = true;
    std::shared_ptr<MeetingReminderScheduler> reminderScheduler;
    QList<NotificationCenter::ObserverId> sessionObservers;
    std::unique_ptr<MemoryServerController> memoryServerController;

    // Tests set up what no operation reaches through this one class.
    friend class appstate::StoreTestSeam;
    // The store's construction wires its areas through this one class (StoreWiring.h).
    friend struct appstate::StoreWiring;

    // The session's transcription route, the first member so it goes last: its transcriber,
    // streams and buffers outlive the rest of the store as they did as its fields, and its tasks,
    // which run under the store's lifetime, have ended when it goes.
    std::unique_ptr<appstate::TranscriptionRoute> m_route;

    // The collaborators and hooks the store was built with; the owned objects among them have
    // moved into the store's fields.
    AppStateDependencies m_dependencies;
    std::unique_ptr<UserDefaults> m_defaults;

    // The parent of every task the store starts: the destructor closes it (cancels and waits
    // for the tasks to unwind) before anything else goes, so no task resumes into a gone store.
    TaskScope m_lifetime;
    // The areas, built first in the constructor; the destructor closes their tasks first.
    std::unique_ptr<appstate::AccountScope> m_accountScope;
    // What the account scope reads of the store.
    std::unique_ptr<appstate::LiveAnswer> m_liveAnswer;
    std::unique_ptr<appstate::GoogleWorkspace> m_googleWorkspace;
    std::unique_ptr<appstate::ProviderSignIn> m_providerSignIn;
    std::unique_ptr<appstate::RecordingSession> m_recording;
    // Before the final pass, which reaches it.
    std::unique_ptr<appstate::RetainedAudio> m_retainedAudio;
    std::unique_ptr<appstate::FinalPass> m_finalPass;
    std::unique_ptr<appstate::LivePolish> m_livePolish;
    // After the recording, the route and the live polish, which it reaches.
    std::unique_ptr<appstate::ChunkRoad> m_chunkRoad;
    // After the live answer, the Google workspace and the recording, which it reads.
    std::unique_ptr<appstate::AnswerExport> m_answerExport;
    // After the live answer and the Google workspace, which they read.
    std::unique_ptr<appstate::AnswerActions> m_answerActions;
    std::unique_ptr<appstate::AnswerRefinement> m_answerRefinement;
    std::unique_ptr<appstate::TranscriptEnhancement> m_transcriptEnhancement;
    // After the live answer and the Google workspace, which it reads and writes.
    std::unique_ptr<appstate::Grounding> m_grounding;
    // After the route, the recording and the retained audio, which it reaches.
    std::unique_ptr<appstate::CloudStream> m_cloudStream;
    std::unique_ptr<appstate::DecisionLedger> m_decisionLedger;
    // After the live answer and the transcription route, which it reads.
    std::unique_ptr<appstate::FactCheck> m_factCheck;
    std::unique_ptr<appstate::EngineSelection> m_engineSelection;
    // After the live answer and the recording, which it reads.
    std::unique_ptr<appstate::Composer> m_composer;
    std::unique_ptr<appstate::PromptRuns> m_promptRuns;
    // After the live answer, the composer and the grounding, which it reads.
    std::unique_ptr<appstate::Research> m_research;
    // After the research, which a run reads.
    std::unique_ptr<appstate::StructuredButtons> m_structuredButtons;
    std::unique_ptr<appstate::Navigation> m_navigation;
    std::unique_ptr<appstate::UsageFunnel> m_usageFunnel;
    // After every area it reaches; the saved calls and the meeting sync through callbacks, since they are built later.
    std::unique_ptr<appstate::RecordingStart> m_recordingStart;
    // After the live answer and the areas its lifecycle steps through.
    std::unique_ptr<appstate::Conversation> m_conversation;
    // After the recording, which it reads.
    std::unique_ptr<appstate::LiveWatches> m_liveWatches;
    // After the live watches and the recording, which it reaches.
    std::unique_ptr<appstate::BlindSpots> m_blindSpots;
    // After the prompt runs and the conversation, which it reads.
    std::unique_ptr<appstate::CardRoad> m_cardRoad;
    // Before the assistant settings, which drop its listing when they follow another manager.
    std::unique_ptr<appstate::MeetingPicker> m_meetingPicker;
    // After the live answer and the composer, which it observes.
    std::unique_ptr<appstate::AssistantSettings> m_assistantSettings;
    // After the navigation, which its start-up reaches.
    std::unique_ptr<appstate::CallContext> m_callContext;
    // After the live answer, the account scope and the research, which it reads.
    std::unique_ptr<appstate::ModelAccess> m_modelAccess;
    // After every area an answer runs through or retries.
    std::unique_ptr<appstate::AnswerRun> m_answerRun;
    // After the recording, which it wires to the notifier.
    // Before the call detection, whose reminder polling reads the Outlook calendar with it.
    std::unique_ptr<appstate::MicrosoftGrant> m_microsoftGrant;
    std::unique_ptr<appstate::CallDetection> m_callDetection;
    // After the Google workspace and the Microsoft grant, which it reads; the live watches and
    // the focus list through callbacks.
    std::unique_ptr<appstate::CalendarSync> m_calendarSync;
    // After the calendar sync, which it reaches; the prompt runs through a callback.
    std::unique_ptr<appstate::Focus> m_focus;

    std::vector<QPropertyNotifier> m_notifiers;

    // The areas, after every member they reach: each is destroyed, its tasks closed, before the rest of the store goes.
    std::unique_ptr<appstate::SavedCalls> m_savedCalls;
    // After the saved calls, which it writes; before the workspace, whose snapshot reads it.
    std::unique_ptr<appstate::PendingTranscripts> m_pendingTranscripts;
    // After the saved calls, which they read.
    std::unique_ptr<appstate::MeetingSync> m_meetingSync;
    std::unique_ptr<appstate::HistoryImport> m_historyImport;
    std::unique_ptr<appstate::SupportExport> m_supportExport;
    std::unique_ptr<appstate::SyntheticReplay> m_syntheticReplay;
    // Its watch tells the saved calls of every edit of the snapshot's fields but the transcript
    // lines; declared after them so the watch ends before they go.
    std::unique_ptr<appstate::Workspace> m_workspace;
    // After the composer, whose pending images it appends to.
    std::unique_ptr<appstate::ContextImport> m_contextImport;
    std::unique_ptr<appstate::ContextFolders> m_contextFolders;
    // After the saved calls, whose calls it reads.
    std::unique_ptr<appstate::HistorySuggestions> m_historySuggestions;
    // After the saved calls, the account scope and the Google workspace, which it reads.
    std::unique_ptr<appstate::MeetingBriefs> m_meetingBriefs;
    // After the Google workspace, the account scope and the call context, which it reaches.
    std::unique_ptr<appstate::EventPrep> m_eventPrep;
    // After the event preparation, the saved calls and both grants, which it reaches.
    std::unique_ptr<appstate::ContextSuggestions> m_contextSuggestions;
    std::unique_ptr<appstate::Reflection> m_reflection;
    std::unique_ptr<appstate::WeeklyDigestCopy> m_weeklyDigest;
    // After the saved calls, the history import and the Google workspace, which it reaches.
    std::unique_ptr<appstate::AccountDeletion> m_accountDeletion;
    // After every area it switches at an account change; installed as the session handlers.
    std::unique_ptr<appstate::AccountSession> m_accountSession;
    // After every area it reaches.
    std::unique_ptr<appstate::SignIn> m_signIn;
    // After the account session and the Google workspace, which it applies.
    std::unique_ptr<appstate::LaunchRestore> m_launchRestore;
    // After the recording, the route and the account fields it follows.
    std::unique_ptr<appstate::Readiness> m_readiness;
};

} // namespace velmora
