#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Context/ContextFolder.h"
#include "Context/ContextFolderScanner.h"
#include "Models/AttachmentImport.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class Clock;
class UserDefaults;

namespace appstate {

class StoreTestSeam;

// What the folder area reaches of the store: the settings it keeps the folder list in, the
// published fields it writes, the busy mark it shares with the file imports, and the account its
// scans run for.
struct ContextFoldersContext
{
    // "context.folders" is read and written here directly, not through the settings facade.
    UserDefaults &defaults;
    Clock &clock;
    StoreProperty<QList<ContextFolder>> &contextFolders;
    StoreProperty<std::optional<QString>> &lastError;
    // The busy mark of every context source (the file imports raise it too): whether one is being
    // read, and raising and lowering it for one attach or rescan.
    std::function<bool()> contextImporting;
    std::function<void()> beginImporting;
    std::function<void()> endImporting;
    // The account a scan starts for, and whether it is still the live one after each wait.
    std::function<std::optional<AccountOperationContext>()> captureAccount;
    std::function<bool(const AccountOperationContext &)> accountIsCurrent;
    // Mines the call's context (folders included) for glossary terms; may be empty.
    std::function<void()> refreshGlossarySuggestions;
    // Awaited after each folder scan, with the folder's path; empty in the app.
    std::function<QCoro::Task<void>(TaskContext, QString)> afterScan;
};

// The folders attached as call context (at most four): attached from a picked folder, rescanned,
// detached, kept in the settings as name, path and bookmark, and brought back at launch. A folder
// that cannot be reached at launch stays listed, marked unavailable and with no files, so that it
// is never dropped from the saved list behind the user's back; a rescan brings it back. Scans run
// off the main thread; a result that arrives after its task was cancelled or after the account
// changed is dropped without a message.
class ContextFolders final : public StoreArea
{
public:
    static constexpr int maximumFolders = 4;

    explicit ContextFolders(ContextFoldersContext context);
    ~ContextFolders();

    // Scans the picked folder and attaches it (in place of an attached folder of the same path);
    // the one outcome names the folder it added.
    TaskHandle<QList<AttachmentOutcome>> attachContextFolder(AttachmentRequest item, AttachmentsDone done = {});
    // Reads an attached folder again through its saved bookmark.
    TaskHandle<void> rescanContextFolder(const QUuid &id);
    // Brings back the saved folders, once at launch. Attaches, rescans and detaches made while it
    // runs are kept: the restored folders are merged in by path, and a path detached meanwhile
    // does not come back.
    TaskHandle<void> restoreContextFolders();
    // Cancels a running attach by the caller's item id; other ids are left alone.
    void cancelAttachment(const QUuid &item);
    // Cancels every running attach, rescan and launch restore (the view's Cancel): each ends as a
    // cancelled one does, within the few milliseconds the readers take to notice.
    void cancelScans();
    // The name of the folder being read now; none while no scan runs.
    const StoreProperty<std::optional<QString>> &scanning() const { return m_scanning; }

    void detachContextFolder(const QUuid &id);
    // Every folder leaves the call (clearing the call context).
    void clearContextFolders();
    // Writes the list to "context.folders": each folder's name, path and bookmark, in list order,
    // and, while the launch restore runs, the saved folders it has not brought back yet.
    void persistContextFolders();

    // Cancels the running scans and waits for them to unwind; the store calls it before it goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    // One entry of the saved list.
    struct SavedFolder
    {
        QString name;
        QString path;
        QByteArray bookmark;
    };

    QCoro::Task<QList<AttachmentOutcome>> runAttach(TaskContext context, AttachmentRequest item);
    QCoro::Task<void> runRescan(TaskContext context, QUuid id);
    QCoro::Task<void> runRestore(TaskContext context);
    // Runs `work` under a cancellation of its own, listed in m_scans until it ends.
    TaskHandle<void> spawnScan(std::function<QCoro::Task<void>(TaskContext)> work);
    void publishReading();
    // Scans one folder; none when the task was cancelled or the account changed meanwhile, even
    // when the scan failed. Otherwise throws the scanner's Error on failure.
    QCoro::Task<std::optional<ContextFolderScanner::Result>> scanFolder(
        TaskContext context, AccountOperationContext account, QByteArray bookmark, QString path);
    // The paths attached now or still waiting to be restored.
    QSet<QString> claimedPaths() const;
    void reportFolderSkips(const ContextFolder &folder);
    // The well-formed ones of the first four saved entries, or none when the saved value is
    // missing, of another type or empty.
    std::optional<QList<SavedFolder>> savedFolders() const;

    ContextFoldersContext m_context;
    // The running attaches by the caller's item id.
    QHash<QUuid, TaskContext> m_attaching;
    // While the launch restore runs (or when one ended before it could merge): the saved folders
    // it has not brought into the list, kept in the saved list until it does.
    std::optional<QList<SavedFolder>> m_pendingRestore;
    // Paths detached or cleared while the restore runs, which it must not bring back.
    QSet<QString> m_withdrawnDuringRestore;
    std::optional<TaskHandle<void>> m_restore;
    // The running rescans and restores by a key of their own (attaches are in m_attaching), and
    // the folders being read, oldest first.
    QHash<quint64, TaskContext> m_scans;
    quint64 m_nextScan = 0;
    QList<std::pair<quint64, QString>> m_reading;
    StoreProperty<std::optional<QString>> m_scanning;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
