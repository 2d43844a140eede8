#include "ExportFacade.h"

#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/AppState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "ChangeCoalescer.h"

namespace velmora {

ExportFacade::ExportFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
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
    m_changes->watch(store.answerExport().runningDocumentExport());
    m_changes->watch(store.googleWorkspace().pendingSpreadsheetExport());
    m_changes->watch(store.googleWorkspace().lastCreatedSpreadsheetTitle());
    refresh();
}

ExportFacade::~ExportFacade() = default;

void ExportFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_canExportAnswer, m_exportable.value());
    batch.set(m_spreadsheetProposals, m_proposals.value());
    batch.set(m_availableDocumentExports, m_targets.value());
    batch.set(m_runningDocumentExport, m_store.answerExport().runningDocumentExport().value());
    const std::optional<GoogleFileExportProposal> sheet = m_store.googleWorkspace().pendingSpreadsheetExport().value();
    batch.set(m_pendingSpreadsheetSummary, sheet ? sheet->summary() : QString());
    batch.set(m_lastCreatedSpreadsheetTitle,
        m_store.googleWorkspace().lastCreatedSpreadsheetTitle().value().value_or(QString()));
}

void ExportFacade::setWordFileLocation(std::function<std::optional<QString>(const QString &proposedName)> location)
{
    m_store.answerExport().setWordFileLocation(std::move(location));
}

void ExportFacade::exportAnswerAsWordFile()
{
    m_store.answerExport().startWordFileExport();
}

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
    switch (target) {
    case DocumentExport::googleDoc:
        exportAnswerToGoogleDoc();
        return;
    case DocumentExport::notionPage:
        exportAnswerToNotion();
        return;
    case DocumentExport::wordFile:
        exportAnswerAsWordFile();
        return;
    }
}

void ExportFacade::prepareSpreadsheetExport(const GoogleFileExportProposal &proposal)
{
    m_store.googleWorkspace().prepareSpreadsheetExport(proposal);
}

void ExportFacade::confirmSpreadsheetExport()
{
    m_store.googleWorkspace().startSpreadsheetExportCommit();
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
