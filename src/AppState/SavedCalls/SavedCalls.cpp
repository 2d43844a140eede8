// The saved calls: listing, every save of the live call with the autosave loop, recovery copies
// filed at launch, and the deletions the deletion journal confirmed.

#include "SavedCalls.h"

#include "AppState/TranscriptLines.h"
#include "Config/ConfigCredentials.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/Persistence/RecoveryReconcile.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/PrivateFiles.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"
#include "SessionWriter.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

std::optional<QString> unreadableSavedCallsText(int unreadable)
{
    if (unreadable <= 0)
        return std::nullopt;
    if (unreadable == 1)
        return u"One saved call could not be read."_s;
    return u"%1 saved calls could not be read."_s.arg(unreadable);
}

constexpr std::chrono::milliseconds autosaveInterval { 30'000 };
constexpr std::chrono::milliseconds editSaveDelay { 2'000 };

void removeIgnoringFailure(const SessionStore &store, const QUuid &id)
{
    try {
        store.removeItemAtURL()(store.fileOf(id));
    } catch (const Error &) { }
}

QString describe(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const Error *>(&error))
        return known->userMessage();
    return QString::fromUtf8(error.what());
}

QList<QUuid> sortedPendingLocalIDs(const QString &owner, const UserDefaults &defaults)
{
    const auto read = MeetingDeletionOutbox::readState(owner, defaults);
    QList<QUuid> ids(read.state.pendingLocalSessionIDs.begin(), read.state.pendingLocalSessionIDs.end());
    std::sort(ids.begin(), ids.end(), [](const QUuid &a, const QUuid &b) {
        return a.toString(QUuid::WithoutBraces).toUpper() < b.toString(QUuid::WithoutBraces).toUpper();
    });
    return ids;
}

} // namespace

SavedCalls::SavedCalls(
    SavedCallsContext context, std::shared_ptr<SessionStore> sessionStore, std::shared_ptr<SessionStore> recoveryStore)
    : m_context(std::move(context))
    , m_sessionStore(std::move(sessionStore))
    , m_recoveryStore(std::move(recoveryStore))
{ }

SavedCalls::~SavedCalls() = default;

// MARK: Listing and deleted calls

void SavedCalls::reload()
{
    if (!m_sessionStore) {
        Qt::beginPropertyUpdateGroup();
        publish(m_savedSessions, QList<SavedSession>());
        publish(m_unreadableNotice, std::nullopt);
        Qt::endPropertyUpdateGroup();
        return;
    }
    const Config::KestromSessionSnapshot account = Config::kestromSessionSnapshot();
    const QString owner = LiveHistoryContextService::activeOwnerID(
        account.session ? account.session->accountScopeID() : std::nullopt, account.session.has_value());
    // Files that do not read stay as they are; the list says how many there are.
    const SessionStore::Contents contents = m_sessionStore->contents();
    Qt::beginPropertyUpdateGroup();
    publish(m_savedSessions, authorized(contents.sessions, owner));
    publish(m_unreadableNotice, unreadableSavedCallsText(contents.unreadable));
    Qt::endPropertyUpdateGroup();
}

QList<SavedSession> SavedCalls::authorized(const QList<SavedSession> &sessions, const QString &owner) const
{
    // Only the owner's calls; none at all while the deletion journal cannot be trusted.
    const QList<SavedSession> visible = MeetingDeletionOutbox::authorizedSessions(
        sessions, owner, m_context.defaults, [](const QList<SavedSession> &candidates, const QString &ownerID) {
            QList<SavedSession> owned;
            for (const SavedSession &session : candidates)
                if (session.ownerAccountID == ownerID)
                    owned.append(session);
            return owned;
        });
    QList<SavedSession> listed;
    listed.reserve(visible.size());
    for (const SavedSession &session : visible)
        if (!m_deletedIDs.contains(session.id))
            listed.append(session);
    return listed;
}

void SavedCalls::markDeleted(const QSet<QUuid> &ids)
{
    m_deletedIDs.unite(ids);
}

