#pragma once

#include "AppState/StoreArea.h"
#include "Models/AI/ImportedCallStarters.h"
#include "Models/AIExchange.h"
#include "Models/CallAnalysisProfile.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/RecordingContext.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

struct AnalyticsEvent;

class Clock;
class SerialExecutor;
class TranscriptLines;
class UserDefaults;
struct CallAgenda;
struct ImportedContextFile;
struct SavedFollowUp;
struct Suggestion;

namespace appstate {

class AccountScope;
class AnswerActions;
class Composer;
class DecisionLedger;
class FactCheck;
class FinalPass;
class LiveAnswer;
class LivePolish;
class MeetingSync;
class Navigation;
class PendingTranscripts;
class PromptRuns;
class RecordingSession;
class RetainedAudio;
class SavedCalls;
class StoreTestSeam;
class TranscriptEnhancement;
class TranscriptionRoute;
struct AppliedAccountContextSet;

// What the workspace reaches of the rest of the store: the areas a new, restored or emptied call
// touches, the store's fields of the call on screen that other subsystems write too, and the store
// operations it calls.
struct WorkspaceContext
{
    Clock &clock;
    // The settings the deletion journal is kept in.
    UserDefaults &defaults;

    AccountScope &accountScope;
    SavedCalls &savedCalls;
    MeetingSync &meetingSync;
    RecordingSession &recording;
    LiveAnswer &liveAnswer;
    FinalPass &finalPass;
    RetainedAudio &retainedAudio;
    TranscriptEnhancement &transcriptEnhancement;
    LivePolish &livePolish;
    FactCheck &factCheck;
    DecisionLedger &decisionLedger;
    TranscriptionRoute &route;
    Navigation &navigation;
    Composer &composer;
    AnswerActions &answerActions;
    PromptRuns &promptRuns;
    PendingTranscripts &pendingTranscripts;

    // The call on screen: its id and owner, its lines and interim text.
    QUuid &callID;
    std::optional<QString> &callOwner;
    TranscriptLines &transcript;
    StoreProperty<QMap<TranscriptSource::Value, QString>> &provisional;
    QMap<TranscriptSource::Value, QString> &lastChunkText;
    // Its context: files, notes, the account's context set, meeting notes and attendees.
    StoreProperty<QList<ImportedContextFile>> &contextFiles;
    // Whether a file is one the last research pass published; those go with the call.
    std::function<bool(const QUuid &fileID)> isResearchFile;
    StoreProperty<QString> &contextNotes;
    std::optional<AppliedAccountContextSet> &appliedAccountContextSet;
    const StoreProperty<std::optional<QByteArray>> &meetingNotesRTF;
    int &callAttendeeCount;
    // Its framing: title, goal, kind of recording and analysis profile.
    StoreProperty<QString> &meetingTitle;
    StoreProperty<std::optional<QString>> &suggestedMeetingTitle;
    const StoreProperty<QString> &callGoal;
    StoreProperty<RecordingContextSelection> &recordingContextSelection;
    const StoreProperty<bool> &hasChosenRecordingContext;
    StoreProperty<RecordingContextKind> &detectedRecordingContext;
    StoreProperty<quint64> &callAnalysisProfileRevision;
    StoreProperty<std::optional<QString>> &opportunityStatusMessage;
    StoreProperty<bool> &opportunityIsRunning;
    // What the assistant made of it: exchanges, cards, notes, digest, follow-up and questions.
    StoreProperty<QList<AIExchange>> &aiHistory;
    StoreProperty<QList<AIExchange>> &aiExchangeEvidence;
    StoreProperty<QList<Suggestion>> &suggestions;
    StoreProperty<bool> &suggestionsSnoozedThisCall;
    StoreProperty<QString> &rhetoricNote;
    StoreProperty<QString> &facilitationNote;
    QString &callDigest;
    StoreProperty<std::optional<SavedFollowUp>> &efficiencyFollowUp;
    StoreProperty<std::optional<QStringList>> &sessionOpenQuestions;
    StoreProperty<CallAgenda> &callAgenda;
    // The error toast.
    StoreProperty<std::optional<QString>> &lastError;

    // A call is live while it records or is paused.
    std::function<bool()> isSessionLive;
    // Ends running AI work with the status given.
    std::function<void(AIExchangeStatus status, const QDateTime &at)> supersedeActiveAI;
    // The trace, activity and research session of the answer on screen.
    std::function<void()> clearAnswerMachinery;
    std::function<void(const QString &goal)> setCallGoal;
    // A usage milestone for the funnel, once per installation.
    std::function<void(const AnalyticsEvent &)> reportOnce;
    std::function<void(const std::optional<QByteArray> &rtf)> updateMeetingNotes;
    // The prompt dictation stops and the capture gate closes before the call's data goes.
    std::function<void()> cancelDictation;
    std::function<void()> closeCaptureGate;
    // Work drawn from saved history (briefs, follow-ups, the running answer) is dropped: an
    // attached past call was replaced or detached.
    std::function<void()> invalidateMeetingHistoryWork;
    // Awaited once a saved call was read for the live call's context, before it is used; tests
    // switch the account there. Empty in the app.
    std::function<QCoro::Task<void>(QString)> pastCallReadBeforeUse;
    // The live watches' blind-spot work: restarted, its scan figures forgotten, its refresh
    // requests and debounce dropped.
    std::function<void()> invalidateBlindSpotWork;
    std::function<void()> forgetBlindSpotScans;
    std::function<void()> forgetBlindSpotRefresh;
    // A queued meeting deletion: the suggestions may name its files.
    std::function<void()> clearContextSuggestions;
    // The connector manager's per-call read choices follow the call id: a new or restored call
    // begins its own call there. Empty without a connector manager.
    std::function<void()> beginConnectorCall;
};

// The call on screen as one workspace: emptied for the next recording or a new call, evicted at an
// account boundary, replaced by a restored saved call, emptied when its saved call is deleted, and
// turned into the snapshot every save writes. The list, saves and quit question are the saved
// calls'; the workspace calls them. Its one task reads a past call to attach off the main thread.
// Its watch tells the saved calls of every edit of the snapshot's fields; the store builds it after the
// saved calls and ends the watch first in its destructor.
class Workspace final : public StoreArea
{
public:
    explicit Workspace(WorkspaceContext context);
    ~Workspace();

