#pragma once

#include "AppState/StoreArea.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class SerialExecutor;
class SessionStore;
class Sleeper;
class TranscriptLines;
class UserDefaults;

namespace appstate {

class SessionWriter;
class StoreTestSeam;

// What a save of the live call did: wrote it, had nothing to write (no lines and nothing waiting
// for them, no start, a deleted call, no store), or wrote it nowhere.
enum class SaveOutcome { written, nothingToSave, failed };

// What the saved calls reach of the rest of the store: the live call a save writes, the account
// its calls are listed and filed under, and where a save reports.
struct SavedCallsContext
{
    // Where the autosave loop waits between saves.
    Sleeper &sleeper;
    // The settings the deletion journal is kept in.
    UserDefaults &defaults;
    // The live call: its lines, id, owner and start (none before the first recording).
    const TranscriptLines &transcript;
    const QUuid &callID;
    const std::optional<QString> &callOwner;
    const std::optional<QDateTime> &callStartedAt;
    // A recording runs (or is paused); the autosave loop ends with it.
    std::function<bool()> isRecording;
    // No recording starts, runs or stops: edits of the call on screen save themselves.
    std::function<bool()> isIdle;
    // The account whose calls are listed and filed now.
    std::function<QString()> historyOwnerID;
    // The live call as a saved call filed under the owner given.
    std::function<SavedSession(const std::optional<QString> &owner)> snapshot;
    // The error toast, and taking it down while it still says `message`.
    std::function<void(const QString &)> showError;
    std::function<void(const QString &message)> clearError;
    // A save filed the call in History (not as a recovery copy); a full save then hands it to the
    // meeting sync under its owner.
    std::function<void(const SavedSession &call)> filed;
    std::function<void(const SavedSession &call, const QString &owner)> handToSync;
    // Where the calls' session logs are; none keeps none. A log holds the call's transcript, so it
    // goes with the call.
    std::function<std::optional<QString>()> sessionLogFolder;
    // The live call waits for words from its kept audio: it is saved without lines too.
    std::function<bool()> awaitsTranscript;
    // A save of the call landed, filed or as a recovery copy.
    std::function<void(const SavedSession &call)> landed;
    // Calls were deleted: what is kept beside them goes with them.
    std::function<void(const QSet<QUuid> &ids)> deleted;
};

// The saved calls: the stores they are kept in, the list shown for the current account, the calls
// deleted this run, and every save of the live call, the autosave loop among them.
class SavedCalls final : public StoreArea
{
public:
    SavedCalls(SavedCallsContext context, std::shared_ptr<SessionStore> sessionStore,
        std::shared_ptr<SessionStore> recoveryStore);
    ~SavedCalls();

    // Calls filed for their owners, and copies of calls that could not be filed yet.
    const std::shared_ptr<SessionStore> &sessionStore() const { return m_sessionStore; }
    const std::shared_ptr<SessionStore> &recoveryStore() const { return m_recoveryStore; }

    // Saved calls listed for the current account, newest start first, as summaries: a call's
    // lines are read from its file (open()) when they are needed. Deleted ones are never listed
    // again.
    const StoreProperty<QList<SavedSessionSummary>> &savedSessions() const { return m_savedSessions; }
    // What the list says of files in the folder that could not be read; none when all could.
    const StoreProperty<std::optional<QString>> &unreadableNotice() const { return m_unreadableNotice; }
    // The deletion journal does not read: history and meeting sync stay hidden, and the user is
    // offered its reset.
    const StoreProperty<bool> &deletionJournalUnreadable() const { return m_deletionJournalUnreadable; }
    // Reads the deletion journal again; its message when it does not read.
    std::optional<QString> checkDeletionJournal();
    // After the user confirmed: the unreadable journal is moved aside (kept, not deleted), an
    // empty one starts and the history is listed again. Whether the journal reads now; the error
    // toast says when it could not be reset.
    bool resetUnreadableDeletionJournal();
    static QString unreadableJournalMessage();
    // Lists the session store again through the listing index (only new or changed files are
    // read): the current owner's calls, without deleted ones, and nothing while the deletion
    // journal cannot be trusted. What is listed already loses deleted and other owners' calls at
    // once; the folder is scanned and read on the listing thread, and the list is replaced once
    // that listing is whole (or, before any listing was whole, grows as its rows come).
    // Supersedes a listing still under way.
    void reload();
    // The latest listing has published every call.
    bool isListed() const { return !m_backgroundListing; }
    // The calls in the session store now, of every owner and without their lines, through the
    // listing index (only new or changed files are read), on the calling thread.
    QList<SavedSessionSummary> listNow();
    // Those of `sessions` the deletion journal lets through for `owner`, without deleted ones.
    QList<SavedSessionSummary> authorized(const QList<SavedSessionSummary> &sessions, const QString &owner) const;
    // The listed calls the deletion journal lets through for the current account, newest first.
    QList<SavedSessionSummary> historySessions() const;
    // While a call is live and still filed under the current account: its owner's other saved
    // calls, newest first, which may become its context. Nothing otherwise.
    QList<SavedSessionSummary> liveHistoryEligibleSessions() const;
    // The saved calls a question may take as context now: while a call is live, those above;
    // outside a call, the current account's own calls in the history.
    QList<SavedSessionSummary> attachableSessions() const;
    // There is something for the past-calls tab: while live, a call eligible as context; else any
    // call in the history.
    bool hasPastCallHistory() const;
    // The whole calls of `listed`, read off the main thread; a call whose file no longer reads or
    // holds it is left out.
    QCoro::Task<QList<SavedSession>> open(TaskContext context, QList<SavedSessionSummary> listed);
    // An open of the listed call gave nothing: its file no longer reads, which the error line
    // says. A call deleted meanwhile says nothing.
    void reportUnopened(const QUuid &id);

