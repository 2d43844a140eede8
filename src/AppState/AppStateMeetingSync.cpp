// Which saved calls are handed to the meeting upload and under which account lease, the one
// retrying deletion flush per owner, the upload backlog, and deleting every synced copy from the
// account while the calls stay on this computer.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "Config/ConfigCredentials.h"
#include "Integrations/MeetingDeletionFlush.h"
#include "Integrations/MeetingSync.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

// Waits between flush attempts, growing from one second to thirty; used once each they add up to
// 60 seconds.
const QList<std::chrono::milliseconds> deletionRetryDelays { 1s, 2s, 4s, 8s, 15s, 30s };

// An unreadable outbox counts as a pending purge, because it cannot show that none is queued.
// Callers then hold uploads back instead of sending copies the user may have asked to delete.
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

// Wider than the purge test: deletions of single calls count as well. It decides whether a
// finished flush needs another round.
bool workLeft(const MeetingDeletionOutbox::StateRead &read)
{
    return purgePendingOrUnreadable(read) || !read.state.pendingSessionIDs.isEmpty();
}

} // namespace

MeetingSync::Backend AppState::meetingSyncBackend() const
{
    return m_dependencies.meetingSyncBackend ? *m_dependencies.meetingSyncBackend : MeetingSync::Backend();
}

// The retrying flush and the account-wide deletion both come through here, so an installed
// override replaces the network work for both.
QCoro::Task<MeetingDeletionOutbox::FlushResult> AppState::flushMeetingDeletions(
    TaskContext context, MeetingDeletionOutbox::FlushRequest request)
{
    if (meetingDeletionFlushOverride)
        co_return co_await meetingDeletionFlushOverride(context, request);
    co_return co_await MeetingDeletionOutbox::flush(context, request, meetingSyncBackend(), userDefaults());
}

// Limits the saved calls to those the current history owner may see. The backlog and the account
// purge start from this list, so another owner's calls stay out of both.
QList<SavedSessionSummary> AppState::authorizedMeetingHistory() const
{
    return m_savedCalls->authorized(m_savedCalls->savedSessions().value(), currentHistoryOwnerID());
}

// MARK: Uploads

void AppState::scheduleMeetingSync(const SavedSession &session, const QString &ownerID)
{
    const std::optional<QString> owner = MeetingSync::accountOwner(ownerID);
    if (!owner)
        return;
    // Taken before the signed-in owner is compared, so the lease carries the revision from before
    // that check. If the session changes in between, the lease holds the older revision and not
    // one belonging to a different session.
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (MeetingSync::signedInOwnerID() != owner)
        return;
    // One upload per call: a newer save cancels the earlier upload, and its record is replaced
    // below.
    if (const auto earlier = meetingSyncTasks.constFind(session.id); earlier != meetingSyncTasks.cend())
        earlier->task.cancel();
    // Tells this upload from a later one of the same call. A cancelled upload may end after its
    // successor was recorded, and the call id alone could not tell them apart.
    const QUuid generation = QUuid::createUuid();
    const MeetingSync::AccountLease lease { *owner, snapshot.lifecycleRevision };
    const MeetingSync::Backend backend = meetingSyncBackend();
    QPointer<AppState> weak(this);
    const QUuid id = session.id;
    TaskHandle<void> task = m_lifetime.spawn([weak, session, ownerID, lease, defaults = userDefaults(), backend,
                                                 generation, id](TaskContext context) -> QCoro::Task<void> {
        // Cancellation is an expected end here, so it is swallowed and the cleanup below still
        // runs.
        try {
            co_await MeetingSync::sync(context, session, ownerID, lease, defaults, backend);
        } catch (const CancellationError &) { }
        // A later save of the call replaced this upload: its record is not ours to remove.
        if (weak) {
            const auto record = weak->meetingSyncTasks.constFind(id);
            if (record != weak->meetingSyncTasks.cend() && record->generation == generation)
                weak->meetingSyncTasks.remove(id);
        }
    });
    meetingSyncTasks.insert(session.id, appstate::MeetingSyncTaskRecord { ownerID, generation, task });
}

// MARK: Deletion flush

