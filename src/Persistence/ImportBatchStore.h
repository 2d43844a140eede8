#pragma once

#include "Models/Persistence/HistoryImportBatch.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

namespace velmora {

class ChatArchiveStore;
class SessionStore;

// One JSON file per history-import batch, named by its id, in a private folder (0700, files
// 0600, written atomically), so that a run can be undone after a restart.
class ImportBatchStore final
{
public:
    explicit ImportBatchStore(QString root);
    // "$XDG_DATA_HOME/Brindove/Imports".
    static const ImportBatchStore &shared();

    const QString &root() const { return m_root; }
    QString fileOf(const QUuid &id) const;

    // The owner's batches, newest start first; unreadable files are left out (and left alone).
    // With `sessions`, a run that has not ended (or never will: the app stopped during it) lists
    // the pending calls whose files exist as created and the others not at all.
    QList<HistoryImportBatch> list(const QString &ownerID, const SessionStore *sessions = nullptr) const;
    // The batch with its pending calls settled as list() settles them.
    static HistoryImportBatch settled(HistoryImportBatch batch, const SessionStore &sessions);
    // Throws PrivateFiles::WriteError; the previous file stays whole on failure.
    void save(const HistoryImportBatch &batch) const;

    struct UndoResult
    {
        int deleted = 0; // created calls removed
        int restored = 0; // merged calls written back as they were before the run
        int chatsRemoved = 0;
        // Calls left as they are because they were saved again since the run, deleted since, or
        // are being deleted: what the user changed after the import is never undone silently.
        QList<QUuid> keptChanged;

        bool operator==(const UndoResult &) const = default;
    };
    // Undoes a batch not undone yet: removes the calls it created (or may have: its pending ones)
    // that are still the batch
    // owner's and unchanged since, writes back the snapshots of the calls it merged into unless
    // those were changed or deleted since (or appear in `deletedIDs`), removes its archived
    // conversations through `chats` when given, and saves the batch as undone at `now`. Throws
    // when a snapshot or the batch cannot be written; what was done before stays done.
    UndoResult undo(const HistoryImportBatch &batch, const SessionStore &sessions, const ChatArchiveStore *chats,
        const QDateTime &now, const QSet<QUuid> &deletedIDs = {}) const;

private:
    QString m_root;
};

} // namespace velmora