    // Deleted this run: never listed or saved again, also once the deletion journal forgets them.
    const QSet<QUuid> &deletedIDs() const { return m_deletedIDs; }
    bool isDeleted(const QUuid &id) const { return m_deletedIDs.contains(id); }
    void markDeleted(const QSet<QUuid> &ids);
    // As markDeleted, and no write of the calls already queued lands and no recovery copy of them
    // is left to bring one back at the next launch.
    void retire(const QSet<QUuid> &ids);
    // The calls deleted this run and those the deletion journal still has pending.
    QSet<QUuid> idsDeletedOrPendingDeletion() const;

    // Finishes the saved-call deletions the deletion journal confirmed; returns the ids still
    // pending and, when some could not be finished, why.
    struct PendingLocalDeletions
    {
        std::optional<QString> message;
        QSet<QUuid> pendingIDs;
    };
    static PendingLocalDeletions reconcilePendingLocalDeletions(
        const SessionStore &sessionStore, const UserDefaults &defaults);
    // Launch: the journal's deletions are finished, every deleted or still pending call is
    // deleted for this run, and the list is read off the main thread: the index's rows that still
    // match their files are published first, then the files it did not know as they are read.
    // Why some deletions are still pending, if so.
    std::optional<QString> loadAtLaunch(const UserDefaults &defaults);
    // Launch: files the recovery copies meant for the current owner; returns how many.
    int reconcileRecoveredSessions();
    // The owner changed: files the recovery copies meant for the new one, a copy replacing an
    // older saved version of its call; returns how many.
    int fileRecoveryCopies();

    // Saves the live call (when it has lines or waits for them, a start and was not deleted): under its owner when
    // that is the current history owner (or the expiring one), else as a recovery copy with a
    // notice. A full save reloads the list and hands the call to the meeting sync. False only when
    // the call's content was written nowhere (the error toast says why); the save is then tried
    // again while the app runs, after 5 seconds and twice as long after each failure (at most 5
    // minutes), and at once after any later write in the folder lands. The toast goes when a save
    // lands. Nothing to save is said as such: a caller that needs the call on disk checks for
    // `written`.
    SaveOutcome save(bool autosave);
    // A write in the saved calls' folder landed, so there is room again: a save waiting to be
    // tried again is tried now.
    void folderWritten();
    // A failed save waits to be tried again.
    bool retriesSave() const { return m_retryTask.has_value(); }
    // Starts the loop that saves the running call every 30 seconds while new speech arrived, off
    // the main thread but for the snapshot; a loop already running stops first.
    void startAutosave();
    void stopAutosave();
    // The autosave loop runs: a live call's saves are due.
    bool autosaves() const { return m_autosaveTask.has_value(); }
    // The live call would be saved and changed since it was last written, in any recording status:
    // a save that failed leaves it unsaved.
    bool hasUnsavedSpeech() const;
    // What the quit (and a logout) confirmation asks, in every recording status: the call changed
    // since its last successful write.
    bool quitWouldLoseSpeech() const { return hasUnsavedSpeech(); }
    // Saves an unsaved call before the quit; false (the app stays open) only when that save failed.
    bool saveBeforeQuit();
    // A full save of the live call unless what is on disk is the call as it is now (a call opened
    // and left unchanged is not rewritten); false only when the save failed.
    bool saveIfChanged();
    // The live call as it is now is on disk already (it was just read from there).
    void markSaved();
    // A field the snapshot writes changed, other than the transcript lines (which count their own
    // edits): while idle, the call on screen is saved in full once no edit came for two seconds.
    void edited();
    // The owner a call stopped at an account boundary may still be filed under.
    const std::optional<QString> &expiringOwnerID() const { return m_expiringOwnerID; }
    void setExpiringOwnerID(const std::optional<QString> &ownerID) { m_expiringOwnerID = ownerID; }

private:
    void removeSessionLogs(const QSet<QUuid> &ids) const;
    friend class StoreTestSeam;
    struct Listing;
    struct ListedBatch;

