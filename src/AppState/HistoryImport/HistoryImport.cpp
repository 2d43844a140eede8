// History imports and the chat archive: taking over a finished import run, undoing the newest
// batch, attaching an archived conversation to the call, and emptying the owner's archive.

#include "HistoryImport.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "Context/AIDialogImport.h"
#include "Models/ImportedContextFile.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// An undo asked of a store that is gone or was built without its saved calls or batches.
class StoreUnavailableError final : public Error
{
public:
    StoreUnavailableError()
        : Error(u"The saved calls cannot be reached."_s)
    { }
};

constexpr qint64 undoWindowMs = 2'592'000LL * 1000; // 30 days
constexpr qsizetype attachedConversationCap = 8000;

bool holdsSomething(const HistoryImportBatch &batch)
{
    return !batch.createdSessionIDs.isEmpty() || !batch.mergedSnapshots.isEmpty() || !batch.chatEntryIDs.isEmpty();
}

} // namespace

HistoryImport::HistoryImport(HistoryImportContext context, std::shared_ptr<const ImportBatchStore> batches,
    std::shared_ptr<const ChatArchiveStore> archive)
    : m_context(std::move(context))
    , m_batches(std::move(batches))
    , m_archive(std::move(archive))
{ }

HistoryImport::~HistoryImport() = default;

void HistoryImport::didFinish(const HistoryImportCoordinator::Outcome &outcome)
{
    m_context.savedCalls.reload();
    if (outcome.created > 0 || outcome.merged > 0)
        m_context.savedCalls.folderWritten();
    publish(m_lastBatchID, outcome.batch.undoneAt ? std::nullopt : std::optional<QUuid>(outcome.batch.id));
    // The run may have archived chats: views that list the archive read it again.
    publish(m_chatArchiveRevision, m_chatArchiveRevision.value() + 1);
    if (!outcome.batch.undoneAt && m_context.isIdle() && m_context.proposeGlossaryFromPastTranscript)
        proposeGlossaryFromLongestCall(outcome.batch.createdSessionIDs);
}

void HistoryImport::proposeGlossaryFromLongestCall(const QList<QUuid> &created)
{
    if (created.isEmpty())
        return;
    // The call with the most lines, the first listed on a tie; only it is read whole.
    std::optional<SavedSessionSummary> longest;
    for (const SavedSessionSummary &row : m_context.savedCalls.listNow())
        if (created.contains(row.session.id) && (!longest || row.transcript.lineCount > longest->transcript.lineCount))
            longest = row;
    if (!longest)
        return;
    m_tasks.spawn([this, listed = *longest](TaskContext context) -> QCoro::Task<void> {
        const QList<SavedSession> opened = co_await m_context.savedCalls.open(context, { listed });
        if (!opened.isEmpty() && m_context.isIdle())
            m_context.proposeGlossaryFromPastTranscript(opened.first());
    });
}

void HistoryImport::openHistory()
{
    m_context.savedCalls.reload();
    if (m_context.requestHistoryBrowser)
        m_context.requestHistoryBrowser();
}

std::optional<ImportBatchStore::UndoResult> HistoryImport::undoLast()
{
    if (!m_context.isIdle() || !m_batches || !m_context.savedCalls.sessionStore())
        return std::nullopt;
    const QDateTime now = m_context.clock.now();
    const std::optional<HistoryImportBatch> chosen
        = undoableBatch(m_batches->list(m_context.historyOwnerID(), m_context.savedCalls.sessionStore().get()), now);
    if (!chosen)
        return std::nullopt;
    try {
        const ImportBatchStore::UndoResult result = undo(*chosen, now);
        publish(m_lastBatchID, std::nullopt);
        return result;
    } catch (const Error &error) {
        m_context.showError(u"Couldn't undo the import: "_s + error.userMessage());
        return std::nullopt;
    }
}

ImportBatchStore::UndoResult HistoryImport::undo(const HistoryImportBatch &batch, const QDateTime &now)
{
    SavedCalls &savedCalls = m_context.savedCalls;
    const std::shared_ptr<SessionStore> &sessionStore = savedCalls.sessionStore();
    if (!m_batches || !sessionStore)
        throw StoreUnavailableError();

    std::optional<ImportBatchStore::UndoResult> result;
    std::exception_ptr failure;
    try {
        // Calls deleted or being deleted since the import are never brought back by it.
        result = m_batches->undo(batch, *sessionStore, m_archive.get(), now, savedCalls.idsDeletedOrPendingDeletion());
    } catch (const Error &) {
        failure = std::current_exception();
    }
    // Also after a failure part-way: the created calls already removed are gone for this run, so
    // that no later save of the workspace writes one back.
    for (const QUuid &id : std::as_const(batch.createdSessionIDs))
        if (!QFileInfo::exists(sessionStore->fileOf(id)))
            savedCalls.markDeleted({ id });
    if (!batch.chatEntryIDs.isEmpty())
        publish(m_chatArchiveRevision, m_chatArchiveRevision.value() + 1);
    if (failure) {
        savedCalls.reload();
        std::rethrow_exception(failure);
    }

    if (m_context.viewingRestoredCall.value()) {
        if (batch.createdSessionIDs.contains(m_context.callID)) {
            m_context.startNewCall();
        } else {
            // The open call was written back as it was before the import; the workspace still
            // holds the merged one, whose next save would undo the undo.
            const auto restored = std::find_if(batch.mergedSnapshots.cbegin(), batch.mergedSnapshots.cend(),
                [&](const SavedSession &snapshot) { return snapshot.id == m_context.callID; });
            if (restored != batch.mergedSnapshots.cend() && !result->keptChanged.contains(restored->id))
                m_context.restoreCall(*restored);
        }
    }
    savedCalls.reload();
    if (m_lastBatchID.value() == batch.id)
        publish(m_lastBatchID, std::nullopt);
    return *result;
}