void AppState::scheduleMeetingDeletionFlush(const QString &ownerID)
{
    // Evaluated anew at each use, because the signed-in account can change between the steps.
    const auto signedInIsOwner = [ownerID] { return MeetingSync::signedInOwnerID() == ownerID; };
    if (!signedInIsOwner())
        return;
    const UserDefaults defaults = userDefaults();
    const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(ownerID, defaults);
    // No single deletions are pending, but an account purge may be. The outbox is read again, and
    // only if that also shows no purge is the deleting flag cleared. With zero pending calls and
    // one purge queued, the method goes on to flush.
    if (!read.corrupt && read.state.pendingSessionIDs.isEmpty()) {
        const MeetingDeletionOutbox::StateRead again = MeetingDeletionOutbox::readState(ownerID, defaults);
        if (!purgePendingOrUnreadable(again)) {
            if (signedInIsOwner())
                deletingSyncedMeetings = false;
            return;
        }
    }
    if (purgePendingOrUnreadable(read))
        deletingSyncedMeetings = true;
    // There is one flush at a time. A running flush for another owner is cancelled, since its
    // account is no longer the signed-in one.
    if (meetingDeletionFlushTask) {
        // A running flush of this owner re-checks the outbox when it ends.
        if (meetingDeletionFlushTask->ownerID == ownerID)
            return;
        meetingDeletionFlushTask->task.cancel();
    }
    const QString trimmed = text::trimmed(ownerID);
    const std::optional<MeetingSync::AccountLease> lease = MeetingSync::captureAccountLease(trimmed);
    // Without a lease there is no session to delete under. The queued work stays in the outbox for
    // a later call.
    if (!lease)
        return;
    const MeetingDeletionOutbox::FlushRequest request { trimmed, *lease };
    const QUuid generation = QUuid::createUuid();
    QPointer<AppState> weak(this);
    TaskHandle<void> task
        = m_lifetime.spawn([weak, request, ownerID, generation, defaults](TaskContext context) -> QCoro::Task<void> {
              if (!weak)
                  co_return;
              const auto stillOwner = [ownerID] { return MeetingSync::signedInOwnerID() == ownerID; };
              MeetingDeletionOutbox::FlushResult last;
              try {
                  // Repeats the flush with the listed delays while the store exists and the same
                  // owner is signed in. Each attempt goes through flushMeetingDeletions, and the
                  // sleeper comes from the store, which lets its waits be controlled there.
                  last = co_await MeetingDeletionOutbox::retryUntilComplete(
                      context, request, deletionRetryDelays, [weak, stillOwner] { return weak && stillOwner(); },
                      [weak, defaults](TaskContext flushContext, MeetingDeletionOutbox::FlushRequest flushRequest)
                          -> QCoro::Task<MeetingDeletionOutbox::FlushResult> {
                          // With the store gone no request is sent; the attempt reports what the
                          // outbox currently holds.
                          if (!weak)
                              co_return MeetingDeletionOutbox::result(flushRequest.ownerID, defaults);
                          co_return co_await weak->flushMeetingDeletions(flushContext, flushRequest);
                      },
                      weak->storeSleeperRef(), defaults);
              } catch (const CancellationError &) {
                  if (!weak)
                      co_return;
                  // A cancelled run has no result of its own, so the state is taken from the
                  // outbox before deciding what to do next.
                  last = MeetingDeletionOutbox::result(request.ownerID, defaults);
              }
              // Another flush may have taken the slot, or the deletion may have been invalidated.
              // Then the flags and the notice belong to someone else and must be left alone.
              if (!weak || !weak->meetingDeletionFlushTask || weak->meetingDeletionFlushTask->generation != generation)
                  co_return;
              // Must come before rescheduling: scheduleMeetingDeletionFlush returns early when it
              // finds a record for the same owner, so a record left here would block the next
              // round.
              weak->meetingDeletionFlushTask.reset();
              const MeetingDeletionOutbox::StateRead after = MeetingDeletionOutbox::readState(ownerID, defaults);
              // Work can be queued while a flush runs, and requests for the same owner made
              // meanwhile returned early. This check picks them up.
              if (workLeft(after) && stillOwner() && !context.isCancelled()) {
                  weak->scheduleMeetingDeletionFlush(ownerID);
                  co_return;
              }
              if (!stillOwner())
                  co_return;
              weak->deletingSyncedMeetings = false;
              const std::optional<QString> notice = weak->syncedMeetingDeletionNotice.value();
              // Recognises the notices set by deleteSyncedMeetingsFromAccount by the lowercase
              // word "queued", so rewording those breaks the match. The replacement starts with a
              // capital "Queued" and is not matched again, as the search is case-sensitive.
              if (last.isComplete() && notice && notice->contains(u"queued"_s))
                  weak->syncedMeetingDeletionNotice = u"Queued synced-meeting deletion completed. History on "_s
                      + PlatformWording::thisComputer() + u" is unchanged."_s;
          });
    meetingDeletionFlushTask = appstate::MeetingDeletionFlushTaskRecord { ownerID, generation, task };
}

// MARK: Backlog

