// Which saved calls are handed to the meeting upload and under which account lease, the one
// retrying deletion flush per owner, the upload backlog, and deleting every synced copy from the
// account while the calls stay on this computer.

#include "MeetingSync.h"

#include "AppState/AppStateRecords.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Config/ConfigCredentials.h"
#include "Context/LiveHistoryContextService.h"
#include "Integrations/MeetingDeletionFlush.h"
#include "Integrations/MeetingSync.h"
#include "Models/Coding/JsonCoding.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/Errors.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora::appstate {

namespace upload = velmora::MeetingSync;

namespace {

// Work on the account is tied to an owner and a lease, and deletions are journaled in the outbox
// before anything is sent. Uploads and the deletion flush run as tasks in one scope; each has a
// record with a generation, so a task that ends late can tell whether it was replaced. The backlog
// and the purge work in two steps: a capture call pins owner and lease, then a coroutine does the
// work with that request and checks after its waits that the area and the account are still the
// same. A flush that leaves work behind is handed to scheduleDeletionFlush, which keeps retrying
// while that owner is signed in.
const QList<std::chrono::milliseconds> deletionRetryDelays { 1s, 2s, 4s, 8s, 15s, 30s };

// An outbox that can't be read counts as a pending purge, because a purge may be recorded in it.
// Callers therefore hold back the backlog and keep the flush going, where treating it as empty
// would let uploads through.
bool purgePendingOrUnreadable(const MeetingDeletionOutbox::StateRead &read)
{
    return read.corrupt || !read.state.accountPurgeOperationIDs.isEmpty();
}

// The listed calls' records, which hold everything the backlog's rules look at.
QList<SavedSession> callsOf(const QList<SavedSessionSummary> &listed)
{
    QList<SavedSession> calls;
    calls.reserve(listed.size());
    for (const SavedSessionSummary &summary : listed)
        calls.append(summary.session);
    return calls;
}

// Wider than the purge test: single queued deletions count too. An unreadable outbox also counts
// as work, so a flush that ends on one is scheduled again.
bool workLeft(const MeetingDeletionOutbox::StateRead &read)
{
    return purgePendingOrUnreadable(read) || !read.state.pendingSessionIDs.isEmpty();
}

} // namespace

// Coroutines keep a weak pointer to m_alive and test only whether it has expired; it expires when
// this object is destroyed, since no other shared owner is made here.
MeetingSync::MeetingSync(MeetingSyncContext context)
    : m_context(std::move(context))
    , m_alive(std::make_shared<MeetingSync *>(this))
{ }

MeetingSync::~MeetingSync() = default;

void MeetingSync::closeTasks()
{
    m_tasks.close();
}

// The retrying flush and deleteSyncedCopies both come through here, so an override replaces the
// outbox flush for both.
QCoro::Task<MeetingDeletionOutbox::FlushResult> MeetingSync::flush(
    TaskContext context, MeetingDeletionOutbox::FlushRequest request)
{
    if (m_flushOverride)
        co_return co_await m_flushOverride(context, request);
    co_return co_await MeetingDeletionOutbox::flush(context, request, m_context.backend(), m_context.defaults);
}

// The filter uses the history owner from the context, not the signed-in owner that the upload
// functions ask for.
QList<SavedSessionSummary> MeetingSync::authorizedHistory() const
{
    return m_context.savedCalls.authorized(m_context.savedCalls.savedSessions().value(), m_context.historyOwnerID());
}

// MARK: Uploads

void MeetingSync::scheduleUpload(const SavedSession &session, const QString &ownerID)
{
    const std::optional<QString> owner = upload::accountOwner(ownerID);
    if (!owner)
        return;
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    // The signed-in owner is compared with the result of accountOwner, not with the raw parameter.
    // The raw ownerID is what goes into the record, and cancelUpload and cancelUploads later match
    // on that exact string.
    if (upload::signedInOwnerID() != owner)
        return;
    if (const auto earlier = m_uploads.constFind(session.id); earlier != m_uploads.cend())
        earlier->task.cancel();
    // The call ID alone can't tell two uploads of one call apart. If upload A is replaced by B, A
    // still unwinds later, finds B's generation under the same ID and leaves that entry in place.
    const QUuid generation = QUuid::createUuid();
    const upload::AccountLease lease { *owner, snapshot.lifecycleRevision };
    const upload::Backend backend = m_context.backend();
    const QUuid id = session.id;
    TaskHandle<void> task = m_tasks.spawn([this, session, ownerID, lease, defaults = m_context.defaults, backend,
                                              generation, id](TaskContext context) -> QCoro::Task<void> {
        try {
            // Cancellation is swallowed so that the clean-up below also runs for a cancelled
            // upload.
            co_await upload::sync(context, session, ownerID, lease, defaults, backend);
        } catch (const CancellationError &) { }
        // A later save of the call replaced this upload: its record is not ours to remove.
        const auto record = m_uploads.constFind(id);
        if (record != m_uploads.cend() && record->generation == generation)
            m_uploads.remove(id);
    });
    m_uploads.insert(session.id, MeetingSyncTaskRecord { ownerID, generation, task });
}