void SavedCalls::retire(const QSet<QUuid> &ids)
{
    m_deletedIDs.unite(ids);
    // An autosave of a call already queued must not write it again after it is gone.
    if (m_writer)
        for (const QUuid &id : ids)
            m_writer->retire(id);
    // A leftover recovery copy would bring the call back at the next launch.
    if (m_recoveryStore)
        for (const QUuid &id : ids)
            removeIgnoringFailure(*m_recoveryStore, id);
}

QSet<QUuid> SavedCalls::idsDeletedOrPendingDeletion() const
{
    QSet<QUuid> ids = m_deletedIDs;
    const UserDefaults &defaults = m_context.defaults;
    for (const QString &owner : MeetingDeletionOutbox::ownersWithPendingLocalDeletions(defaults))
        ids.unite(MeetingDeletionOutbox::readState(owner, defaults).state.pendingLocalSessionIDs);
    return ids;
}

// MARK: Launch

SavedCalls::PendingLocalDeletions SavedCalls::reconcilePendingLocalDeletions(
    const SessionStore &sessionStore, const UserDefaults &defaults)
{
    QStringList problems;
    for (const QString &owner : MeetingDeletionOutbox::ownersWithPendingLocalDeletions(defaults)) {
        for (const QUuid &id : sortedPendingLocalIDs(owner, defaults)) {
            const QString name = id.toString(QUuid::WithoutBraces).toUpper();
            try {
                const auto inspection = sessionStore.inspectForDeletion(id, owner);
                if (inspection == SessionStore::DeletionInspection::notOwned) {
                    problems.append(name + u": ownership could not be verified"_s);
                    continue;
                }
                if (inspection == SessionStore::DeletionInspection::owned)
                    sessionStore.deleteVerified(id, owner);
            } catch (const std::exception &error) {
                problems.append(name + u": "_s + describe(error));
                continue;
            }
            if (!MeetingDeletionOutbox::completeLocalDeletion(id, owner, defaults))
                problems.append(name + u": journal update failed"_s);
        }
    }
    PendingLocalDeletions result;
    for (const QString &owner : MeetingDeletionOutbox::ownersWithPendingLocalDeletions(defaults))
        for (const QUuid &id : MeetingDeletionOutbox::readState(owner, defaults).state.pendingLocalSessionIDs)
            result.pendingIDs.insert(id);
    if (!problems.isEmpty())
        result.message = u"Some confirmed saved-call deletions are still pending: "_s + problems.join(u"; "_s);
    return result;
}

std::optional<QString> SavedCalls::loadAtLaunch(const UserDefaults &defaults)
{
    // Calls deleted here are deleted for this whole run, also once the journal forgets them, so a
    // leftover recovery copy cannot bring one back.
    m_deletedIDs.unite(idsDeletedOrPendingDeletion());
    const PendingLocalDeletions pending = reconcilePendingLocalDeletions(*m_sessionStore, defaults);
    m_deletedIDs.unite(pending.pendingIDs);
    reload();
    return pending.message;
}

int SavedCalls::reconcileRecoveredSessions()
{
    if (!m_recoveryStore || !m_sessionStore)
        return 0;
    // Temporaries of writes that were killed mid-way; nothing else writes at launch.
    m_recoveryStore->recoverTemporaries(m_builtAt);
    m_sessionStore->recoverTemporaries(m_builtAt);
    return fileRecoveryCopies();
}