    const std::shared_ptr<SerialExecutor> &listingExecutor();
    // A listing on the listing thread; its batches come back through receive().
    void listInBackground();
    void receive(const ListedBatch &batch);
    void publishListed(const QList<SavedSessionSummary> &listed, int unreadable);
    // listNow(), with how many files did not read.
    QList<SavedSessionSummary> listThroughIndex(int &unreadable);
    // The index changed: written on the writer's thread, at most once per interval.
    void indexChanged();
    void scheduleIndexWrite();
    void writeIndexWhenDue();
    // A write of the index cut short by an earlier run left its temporary beside it.
    void removeStaleIndexTemporaries() const;

    // The writer every save goes through (created with the first save).
    SessionWriter &writer();
    struct SaveTarget
    {
        bool recovery = false;
        std::optional<QString> owner; // filed under it
        std::optional<QString> intendedOwner; // a recovery copy's owner to file it under later
        QString message; // the notice of a recovery copy
    };
    std::optional<SaveTarget> saveTarget() const;
    // Moves with every edit of what a save of the live call writes.
    quint64 currentRevision() const;
    QCoro::Task<void> autosaveInBackground(TaskContext context);
    void removeRecoveryCopyNotNewerThan(const SavedSession &written);
    bool finishSave(const SaveTarget &target, const SavedSession &snapshot, quint64 revision, bool autosave,
        const std::optional<QString> &failure);
    void retryLater();
    void retryNow();

    SavedCallsContext m_context;
    std::shared_ptr<SessionStore> m_sessionStore;
    std::shared_ptr<SessionStore> m_recoveryStore;
    StoreProperty<QList<SavedSessionSummary>> m_savedSessions;
    StoreProperty<std::optional<QString>> m_unreadableNotice;
    StoreProperty<bool> m_deletionJournalUnreadable { false };
    // When the saved calls were opened, by the wall clock the files are stamped with: temporaries
    // older than this are left over from an earlier run, newer ones are this run's writes.
    const QDateTime m_builtAt = QDateTime::currentDateTimeUtc();
    QSet<QUuid> m_deletedIDs;
    // The owner of a session that is expiring, whose call may still be filed under it.
    std::optional<QString> m_expiringOwnerID;
    std::shared_ptr<SessionWriter> m_writer;
    // The listing index and its writes, shared with the jobs of the listing and writer threads.
    std::shared_ptr<Listing> m_listing;
    // Where the launch's listing and the reads of whole calls run.
    std::shared_ptr<SerialExecutor> m_listingExecutor;
    // What the listing's jobs post back to: gone with the area, so a late batch is dropped.
    std::shared_ptr<SavedCalls *> m_receiver;
    // Which listing the published list comes from: a batch of an older one is dropped.
    quint64 m_listingGeneration = 0;
    bool m_backgroundListing = false;
    // Some listing published every call: a later one replaces the list once it is whole.
    bool m_listedOnce = false;
    bool m_indexWriteScheduled = false;
    std::optional<AnyTaskHandle> m_autosaveTask;
    std::optional<AnyTaskHandle> m_editSaveTask;
    // The wait before a failed save is tried again; failures in a row so far; whether a full save
    // (list reload, meeting sync) is among them; the error it showed, taken down when one lands.
    std::optional<AnyTaskHandle> m_retryTask;
    int m_failedSaves = 0;
    bool m_retryFull = false;
    std::optional<QString> m_failureShown;
    // Edits of the snapshot's fields other than the transcript lines; with the transcript's
    // revision, the live call's revision.
    quint64 m_edits = 0;
    // The live call's revision at its last successful write: any edit since counts as unsaved.
    quint64 m_savedRevision = 0;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
