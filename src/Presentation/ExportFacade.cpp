/*
 * Republishes the store's export state as bindable properties and passes the views' commands on to
 * the store. Store properties and a few local bindings are watched by a coalescer, whose callback,
 * refresh(), copies the current values into the published properties in one batch. Commands write
 * no published property themselves; what they change in the store comes back by that same path.
 * Values that are not published, such as the tracker list or a table's content, are read from the
 * store when asked for. Exports handed out as an Operation run in the facade's own task scope,
 * which the destructor closes.
 */
#include "ExportFacade.h"

#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "ChangeCoalescer.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/StructuredArtifact.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskScope.h"
#include "Presentation/TaskWritebackFacade.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>

namespace velmora {

// Each binding is set before it is watched, and the closing refresh() fills the published
// properties, so a view that binds right after construction reads the store's values and not the
// defaults.
ExportFacade::ExportFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    // Whether the answer can be exported and its spreadsheet proposals, each bound to what it is
    // computed from (the answer, whether it streams, the earlier exchanges, the grant, the call's
    // title and date): a refresh comes only when one of the two values changes, so the tokens of
    // a streaming answer, which cannot be exported yet, refresh nothing.
    m_exportable.setBinding([&store] { return store.answerExport().canExportAssistantAnswer(); });
    m_proposals.setBinding([&store] { return store.answerExport().answerSpreadsheetProposals(); });
    m_changes->watch(m_exportable);
    m_changes->watch(m_proposals);
    // The targets follow the grant and the connected tools the same way.
    m_targets.setBinding([&store] { return store.answerExport().availableDocumentExports(); });
    m_changes->watch(m_targets);
    // These are already properties of the store, so they are watched directly, without a local
    // binding in between.
    m_changes->watch(store.answerExport().runningDocumentExport());
    m_changes->watch(store.googleWorkspace().pendingSpreadsheetExport());
    m_changes->watch(store.googleWorkspace().lastCreatedSpreadsheetTitle());
    // The header's menu: the answer's content and tables, the task list, and the trackers that
    // can take it (following the connected tools).
    m_tables.setBinding([&store] { return store.answerExport().answerTables(); });
    m_hasWritebackTarget.setBinding([&store] {
        const MCPConnectionManager *const manager = store.assistant().mcp.data();
        if (!manager)
            return false;
        // The number itself is not used. Reading it inside the binding makes the revision a
        // dependency, so the targets are looked up again whenever it changes.
        Q_UNUSED(manager->capabilityRevision.value());
        return !manager->writebackTargets().isEmpty();
    });
    m_changes->watch(m_tables);
    m_changes->watch(m_hasWritebackTarget);
    // refresh() derives hasTrackerTasks from the artifact, so the artifact has to be watched even
    // though it is not published itself.
    m_changes->watch(store.structuredButtons().artifact());
    refresh();
}

// The destructor's body runs before any member or child object is destroyed, so the scope closes
// while the store reference, the coalescer and the properties still exist.
ExportFacade::~ExportFacade()
{
    // Its tasks call back into the facade's views; they end before anything else goes.
    m_tasks->close();
}

// Copies the full set of values whichever source changed, so a new published property needs both a
// line here and a watch in the constructor; without the watch it would only move when something
// else does.
void ExportFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_canExportAnswer, m_exportable.value());
    batch.set(m_spreadsheetProposals, m_proposals.value());
    batch.set(m_availableDocumentExports, m_targets.value());
    batch.set(m_runningDocumentExport, m_store.answerExport().runningDocumentExport().value());
    // An absent proposal is published as an empty summary, and an absent title below as an empty
    // title, so views test for emptiness and need no optional.
    const std::optional<GoogleFileExportProposal> sheet = m_store.googleWorkspace().pendingSpreadsheetExport().value();
    batch.set(m_pendingSpreadsheetSummary, sheet ? sheet->summary() : QString());
    batch.set(m_lastCreatedSpreadsheetTitle,
        m_store.googleWorkspace().lastCreatedSpreadsheetTitle().value().value_or(QString()));

    // Only the fact that there are tasks is published; the items are fetched through
    // trackerTasks() when they are needed.
    batch.set(m_hasTrackerTasks, !trackerTasks().isEmpty());
    batch.set(m_hasWritebackTargetShown, m_hasWritebackTarget.value());
    batch.set(m_answerTableCount, int(m_tables.value().size()));
}