int SavedCalls::fileRecoveryCopies()
{
    if (!m_recoveryStore || !m_sessionStore)
        return 0;
    QList<SavedSession> recovered = m_recoveryStore->list();
    // The running call's own writes may be in flight; its next save files it.
    if (autosaves())
        recovered.removeIf([this](const SavedSession &copy) { return copy.id == m_context.callID; });
    if (recovered.isEmpty())
        return 0;
    const QString owner = m_context.historyOwnerID();
    {
        // While the deletion journal cannot be read, a copy might bring back a deleted call.
        const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(owner, m_context.defaults);
        if (read.corrupt)
            return 0;
    }
    QHash<QUuid, RecoveryReconcile::SavedCall> saved;
    for (const SavedSession &session : m_sessionStore->list())
        saved.insert(session.id, RecoveryReconcile::SavedCall::of(session));
    const RecoveryReconcile::Plan plan
        = RecoveryReconcile::plan(recovered, saved, owner, idsDeletedOrPendingDeletion());
    for (const QUuid &id : plan.discard)
        removeIgnoringFailure(*m_recoveryStore, id);
    int promoted = 0;
    for (const SavedSession &session : plan.promote) {
        try {
            m_sessionStore->save(session);
        } catch (const Error &error) {
            qCWarning(Log::general).nospace() << "event=recovery_promote_failed error=" << error.message();
            continue;
        }
        removeIgnoringFailure(*m_recoveryStore, session.id);
        ++promoted;
    }
    if (promoted > 0) {
        reload();
        qCInfo(Log::general, "recovered %ld unsaved call(s) into History", long(promoted));
    }
    return promoted;
}

// MARK: Saves and the autosave loop

SessionWriter &SavedCalls::writer()
{
    if (!m_writer)
        m_writer = std::make_shared<SessionWriter>();
    return *m_writer;
}

std::optional<SavedCalls::SaveTarget> SavedCalls::saveTarget() const
{
    if (m_context.transcript.isEmpty() || !m_context.callStartedAt || m_deletedIDs.contains(m_context.callID))
        return std::nullopt;
    SaveTarget target;
    const std::optional<QString> owner = m_context.callOwner;
    const bool mayFile
        = owner && (*owner == m_context.historyOwnerID() || (m_expiringOwnerID && *owner == *m_expiringOwnerID));
    if (mayFile) {
        target.owner = owner;
        return target;
    }
    target.recovery = true;
    // The copy remembers whom the call was recorded for, so the next launch files it only there.
    target.intendedOwner = owner;
    target.message = owner
        ? u"This call belongs to another account. Switch back before saving it."_s
        : u"Saved on "_s + PlatformWording::thisComputer() + u" — sign in to keep this call in your History."_s;
    return target;
}

bool SavedCalls::save(bool autosave)
{
    const std::optional<SaveTarget> target = saveTarget();
    if (!target)
        return true;
    const std::shared_ptr<SessionStore> store = target->recovery ? m_recoveryStore : m_sessionStore;
    if (!store)
        return true;
    const SavedSession snapshot = m_context.snapshot(target->recovery ? target->intendedOwner : target->owner);
    const quint64 revision = m_context.revision();
    SessionWriter &sessionWriter = writer();
    const quint64 sequence = sessionWriter.nextSequence();
    std::optional<QString> failure;
    try {
        sessionWriter.write(*store, snapshot.id, sequence, snapshot.encoded());
    } catch (const Error &error) {
        failure = error.userMessage();
    }
    return finishSave(*target, snapshot, revision, autosave, failure);
}

QCoro::Task<void> SavedCalls::autosaveInBackground(TaskContext context)
{
    const std::optional<SaveTarget> target = saveTarget();
    if (!target)
        co_return;
    const std::shared_ptr<SessionStore> store = target->recovery ? m_recoveryStore : m_sessionStore;
    if (!store)
        co_return;
    // Only the snapshot is taken here; encoding and the durable write run on the writer's thread.
    const SavedSession snapshot = m_context.snapshot(target->recovery ? target->intendedOwner : target->owner);
    const quint64 revision = m_context.revision();
    writer();
    const std::shared_ptr<SessionWriter> sessionWriter = m_writer;
    const quint64 sequence = sessionWriter->nextSequence();
    // Written, failed with a message, or dropped (none).
    using Outcome = std::optional<std::optional<QString>>;
    const Outcome outcome = co_await async::runOn(sessionWriter->executor, context,
        [sessionWriter, store, snapshot, sequence](TaskContext) -> QCoro::Task<Outcome> {
            try {
                if (!sessionWriter->write(*store, snapshot.id, sequence, snapshot.encoded()))
                    co_return Outcome();
            } catch (const Error &error) {
                co_return Outcome(error.userMessage());
            }
            co_return Outcome(std::optional<QString>());
        });
    // A write dropped for a deleted call is no save of it: nothing to report or clean up. The
    // loop runs in this area's scope, so the area is still here when the write comes back.
    if (outcome)
        finishSave(*target, snapshot, revision, true, *outcome);
}

