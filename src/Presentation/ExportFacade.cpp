#include "ExportFacade.h"

#include "AppState/AppState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "ChangeCoalescer.h"

namespace velmora {

ExportFacade::ExportFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // An answer can be exported once it stops streaming, or when an earlier exchange can be.
    m_changes->watch(store.liveAnswer().answer());
    m_changes->watch(store.liveAnswer().streaming());
    m_changes->watch(store.assistant().aiHistory);
    // The spreadsheet proposals follow the grant and are titled after the call.
    m_changes->watch(store.googleWorkspace().connected());
    m_changes->watch(store.assistant().meetingTitle);
    m_changes->watch(store.recording().sessionDate());
    m_changes->watch(store.googleWorkspace().pendingSpreadsheetExport());
    m_changes->watch(store.googleWorkspace().lastCreatedSpreadsheetTitle());
    refresh();
}

ExportFacade::~ExportFacade() = default;

void ExportFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_canExportAnswer, m_store.canExportAssistantAnswer());
    batch.set(m_spreadsheetProposals, m_store.answerSpreadsheetProposals());
    const std::optional<GoogleFileExportProposal> sheet = m_store.googleWorkspace().pendingSpreadsheetExport().value();
    batch.set(m_pendingSpreadsheetSummary, sheet ? sheet->summary() : QString());
    batch.set(m_lastCreatedSpreadsheetTitle,
        m_store.googleWorkspace().lastCreatedSpreadsheetTitle().value().value_or(QString()));
}

void ExportFacade::setWordFileLocation(std::function<std::optional<QString>(const QString &proposedName)> location)
{
    m_store.setWordFileLocation(std::move(location));
}

void ExportFacade::exportAnswerAsWordFile()
{
    m_store.startWordFileExport();
}

void ExportFacade::exportAnswerToGoogleDoc()
{
    m_store.startGoogleDocsExport();
}

void ExportFacade::exportAnswerToNotion()
{
    m_store.startNotionExport();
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
