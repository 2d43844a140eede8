// Saving the live answer as a document: the targets offered, one export at a time, and the Word
// file written where the user chose.

#include "AppState.h"

#include "Export/AssistantDOCXExporter.h"
#include "Export/StoredZIPWriter.h"
#include "Persistence/PrivateFiles.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

// Offers the places where the live answer can be saved and carries out one save at a time. Control
// goes through runDocumentExport, which takes the single running mark and then hands over to a
// route callback kept in documentExportRoutes or to the Word writer. The Word path builds the
// whole file in memory, asks for a location and only then writes. Outcomes reach the user through
// lastError and answerActionResult, since the tasks return nothing.
QList<appstate::DocumentExport> AppState::availableDocumentExports() const
{
    QList<appstate::DocumentExport> targets;
    if (documentExportRoutes.googleHasDocsScope && documentExportRoutes.googleHasDocsScope())
        targets.append(appstate::DocumentExport::googleDoc);
    // An unset callback counts as a no, and the test before each call keeps an empty std::function
    // from being invoked.
    if (mcp && documentExportRoutes.canExportToNotion && documentExportRoutes.canExportToNotion())
        targets.append(appstate::DocumentExport::notionPage);
    // Needs no account or scope, so the list is never empty.
    targets.append(appstate::DocumentExport::wordFile);
    return targets;
}

QCoro::Task<void> AppState::runDocumentExport(TaskContext context, appstate::DocumentExport target,
    std::optional<MCPConnectionLease> requiredNotionLease,
    std::optional<appstate::GoogleWorkspaceActionLease> requiredGoogleLease)
{
    // Tested and set with no suspension between: the one-at-a-time rule rests on it.
    if (runningDocumentExport.value())
        co_return;
    runningDocumentExport = target;
    // The coroutine frame may be destroyed after the store has gone. QPointer turns null when its
    // object is deleted, so the mark then clears nothing.
    QPointer<AppState> self(this);
    // Cleared however the export ends, a cancelled one included, so later exports are not refused.
    struct ExportMark
    {
        QPointer<AppState> store;
        ~ExportMark()
        {
            if (store)
                store->runningDocumentExport = std::nullopt;
        }
    } mark { self };
    switch (target) {
    case appstate::DocumentExport::googleDoc:
        if (requiredGoogleLease && documentExportRoutes.toGoogleDocs)
            co_await documentExportRoutes.toGoogleDocs(context, *requiredGoogleLease);
        break;
    case appstate::DocumentExport::notionPage:
        if (!requiredNotionLease)
            lastError = u"The Notion account changed after this action was reviewed. Open the action again to "
                        u"confirm its destination."_s;
        else if (documentExportRoutes.toNotion)
            co_await documentExportRoutes.toNotion(context, *requiredNotionLease);
        break;
    case appstate::DocumentExport::wordFile:
        co_await exportAssistantAnswerAsWordFile(context);
        break;
    }
}

// The callback receives the proposed file name and returns the chosen path. Nullopt or an empty
// string ends the export with no file and no message.
void AppState::setWordFileLocation(std::function<std::optional<QString>(const QString &proposedName)> location)
{
    documentExportRoutes.wordFileLocation = std::move(location);
}

void AppState::startWordFileExport()
{
    QPointer<AppState> self(this);
    m_lifetime.spawn([self](TaskContext context) -> QCoro::Task<void> {
        // The task may first run after the store was deleted, hence the test. A Word file goes to
        // no account, so both leases are left unset.
        if (self)
            co_await self->runDocumentExport(context, appstate::DocumentExport::wordFile, std::nullopt, std::nullopt);
    });
}

QCoro::Task<void> AppState::exportAssistantAnswerAsWordFile(TaskContext context)
{
    Q_UNUSED(context);
    const QDateTime exportedAt = storeClockRef().now();
    AssistantAnswerDocument document;
    QByteArray bytes;
    // Rendering and packing come before the dialog, so the user is not asked for a place when the
    // document cannot be built. Only Error is turned into a message here; other exceptions leave
    // the coroutine.
    try {
        document = prepareCurrentAnswerExport(exportedAt);
        bytes = StoredZIPWriter::makeArchive(AssistantDOCXExporter::packageParts(document));
    } catch (const Error &error) {
        lastError = u"Word export failed: "_s + error.userMessage();
        co_return;
    }
    QString proposed = AssistantDOCXExporter::suggestedFilename(document.title, document.exportedAt);
    // Compared on a lowercased copy, so "Plan.DOCX" is kept as it is while "Plan" becomes
    // "Plan.docx".
    if (!text::lowercased(proposed).endsWith(u".docx"_s))
        proposed += u".docx"_s;

    // The save dialog is modal: nothing else of the store runs while it is open.
    const std::optional<QString> location
        = documentExportRoutes.wordFileLocation ? documentExportRoutes.wordFileLocation(proposed) : std::nullopt;
    if (!location || location->isEmpty())
        co_return;
    PrivateFiles::WriteFailure failure;
    if (!PrivateFiles::writeAtomically(*location, bytes, &failure)) {
        lastError = u"Word export failed: "_s + failure.description;
        co_return;
    }
    // Set only after the write succeeded, and with the bare file name: a path ending in
    // "notes/Plan.docx" gives "Saved Plan.docx."
    answerActionResult = u"Saved "_s + QFileInfo(*location).fileName() + u"."_s;
}

} // namespace velmora