HistoryImportCoordinator::Dependencies HistoryImport::coordinatorDependencies()
{
    const QString owner = m_context.historyOwnerID();
    const std::weak_ptr<bool> alive = m_alive;
    return HistoryImportCoordinator::Dependencies {
        .ownerID = owner,
        .sessions = m_context.savedCalls.sessionStore(),
        .batches = m_batches,
        .chats = m_archive,
        .keychain = m_context.keychain,
        .httpSender = HistoryImportHTTP::live(),
        .existingSessions =
            [this, alive, owner] {
                QList<SavedSession> calls;
                if (alive.expired())
                    return calls;
                for (const SavedSessionSummary &listed : m_context.savedCalls.savedSessions().value())
                    if (listed.session.ownerAccountID == owner)
                        calls.append(listed.session);
                return calls;
            },
        .undo =
            [this, alive](const HistoryImportBatch &batch, const QDateTime &now) {
                if (alive.expired())
                    throw StoreUnavailableError();
                return undo(batch, now);
            },
        .onFinished =
            [this, alive](const HistoryImportCoordinator::Outcome &outcome) {
                // A run that ends while the store closes reports to nothing.
                if (!alive.expired() && !m_tasks.isClosed())
                    didFinish(outcome);
            },
        .clock = &m_context.clock,
        // The run outlives the sheet, and the store's closing waits for its last write.
        .spawnRun
        = [this, alive](HistoryImportCoordinator::Dependencies::RunBody body) -> std::optional<TaskHandle<void>> {
            if (alive.expired() || m_tasks.isClosed())
                return std::nullopt;
            return m_tasks.spawn(std::move(body));
        },
    };
}

std::optional<HistoryImportBatch> HistoryImport::undoableBatch(
    const QList<HistoryImportBatch> &newestFirst, const QDateTime &now)
{
    for (const HistoryImportBatch &batch : newestFirst)
        if (!batch.undoneAt && holdsSomething(batch) && batch.startedAt.isValid()
            && batch.startedAt.msecsTo(now) <= undoWindowMs)
            return batch;
    return std::nullopt;
}

QCoro::Task<ImportedHistoryOverview> HistoryImport::readOverview(TaskContext context) const
{
    // The archive and the batches are read side by side, each on a worker of its own.
    if (!m_listingExecutor)
        m_listingExecutor = std::make_shared<SerialExecutor>(u"ImportedHistoryListing"_s);
    if (!m_archiveExecutor)
        m_archiveExecutor = std::make_shared<SerialExecutor>(u"ChatArchiveCount"_s);
    const QString owner = m_context.historyOwnerID();
    // The archive's index, or the index rebuilt from its entries when it cannot be read.
    TaskHandle<qsizetype> archived = async::spawn(
        context,
        [executor = m_archiveExecutor, archive = m_archive, owner](
            TaskContext) -> QCoro::Task<qsizetype> { co_return archive ? archive->list(owner).size() : 0; },
        m_archiveExecutor.get());
    ImportedHistoryOverview overview;
    overview.lastImport = co_await readUndoableBatch(context);
    overview.archivedConversations = co_await archived.value();
    co_return overview;
}

QCoro::Task<std::optional<HistoryImportBatch>> HistoryImport::readUndoableBatch(TaskContext context) const
{
    if (!m_listingExecutor)
        m_listingExecutor = std::make_shared<SerialExecutor>(u"ImportedHistoryListing"_s);
    co_return co_await async::runOn(*m_listingExecutor, context,
        [executor = m_listingExecutor, batches = m_batches, owner = m_context.historyOwnerID(),
            sessions = m_context.savedCalls.sessionStore(),
            now = m_context.clock.now()](TaskContext) -> QCoro::Task<std::optional<HistoryImportBatch>> {
            co_return batches ? undoableBatch(batches->list(owner, sessions.get()), now) : std::nullopt;
        });
}

void HistoryImport::attachArchivedConversation(const QString &id)
{
    const std::optional<ChatArchiveEntry> entry
        = m_archive ? m_archive->load(id, m_context.historyOwnerID()) : std::nullopt;
    if (!entry) {
        m_context.showError(u"That conversation is no longer in the archive."_s);
        return;
    }
    AIDialogImport::Conversation conversation;
    conversation.id = entry->id;
    conversation.title = entry->title;
    conversation.updated = entry->updated;
    conversation.source
        = entry->source == u"claude"_s ? AIDialogImport::Source::claude : AIDialogImport::Source::chatGPT;
    for (const ChatArchiveEntry::Turn &turn : entry->turns)
        conversation.turns.append(
            { turn.speaker == u"assistant"_s ? AIDialogImport::Speaker::assistant : AIDialogImport::Speaker::person,
                turn.text });
    chooseConversation(conversation);
}

void HistoryImport::chooseConversation(const AIDialogImport::Conversation &conversation)
{
    m_context.attachConversation(AIDialogImport::contextFile(conversation, attachedConversationCap));
    if (m_context.refreshContextGlossarySuggestions)
        m_context.refreshContextGlossarySuggestions();
}

void HistoryImport::deleteChatArchive()
{
    if (!m_archive)
        return;
    const QString owner = m_context.historyOwnerID();
    QStringList ids;
    for (const ChatArchiveSummary &row : m_archive->list(owner))
        ids.append(row.id);
    m_archive->remove(ids, owner);
    publish(m_chatArchiveRevision, m_chatArchiveRevision.value() + 1);
}

} // namespace velmora::appstate