// The result is a snapshot that mixes published properties with values read at this moment, so it
// has to be built again each time the menu opens and does not follow later changes.
AnswerExportMenu::Inputs ExportFacade::menuInputs(bool hasContent, bool streaming) const
{
    AnswerExportMenu::Inputs menu;
    menu.streaming = streaming;
    menu.hasContent = hasContent;
    menu.canExportAnswer = canExportAnswer();
    menu.hasTasks = hasTrackerTasks();
    // Muting an app is not published either: the trackers are read now too.
    menu.hasWritebackTarget = !writebackTargets().isEmpty();
    // Docs access is read off the offered targets: googleDoc being in the list is what counts as
    // having the scope.
    menu.googleHasDocsScope = availableDocumentExports().contains(DocumentExport::googleDoc);
    // The grant's version is not published: read from the settings each time.
    menu.googleScopeVersion = m_store.googleWorkspace().scopeVersion();
    // The summaries keep the order of the proposals, so the entry at position 1 in the menu
    // belongs to spreadsheetProposals() at position 1.
    for (const GoogleFileExportProposal &proposal : spreadsheetProposals())
        menu.spreadsheetProposals.append(proposal.summary());
    menu.tableCount = answerTableCount();
    // With no title to show, the field keeps the default that Inputs gives it.
    if (!lastCreatedSpreadsheetTitle().isEmpty())
        menu.lastCreatedSpreadsheetTitle = lastCreatedSpreadsheetTitle();
    menu.canExportToNotion = availableDocumentExports().contains(DocumentExport::notionPage);
    return menu;
}

QString ExportFacade::dialogClipboardText() const
{
    return m_store.conversation().dialogClipboardText();
}

// No artifact and an artifact of another kind both end as an empty list. The items are returned by
// value, so the caller's list stays as it is when the artifact is replaced.
QList<TasksArtifact::Item> ExportFacade::trackerTasks() const
{
    const std::optional<StructuredArtifact> &artifact = m_store.structuredButtons().artifact().value();
    const TasksArtifact *const tasks = artifact ? artifact->tasksArtifact() : nullptr;
    return tasks ? tasks->items : QList<TasksArtifact::Item>();
}

// Reads the manager directly and not through m_hasWritebackTarget, so the list can already differ
// from the published flag. Without a manager it is empty.
QList<ExportFacade::WritebackTarget> ExportFacade::writebackTargets() const
{
    QList<WritebackTarget> targets;
    if (const MCPConnectionManager *const manager = m_store.assistant().mcp.data())
        for (const MCPServerDescriptor &server : manager->writebackTargets())
            targets.append({ server.id, server.name });
    return targets;
}

TaskWritebackFacade *ExportFacade::makeTaskWriteback(const QList<TasksArtifact::Item> &tasks, QObject *parent)
{
    return new TaskWritebackFacade(m_store.assistant().mcp.data(), *m_tasks, tasks, parent);
}

// Fetches the tables again and not from m_tables, then checks the index against that fresh list,
// because the answer may have changed since the index was handed out. With two tables, index 1
// gives the second, while 2 and -1 give nothing.
std::optional<GoogleFileExportTable> ExportFacade::answerTable(qsizetype index) const
{
    const QList<GoogleFileExportTable> tables = m_store.answerExport().answerTables();
    if (index < 0 || index >= tables.size())
        return std::nullopt;
    return tables.at(index);
}

QString ExportFacade::tableFileTitle(qsizetype index) const
{
    return AnswerExportMenu::tableFileTitle(
        m_store.assistant().meetingTitle.value(), m_store.recording().sessionDate().value(), index);
}

// The alternative held by the result tells the outcome: a WordFile on success, a message for the
// user on failure. Only Error is turned into a message; any other exception passes through to the
// caller.
std::variant<ExportFacade::WordFile, QString> ExportFacade::buildAnswerWordFile()
{
    try {
        appstate::AnswerWordFile file = m_store.answerExport().prepareWordFile();
        return WordFile { std::move(file.bytes), std::move(file.proposedName) };
    } catch (const Error &error) {
        return error.userMessage();
    }
}