    // A saved call is on screen, not a call recorded in this workspace.
    const StoreProperty<bool> &isViewingRestoredSession() const { return m_viewingRestoredSession; }
    const StoreProperty<CallAnalysisProfile> &callAnalysisProfile() const { return m_callAnalysisProfile; }
    const StoreProperty<bool> &hasDetectedRecordingContext() const { return m_hasDetectedRecordingContext; }

    // The screen's recording kind was applied to the current call.
    void markRecordingContextDetected();
    // A new analysis profile for the call, with the next profile revision.
    void adoptCallAnalysisProfile(const CallAnalysisProfile &profile);

    // Empties the workspace for the next call: a new call id, the owner given (the current
    // history owner when none), nothing of the previous call but what the flags keep.
    void resetForNewRecording(
        const std::optional<QString> &ownerID, bool keepingPreparedIntent, bool preservingAssistantDialog);
    // Forgets the call on screen, its audio and its post-call work; status is left alone.
    void clearAll(bool preservingAssistantDialog);
    // Saves the call in the workspace, then empties it; false (nothing changed) when not idle or
    // when the call could not be saved.
    bool startNewCall();
    // At an account boundary: empties a workspace that holds another owner's call.
    void evictWorkspaceIfUnauthorized(const QString &ownerID);
    bool canStartNewCall() const;
    // Opens a saved call of the current owner into the workspace.
    void restoreSession(const SavedSession &session);
    // Gives every line of `oldName` the trimmed `newName`; false when nothing changed (a blank
    // or the same name, or no such speaker).
    bool renameSpeaker(const QString &oldName, const QString &newName);
    // The answer feed's empty state for a restored call: up to three quick prompts with a reason
    // read from its transcript; none once it has an answer or while no saved call is shown.
    QList<ImportedCallStarters::Starter> importedCallStarters() const;
    void deleteSession(const QUuid &id);
    // Journals and hides the owner's calls at once; their files are deleted and the journal
    // completed on the deletion thread, then the workspace, the list and the error line follow.
    // A clear while one runs adds only the calls it does not hold already.
    void clearAllHistory();
    // A clear's files are still being deleted.
    bool clearsHistory() const { return !m_clearingIDs.isEmpty(); }

    // The listed call with that id while the live call may draw on it (liveHistoryEligibleSessions).
    std::optional<SavedSessionSummary> previewPastCall(const QUuid &sessionID) const;
    // That call read whole off the main thread; none when it is not eligible, its file no longer
    // reads, or the account, the live call or the call's eligibility moved while it was read.
    QCoro::Task<std::optional<SavedSession>> openPastCall(TaskContext context, QUuid sessionID);

    // Attaches a saved call the live call may draw on (liveHistoryEligibleSessions) as one of its
    // context files: the whole call, or only the selected lines; it takes the place of an earlier
    // file of that call. False, changing nothing, when the call is not eligible, the attachment is
    // declined (no selected line of the call, a selection over its budget, past-call context over
    // its overall limit) or the files would stay the same. This form reads the call's file on the
    // calling thread; a caller that holds the whole call already passes it instead.
    bool addPastCallContext(const QUuid &sessionID, const std::optional<QList<QUuid>> &selecting);
    bool addPastCallContext(const SavedSession &call, const std::optional<QSet<QUuid>> &selecting);
    // Work drawn from saved history (briefs, follow-ups, the running answer) is dropped.
    void invalidateMeetingHistoryWork() { m_context.invalidateMeetingHistoryWork(); }
    // Detaches every file of that call; false when nothing was attached from it.
    bool removePastCallContext(const QUuid &sessionID);
    // Detaches the call when a file of it is attached; else reads the eligible call off the main
    // thread (openPastCall) and attaches all of it, once read.
    void togglePastCallContext(const QUuid &sessionID);
    // The selected lines of the call's attached file, in transcript order; none when it is not
    // attached or attached whole.
    std::optional<QList<QUuid>> attachedPastCallLines(const QUuid &sessionID) const;

    // The live call as a saved call filed under `ownerAccountID`: what every save writes.
    SavedSession currentSessionSnapshot(const std::optional<QString> &ownerAccountID) const;
    // The watch of the snapshot's fields ends (the store's destructor, before anything goes).
    void stopWatchingEdits() { m_watch.clear(); }
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    void clearDeletedRestoredWorkspaceContext();
    bool liveCallHoldsSession(const QUuid &id) const;
    QCoro::Task<void> finishClearingHistory(TaskContext context, QList<QUuid> ordered, QString owner);
    // Tells the saved calls of every edit of the snapshot's fields but the transcript lines.
    void watchEdits();

    WorkspaceContext m_context;
    StoreProperty<bool> m_viewingRestoredSession { false };
    StoreProperty<CallAnalysisProfile> m_callAnalysisProfile;
    StoreProperty<bool> m_hasDetectedRecordingContext { false };
    // Last but the tasks, so it ends before the fields it watches.
    std::vector<QPropertyNotifier> m_watch;
    // Where a clear's files are deleted; the calls of clears under way.
    std::shared_ptr<SerialExecutor> m_deletionExecutor;
    QSet<QUuid> m_clearingIDs;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
