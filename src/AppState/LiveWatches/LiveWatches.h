#pragma once

#include "AppState/AccountModelAccess.h"
#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/AI/BackgroundSpendPolicy.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/CallAnalysisProfile.h"
#include "Models/Integrations/CalendarAgenda.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/MeetingTitleProposal.h"
#include "Models/RecordingContext.h"
#include "Platform/Async/Task.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class BackgroundLLMQueue;
class Clock;
class Sleeper;
class TaskScope;
class TranscriptEntry;
class TranscriptLines;
class UserDefaults;
struct AppStateAssistantState;
struct Suggestion;

namespace appstate {

class RecordingSession;
class StoreTestSeam;

// What the live watches reach of the rest of the store. The blind-spot and goal fields below stay
// the store's, since the workspace's resets and the Google clears write them too; the watches
// change them in place.
struct LiveWatchesContext
{
    // The watches' switches are read from these settings at launch and on every check.
    UserDefaults &defaults;
    // Whether a call records, for the blind-spot checks.
    const RecordingSession &recording;
    // The call's framing: the detected recording kind.
    const AppStateAssistantState &assistant;
    // The call a blind-spot run belongs to.
    const QUuid &currentSessionID;
    // The refresh debounce runs under the store's lifetime, which keeps its handle with the store.
    TaskScope &storeLifetime;
    StoreProperty<bool> &suggestionsSnoozedThisCall;
    StoreProperty<SignalSeenLedger> &signalLedger;
    StoreProperty<QString> &callGoal;
    StoreProperty<bool> &goalWasProposed;
    // Set while the store applies a goal it proposed itself.
    const bool &isApplyingProposedGoal;
    StoreProperty<std::optional<QString>> &opportunityStatusMessage;
    StoreProperty<bool> &opportunityIsRunning;
    bool &blindSpotProfileRefreshPending;
    std::optional<BlindSpotDevTrace> &lastSyntheticBlindSpotTrace;
    std::optional<QString> &syntheticBlindSpotTraceGoal;
    // The call's watch loops, which the recording start spawns and its stop cancels; the switches
    // start and stop them during a call.
    std::optional<AnyTaskHandle> &agendaTask;
    std::optional<AnyTaskHandle> &factCheckLoopTask;
    std::optional<AnyTaskHandle> &rhetoricLoopTask;
    std::optional<AnyTaskHandle> &facilitationLoopTask;

