#pragma once

#include "AppState/StoreArea.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/MCP/MCPLeases.h"
#include "Persistence/ImportBatchStore.h"
#include "Platform/Async/TaskScope.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ChatArchiveStore;
class Clock;
class KeychainStore;
class MCPConnectionManager;
class SerialExecutor;
struct ImportedContextFile;
struct SavedSession;
namespace AIDialogImport {
struct Conversation;
}

namespace appstate {

class MeetingPicker;
class SavedCalls;
class StoreTestSeam;

// What the settings page shows of the owner's imports: how many archived conversations it has,
// and the batch an undo would take back.
struct ImportedHistoryOverview
{
    qsizetype archivedConversations = 0;
    std::optional<HistoryImportBatch> lastImport;
};

// What the history imports reach of the rest of the store: the saved calls an import wrote, the
// call on screen an undo may replace, and where an attached conversation goes.
struct HistoryImportContext
{
    // The calls an import created or merged into; an undo removes or rewrites them there.
    SavedCalls &savedCalls;
    // What an undo's thirty days are counted from.
    Clock &clock;
    // The account whose imports and archive are read now.
    std::function<QString()> historyOwnerID;
    // No recording starts, runs or stops.
    std::function<bool()> isIdle;
    // The call on screen, and whether it is a saved one opened from the history.
    const QUuid &callID;
    const StoreProperty<bool> &viewingRestoredCall;
    // Replaces the call on screen with a new one, or with a saved call.
    std::function<bool()> startNewCall;
    std::function<void(const SavedSession &call)> restoreCall;
    // Adds the file to the call's context and ends the choice among a chat export's conversations.
    std::function<void(const ImportedContextFile &file)> attachConversation;
    // The glossary review's proposers: recurring terms of a saved call, and the attached context's.
    std::function<void(const SavedSession &call)> proposeGlossaryFromPastTranscript;
    std::function<void()> refreshContextGlossarySuggestions;
    std::function<void(const QString &)> showError;
    // Asks the home screen for the past-call browser.
    std::function<void()> requestHistoryBrowser;
    // Where an import source's API key is remembered.
    std::shared_ptr<KeychainStore> keychain;

    // The meeting picker's: the connected apps' manager (none when absent), the call's goal an
    // imported meeting takes, and the area that holds the listing and its connection.
    std::function<MCPConnectionManager *()> connections;
    std::function<QString()> callGoal;
    std::function<MeetingPicker &()> meetingPicker;
};

// History imports and the chat archive: taking over a finished import run, undoing the newest
// batch, attaching an archived conversation to the call, and emptying the owner's archive.
class HistoryImport final : public StoreArea
{
public:
    HistoryImport(HistoryImportContext context, std::shared_ptr<const ImportBatchStore> batches,
        std::shared_ptr<const ChatArchiveStore> archive);
    ~HistoryImport();

    // The batch the undo would take back: the last run's, unless it rolled itself back or was undone.
    const StoreProperty<std::optional<QUuid>> &lastBatchID() const { return m_lastBatchID; }
    // Raised whenever the chat archive changes here, so that views reading it list it again.
    const StoreProperty<quint64> &chatArchiveRevision() const { return m_chatArchiveRevision; }

    // A run of the import sheet ended: the saved calls are listed again, and its batch is the one
    // to undo unless the run already rolled itself back.
    void didFinish(const HistoryImportCoordinator::Outcome &outcome);
    // After an import: the saved calls listed afresh, then the past-call browser asked for.
    void openHistory();
    // Undoes the owner's newest import batch of the last 30 days that is not undone and holds
    // something; none when nothing was undone (the error toast says why when the undo failed).
    std::optional<ImportBatchStore::UndoResult> undoLast();
    // Undoes `batch` at `now`, leaving alone the calls deleted or being deleted since, and takes
    // the call on screen off a call it removed or rewrote. Throws the store's Error when the
    // undo failed part-way; what it removed stays out of the list either way.
    ImportBatchStore::UndoResult undo(const HistoryImportBatch &batch, const QDateTime &now);
    // What the import sheet's coordinator is made of for the current owner: this store's calls,
    // batches, archive and keyring; its runs reported to didFinish() and undone through undo().
    // The functions it holds do nothing once this area is gone.
    HistoryImportCoordinator::Dependencies coordinatorDependencies();
    // Of the owner's batches, newest first, the newest one of the last 30 days (2,592,000 seconds
    // to the second) that is not undone and holds something.
    static std::optional<HistoryImportBatch> undoableBatch(
        const QList<HistoryImportBatch> &newestFirst, const QDateTime &now);
    // Lists the current owner's archive and import batches on a worker: the window never waits
    // on the disk.
    QCoro::Task<ImportedHistoryOverview> readOverview(TaskContext context) const;
    // The batch undoLast() would take back now, read on the same worker.
    QCoro::Task<std::optional<HistoryImportBatch>> readUndoableBatch(TaskContext context) const;
    // Attaches the owner's archived conversation as a context file.
    void attachArchivedConversation(const QString &id);
    void chooseConversation(const AIDialogImport::Conversation &conversation);
    // Removes every archived conversation of the current owner.
    void deleteChatArchive();

    // --- The meeting picker of the meeting-notes connector ---

    // No recording, and the connector is authorised: the home screen may offer the picker.
    bool canImportFromFireflies() const;
    // Lists the 25 most recent meetings afresh; nothing while a listing or an import runs. A
    // listing that returns after the picker was dropped, or over another manager or connection,
    // publishes nothing.
    void loadFirefliesMeetings();
    // Imports one listed meeting under the listing's connection, merged into the owner's saved call
    // of the same meeting when there is one, written off the main thread, then opens it.
    // `onFinished` is told whether it was saved; not called when the import could not start.
    void importFirefliesMeeting(
        const FirefliesPastCalls::MeetingSummary &meeting, std::function<void(bool)> onFinished);
    // Awaited before each listing asks the connector; unset in normal use.
    void setBeforeFirefliesListing(std::function<QCoro::Task<void>(TaskContext)> hook)
    {
        m_beforeFirefliesListing = std::move(hook);
    }

    // The stores the batches and the archive are kept in.
    const std::shared_ptr<const ImportBatchStore> &batchStore() const { return m_batches; }
    const std::shared_ptr<const ChatArchiveStore> &archiveStore() const { return m_archive; }

private:
    friend class StoreTestSeam;

    void proposeGlossaryFromLongestCall(const QList<QUuid> &created);
    // Where the picker's import writes its call.
    SerialExecutor &writeExecutor();

    HistoryImportContext m_context;
    std::shared_ptr<const ImportBatchStore> m_batches;
    std::shared_ptr<const ChatArchiveStore> m_archive;
    StoreProperty<std::optional<QUuid>> m_lastBatchID;
    StoreProperty<quint64> m_chatArchiveRevision { 0 };
    mutable std::shared_ptr<SerialExecutor> m_listingExecutor;
    mutable std::shared_ptr<SerialExecutor> m_archiveExecutor;
    std::shared_ptr<SerialExecutor> m_writeExecutor;
    std::function<QCoro::Task<void>(TaskContext)> m_beforeFirefliesListing;
    // Held weakly by the functions handed to coordinators, which may outlive the store.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