void MeetingSync::cancelUpload(const QUuid &sessionID, const QString &ownerID)
{
    // No later upload of the call for this owner is accepted, also one already under way.
    upload::markUploadDeleted(text::trimmed(ownerID), sessionID);
    // The mark above is set even when no upload is running; the task is cancelled only if the
    // record belongs to this owner, so another owner's upload of the same call goes on.
    const auto record = m_uploads.constFind(sessionID);
    if (record != m_uploads.cend() && record->ownerID == ownerID) {
        record->task.cancel();
        m_uploads.remove(sessionID);
    }
}

// The IDs go only to the upload layer. Every running task of the owner is cancelled, whether or
// not its call is in sessionIDs.
void MeetingSync::cancelUploads(const QString &ownerID, const QSet<QUuid> &sessionIDs)
{
    upload::cancelUploads(ownerID, sessionIDs);
    for (auto it = m_uploads.begin(); it != m_uploads.end();) {
        if (it->ownerID == ownerID) {
            // The task is cancelled before erase destroys its record; erase returns the next
            // entry, so the loop must not advance again.
            it->task.cancel();
            it = m_uploads.erase(it);
        } else {
            ++it;
        }
    }
}

bool MeetingSync::forgetAccountState(const QString &ownerID)
{
    const std::optional<QString> owner = upload::accountOwner(ownerID);
    if (!owner)
        return false;
    for (auto it = m_uploads.begin(); it != m_uploads.end();) {
        // Both sides pass through accountOwner here, unlike the exact match in cancelUploads, so a
        // record whose raw owner string differs but maps to the same account is found too.
        if (upload::accountOwner(it->ownerID) == owner) {
            it->task.cancel();
            it = m_uploads.erase(it);
        } else {
            ++it;
        }
    }
    return upload::forgetAccountState(*owner, m_context.defaults);
}

// MARK: Deletion flush

bool MeetingSync::queueLocalDeletion(const QSet<QUuid> &sessionIDs, const QString &ownerID)
{
    if (sessionIDs.isEmpty())
        return true;
    // With nobody signed in the deletion is still journaled, but with no remote copies and without
    // starting a flush. With another account signed in nothing is written.
    const std::optional<QString> signedIn
        = LiveHistoryContextService::accountOwnerID(Config::kestromSessionSnapshot().session);
    if (signedIn && *signedIn != ownerID)
        return false;
    // Only calls with a copy on the account (synced, or being uploaded now) have anything to
    // delete there; the others would only send requests for meetings the backend never had.
    QSet<QUuid> remoteCopies;
    if (signedIn) {
        // For example, when A is synced, B is uploading for this owner and C is neither, all three
        // are journaled as deleted locally and only A and B are listed for deletion on the
        // account.
        const QSet<QString> synced = upload::syncedSessionIds(ownerID, m_context.defaults);
        for (const QUuid &id : sessionIDs) {
            const auto running = m_uploads.constFind(id);
            if (synced.contains(json::uuidString(id)) || (running != m_uploads.cend() && running->ownerID == ownerID))
                remoteCopies.insert(id);
        }
    }
    if (!MeetingDeletionOutbox::enqueueLocalDeletion(sessionIDs, ownerID, remoteCopies, m_context.defaults)) {
        m_context.showError(u"Couldn't safely queue deletion. Nothing was removed; check disk access and try again."_s);
        return false;
    }
    // Runs only after the journal was written, so a failed write leaves whatever listens here
    // undisturbed.
    if (m_context.deletionsQueued)
        m_context.deletionsQueued();
    if (signedIn)
        scheduleDeletionFlush(ownerID);
    return true;
}

void MeetingSync::resumePendingPurge(const QString &ownerID)
{
    // Published before the outbox is read, so that no call can start in between. If
    // scheduleDeletionFlush then finds nothing pending for the signed-in owner, it takes the flag
    // back.
    publish(m_deleting, true);
    scheduleDeletionFlush(ownerID);
}

