// History imports and the chat archive: taking over a finished import run, undoing the newest
// batch, attaching an archived conversation to the call, and emptying the owner's archive.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "Context/AIDialogImport.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qint64 undoWindowMs = 2'592'000LL * 1000; // 30 days
constexpr qsizetype attachedConversationCap = 8000;

bool holdsSomething(const HistoryImportBatch &batch)
{
    return !batch.createdSessionIDs.isEmpty() || !batch.mergedSnapshots.isEmpty() || !batch.chatEntryIDs.isEmpty();
}

} // namespace

void AppState::historyImportDidFinish(const HistoryImportCoordinator::Outcome &outcome)
{
    m_savedCalls->reload();
    lastHistoryImportBatchID = outcome.batch.undoneAt ? std::nullopt : std::optional<QUuid>(outcome.batch.id);
    // Glossary terms from the longest imported call join here once the glossary miner exists.
}

std::optional<ImportBatchStore::UndoResult> AppState::undoLastHistoryImport()
{
    const std::shared_ptr<SessionStore> &sessionStore = m_savedCalls->sessionStore();
    if (m_recording->status().value().kind != appstate::RecordingStatus::idle || !importBatchStore || !sessionStore)
        return std::nullopt;
    const QString owner = currentHistoryOwnerID();
    const QDateTime now = storeClockRef().now();
    std::optional<HistoryImportBatch> chosen;
    for (const HistoryImportBatch &batch : importBatchStore->list(owner)) {
        if (!batch.undoneAt && holdsSomething(batch) && batch.startedAt.msecsTo(now) <= undoWindowMs) {
            chosen = batch;
            break;
        }
    }
    if (!chosen)
        return std::nullopt;

    std::optional<ImportBatchStore::UndoResult> result;
    try {
        // Calls deleted or being deleted since the import are never brought back by it.
        result = importBatchStore->undo(
            *chosen, *sessionStore, chatArchiveStore.get(), now, m_savedCalls->idsDeletedOrPendingDeletion());
    } catch (const Error &error) {
        lastError = u"Couldn't undo the import: "_s + error.userMessage();
    }
    // Also after a failure part-way: the created calls already removed are gone for this run, so
    // that no later save of the workspace writes one back.
    for (const QUuid &id : std::as_const(chosen->createdSessionIDs))
        if (!QFileInfo::exists(sessionStore->fileOf(id)))
            m_savedCalls->markDeleted({ id });
    if (!chosen->chatEntryIDs.isEmpty())
        chatArchiveRevision = chatArchiveRevision.value() + 1;
    if (!result) {
        m_savedCalls->reload();
        return std::nullopt;
    }

    if (isViewingRestoredSession.value()) {
        if (chosen->createdSessionIDs.contains(currentSessionID)) {
            startNewCall();
        } else {
            // The open call was written back as it was before the import; the workspace still
            // holds the merged one, whose next save would undo the undo.
            const auto restored = std::find_if(chosen->mergedSnapshots.cbegin(), chosen->mergedSnapshots.cend(),
                [&](const SavedSession &snapshot) { return snapshot.id == currentSessionID; });
            if (restored != chosen->mergedSnapshots.cend() && !result->keptChanged.contains(restored->id))
                restoreSession(*restored);
        }
    }
    m_savedCalls->reload();
    lastHistoryImportBatchID = std::nullopt;
    return result;
}

void AppState::attachArchivedConversation(const QString &id)
{
    const std::optional<ChatArchiveEntry> entry
        = chatArchiveStore ? chatArchiveStore->load(id, currentHistoryOwnerID()) : std::nullopt;
    if (!entry) {
        lastError = u"That conversation is no longer in the archive."_s;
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
    chooseAIDialog(conversation);
}

void AppState::chooseAIDialog(const AIDialogImport::Conversation &conversation)
{
    QList<ImportedContextFile> files = contextFiles.value();
    files.append(AIDialogImport::contextFile(conversation, attachedConversationCap));
    contextFiles = files;
    pendingAIDialogChoice = QList<AIDialogImport::Conversation>();
    // The glossary suggestions of the attached context join here once the glossary miner exists.
}

void AppState::deleteChatArchive()
{
    if (!chatArchiveStore)
        return;
    const QString owner = currentHistoryOwnerID();
    QStringList ids;
    for (const ChatArchiveSummary &row : chatArchiveStore->list(owner))
        ids.append(row.id);
    chatArchiveStore->remove(ids, owner);
    chatArchiveRevision = chatArchiveRevision.value() + 1;
}

} // namespace velmora