    // What the agenda, rhetoric and facilitation watches read and write. Their waits sleep on the
    // store's sleeper; the rotation counts call time on its clock from the recording's start.
    Clock &clock;
    Sleeper &sleeper;
    std::function<std::optional<QDateTime>()> recordingStartedAt;
    // Admits at most two background model jobs at once, each key once per input.
    BackgroundLLMQueue &backgroundQueue;
    // The account and the model lease a watch's request runs under (no managed token demanded).
    AccountModelAccess access;
    std::function<QList<TranscriptEntry>()> transcript;
    std::function<QString()> transcriptText;
    std::function<QString(qsizetype cap)> promptTranscript;
    // An assistant answer is streaming: the user's question comes first.
    std::function<bool()> aiStreaming;
    // Some automatic watch is on for this kind of recording.
    std::function<bool()> automaticCopilotEnabled;
    // The card road the agenda watch's cards join; `producedFrom` empty turns its restatement
    // check off.
    std::function<void(QList<Suggestion> batch, QString producedFrom)> mergeSuggestions;
    StoreProperty<QString> &rhetoricNote;
    StoreProperty<QString> &facilitationNote;
    // Wakes the blind-spot loop's wait to plan its next one again.
    bool &blindSpotScheduleRefreshRequested;
    // The blind-spot loop's area: its start (given how to raise the generation), the end of its
    // work under the run that is current, and its debounced refresh.
    std::function<void(const std::function<int()> &advanceGeneration)> startBlindSpotLoop;
    std::function<void(const BlindSpotRunIdentity &current)> endBlindSpotWork;
    std::function<void()> requestBlindSpotRefresh;
    // The live fact check's loop, which the fact check owns.
    std::function<QCoro::Task<void>(TaskContext)> factCheckLoop;
    // The goal, title and digest loops: the account their model calls go out under, the
    // transcript as lines and its text's length, and the framing they read and fill. They wait on
    // the store's sleeper above.
    AccountModelAccess framingAccess;
    const TranscriptLines &transcriptLines;
    std::function<qsizetype()> transcriptTextCharacters;
    // The same flag as isApplyingProposedGoal, raised while the store writes its own proposal.
    bool &applyingProposedGoal;
    StoreProperty<std::optional<QString>> &suggestedGoal;
    StoreProperty<QString> &meetingTitle;
    StoreProperty<std::optional<QString>> &suggestedMeetingTitle;
    QString &callDigest;
    int &digestedEntryCount;
    std::optional<AnyTaskHandle> &digestTask;
    std::function<int()> callAttendeeCount;
    std::function<MeetingHistoryLease()> meetingHistoryLease;
    std::function<bool(const MeetingHistoryLease &)> meetingHistoryLeaseIsCurrent;
    std::function<GoogleWorkspaceContextLease()> googleWorkspaceContextLease;
    // The call's current Google calendar event, read with a refreshed grant when the calendar is
    // granted (scope version 8 or later); none when there is none or the grant moved meanwhile.
    std::function<QCoro::Task<std::optional<CalendarAgenda>>(TaskContext)> googleCalendarEvent;
    // The current Outlook event; empty until the Microsoft calendar read exists.
    std::function<QCoro::Task<std::optional<CalendarAgenda>>(TaskContext)> microsoftCalendarEvent;
    std::function<void(const CalendarAgenda &)> applyCalendarAgenda;
    std::function<QString(const QString &query)> promptContext;
    // The grounding reads of a workflow for a query, under the account and lease.
    std::function<QCoro::Task<QList<GroundingSnippet>>(
        TaskContext, QString promptID, QString query, AccountOperationContext, AccountBoundModelLease)>
        groundingSnippets;
    // Awaited before past-call history is read (tests); empty otherwise.
    std::function<QCoro::Task<void>(QString)> beforeHistoryProvider;
    // In place of the goal suggestion's 15-second step, in nanoseconds (tests).
    std::optional<quint64> goalSuggestionStepOverride;
    // The recording type, roles and analysis profile the framing operations change, and what a
    // change of them reaches: the grounding cache, the call diagnostics, the call's save.
    StoreProperty<RecordingContextSelection> &recordingContextSelection;
    StoreProperty<RecordingContextKind> &detectedRecordingContext;
    StoreProperty<bool> &hasChosenRecordingContext;
    StoreProperty<QStringList> &counterpartRoles;
    std::function<void()> clearGroundingCache;
    std::function<void(const QString &event, const QVariantMap &fields)> recordCallDiagnostic;
    std::function<bool()> isViewingRestoredSession;
    std::function<void(bool autosave)> saveCall;
    std::function<void()> markRecordingContextDetected;
    std::function<CallAnalysisProfile()> callAnalysisProfile;
    std::function<void(const CallAnalysisProfile &)> adoptCallAnalysisProfile;
    std::optional<QString> &blindSpotPendingProbeQuery;
    StoreProperty<std::optional<QString>> &blindSpotFailureMessage;
    // The kind of recording the screen shows, with the meeting's title in front of the window titles.
    std::function<QCoro::Task<RecordingContextKind>(TaskContext, QStringList additionalTitles)> inferVisibleContext;
};

// The store side of the live copilot watches: their switches as loaded at launch, the blind-spot
// generation and the checks a run makes against it, the cards' seen and snoozed marks, the call's
// goal and the refresh it asks for, the pacing of the rotated watches, the agenda, rhetoric and
// facilitation watches themselves (one task each per call), the call's framing and its goal, title
// and digest loops. The loops run under the store's lifetime, since their handles are the store's
// (the recording start and stop and the workspace's reset cancel them); the area has no tasks of
// its own.
class LiveWatches final : public StoreArea
{
public:
    explicit LiveWatches(LiveWatchesContext context);
    ~LiveWatches();

    // The watches' switches, from the settings at launch.
    const StoreProperty<bool> &blindSpotsEnabled() const { return m_blindSpotsEnabled; }
    const StoreProperty<bool> &agendaCheckingEnabled() const { return m_agendaCheckingEnabled; }
    const StoreProperty<bool> &liveFactCheckingEnabled() const { return m_liveFactCheckingEnabled; }
    const StoreProperty<bool> &rhetoricWatchEnabled() const { return m_rhetoricWatchEnabled; }
    const StoreProperty<bool> &facilitationWatchEnabled() const { return m_facilitationWatchEnabled; }
    // The call's pacing record of background model work; emptied for each new recording.
    const BackgroundSpendSessionState &backgroundSpendState() const { return m_backgroundSpendState; }
    void changeBackgroundSpendState(const std::function<void(BackgroundSpendSessionState &)> &change);
    void resetBackgroundSpendState();
    // Raised whenever the blind-spot work starts over; a run of an older one is stale.
    int blindSpotGeneration() const { return m_blindSpotGeneration; }

    // Launch load, called by the constructor at its step 1.3.
    void loadLiveWatchSwitchesAtLaunch();