void MeetingSync::scheduleDeletionFlush(const QString &ownerID)
{
    const auto signedInIsOwner = [ownerID] { return upload::signedInOwnerID() == ownerID; };
    if (!signedInIsOwner())
        return;
    const UserDefaults defaults = m_context.defaults;
    const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(ownerID, defaults);
    // No pending sessions is not enough to stop, since a purge is recorded separately. The
    // function returns here only when a second read shows neither a purge nor an unreadable
    // outbox; otherwise a flush is started.
    if (!read.corrupt && read.state.pendingSessionIDs.isEmpty()) {
        const MeetingDeletionOutbox::StateRead again = MeetingDeletionOutbox::readState(ownerID, defaults);
        if (!purgePendingOrUnreadable(again)) {
            if (signedInIsOwner())
                publish(m_deleting, false);
            return;
        }
    }
    if (purgePendingOrUnreadable(read))
        publish(m_deleting, true);
    if (m_deletionFlush) {
        // A running flush of this owner re-checks the outbox when it ends.
        if (m_deletionFlush->ownerID == ownerID)
            return;
        // Only one flush is kept, so one for another owner gives way. Its task later finds a
        // different generation in the record and returns without publishing.
        m_deletionFlush->task.cancel();
    }
    const QString trimmed = text::trimmed(ownerID);
    const std::optional<upload::AccountLease> lease = upload::captureAccountLease(trimmed);
    // Without a lease no flush starts and the queued work stays in the outbox for a later call.
    if (!lease)
        return;
    const MeetingDeletionOutbox::FlushRequest request { trimmed, *lease };
    const QUuid generation = QUuid::createUuid();
    TaskHandle<void> task
        = m_tasks.spawn([this, request, ownerID, generation, defaults](TaskContext context) -> QCoro::Task<void> {
              const auto stillOwner = [ownerID] { return upload::signedInOwnerID() == ownerID; };
              MeetingDeletionOutbox::FlushResult last;
              try {
                  last = co_await MeetingDeletionOutbox::retryUntilComplete(
                      context, request, deletionRetryDelays, stillOwner,
                      [this](TaskContext flushContext, MeetingDeletionOutbox::FlushRequest flushRequest)
                          -> QCoro::Task<MeetingDeletionOutbox::FlushResult> {
                          co_return co_await flush(flushContext, flushRequest);
                      },
                      m_context.sleeper, defaults);
              } catch (const CancellationError &) {
                  // A cancelled run has no result of its own, so the state of the outbox is taken
                  // instead.
                  last = MeetingDeletionOutbox::result(request.ownerID, defaults);
              }
              // A replaced or invalidated flush must not touch the record or the published state,
              // which now belong to its successor or to the account change.
              if (!m_deletionFlush || m_deletionFlush->generation != generation)
                  co_return;
              // Cleared before rescheduling: scheduleDeletionFlush returns early while a record
              // for the same owner exists, so work queued during this run would otherwise get no
              // new flush.
              m_deletionFlush.reset();
              const MeetingDeletionOutbox::StateRead after = MeetingDeletionOutbox::readState(ownerID, defaults);
              // Deletions queued while this flush ran are picked up here, and the new flush
              // captures a new lease. A cancelled task doesn't restart itself.
              if (workLeft(after) && stillOwner() && !context.isCancelled()) {
                  scheduleDeletionFlush(ownerID);
                  co_return;
              }
              if (!stillOwner())
                  co_return;
              publish(m_deleting, false);
              const std::optional<QString> notice = m_notice.value();
              // Matches the wording of the notices set in deleteSyncedCopies, "Deletion is queued
              // and will…". The failure text "Couldn't safely queue deletion" doesn't contain
              // "queued" and stays. Rewording those notices without this test would leave them
              // standing after the deletion has finished.
              if (last.isComplete() && notice && notice->contains(u"queued"_s))
                  publish(m_notice,
                      u"Queued synced-meeting deletion completed. History on "_s + PlatformWording::thisComputer()
                          + u" is unchanged."_s);
          });
    m_deletionFlush = MeetingDeletionFlushTaskRecord { ownerID, generation, task };
}

// MARK: Backlog

std::optional<QString> MeetingSync::signedInOwnerID() const
{
    return upload::signedInOwnerID();
}

bool MeetingSync::isSyncEnabled(const std::optional<QString> &ownerID) const
{
    return upload::isEnabled(ownerID, m_context.defaults);
}

