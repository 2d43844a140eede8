#include "Persistence/ImportBatchStore.h"

#include "Persistence/ChatArchiveStore.h"
#include "Persistence/PrivateFiles.h"
#include "Persistence/SessionStore.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

std::optional<SavedSession> readCall(const QString &path)
{
    const std::optional<QByteArray> bytes = PrivateFiles::readWhole(path);
    if (!bytes)
        return std::nullopt;
    try {
        return SavedSession::decoded(*bytes);
    } catch (const Error &) {
        return std::nullopt;
    }
}

// Whether the file was last written before the run ended. The record holds the end to the
// second, the file system to the nanosecond: a write within that second counts as the run's.
bool writtenByTheRun(const QString &path, const HistoryImportBatch &batch)
{
    if (!batch.finishedAt)
        return false;
    const QDateTime modified = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
    return modified.isValid() && modified <= batch.finishedAt->addSecs(1);
}

} // namespace

ImportBatchStore::ImportBatchStore(QString root)
    : m_root(std::move(root))
{ }

const ImportBatchStore &ImportBatchStore::shared()
{
    static const ImportBatchStore store(SessionStore::dataDirectory() + u"/Imports"_s);
    return store;
}

QString ImportBatchStore::fileOf(const QUuid &id) const
{
    return m_root + u'/' + json::uuidString(id) + u".json"_s;
}

HistoryImportBatch ImportBatchStore::settled(HistoryImportBatch batch, const SessionStore &sessions)
{
    QSet<QUuid> known(batch.createdSessionIDs.cbegin(), batch.createdSessionIDs.cend());
    for (const QUuid &id : std::as_const(batch.pendingSessionIDs))
        if (!known.contains(id) && QFileInfo::exists(sessions.fileOf(id))) {
            batch.createdSessionIDs.append(id);
            known.insert(id);
        }
    batch.pendingSessionIDs.clear();
    return batch;
}

QList<HistoryImportBatch> ImportBatchStore::list(const QString &ownerID, const SessionStore *sessions) const
{
    QList<HistoryImportBatch> batches;
    QDirIterator files(m_root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (files.hasNext()) {
        const QString path = files.next();
        if (files.fileName().size() <= 5 || !files.fileName().endsWith(u".json"_s))
            continue;
        const std::optional<QByteArray> bytes = PrivateFiles::readWhole(path);
        if (!bytes)
            continue;
        try {
            HistoryImportBatch batch = HistoryImportBatch::fromJson(json::parse(*bytes));
            if (batch.ownerAccountID == ownerID)
                batches.append(sessions ? settled(std::move(batch), *sessions) : std::move(batch));
        } catch (const Error &) { }
    }
    std::stable_sort(batches.begin(), batches.end(),
        [](const HistoryImportBatch &a, const HistoryImportBatch &b) { return a.startedAt > b.startedAt; });
    return batches;
}

void ImportBatchStore::save(const HistoryImportBatch &batch) const
{
    PrivateFiles::WriteFailure failure;
    if (!PrivateFiles::makePrivateFolder(m_root, &failure)
        || !PrivateFiles::writeAtomically(fileOf(batch.id), json::serialize(batch.toJson()), &failure))
        throw PrivateFiles::WriteError(failure);
}

ImportBatchStore::UndoResult ImportBatchStore::undo(const HistoryImportBatch &batch, const SessionStore &sessions,
    const ChatArchiveStore *chats, const QDateTime &now, const QSet<QUuid> &deletedIDs) const
{
    UndoResult result;
    if (batch.undoneAt)
        return result;
    const auto changedSinceImport = [&](const SavedSession &current) {
        if (!batch.postImportSavedAt)
            return false;
        const auto recorded = batch.postImportSavedAt->constFind(current.id);
        return recorded != batch.postImportSavedAt->cend() && *recorded != current.savedAt;
    };

    // Settled before anything is removed: a pending call is known by its file.
    const HistoryImportBatch known = settled(batch, sessions);
    for (const QUuid &id : known.createdSessionIDs) {
        const QString path = sessions.fileOf(id);
        const std::optional<SavedSession> current = readCall(path);
        if (!current && !QFileInfo::exists(path))
            continue;
        // A file at a created id that does not read back is the run's own write gone wrong, left
        // there it would stay out of History for good; but only a file last written before the run
        // ended is known to be that write. One written since, or by a run that never ended, may
        // hold later work that this build cannot read, and stays.
        if (!current && !writtenByTheRun(path, known)) {
            result.keptChanged.append(id);
            continue;
        }
        if (current && current->ownerAccountID != batch.ownerAccountID)
            continue;
        if (current && changedSinceImport(*current)) {
            result.keptChanged.append(id);
            continue;
        }
        try {
            sessions.removeItemAtURL()(path);
        } catch (const Error &) {
            // Judged by whether the file is gone.
        }
        if (!QFileInfo::exists(path))
            ++result.deleted;
    }

    for (const SavedSession &snapshot : batch.mergedSnapshots) {
        if (snapshot.ownerAccountID != batch.ownerAccountID)
            continue;
        // A merged call that is gone now was deleted by the user; one saved again since the run
        // holds the user's later work. Neither is replaced by the old snapshot.
        const std::optional<SavedSession> current = readCall(sessions.fileOf(snapshot.id));
        if (deletedIDs.contains(snapshot.id) || !current || changedSinceImport(*current)) {
            result.keptChanged.append(snapshot.id);
            continue;
        }
        sessions.save(snapshot);
        ++result.restored;
    }

    if (chats && !batch.chatEntryIDs.isEmpty())
        result.chatsRemoved = chats->remove(batch.chatEntryIDs, batch.ownerAccountID);

    HistoryImportBatch undone = known;
    undone.undoneAt = now;
    save(undone);
    return result;
}

} // namespace velmora