    // Operations the recording start calls.
    QCoro::Task<void> detectVisibleRecordingContext(TaskContext context, QUuid sessionID);
    QString effectiveRecordingContextLabel() const;
    void startBrainstorming();

    // The goal suggestion of a call without a goal: the calendar's title offered, then one model
    // proposal once enough speech has arrived. Cancels the previous run.
    void startGoalSuggestion();
    // Cancels the goal and title suggestion tasks.
    void stopGoalSuggestion();
    // The user rejects a proposed goal: it empties, with its proposal mark and the suggestion.
    void clearProposedGoal();
    // At most one proposed meeting title per run, from the fifth minute on.
    void startTitleSuggestion();
    // A new digest, folded every 120 s once 4,000 characters of new transcript are pending.
    void startDigestLoop();
    // The watches' task bodies. The agenda watch waits 20 s, the rhetoric and facilitation
    // watches 35 and 40 s, then each checks every 300 s on the store's sleeper; a pause ends the
    // agenda watch at its next check, the other two skip their checks until the call records.
    // A resumed call starts again what its pause ended: the goal and title suggestions where they
    // still have work, and the digest loop over the digest it has.
    void resumeFramingLoops();
    const std::optional<AnyTaskHandle> &goalSuggestTask() const { return m_goalSuggestTask; }
    const std::optional<AnyTaskHandle> &titleSuggestTask() const { return m_titleSuggestTask; }
    // The recording-type control: always marks the choice; a new selection empties the grounding
    // cache, asks for a blind-spot refresh, is recorded and saves a call with lines.
    void selectRecordingContext(RecordingContextSelection::Mode mode, const std::optional<QString> &customLabel);
    // A detected kind for the call `sessionID` (any call when none); nothing for another call.
    void applyDetectedRecordingContext(RecordingContextKind kind, const std::optional<QUuid> &sessionID);
    // A free-text role, single-spaced and cut to 60 characters; a blank or (ignoring case)
    // known role changes nothing.
    void addCustomCounterpartRole(const QString &role);
    // Removes the trimmed role when listed exactly, else appends it; a blank role is ignored.
    void toggleCounterpartRole(const QString &role);
    // Nobody left on the other side of the call.
    void clearCounterpartRoles();
    // A supported (version 1), different profile starts the blind-spot work over under it.
    void updateCallAnalysisProfile(const CallAnalysisProfile &profile);
    // "Others on this call, by position: …" over the trimmed roles; none without one.
    std::optional<QString> counterpartRolesLine() const;
    // The recording type's prompt guidance, with the counterpart line under it.
    QString effectiveRecordingContextGuidance() const;
    // Whether any automatic watch is on for this kind of recording, from the settings.
    bool automaticCopilotEnabled() const;
    // The system texts of the goal, title and digest requests.
    static const QString &goalSuggestionSystemText();
    static const QString &titleSuggestionSystemText();
    static const QString &digestFoldSystemText();

    QCoro::Task<void> agendaLoop(TaskContext context);
    QCoro::Task<void> factCheckLoop(TaskContext context);
    QCoro::Task<void> rhetoricLoop(TaskContext context);
    QCoro::Task<void> facilitationLoop(TaskContext context);

    // The watches' restart on a new route, a pause, a stop or a new call.
    void invalidateBlindSpotWork();
    // A blind-spot run (or the scan loop) stays current while the blind-spot generation and call
    // are its own, the store records, the scans are switched on here and in the settings, and the
    // cards are not snoozed.
    bool blindSpotRunIsCurrent(const BlindSpotRunIdentity &identity) const;
    bool blindSpotLoopIsCurrent(const BlindSpotRunIdentity &identity) const;
    // Changes the developer trace only when it belongs to this run; whether it did.
    bool mutateBlindSpotDevTrace(
        const BlindSpotRunIdentity &identity, const std::function<void(BlindSpotDevTrace &)> &change);

    // The window's commands on the cards.
    void markSignalsSeen();
    void pauseSuggestionsThisCall();
    void resumeSuggestionsThisCall();
    // The user closes the rhetoric or facilitation note; the watch's next reply may bring another.
    void dismissRhetoricNote();
    void dismissFacilitationNote();
    // The automatic blind-spot scans on or off, kept under "brainstorm.enabled"; while the call
    // records, the scans start or their work is dropped. Nothing when both already agree.
    void setBlindSpotsEnabled(bool enabled);
    // The optional watches on or off, each kept under its setting. While the call records, false
    // cancels the watch's loop and true starts it afresh (when its setting reads on).
    void setAgendaCheckingEnabled(bool enabled);
    void setFactCheckDuringCallsEnabled(bool enabled);
    void setRhetoricDuringCallsEnabled(bool enabled);
    void setFacilitationDuringCallsEnabled(bool enabled);