void MeetingSync::setSyncEnabled(bool enabled, const std::optional<QString> &ownerID)
{
    upload::setEnabled(enabled, ownerID, m_context.defaults);
}

int MeetingSync::backlogCount() const
{
    const std::optional<QString> owner = upload::signedInOwnerID();
    if (!owner)
        return 0;
    const QList<SavedSessionSummary> history = authorizedHistory();
    const UserDefaults defaults = m_context.defaults;
    const QSet<QString> synced = upload::syncedSessionIds(owner, defaults);
    // An unreadable outbox gives 0 as well, in line with syncBacklog, which uploads nothing in
    // that state.
    if (purgePendingOrUnreadable(MeetingDeletionOutbox::readState(owner, defaults)))
        return 0;
    return int(upload::eligibleBacklogSessions(callsOf(history), *owner, synced, defaults).size());
}

std::optional<MeetingSyncBacklogRequest> MeetingSync::captureBacklogRequest() const
{
    const std::optional<QString> owner = upload::signedInOwnerID();
    if (!owner)
        return std::nullopt;
    const std::optional<upload::AccountLease> lease = upload::captureAccountLease(*owner);
    const std::optional<QString> trimmed = upload::accountOwner(owner);
    if (!lease || !trimmed)
        return std::nullopt;
    // Two leases are taken because the upload uses the owner as signed in, while the flush uses
    // the form accountOwner returns. If either is unavailable there is no request.
    const std::optional<upload::AccountLease> flushLease = upload::captureAccountLease(*trimmed);
    if (!flushLease)
        return std::nullopt;
    return MeetingSyncBacklogRequest { *owner, *lease, { *trimmed, *flushLease }, authorizedHistory() };
}

QCoro::Task<int> MeetingSync::syncBacklog(TaskContext context, MeetingSyncBacklogRequest request)
{
    const std::weak_ptr<MeetingSync *> alive = m_alive;
    // Both the owner and the lifecycle revision must match, so a new revision under the same owner
    // also ends the run. It is asked again after each wait below, as the account may change while
    // the coroutine is suspended.
    const auto accountUnchanged = [&] {
        const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
        return !context.isCancelled() && snapshot.lifecycleRevision == request.accountLease.lifecycleRevision
            && upload::signedInOwnerID() == request.accountLease.ownerID;
    };
    if (!accountUnchanged())
        co_return 0;
    // Pending server deletions go first: a meeting deleted here must not be uploaded again.
    const MeetingDeletionOutbox::FlushResult flushed = co_await MeetingDeletionOutbox::flush(
        context, request.deletionFlushRequest, m_context.backend(), m_context.defaults);
    // This must come before any use of a member: the caller may outlive this object, and m_context
    // is gone with it.
    if (alive.expired())
        co_return 0;
    const QString flushOwner = request.deletionFlushRequest.ownerID;
    if (!flushed.isComplete()) {
        scheduleDeletionFlush(flushOwner);
        co_return 0;
    }
    // A purge may have been queued while the flush was awaited. Uploading now would put back
    // copies that the purge is about to remove.
    if (!accountUnchanged()
        || purgePendingOrUnreadable(MeetingDeletionOutbox::readState(request.ownerID, m_context.defaults))) {
        scheduleDeletionFlush(flushOwner);
        co_return 0;
    }
    // Only the calls still to upload are read in full, off the main thread.
    QSet<QUuid> pending;
    // The listed summaries are enough to decide eligibility. With ten listed calls of which two
    // are eligible, only those two are opened.
    for (const SavedSession &call : upload::eligibleBacklogSessions(callsOf(request.sessions), request.ownerID,
             upload::syncedSessionIds(request.ownerID, m_context.defaults), m_context.defaults))
        pending.insert(call.id);
    QList<SavedSessionSummary> toOpen = request.sessions;
    toOpen.removeIf([&](const SavedSessionSummary &listed) { return !pending.contains(listed.session.id); });
    const QList<SavedSession> calls = co_await m_context.savedCalls.open(context, std::move(toOpen));
    // The expiry test comes first because the final upload reads m_context.
    if (alive.expired() || !accountUnchanged())
        co_return 0;
    co_return co_await upload::syncBacklog(
        context, calls, request.ownerID, request.accountLease, m_context.defaults, m_context.backend());
}

// MARK: Deleting the synced copies

