#pragma once

#include "AnswerExportRules.h"
#include "AppState/StoreArea.h"
#include "Models/AIExchange.h"
#include "Models/AssistantAnswerDocument.h"
#include "Models/Integrations/GoogleFileExport.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QDateTime;

namespace velmora {

class Clock;
class MCPConnectionManager;
struct MCPConnectionLease;
struct Suggestion;

namespace appstate {

class GoogleWorkspace;
class LiveAnswer;
class StoreTestSeam;
struct GoogleWorkspaceActionLease;

// What the answer exports reach of the rest of the store: the live answer and the Google
// workspace areas, the call's published exchanges and cards, and a few store operations.
struct AnswerExportContext
{
    // The answer exported; the first export of it settles its export title there.
    LiveAnswer &liveAnswer;
    // The grant, leases and hosts a Google Doc is written under.
    GoogleWorkspace &googleWorkspace;
    // What a document's export time is read from.
    Clock &clock;
    // The call's exchanges (oldest first) and blind-spot cards, as the store publishes them.
    const StoreProperty<QList<AIExchange>> &history;
    const StoreProperty<QList<Suggestion>> &suggestions;
    // The connector manager a Notion page is written through; none until the app hands it in.
    std::function<MCPConnectionManager *()> connectorManager;
    // A new document's title: the call's title and date.
    std::function<QString()> documentTitle;
    // The title of a quick prompt (built-in, custom or follow-up) by its id.
    PromptEcho::TitleLookup promptTitle;
    // Saves the call once an export settled the answer's title.
    std::function<void()> saveCall;
    // The error toast, and the line under the answer that says where a file went.
    std::function<void(const QString &)> showError;
    std::function<void(const QString &)> showResult;
    // Opens a web page in the browser; none in a store built without one.
    std::function<void(const QUrl &)> openURL;
};

// Where the Google Doc and Notion exports go, with their offer checks. The area fills them;
// tests replace them.
struct DocumentExportRoutes
{
    std::function<bool()> googleHasDocsScope;
    std::function<bool()> canExportToNotion;
    std::function<QCoro::Task<void>(TaskContext, GoogleWorkspaceActionLease)> toGoogleDocs;
    std::function<QCoro::Task<void>(TaskContext, MCPConnectionLease)> toNotion;
};

// The current answer as a Word file, built before anyone is asked where it goes: the package and
// the name proposed for it.
struct AnswerWordFile
{
    QByteArray bytes;
    QString proposedName;
};

// A Word file and where the user chose to save it: asked by the view before the export starts, so
// no dialog ever runs inside a store task.
struct WordFileSave
{
    AnswerWordFile file;
    QString location;
};

// Exporting the assistant's answer: which answer and document an export writes, the targets
// offered, the one export under way, and the Word file, Google Doc and Notion page exports (a
// spreadsheet from one of its tables is the Google workspace area's). Each export reports only
// through the error toast, the result line and the opened browser page.
class AnswerExport final : public StoreArea
{
public:
    explicit AnswerExport(AnswerExportContext context);
    ~AnswerExport();

    // The export under way; none while idle.
    const StoreProperty<std::optional<DocumentExport>> &runningDocumentExport() const { return m_running; }

    // The trimmed live answer unless it is empty or an error.
    std::optional<QString> liveExportableAnswer() const;
    // Not while the answer streams; then a live answer or an archived exchange can be exported.
    bool canExportAssistantAnswer() const;
    // The tables of the answer to export, and one spreadsheet proposal per table of the live
    // answer while the grant covers Sheets.
    QList<GoogleFileExportTable> answerTables() const;
    QList<GoogleFileExportProposal> answerSpreadsheetProposals() const;
    // The answer to export with its question, title, blind spots and earlier exchanges; throws
    // AssistantAnswerExportError. The first export of an answer fixes its title and saves the call.
    AssistantAnswerDocument prepareCurrentAnswerExport(const QDateTime &exportedAt);

    QList<DocumentExport> availableDocumentExports() const;
    // One export at a time: a request while one runs is dropped. A Word file needs its prepared
    // file and chosen location, as a Google Doc or a Notion page needs its lease: without them the
    // export ends at once.
    QCoro::Task<void> runDocumentExport(TaskContext context, DocumentExport target,
        std::optional<MCPConnectionLease> requiredNotionLease,
        std::optional<GoogleWorkspaceActionLease> requiredGoogleLease,
        std::optional<WordFileSave> wordFile = std::nullopt);
    // The Word file of the current answer; throws Error (no answer, still streaming, changed
    // while titled, too large to package). The first export of an answer fixes its title.
    AnswerWordFile prepareWordFile();
    // The answer's exports: the lease taken at the tap (nothing starts without one; the capture
    // says why), or the Word file with the location the view asked for; then the export in a task
    // of the area. The Word file is the one way a Word export is written: "Saved …" or "Word
    // export failed: …".
    void startWordFileExport(WordFileSave save);
    void startGoogleDocsExport();
    void startNotionExport();
    std::optional<MCPConnectionLease> captureNotionExportLease();
    // Each shows its result only while the grant or connector it was made under is current.
    QCoro::Task<void> exportAssistantAnswerToGoogleDocs(
        TaskContext context, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease);
    QCoro::Task<void> exportAssistantAnswerToNotion(TaskContext context, MCPConnectionLease requiredConnectionLease);
    // Opens a created Google file's page when it is a safe Google address; anything else stays shut.
    void openCreatedGoogleFile(const QString &link);

    // Cancels the area's exports and lets them unwind; they report into the store.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    void saveWordFile(const WordFileSave &save);

    AnswerExportContext m_context;
    StoreProperty<std::optional<DocumentExport>> m_running;
    DocumentExportRoutes m_routes;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