int AppState::meetingSyncBacklogCount() const
{
    const std::optional<QString> owner = MeetingSync::signedInOwnerID();
    if (!owner)
        return 0;
    const QList<SavedSessionSummary> history = authorizedMeetingHistory();
    const UserDefaults defaults = userDefaults();
    const QSet<QString> synced = MeetingSync::syncedSessionIds(owner, defaults);
    // While a purge is pending the count is zero, because offering those calls for upload would
    // work against the deletion.
    if (purgePendingOrUnreadable(MeetingDeletionOutbox::readState(owner, defaults)))
        return 0;
    return int(MeetingSync::eligibleBacklogSessions(callsOf(history), *owner, synced, defaults).size());
}

// Fixes the owner, the leases and the list of calls at one moment, so syncMeetingBacklog can later
// tell whether the account has changed. Returns nothing when signed out or when a lease cannot be
// had.
std::optional<appstate::MeetingSyncBacklogRequest> AppState::captureMeetingSyncBacklogRequest() const
{
    const std::optional<QString> owner = MeetingSync::signedInOwnerID();
    if (!owner)
        return std::nullopt;
    const std::optional<MeetingSync::AccountLease> lease = MeetingSync::captureAccountLease(*owner);
    const std::optional<QString> trimmed = MeetingSync::accountOwner(owner);
    if (!lease || !trimmed)
        return std::nullopt;
    // The flush works under the normalised owner id, so it gets a lease captured for that form,
    // separate from the upload's lease.
    const std::optional<MeetingSync::AccountLease> flushLease = MeetingSync::captureAccountLease(*trimmed);
    if (!flushLease)
        return std::nullopt;
    return appstate::MeetingSyncBacklogRequest { *owner, *lease, { *trimmed, *flushLease },
        authorizedMeetingHistory() };
}

QCoro::Task<int> AppState::syncMeetingBacklog(TaskContext context, appstate::MeetingSyncBacklogRequest request)
{
    QPointer<AppState> weak(this);
    // Compares both the owner and the session revision. Signing out and back in to the same
    // account keeps the owner but can change the revision, and the old request must not go on
    // then.
    const auto accountUnchanged = [&] {
        const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
        return !context.isCancelled() && snapshot.lifecycleRevision == request.accountLease.lifecycleRevision
            && MeetingSync::signedInOwnerID() == request.accountLease.ownerID;
    };
    if (!accountUnchanged())
        co_return 0;
    // Pending server deletions go first: a meeting deleted here must not be uploaded again.
    const MeetingDeletionOutbox::FlushResult flushed = co_await MeetingDeletionOutbox::flush(
        context, request.deletionFlushRequest, meetingSyncBackend(), userDefaults());
    if (!weak)
        co_return 0;
    const QString flushOwner = request.deletionFlushRequest.ownerID;
    // Unfinished deletions stop the upload altogether. The retrying flush takes over and the
    // result is zero uploaded calls.
    if (!flushed.isComplete()) {
        scheduleMeetingDeletionFlush(flushOwner);
        co_return 0;
    }
    // Checked again after the wait: a purge may have been queued while the flush ran, even though
    // that flush completed.
    if (!accountUnchanged()
        || purgePendingOrUnreadable(MeetingDeletionOutbox::readState(request.ownerID, userDefaults()))) {
        scheduleMeetingDeletionFlush(flushOwner);
        co_return 0;
    }
    // Only the calls still to upload are read in full, off the main thread.
    QSet<QUuid> pending;
    for (const SavedSession &call : MeetingSync::eligibleBacklogSessions(callsOf(request.sessions), request.ownerID,
             MeetingSync::syncedSessionIds(request.ownerID, userDefaults()), userDefaults()))
        pending.insert(call.id);
    QList<SavedSessionSummary> toOpen = request.sessions;
    // Keeps only the listed calls that still need uploading. Of ten listed with three pending,
    // three are opened in full.
    toOpen.removeIf([&](const SavedSessionSummary &listed) { return !pending.contains(listed.session.id); });
    const QList<SavedSession> calls = co_await m_savedCalls->open(context, std::move(toOpen));
    if (!weak || !accountUnchanged())
        co_return 0;
    co_return co_await MeetingSync::syncBacklog(
        context, calls, request.ownerID, request.accountLease, userDefaults(), meetingSyncBackend());
}

// MARK: Deleting the synced copies