std::optional<SyncedMeetingDeletionRequest> MeetingSync::captureDeletionRequest()
{
    // Also refuses while a resumed purge is pending, since resumePendingPurge sets the same flag.
    if (m_deleting.value())
        return std::nullopt;
    if (m_context.callRuns()) {
        publish(m_notice, u"Stop the current call before deleting synced meeting copies."_s);
        return std::nullopt;
    }
    const std::optional<QString> owner = upload::accountOwner(upload::signedInOwnerID());
    const std::optional<upload::AccountLease> lease = owner ? upload::captureAccountLease(*owner) : std::nullopt;
    if (!lease) {
        publish(m_notice, u"Sign in before deleting synced meeting copies."_s);
        return std::nullopt;
    }
    const QUuid operationID = QUuid::createUuid();
    QSet<QUuid> ids;
    for (const SavedSessionSummary &listed : authorizedHistory())
        ids.insert(listed.session.id);
    // The purge is journaled before uploads are cancelled or any state changes, so on failure the
    // uploads keep running and the deleting flag stays off.
    if (!MeetingDeletionOutbox::enqueueAccountPurge(ids, *owner, m_context.defaults)) {
        publish(m_notice, u"Couldn't safely queue deletion. Nothing was removed; check disk access and try again."_s);
        return std::nullopt;
    }
    if (m_context.deletionsQueued)
        m_context.deletionsQueued();
    // Stopped after the purge is journaled and before the request is returned, so uploads still
    // running are cancelled before deleteSyncedCopies starts its flush.
    cancelUploads(*owner, ids);
    // deleteSyncedCopies acts only while this ID equals the one in its request; invalidateDeletion
    // clears it, which turns an older request into a no-op.
    m_activeDeletionID = operationID;
    publish(m_deleting, true);
    publish(m_notice, std::nullopt);
    return SyncedMeetingDeletionRequest { operationID, { *owner, *lease }, ids };
}

QCoro::Task<bool> MeetingSync::deleteSyncedCopies(TaskContext context, SyncedMeetingDeletionRequest request)
{
    if (m_activeDeletionID != request.operationID)
        co_return false;
    if (!MeetingDeletionOutbox::requestIsCurrent(request.flushRequest, context) || m_context.callRuns())
        co_return false;
    const std::weak_ptr<MeetingSync *> alive = m_alive;
    const MeetingDeletionOutbox::FlushResult result = co_await flush(context, request.flushRequest);
    // The order matters: m_activeDeletionID may be read only once the object is known to exist. A
    // differing ID means the deletion was invalidated or replaced during the flush, and its
    // notices are no longer this run's to set.
    if (alive.expired() || m_activeDeletionID != request.operationID)
        co_return false;
    const QString unchanged = u" History on "_s + PlatformWording::thisComputer() + u" is unchanged."_s;
    const QString owner = request.flushRequest.ownerID;
    if (MeetingDeletionOutbox::requestIsCurrent(request.flushRequest, context)) {
        if (result.isComplete()) {
            m_activeDeletionID.reset();
            publish(m_deleting, false);
            publish(m_notice, u"Synced meeting copies were deleted."_s + unchanged);
            co_return true;
        }
        // The deleting flag stays on here, and the scheduled flush turns it off when it ends with
        // nothing left.
        publish(m_notice, u"Deletion is queued and will retry when this account is online."_s + unchanged);
        scheduleDeletionFlush(owner);
        co_return false;
    }
    // From here on the request is out of date, so its ID is dropped whether the same owner is
    // still signed in or not.
    m_activeDeletionID.reset();
    if (upload::signedInOwnerID() == owner) {
        // The session was refreshed meanwhile: the queued purge goes on under the new one.
        publish(m_deleting, true);
        publish(m_notice, u"Deletion is queued and will continue with the refreshed account session."_s + unchanged);
        scheduleDeletionFlush(owner);
        co_return false;
    }
    // Another account or none is signed in, so the flag and the notice are cleared; false is
    // returned even if the flush itself completed.
    publish(m_deleting, false);
    publish(m_notice, std::nullopt);
    co_return false;
}

// Only the running state is dropped; the outbox is not touched, so queued deletions stay there for
// the next flush of their owner. Resetting the record makes the cancelled task fail its generation
// check, so it can't publish over the values set here.
void MeetingSync::invalidateDeletion()
{
    if (m_deletionFlush)
        m_deletionFlush->task.cancel();
    m_deletionFlush.reset();
    m_activeDeletionID.reset();
    publish(m_deleting, false);
    publish(m_notice, std::nullopt);
}

} // namespace velmora::appstate