bool SavedCalls::finishSave(const SaveTarget &target, const SavedSession &snapshot, quint64 revision, bool autosave,
    const std::optional<QString> &failure)
{
    if (failure) {
        qCWarning(Log::general).nospace() << "event=saved_call_write_failed recovery=" << target.recovery
                                          << " autosave=" << autosave << " error=" << *failure;
        // A copy that could not be kept anywhere is a lost save, not a saved one: say so.
        m_context.showError(u"Couldn't save this meeting: "_s + *failure);
        return false;
    }
    // A background write may finish after the workspace moved on to another call, or after a
    // later save of this one.
    if (snapshot.id == m_context.callID)
        m_savedRevision = std::max(m_savedRevision, revision);
    if (target.recovery) {
        m_context.showError(target.message);
        return true;
    }
    removeRecoveryCopyNotNewerThan(snapshot);
    m_context.filed(snapshot);
    if (autosave)
        return true;
    reload();
    if (target.owner)
        m_context.handToSync(snapshot, *target.owner);
    return true;
}

void SavedCalls::removeRecoveryCopyNotNewerThan(const SavedSession &written)
{
    if (!m_recoveryStore)
        return;
    // Usually there is none. A copy written later than this snapshot (an older background write
    // that finished last, or a copy from another owner's turn) still holds more of the call: it
    // stays until the next launch or owner change files it.
    const RecoveryReconcile::SavedCall saved = RecoveryReconcile::SavedCall::of(written);
    for (const SavedSession &copy : m_recoveryStore->list())
        if (copy.id == written.id && RecoveryReconcile::isNewer(copy, saved))
            return;
    removeIgnoringFailure(*m_recoveryStore, written.id);
}

bool SavedCalls::hasUnsavedSpeech() const
{
    const std::optional<SaveTarget> target = saveTarget();
    if (!target || !(target->recovery ? m_recoveryStore : m_sessionStore))
        return false;
    return m_context.revision() != m_savedRevision;
}

void SavedCalls::markSaved()
{
    m_savedRevision = m_context.revision();
}

void SavedCalls::edited()
{
    // A recording's edits are written by the autosave loop or the stop's save; a workspace that
    // would not be saved at all waits for nothing.
    if (!m_context.isIdle() || !hasUnsavedSpeech())
        return;
    if (m_editSaveTask)
        m_editSaveTask->cancel();
    m_editSaveTask = m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> {
        try {
            co_await m_context.sleeper.sleep(context, editSaveDelay);
        } catch (const CancellationError &) {
            co_return;
        }
        if (context.isCancelled() || !m_context.isIdle() || !hasUnsavedSpeech())
            co_return;
        save(false);
    });
}

void SavedCalls::startAutosave()
{
    stopAutosave();
    m_autosaveTask = m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> {
        while (!context.isCancelled()) {
            try {
                co_await m_context.sleeper.sleep(context, autosaveInterval);
            } catch (const CancellationError &) {
                co_return;
            }
            if (context.isCancelled() || !m_context.isRecording())
                co_return;
            if (hasUnsavedSpeech())
                co_await autosaveInBackground(context);
        }
    });
}

void SavedCalls::stopAutosave()
{
    if (m_autosaveTask) {
        m_autosaveTask->cancel();
        m_autosaveTask.reset();
    }
}

} // namespace velmora::appstate
