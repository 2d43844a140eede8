/*
 * Publishes the past calls a view may list, which of them are attached to the live call, and
 * whether a call is live. A change in the recording status, the context files or the saved
 * sessions leads through the coalescer to refresh(), which rebuilds all three values from the
 * store. The attach, detach and toggle commands change the workspace and then flush the coalescer,
 * so that the published values follow at once. Opening a call runs as a task and checks afterwards
 * that the result may still be delivered.
 */
#include "Presentation/PastCallsFacade.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "ChangeCoalescer.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/Persistence/PastCallPreview.h"
#include "Platform/Async/TaskScope.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The one place that chooses the list. Both refresh() and openListed() use it, so a call can be
// opened from history only if it would also be listed.
QList<SavedSessionSummary> listedPastCalls(const AppState &store)
{
    const appstate::SavedCalls &saved = store.savedCalls();
    return store.recording().isSessionLive() ? saved.liveHistoryEligibleSessions() : saved.historySessions();
}

// The preview of a listed call: its outline keeps the one line of the transcript the preview
// reads, which stands for the lines not held.
std::optional<QString> previewOfListed(const SavedSessionSummary &summary)
{
    // Holds one entry or none. The entry's null id and system source only fill its constructor.
    QList<TranscriptEntry> gist;
    if (summary.transcript.firstSubstantiveLine)
        gist.append(TranscriptEntry(
            QUuid(), TranscriptSource::system, *summary.transcript.firstSubstantiveLine, summary.session.startedAt));
    if (std::optional<QString> line = PastCallPreview::previewLine(summary.session.digest, gist))
        return line;
    // A call still waiting for its words says why instead.
    if (const std::optional<PendingTranscript> &pending = summary.session.pendingTranscript)
        return pending->explanation();
    return std::nullopt;
}

} // namespace

PastCallsFacade::PastCallsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    m_changes->watch(store.recording().status());
    m_changes->watch(store.contextState().contextFiles);
    m_changes->watch(store.savedCalls().savedSessions());
    // Fills the properties at once, so a view has values before the first change arrives.
    refresh();
}

PastCallsFacade::~PastCallsFacade()
{
    // Closed while the members still exist, because the tasks started by open() use this object
    // and its store.
    m_tasks->close();
}

void PastCallsFacade::refresh()
{
    PropertyBatch batch;
    const QList<ImportedContextFile> &files = m_store.contextState().contextFiles.value();
    QList<PastCallAttachment> attachments;
    QSet<QUuid> attached;
    for (const ImportedContextFile &file : files) {
        // Skips files that do not come from a past call. When two files name the same call, the
        // first one supplies the attachment's lines and the second is ignored.
        if (!file.sourceSessionID || attached.contains(*file.sourceSessionID))
            continue;
        attached.insert(*file.sourceSessionID);
        attachments.append({ *file.sourceSessionID, file.sourceSelectedLineIDs });
    }
    QList<PastCallListRow> rows;
    // Needs the complete set of attached ids, so the files are gone through before the rows are
    // built.
    for (const SavedSessionSummary &summary : listedPastCalls(m_store))
        rows.append({ summary.session.id, summary.displayTitle(), summary.hasDerivedTitle(), summary.rowMetaLine(),
            previewOfListed(summary), attached.contains(summary.session.id) });
    batch.set(m_live, m_store.recording().isSessionLive());
    batch.set(m_calls, rows);
    batch.set(m_attachments, attachments);
}

// Answers from the published list, that is, as of the last refresh, not from the store.
bool PastCallsFacade::isAttached(const QUuid &sessionID) const
{
    for (const PastCallAttachment &attachment : m_attachments.value())
        if (attachment.sessionID == sessionID)
            return true;
    return false;
}

// None has two meanings here, attached whole or not attached; isAttached() tells them apart.
std::optional<QList<QUuid>> PastCallsFacade::attachedLines(const QUuid &sessionID) const
{
    for (const PastCallAttachment &attachment : m_attachments.value())
        if (attachment.sessionID == sessionID)
            return attachment.lines;
    return std::nullopt;
}

bool PastCallsFacade::selectionFits(const SavedSession &call, const QSet<QUuid> &lines)
{
    return LiveHistoryContextService::selectionFitsAttachmentBudget(call, lines);
}

void PastCallsFacade::open(
    const QUuid &sessionID, QObject *receiver, std::function<void(std::optional<SavedSession>)> done)
{
    // The id is copied and the receiver held in a QPointer because the task can outlast the
    // caller's arguments.
    m_tasks->spawn([this, sessionID, receiver = QPointer<QObject>(receiver), done = std::move(done)](
                       TaskContext context) -> QCoro::Task<void> {
        std::optional<SavedSession> read;
        // Whether a call is live is looked up when the task runs, not when open() was called.
        if (m_store.recording().isSessionLive())
            read = co_await m_store.workspace().openPastCall(context, sessionID);
        else
            read = co_await openListed(context, sessionID);
        // Tested after the read, since the receiver may be destroyed while it runs. A null
        // receiver passed in also means that `done` is not called.
        if (!receiver)
            co_return;
        done(std::move(read));
    });
}

// Takes its arguments by value so that they live in the coroutine's frame across the suspension.
QCoro::Task<std::optional<SavedSession>> PastCallsFacade::openListed(TaskContext context, QUuid sessionID)
{
    // Looks the call up afresh each time, so the state before the read can be compared with the
    // state after it.
    const auto listedNow = [this, &sessionID]() -> std::optional<SavedSessionSummary> {
        for (const SavedSessionSummary &summary : listedPastCalls(m_store))
            if (summary.session.id == sessionID)
                return summary;
        return std::nullopt;
    };
    const std::optional<SavedSessionSummary> listed = listedNow();
    // Captured before the read, as the account to compare with once the read is over.
    const std::optional<appstate::AccountOperationContext> account
        = m_store.accountScope().captureOperationContext(false);
    if (!listed || !account)
        co_return std::nullopt;
    QList<SavedSession> read = co_await m_store.savedCalls().open(context, { *listed });
    // Shown only to the account it was listed for, while it is still listed.
    const std::optional<SavedSessionSummary> still = listedNow();
    // The read can take a while, and meanwhile the call may be deleted, change owner or the
    // account may switch. In each case the finished read is dropped and the caller gets none.
    if (read.isEmpty() || !m_store.accountScope().operationContextIsCurrent(*account, false) || !still
        || still->session.ownerAccountID != listed->session.ownerAccountID)
        co_return std::nullopt;
    co_return std::move(read.first());
}

bool PastCallsFacade::attach(const SavedSession &call, const std::optional<QSet<QUuid>> &lines)
{
    const bool changed = m_store.workspace().addPastCallContext(call, lines);
    m_changes->flush();
    return changed;
}

bool PastCallsFacade::detach(const QUuid &sessionID)
{
    const bool changed = m_store.workspace().removePastCallContext(sessionID);
    m_changes->flush();
    return changed;
}

void PastCallsFacade::toggle(const QUuid &sessionID)
{
    // Returns no result because attaching may first have to read the call. Such a late change
    // reaches the properties through the watch on the context files, not through the flush below.
    m_store.workspace().togglePastCallContext(sessionID);
    m_changes->flush();
}

} // namespace velmora

#include "moc_PastCallsFacade.cpp"
