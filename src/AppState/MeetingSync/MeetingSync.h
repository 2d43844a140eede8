#pragma once

#include "AppState/StoreArea.h"
#include "Models/Persistence/MeetingSyncLeases.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Sleeper;
class UserDefaults;
struct SavedSession;
struct SavedSessionSummary;
namespace MeetingSync {
struct Backend;
}
namespace MeetingDeletionOutbox {
struct FlushResult;
}

namespace appstate {

class SavedCalls;
class StoreTestSeam;
struct MeetingSyncBacklogRequest;
struct SyncedMeetingDeletionRequest;

// What the meeting sync reaches of the rest of the store: the saved calls it uploads and purges,
// the account they are listed under, whether a call is under way, and the error toast.
struct MeetingSyncContext
{
    // The settings the sync ledger and the deletion outbox are kept in.
    UserDefaults &defaults;
    // Where the deletion flush waits between its retries.
    Sleeper &sleeper;
    // The saved calls: the listed ones are the backlog and what a purge removes.
    SavedCalls &savedCalls;
    // Where uploads and deletions go.
    std::function<velmora::MeetingSync::Backend()> backend;
    // The account whose calls are listed and filed now.
    std::function<QString()> historyOwnerID;
    // A call starts, records, is paused or stops: its synced copies are not purged meanwhile.
    std::function<bool()> callRuns;
    std::function<void(const QString &)> showError;
    // Deletions of meetings were queued: what serves them outside the app stops.
    std::function<void()> deletionsQueued;
};

// The running upload of one call; a finishing task removes its entry only while it still
// carries its generation.
struct MeetingSyncTaskRecord
{
    QString ownerID;
    QUuid generation;
    AnyTaskHandle task;
};

struct MeetingDeletionFlushTaskRecord
{
    QString ownerID;
    QUuid generation;
    AnyTaskHandle task;
};

// Handing saved calls to the meeting upload under an account lease, the one retrying deletion
// flush per owner, the upload backlog, and deleting every synced copy from the account while the
// calls stay on this computer. The uploads and the flush are its own tasks: they touch only this
// area, the settings and the sleeper, so they close with the other areas', before the store's
// lifetime.
class MeetingSync final : public StoreArea
{
public:
    explicit MeetingSync(MeetingSyncContext context);
    ~MeetingSync();

    // What a deletion flush runs instead of the outbox's (tests).
    using FlushOverride = std::function<QCoro::Task<MeetingDeletionOutbox::FlushResult>(
        TaskContext, MeetingDeletionOutbox::FlushRequest)>;

    // A purge of the account's synced copies is queued or under way: no call starts meanwhile.
    const StoreProperty<bool> &deletingSyncedMeetings() const { return m_deleting; }
    // What the last purge request or flush says; none once it has nothing to say.
    const StoreProperty<std::optional<QString>> &syncedMeetingDeletionNotice() const { return m_notice; }
    // The uploads running, by call, and the deletion flush running.
    const QHash<QUuid, MeetingSyncTaskRecord> &uploads() const { return m_uploads; }
    const std::optional<MeetingDeletionFlushTaskRecord> &deletionFlush() const { return m_deletionFlush; }

    // Uploads the call for its owner when that is the signed-in account; replaces an upload of
    // the same call still running.
    void scheduleUpload(const SavedSession &session, const QString &ownerID);
    // No later upload of the call (or of the calls) for this owner is accepted, also one under way.
    void cancelUpload(const QUuid &sessionID, const QString &ownerID);
    void cancelUploads(const QString &ownerID, const QSet<QUuid> &sessionIDs);
    // The local clean-up after the account was deleted: its uploads stop and its sync switch and
    // synced calls are forgotten; true when that is durable.
    bool forgetAccountState(const QString &ownerID);
    // Journals the local deletion of the owner's calls (and of their synced copies when the owner
    // is signed in, which starts the flush); false, with the error toast when the journal could
    // not be written, also when another account is signed in.
    bool queueLocalDeletion(const QSet<QUuid> &sessionIDs, const QString &ownerID);
    // Starts the one retrying flush of the owner's outbox while it is signed in; a flush of the
    // same owner running re-checks the outbox when it ends.
    void scheduleDeletionFlush(const QString &ownerID);
    // A purge found pending: calls wait for it, and its flush runs.
    void resumePendingPurge(const QString &ownerID);

    // The account owner signed in now, read from the credential cache at each call: none when
    // signed out or for a device-local or unscoped account.
    std::optional<QString> signedInOwnerID() const;
    // The owner's own sync switch; off for none and for an id that is not an account owner's,
    // which the setter leaves alone.
    bool isSyncEnabled(const std::optional<QString> &ownerID) const;
    void setSyncEnabled(bool enabled, const std::optional<QString> &ownerID);

    // Calls of the signed-in account that were never uploaded; 0 while a purge is queued.
    int backlogCount() const;
    // Pins the account of the moment the user asked; none when nobody (or no account) is signed in.
    std::optional<MeetingSyncBacklogRequest> captureBacklogRequest() const;
    // Flushes pending server deletions first, then uploads the backlog; how many were uploaded.
    QCoro::Task<int> syncBacklog(TaskContext context, MeetingSyncBacklogRequest request);
    // Queues the purge of every synced copy and cancels the uploads; none (with a notice) when it
    // may not or could not be queued, and none without a notice while one is under way.
    std::optional<SyncedMeetingDeletionRequest> captureDeletionRequest();
    // One flush of the queued purge; true when the account's copies are gone.
    QCoro::Task<bool> deleteSyncedCopies(TaskContext context, SyncedMeetingDeletionRequest request);
    // At an account change: the flush stops and the synced-copy deletion is forgotten.
    void invalidateDeletion();

    // Cancels the uploads and the flush and waits for them to unwind.
    void closeTasks();

private:
    friend class StoreTestSeam;

    QCoro::Task<MeetingDeletionOutbox::FlushResult> flush(
        TaskContext context, MeetingDeletionOutbox::FlushRequest request);
    // The current owner's saved calls the deletion outbox lets through, without deleted ones, as
    // listed (without their lines).
    QList<SavedSessionSummary> authorizedHistory() const;

    MeetingSyncContext m_context;
    StoreProperty<bool> m_deleting { false };
    StoreProperty<std::optional<QString>> m_notice;
    QHash<QUuid, MeetingSyncTaskRecord> m_uploads;
    std::optional<MeetingDeletionFlushTaskRecord> m_deletionFlush;
    std::optional<QUuid> m_activeDeletionID;
    // Replaces the outbox's flush (tests); the outbox flush over the backend when empty.
    FlushOverride m_flushOverride;
    // Gone with the area: a backlog run awaited by a caller that outlives it stops there.
    std::shared_ptr<MeetingSync *> m_alive;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