    enum class Watch { agenda, factCheck, rhetoric, facilitation };
    // Whether the store holds a loop of that watch for the current call.
    bool holdsWatchLoop(Watch watch) const;

    // Whether a rotated watch ("agenda", "rhetoric", "facilitation") may call its model now: only
    // in its own five minutes of every fifteen of call time, and only once the transcript has
    // grown by 280 characters since its last run. A yes records the length at once, so a job
    // dropped later still counts. Any other name is never held back here.
    bool shouldSpendOnWatch(const QString &watch);
    static constexpr int watchTickSeconds = 300;
    static constexpr int watchNewCharacters = 280;

    // Each watch's switch and whether the store holds its task (a cancelled or ended one too).
    struct LiveWatchActivity
    {
        bool brainstormConfigured = false;
        bool brainstormTaskActive = false;
        bool agendaConfigured = false;
        bool agendaTaskActive = false;
        bool factCheckConfigured = false;
        bool factCheckTaskActive = false;
        bool rhetoricConfigured = false;
        bool rhetoricTaskActive = false;
        bool facilitationConfigured = false;
        bool facilitationTaskActive = false;
        friend bool operator==(const LiveWatchActivity &, const LiveWatchActivity &) = default;
    };
    LiveWatchActivity liveWatchActivity(const QDateTime &at) const;

    // The watches' starters: each cancels its watch's task and, when its setting reads on, starts
    // a fresh one from its first wait. The recording start runs all four, a switch its own.
    void startAgendaChecking();
    void startFactCheckLoop();
    void startRhetoricLoop();
    void startFacilitationLoop();
    // The recording stop: the four tasks cancelled and cleared.
    void stopWatchLoops();
    // A resumed call: the loops a pause ended start again through their gated starters, and the
    // watches that ticked on through it follow switches flipped during the pause.
    void restartLoopsAfterPause();

    // A user's edit clears goalWasProposed (the store's own proposal keeps it) and asks for a
    // debounced blind-spot refresh.
    void setCallGoal(const QString &goal);
    // The connector choices changed: the blind-spot work ends and, while the call may scan, its
    // loop starts again under a new generation.
    void invalidateOpportunitySelection();
    void requestBlindSpotRefresh();
    // The blind-spot runs whose goal is `goal` record a developer trace from now on; the last
    // trace is dropped, so the next such run starts a fresh one.
    void traceBlindSpotsForGoal(const QString &goal);

private:
    friend class StoreTestSeam;

    std::optional<AnyTaskHandle> &watchTask(Watch watch) const;
    void setWatchEnabled(Watch watch, bool enabled);
    void startWatch(Watch watch);
    // After a pause: a watch switched off meanwhile is cancelled, one switched on (or ended) starts.
    void resumeWatch(Watch watch);
    bool isRecording() const;
    // One check of the rhetoric or facilitation watch; its note changes only on a reply.
    QCoro::Task<void> noteCheck(TaskContext context, Watch watch);
    // One agenda check; false when the call no longer records and the watch ends.
    QCoro::Task<bool> agendaCheck(TaskContext context);

    void writeStoreGoal(const QString &goal);
    QCoro::Task<void> goalSuggestionLoop(TaskContext context);
    QCoro::Task<void> titleSuggestionLoop(TaskContext context);
    QCoro::Task<MeetingTitleProposal::Outcome> proposeMeetingTitle(TaskContext context, QString transcriptText);
    void spawnDigestLoop();
    QCoro::Task<void> digestLoop(TaskContext context);
    QCoro::Task<void> foldDigest(TaskContext context, quint64 callGeneration);

    LiveWatchesContext m_context;
    StoreProperty<bool> m_blindSpotsEnabled { false };
    StoreProperty<bool> m_agendaCheckingEnabled { false };
    StoreProperty<bool> m_liveFactCheckingEnabled { false };
    StoreProperty<bool> m_rhetoricWatchEnabled { false };
    StoreProperty<bool> m_facilitationWatchEnabled { false };
    int m_blindSpotGeneration = 0;
    BackgroundSpendSessionState m_backgroundSpendState;
    std::optional<AnyTaskHandle> m_goalSuggestTask;
    std::optional<AnyTaskHandle> m_titleSuggestTask;

    // Moves at every start of the digest loop: a fold begun for an earlier call drops its reply.
    quint64 m_digestGeneration = 0;
    // The call's title loop has proposed its title (shown, accepted or dismissed since).
    bool m_titleProposed = false;
};

} // namespace appstate
} // namespace velmora