std::optional<appstate::SyncedMeetingDeletionRequest> AppState::captureSyncedMeetingDeletionRequest()
{
    // A deletion already under way is left as it is, including its notice.
    if (deletingSyncedMeetings.value())
        return std::nullopt;
    const appstate::RecordingStatus::Kind kind = m_recording->status().value().kind;
    // Starting and stopping count as a running call too, since the call may still produce
    // something to save and upload in those states.
    if (isSessionLive() || kind == appstate::RecordingStatus::starting || kind == appstate::RecordingStatus::stopping) {
        syncedMeetingDeletionNotice = u"Stop the current call before deleting synced meeting copies."_s;
        return std::nullopt;
    }
    const std::optional<QString> owner = MeetingSync::accountOwner(MeetingSync::signedInOwnerID());
    const std::optional<MeetingSync::AccountLease> lease
        = owner ? MeetingSync::captureAccountLease(*owner) : std::nullopt;
    if (!lease) {
        syncedMeetingDeletionNotice = u"Sign in before deleting synced meeting copies."_s;
        return std::nullopt;
    }
    const QUuid operationID = QUuid::createUuid();
    QSet<QUuid> ids;
    for (const SavedSessionSummary &listed : authorizedMeetingHistory())
        ids.insert(listed.session.id);
    // The purge is written to the outbox before anything else changes. If that fails, uploads keep
    // running and no flag is set, so the notice that nothing was removed holds.
    if (!MeetingDeletionOutbox::enqueueAccountPurge(ids, *owner, userDefaults())) {
        syncedMeetingDeletionNotice
            = u"Couldn't safely queue deletion. Nothing was removed; check disk access and try again."_s;
        return std::nullopt;
    }
    // Uploads of these calls are cancelled once the purge is queued, so that they do not put back
    // copies the purge is about to remove.
    cancelMeetingSync(*owner, ids);
    activeSyncedMeetingDeletionID = operationID;
    deletingSyncedMeetings = true;
    syncedMeetingDeletionNotice = std::nullopt;
    return appstate::SyncedMeetingDeletionRequest { operationID, { *owner, *lease }, ids };
}

// Carries out a request from captureSyncedMeetingDeletionRequest. Returns true only when the flush
// completed under the same session; false can also mean that the deletion is queued and goes on in
// the background.
QCoro::Task<bool> AppState::deleteSyncedMeetingsFromAccount(
    TaskContext context, appstate::SyncedMeetingDeletionRequest request)
{
    const auto callRuns = [this] {
        const appstate::RecordingStatus::Kind kind = m_recording->status().value().kind;
        return isSessionLive() || kind == appstate::RecordingStatus::starting
            || kind == appstate::RecordingStatus::stopping;
    };
    // The operation id ties the request to the latest capture. An older or invalidated request
    // does nothing, here and again after the wait.
    if (activeSyncedMeetingDeletionID != request.operationID)
        co_return false;
    if (!MeetingDeletionOutbox::requestIsCurrent(request.flushRequest, context) || callRuns())
        co_return false;
    QPointer<AppState> weak(this);
    const MeetingDeletionOutbox::FlushResult result = co_await flushMeetingDeletions(context, request.flushRequest);
    if (!weak || activeSyncedMeetingDeletionID != request.operationID)
        co_return false;
    const QString unchanged = u" History on "_s + PlatformWording::thisComputer() + u" is unchanged."_s;
    const QString owner = request.flushRequest.ownerID;
    if (MeetingDeletionOutbox::requestIsCurrent(request.flushRequest, context)) {
        if (result.isComplete()) {
            activeSyncedMeetingDeletionID.reset();
            deletingSyncedMeetings = false;
            syncedMeetingDeletionNotice = u"Synced meeting copies were deleted."_s + unchanged;
            co_return true;
        }
        // The deleting flag stays set while the purge is queued; the scheduled flush clears it
        // when it has finished. The word "queued" in this notice is what that flush looks for.
        syncedMeetingDeletionNotice = u"Deletion is queued and will retry when this account is online."_s + unchanged;
        scheduleMeetingDeletionFlush(owner);
        co_return false;
    }
    // The request no longer matches the current session or was cancelled, so this operation ends
    // here. What follows depends on whether the same owner is still signed in.
    activeSyncedMeetingDeletionID.reset();
    if (MeetingSync::signedInOwnerID() == owner) {
        // The session was refreshed meanwhile: the queued purge goes on under the new one.
        deletingSyncedMeetings = true;
        syncedMeetingDeletionNotice
            = u"Deletion is queued and will continue with the refreshed account session."_s + unchanged;
        scheduleMeetingDeletionFlush(owner);
        co_return false;
    }
    // Another account, or none, is signed in: the flag and notice concerned the previous owner and
    // must not be shown to the next.
    deletingSyncedMeetings = false;
    syncedMeetingDeletionNotice = std::nullopt;
    co_return false;
}

void AppState::invalidateSyncedMeetingDeletion()
{
    // Dropping the record as well as cancelling matters: the task may still resume, and without
    // its record the generation check makes it leave the new state alone. The outbox is not
    // touched, so queued deletions remain there.
    if (meetingDeletionFlushTask)
        meetingDeletionFlushTask->task.cancel();
    meetingDeletionFlushTask.reset();
    activeSyncedMeetingDeletionID.reset();
    deletingSyncedMeetings = false;
    syncedMeetingDeletionNotice = std::nullopt;
}

} // namespace velmora
