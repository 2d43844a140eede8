// The saved calls: listing, every save of the live call with the autosave loop, recovery copies
// filed at launch, and the deletions the deletion journal confirmed.

#include "SavedCalls.h"

#include "AppState/TranscriptLines.h"
#include "Config/ConfigCredentials.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Diagnostics/SessionLog.h"
#include "Models/Persistence/PastCallPreview.h"
#include "Models/Persistence/RecoveryReconcile.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/PrivateFiles.h"
#include "Persistence/SessionListingIndex.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"
#include "SessionWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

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
// A save that failed (a full disk, a folder gone) is tried again after these, doubling.
constexpr std::chrono::milliseconds firstRetryDelay { 5'000 };
constexpr std::chrono::milliseconds longestRetryDelay { 300'000 };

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

// The account whose calls the list shows.
QString listedOwner()
{
    const Config::KestromSessionSnapshot account = Config::kestromSessionSnapshot();
    return LiveHistoryContextService::activeOwnerID(
        account.session ? account.session->accountScopeID() : std::nullopt, account.session.has_value());
}

bool startsLater(const SavedSessionSummary &a, const SavedSessionSummary &b)
{
    return a.session.startedAt > b.session.startedAt;
}

// Newest start first, stable over the order given.
void sortNewestFirst(QList<SavedSessionSummary> &listed)
{
    std::stable_sort(listed.begin(), listed.end(), &startsLater);
}

// Both newest start first: `rows` merged into `listed`, a row of `listed` ahead of one of `rows`
// with the same start, as a stable sort of the two one after the other leaves them. Linear, so a
// batch costs no sort of the whole list.
QList<SavedSessionSummary> mergedNewestFirst(
    const QList<SavedSessionSummary> &listed, const QList<SavedSessionSummary> &rows)
{
    QList<SavedSessionSummary> merged;
    merged.reserve(listed.size() + rows.size());
    std::merge(listed.cbegin(), listed.cend(), rows.cbegin(), rows.cend(), std::back_inserter(merged), &startsLater);
    return merged;
}

// How many rows a background listing gathers, or how long, before it posts them: the list grows
// in a few steps instead of one per call. The first rows read go at once, so a list that is
// rebuilt shows something soon.
constexpr qsizetype firstBatchRows = 20;
constexpr qsizetype batchRows = 200;
constexpr std::chrono::milliseconds batchInterval { 100 };

} // namespace

// The listing index of the session store, read once and then kept as the folder is. Its jobs run
// on the listing thread (listings), the writer's thread (its writes) and the main thread (a
// listing the caller waits for); the listing thread and the writer hold the mutex only around
// the index itself, never while a file is read or the index is decoded or encoded.
struct SavedCalls::Listing
{
    std::mutex mutex;
    std::optional<SessionListingIndex> index; // none until first read
    SessionListingIndexCoalescer coalescer;
    // The background listing that may go on; any other one stops at its next file.
    std::atomic<quint64> current { 0 };

    // Reads the index from its file unless it was read already.
    void read(const SessionStore &store)
    {
        {
            const std::lock_guard lock(mutex);
            if (index)
                return;
        }
        SessionListingIndex fromFile = SessionListingIndex::read(store.listingIndexPath(), store.root());
        const std::lock_guard lock(mutex);
        if (!index)
            index = std::move(fromFile);
    }

    // The index as it is now, to encode outside the mutex: a copy with rows of its own, which the
    // listing's later puts do not touch.
    SessionListingIndex snapshot() { return *index; }
};

namespace {

bool writeIndex(const SessionListingIndex &index, const QString &path)
{
    // A cache: a write that fails leaves the older index, which the next listing corrects.
    PrivateFiles::WriteFailure failure;
    if (index.write(path, &failure))
        return true;
    qCWarning(Log::general).nospace() << "event=listing_index_write_failed error=" << failure.description;
    return false;
}

} // namespace

// Rows of a background listing on their way to the main thread.
struct SavedCalls::ListedBatch
{
    quint64 generation = 0;
    QList<SavedSessionSummary> rows;
    // The first batch of its listing replaces what an earlier one published.
    bool first = true;
    // The last batch: the listing is whole, with this many files that did not read.
    bool last = false;
    int unreadable = 0;
    bool indexChanged = false;
};

SavedCalls::SavedCalls(
    SavedCallsContext context, std::shared_ptr<SessionStore> sessionStore, std::shared_ptr<SessionStore> recoveryStore)
    : m_context(std::move(context))
    , m_sessionStore(std::move(sessionStore))
    , m_recoveryStore(std::move(recoveryStore))
    , m_listing(std::make_shared<Listing>())
    , m_receiver(std::make_shared<SavedCalls *>(this))
{ }

SavedCalls::~SavedCalls()
{
    // The listing stops at its next file; its thread ends once it has.
    m_listing->current.store(0);
    m_listingExecutor.reset();
    m_receiver.reset();
    // The write at quit of a change the interval held back, after the writes already queued.
    bool due = false;
    {
        const std::lock_guard lock(m_listing->mutex);
        due = m_listing->index && m_listing->coalescer.takeAtQuit();
    }
    if (due && m_sessionStore)
        writer().executor.post([listing = m_listing, path = m_sessionStore->listingIndexPath()] {
            std::optional<SessionListingIndex> index;
            {
                const std::lock_guard lock(listing->mutex);
                index = listing->snapshot();
            }
            writeIndex(*index, path);
        });
}

// MARK: Listing and deleted calls

void SavedCalls::reload()
{
    if (!m_sessionStore) {
        m_listing->current.store(0);
        ++m_listingGeneration;
        m_backgroundListing = false;
        publishListed({}, 0);
        return;
    }
    // A call deleted, or of another owner now, leaves the list at once, not when the listing
    // comes back.
    publish(m_savedSessions, authorized(m_savedSessions.value(), listedOwner()));
    listInBackground();
}

QList<SavedSessionSummary> SavedCalls::listNow()
{
    int unreadable = 0;
    return listThroughIndex(unreadable);
}

QList<SavedSessionSummary> SavedCalls::listThroughIndex(int &unreadable)
{
    if (!m_sessionStore)
        return {};
    m_listing->read(*m_sessionStore);
    QList<SavedSessionSummary> listed;
    bool changed = false;
    {
        const std::lock_guard lock(m_listing->mutex);
        SessionListingIndex &index = *m_listing->index;
        const QHash<QString, SessionListingIndex::Row> before = index.rows();
        listed = m_sessionStore->listIndexed(index);
        // The index keeps a row for every file, without a summary for one that did not read.
        unreadable = int(index.rows().size() - listed.size());
        changed = index.rows() != before;
    }
    if (changed)
        indexChanged();
    return listed;
}

void SavedCalls::publishListed(const QList<SavedSessionSummary> &listed, int unreadable)
{
    Qt::beginPropertyUpdateGroup();
    publish(m_savedSessions, authorized(listed, listedOwner()));
    publish(m_unreadableNotice, unreadableSavedCallsText(unreadable));
    Qt::endPropertyUpdateGroup();
}

void SavedCalls::listInBackground()
{
    if (!m_sessionStore) {
        reload();
        return;
    }
    const std::shared_ptr<SerialExecutor> executor = listingExecutor();
    const quint64 generation = ++m_listingGeneration;
    // Until one listing was whole the list grows as the rows come; after that the list shown
    // stays until the next one is whole.
    const bool progressive = !m_listedOnce;
    m_listing->current.store(generation);
    m_backgroundListing = true;
    // The folder is scanned, stat'ed and read here; files that do not read stay as they are, and
    // the list says how many there are once it is whole.
    const bool posted = executor->post([listing = m_listing, store = m_sessionStore, generation, progressive,
                                           receiver = std::weak_ptr<SavedCalls *>(m_receiver)] {
        const auto post = [&receiver](ListedBatch batch) {
            async::postToMainThread(receiver, [batch = std::move(batch)](SavedCalls *area) { area->receive(batch); });
        };
        const auto superseded = [&] { return listing->current.load() != generation; };
        listing->read(*store);
        if (superseded())
            return;
        const QList<SessionListingIndex::FolderFile> files = store->callFiles();
        SessionListingIndex::Reconciliation reconciled;
        ListedBatch batch;
        batch.generation = generation;
        {
            const std::lock_guard lock(listing->mutex);
            SessionListingIndex &index = *listing->index;
            const qsizetype rowsBefore = index.rows().size();
            reconciled = index.reconcile(files);
            // Rows of files gone since the index was written are dropped from it.
            batch.indexChanged = index.rows().size() != rowsBefore;
        }
        batch.unreadable = int(files.size() - reconciled.toDecode.size() - reconciled.unchanged.size());
        batch.rows = std::move(reconciled.unchanged);
        batch.indexChanged = batch.indexChanged || !reconciled.toDecode.isEmpty();
        const auto flush = [&](bool last) {
            // Handed over whole and sorted: the main thread only merges it into what it shows.
            ListedBatch sent = std::move(batch);
            sent.last = last;
            sortNewestFirst(sent.rows);
            batch = ListedBatch();
            batch.generation = generation;
            batch.first = false;
            batch.unreadable = sent.unreadable;
            batch.indexChanged = sent.indexChanged;
            post(std::move(sent));
        };
        // The index's rows at once, before any file is read.
        if (progressive && !reconciled.toDecode.isEmpty())
            flush(false);
        qsizetype due = firstBatchRows;
        auto batchStarted = std::chrono::steady_clock::now();
        for (const SessionListingIndex::FolderFile &file : std::as_const(reconciled.toDecode)) {
            if (superseded())
                return;
            SessionListingIndex::Row row = store->decodeListed(file);
            if (row.summary)
                batch.rows.append(SessionListingIndex::listed(*row.summary));
            else
                ++batch.unreadable;
            {
                const std::lock_guard lock(listing->mutex);
                listing->index->put(file.name, std::move(row));
            }
            if (progressive
                && (batch.rows.size() >= due || std::chrono::steady_clock::now() - batchStarted >= batchInterval)) {
                flush(false);
                due = batchRows;
                batchStarted = std::chrono::steady_clock::now();
            }
        }
        if (!superseded())
            flush(true);
    });
    if (posted)
        return;
    // The listing thread is gone (the app quits): listed here instead.
    m_backgroundListing = false;
    int unreadable = 0;
    const QList<SavedSessionSummary> listed = listThroughIndex(unreadable);
    publishListed(listed, unreadable);
}

void SavedCalls::receive(const ListedBatch &batch)
{
    if (batch.generation != m_listingGeneration || !m_backgroundListing)
        return;
    // The journal and this run's deletions are applied as the rows come: a call deleted while
    // the listing ran is not listed.
    QList<SavedSessionSummary> rows = authorized(batch.rows, listedOwner());
    Qt::beginPropertyUpdateGroup();
    if (batch.first)
        publish(m_savedSessions, std::move(rows));
    else if (!rows.isEmpty())
        publish(m_savedSessions, mergedNewestFirst(m_savedSessions.value(), rows));
    if (batch.last)
        publish(m_unreadableNotice, unreadableSavedCallsText(batch.unreadable));
    Qt::endPropertyUpdateGroup();
    if (!batch.last)
        return;
    m_backgroundListing = false;
    m_listedOnce = true;
    if (batch.indexChanged)
        indexChanged();
}

void SavedCalls::indexChanged()
{
    {
        const std::lock_guard lock(m_listing->mutex);
        m_listing->coalescer.changed();
    }
    scheduleIndexWrite();
}

void SavedCalls::scheduleIndexWrite()
{
    if (m_indexWriteScheduled || !m_sessionStore)
        return;
    std::optional<SessionListingIndexCoalescer::Clock::time_point> due;
    {
        const std::lock_guard lock(m_listing->mutex);
        due = m_listing->coalescer.dueAt();
    }
    if (!due)
        return;
    m_indexWriteScheduled = true;
    // Never written yet: due at once (the earliest time there is).
    const SessionListingIndexCoalescer::Clock::time_point now = SessionListingIndexCoalescer::Clock::now();
    const std::chrono::milliseconds wait
        = *due <= now ? std::chrono::milliseconds(0) : std::chrono::ceil<std::chrono::milliseconds>(*due - now);
    QTimer::singleShot(wait, [receiver = std::weak_ptr<SavedCalls *>(m_receiver)] {
        if (const std::shared_ptr<SavedCalls *> area = receiver.lock())
            (*area)->writeIndexWhenDue();
    });
}

void SavedCalls::writeIndexWhenDue()
{
    m_indexWriteScheduled = false;
    writer().executor.post([listing = m_listing, path = m_sessionStore->listingIndexPath(),
                               receiver = std::weak_ptr<SavedCalls *>(m_receiver)] {
        std::optional<SessionListingIndex> index;
        {
            const std::lock_guard lock(listing->mutex);
            if (!listing->coalescer.takeDue(SessionListingIndexCoalescer::Clock::now())) {
                // Written meanwhile: a change since then waits for its own turn.
                if (listing->coalescer.pending())
                    async::postToMainThread(receiver, [](SavedCalls *area) { area->scheduleIndexWrite(); });
                return;
            }
            index = listing->snapshot();
        }
        // Room on the disk again: a save that failed for want of it may land now.
        if (writeIndex(*index, path))
            async::postToMainThread(receiver, [](SavedCalls *area) { area->folderWritten(); });
    });
}

void SavedCalls::removeStaleIndexTemporaries() const
{
    const QString path = m_sessionStore->listingIndexPath();
    for (const PrivateFiles::Temporary &temporary : PrivateFiles::temporariesIn(QFileInfo(path).path()))
        if (temporary.target == path && temporary.stamp.modifiedNs < m_builtAt.toMSecsSinceEpoch() * 1'000'000)
            QFile::remove(temporary.path);
}

const std::shared_ptr<SerialExecutor> &SavedCalls::listingExecutor()
{
    if (!m_listingExecutor)
        m_listingExecutor = std::make_shared<SerialExecutor>(u"SavedCallListing"_s);
    return m_listingExecutor;
}

QCoro::Task<QList<SavedSession>> SavedCalls::open(TaskContext context, QList<SavedSessionSummary> listed)
{
    if (!m_sessionStore || listed.isEmpty())
        co_return QList<SavedSession>();
    const std::shared_ptr<SerialExecutor> executor = listingExecutor();
    co_return co_await async::runOn(*executor, context,
        [executor, store = m_sessionStore, listed](TaskContext) -> QCoro::Task<QList<SavedSession>> {
            QList<SavedSession> calls;
            calls.reserve(listed.size());
            for (const SavedSessionSummary &summary : listed) {
                try {
                    calls.append(store->open(summary));
                } catch (const Error &error) {
                    qCWarning(Log::general).nospace() << "event=saved_call_open_failed error=" << error.message();
                }
            }
            co_return calls;
        });
}

void SavedCalls::reportUnopened(const QUuid &id)
{
    if (!idsDeletedOrPendingDeletion().contains(id))
        m_context.showError(PastCallPreview::unreadableCallText());
}

QList<SavedSessionSummary> SavedCalls::historySessions() const
{
    return authorized(m_savedSessions.value(), m_context.historyOwnerID());
}

QList<SavedSessionSummary> SavedCalls::liveHistoryEligibleSessions() const
{
    // A call started under one account offers nothing once another account is current.
    if (!m_context.isRecording() || !m_context.callOwner || *m_context.callOwner != m_context.historyOwnerID())
        return {};
    QList<SavedSessionSummary> eligible;
    for (const SavedSessionSummary &summary : historySessions()) {
        if (summary.session.id != m_context.callID
            && LiveHistoryContextService::isVisible(summary.session, *m_context.callOwner))
            eligible.append(summary);
    }
    return eligible;
}

QList<SavedSessionSummary> SavedCalls::attachableSessions() const
{
    if (m_context.isRecording())
        return liveHistoryEligibleSessions();
    const QString owner = m_context.historyOwnerID();
    QList<SavedSessionSummary> attachable;
    for (const SavedSessionSummary &summary : historySessions()) {
        if (summary.session.id != m_context.callID && LiveHistoryContextService::isVisible(summary.session, owner))
            attachable.append(summary);
    }
    return attachable;
}

bool SavedCalls::hasPastCallHistory() const
{
    return m_context.isRecording() ? !liveHistoryEligibleSessions().isEmpty() : !historySessions().isEmpty();
}

QList<SavedSessionSummary> SavedCalls::authorized(
    const QList<SavedSessionSummary> &sessions, const QString &owner) const
{
    // Only the owner's calls; none at all while the deletion journal cannot be trusted.
    return LiveHistoryContextService::authorizedListing(sessions, owner, m_context.defaults, m_deletedIDs);
}

void SavedCalls::markDeleted(const QSet<QUuid> &ids)
{
    m_deletedIDs.unite(ids);
    removeSessionLogs(ids);
    if (m_context.deleted)
        m_context.deleted(ids);
}

void SavedCalls::removeSessionLogs(const QSet<QUuid> &ids) const
{
    const std::optional<QString> folder = m_context.sessionLogFolder ? m_context.sessionLogFolder() : std::nullopt;
    if (!folder)
        return;
    for (const QUuid &id : ids)
        SessionLog::removeLogsOf(id, *folder);
}

void SavedCalls::retire(const QSet<QUuid> &ids)
{
    m_deletedIDs.unite(ids);
    removeSessionLogs(ids);
    if (m_context.deleted)
        m_context.deleted(ids);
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

QString SavedCalls::unreadableJournalMessage()
{
    return u"Saved-call deletion journal is unreadable. History and meeting sync are hidden until it can be "
           u"repaired: reset it in Settings → Account & Privacy."_s;
}

std::optional<QString> SavedCalls::checkDeletionJournal()
{
    bool reads = false;
    {
        QMutexLocker lock(&MeetingDeletionOutbox::storageLock());
        reads = bool(MeetingDeletionOutbox::loadLedger(m_context.defaults));
    }
    publish(m_deletionJournalUnreadable, !reads);
    return reads ? std::nullopt : std::optional<QString>(unreadableJournalMessage());
}

bool SavedCalls::resetUnreadableDeletionJournal()
{
    if (!MeetingDeletionOutbox::setAsideUnreadableLedger(m_context.defaults)) {
        m_context.showError(u"The saved-call deletion journal could not be reset. Check that Brindove's data folder "
                            u"can be written to, then try again."_s);
        checkDeletionJournal();
        return false;
    }
    publish(m_deletionJournalUnreadable, false);
    m_context.clearError(unreadableJournalMessage());
    reload();
    return true;
}

std::optional<QString> SavedCalls::loadAtLaunch(const UserDefaults &defaults)
{
    // Calls deleted here are deleted for this whole run, also once the journal forgets them, so a
    // leftover recovery copy cannot bring one back.
    m_deletedIDs.unite(idsDeletedOrPendingDeletion());
    const PendingLocalDeletions pending = reconcilePendingLocalDeletions(*m_sessionStore, defaults);
    m_deletedIDs.unite(pending.pendingIDs);
    listInBackground();
    return pending.message;
}

int SavedCalls::reconcileRecoveredSessions()
{
    if (!m_recoveryStore || !m_sessionStore)
        return 0;
    // Temporaries of writes that were killed mid-way; nothing else writes at launch.
    m_recoveryStore->recoverTemporaries(m_builtAt);
    m_sessionStore->recoverTemporaries(m_builtAt);
    removeStaleIndexTemporaries();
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
    // Only the saved versions of the copies' calls matter: read those, not the whole folder.
    QHash<QUuid, RecoveryReconcile::SavedCall> saved;
    for (const SavedSession &copy : std::as_const(recovered)) {
        const std::optional<QByteArray> bytes = PrivateFiles::readWhole(m_sessionStore->fileOf(copy.id));
        if (!bytes)
            continue;
        try {
            saved.insert(copy.id, RecoveryReconcile::SavedCall::of(SavedSession::decoded(*bytes)));
        } catch (const Error &) {
            // Unreadable, as a listing would skip it: the copy is filed in its place.
        }
    }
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
        folderWritten();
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
    const bool hasWords
        = !m_context.transcript.isEmpty() || (m_context.awaitsTranscript && m_context.awaitsTranscript());
    if (!hasWords || !m_context.callStartedAt || m_deletedIDs.contains(m_context.callID))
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

SaveOutcome SavedCalls::save(bool autosave)
{
    const std::optional<SaveTarget> target = saveTarget();
    if (!target)
        return SaveOutcome::nothingToSave;
    const std::shared_ptr<SessionStore> store = target->recovery ? m_recoveryStore : m_sessionStore;
    if (!store)
        return SaveOutcome::nothingToSave;
    const SavedSession snapshot = m_context.snapshot(target->recovery ? target->intendedOwner : target->owner);
    const quint64 revision = currentRevision();
    SessionWriter &sessionWriter = writer();
    const quint64 sequence = sessionWriter.nextSequence();
    std::optional<QString> failure;
    try {
        sessionWriter.write(*store, snapshot.id, sequence, snapshot.encoded());
    } catch (const Error &error) {
        failure = error.userMessage();
    }
    return finishSave(*target, snapshot, revision, autosave, failure) ? SaveOutcome::written : SaveOutcome::failed;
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
    const quint64 revision = currentRevision();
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
        m_failureShown = u"Couldn't save this meeting: "_s + *failure;
        m_context.showError(*m_failureShown);
        m_retryFull = m_retryFull || !autosave;
        ++m_failedSaves;
        retryLater();
        return false;
    }
    // Landed: the failure's toast goes and nothing waits to be tried again, unless a full save
    // failed before this autosave: it still owes its list reload and meeting sync.
    const bool owesFullSave = autosave && m_retryFull && !target.recovery;
    if (!owesFullSave) {
        if (m_retryTask) {
            m_retryTask->cancel();
            m_retryTask.reset();
        }
        m_failedSaves = 0;
        m_retryFull = false;
    }
    if (const std::optional<QString> shown = std::exchange(m_failureShown, std::nullopt))
        m_context.clearError(*shown);
    // A background write may finish after the workspace moved on to another call, or after a
    // later save of this one.
    if (snapshot.id == m_context.callID)
        m_savedRevision = std::max(m_savedRevision, revision);
    if (m_context.landed)
        m_context.landed(snapshot);
    if (target.recovery) {
        m_context.showError(target.message);
        return true;
    }
    removeRecoveryCopyNotNewerThan(snapshot);
    m_context.filed(snapshot);
    if (owesFullSave)
        retryNow();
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

void SavedCalls::retryLater()
{
    if (m_retryTask)
        return;
    std::chrono::milliseconds wait = firstRetryDelay;
    for (int failed = 1; failed < m_failedSaves && wait < longestRetryDelay; ++failed)
        wait *= 2;
    wait = std::min(wait, longestRetryDelay);
    m_retryTask = m_tasks.spawn([this, wait](TaskContext context) -> QCoro::Task<void> {
        try {
            co_await m_context.sleeper.sleep(context, wait);
        } catch (const CancellationError &) {
            co_return;
        }
        if (context.isCancelled())
            co_return;
        // The task ends here; a save that fails again starts the next wait.
        m_retryTask.reset();
        retryNow();
    });
}

void SavedCalls::retryNow()
{
    if (m_retryTask) {
        m_retryTask->cancel();
        m_retryTask.reset();
    }
    const bool full = m_retryFull;
    // Written meanwhile, or nothing left to write (the call was deleted): the failure is over.
    if (!hasUnsavedSpeech() && !(full && saveTarget())) {
        m_failedSaves = 0;
        m_retryFull = false;
        if (const std::optional<QString> shown = std::exchange(m_failureShown, std::nullopt))
            m_context.clearError(*shown);
        return;
    }
    save(!full);
}

void SavedCalls::folderWritten()
{
    if (m_retryTask)
        retryNow();
}

quint64 SavedCalls::currentRevision() const
{
    return m_context.transcript.revision() + m_edits;
}

bool SavedCalls::saveBeforeQuit()
{
    // A failed save keeps the app open.
    return !hasUnsavedSpeech() || save(true) != SaveOutcome::failed;
}

bool SavedCalls::saveIfChanged()
{
    return !hasUnsavedSpeech() || save(false) != SaveOutcome::failed;
}

bool SavedCalls::hasUnsavedSpeech() const
{
    const std::optional<SaveTarget> target = saveTarget();
    if (!target || !(target->recovery ? m_recoveryStore : m_sessionStore))
        return false;
    return currentRevision() != m_savedRevision;
}

void SavedCalls::markSaved()
{
    m_savedRevision = currentRevision();
}

void SavedCalls::edited()
{
    ++m_edits;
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