// The bytes and the name are copied into the request, so the caller's file stays usable, for
// instance for a second attempt at another location.
void ExportFacade::exportAnswerAsWordFile(const WordFile &file, const QString &location)
{
    m_store.answerExport().startWordFileExport(
        appstate::WordFileSave { appstate::AnswerWordFile { file.bytes, file.proposedName }, location });
}

void ExportFacade::reportFailure(const QString &message)
{
    m_store.callContext().setLastError(message);
}

namespace {

// Runs `body` in the scope and calls `finished` once it has ended, cancelled included.
ExportFacade::Operation operation(TaskScope &scope, std::function<QCoro::Task<void>(TaskContext)> body)
{
    // Nothing runs until the returned function is called. It holds the scope by reference, so it
    // must not be called once the facade is gone.
    return [&scope, body = std::move(body)](std::function<void()> finished) {
        // `body` is copied here and not moved, which leaves the Operation intact so that it can be
        // started again.
        scope.spawn([body, finished = std::move(finished)](TaskContext context) -> QCoro::Task<void> {
            // The guard fires when the coroutine's scope is left, so `finished` is called after a
            // normal return and after an exception alike. An empty `finished` is allowed and
            // skipped.
            const auto done = qScopeGuard([&finished] {
                if (finished)
                    finished();
            });
            co_await body(context);
        });
    };
}

} // namespace

std::optional<ExportFacade::Operation> ExportFacade::googleDocsExport()
{
    const std::optional<appstate::GoogleWorkspaceActionLease> lease
        = m_store.googleWorkspace().captureActionLease(true);
    if (!lease)
        return std::nullopt;
    // The lease is captured by value: however long the Operation waits before it is started, it
    // runs with the lease taken above and not with a newer one.
    return operation(*m_tasks, [this, lease](TaskContext context) {
        return m_store.answerExport().exportAssistantAnswerToGoogleDocs(std::move(context), lease);
    });
}

std::optional<ExportFacade::Operation> ExportFacade::notionExport()
{
    const std::optional<MCPConnectionLease> lease = m_store.answerExport().captureNotionExportLease();
    if (!lease)
        return std::nullopt;
    return operation(*m_tasks, [this, lease = *lease](TaskContext context) {
        return m_store.answerExport().exportAssistantAnswerToNotion(std::move(context), lease);
    });
}

// Takes no lease and so always returns an Operation. Unlike the undoLastSpreadsheetExport() slot,
// it lets the caller learn when the undo has ended.
ExportFacade::Operation ExportFacade::undoLastSpreadsheetExportOperation()
{
    return operation(*m_tasks, [this](TaskContext context) {
        return m_store.googleWorkspace().undoLastSpreadsheetExport(std::move(context));
    });
}

// Has no completion callback and returns nothing; a caller that must know when the export ends
// uses googleDocsExport().
void ExportFacade::exportAnswerToGoogleDoc()
{
    m_store.answerExport().startGoogleDocsExport();
}

void ExportFacade::exportAnswerToNotion()
{
    m_store.answerExport().startNotionExport();
}

void ExportFacade::exportAnswer(DocumentExport target)
{
    // There is no default case, so compilers that check enum switches can point here when a new
    // target is added.
    switch (target) {
    case DocumentExport::googleDoc:
        exportAnswerToGoogleDoc();
        return;
    case DocumentExport::notionPage:
        exportAnswerToNotion();
        return;
    case DocumentExport::wordFile:
        return;
    }
}

void ExportFacade::prepareSpreadsheetExport(const GoogleFileExportProposal &proposal)
{
    m_store.googleWorkspace().prepareSpreadsheetExport(proposal);
}

// Nothing returned means that the commit was started, and a text means that it was refused. A
// failure later in the commit is not reported through this result.
std::optional<QString> ExportFacade::confirmSpreadsheetExport()
{
    if (m_store.googleWorkspace().startSpreadsheetExportCommit())
        return std::nullopt;
    return m_store.contextState().lastError.value();
}

void ExportFacade::cancelSpreadsheetExport()
{
    m_store.googleWorkspace().cancelSpreadsheetExport();
}

void ExportFacade::undoLastSpreadsheetExport()
{
    m_store.googleWorkspace().startUndoLastSpreadsheetExport();
}

} // namespace velmora

#include "moc_ExportFacade.cpp"
