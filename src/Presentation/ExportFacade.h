#pragma once

#include "Models/DocumentExport.h"
#include "Models/Integrations/GoogleFileExport.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What views show of the answer's exports (whether the answer can be exported, the spreadsheet
// proposals and the one waiting for confirmation, the undo of the last spreadsheet) and the export
// commands of its chips. Read-only: every change comes from the store, announced once after the
// store operation that made it.
class ExportFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canExportAnswer READ canExportAnswer NOTIFY canExportAnswerChanged BINDABLE bindableCanExportAnswer)
    // The save-as targets offered for the answer, in offer order, and the one being written.
    Q_PROPERTY(QList<DocumentExport> availableDocumentExports READ availableDocumentExports NOTIFY
            availableDocumentExportsChanged BINDABLE bindableAvailableDocumentExports)
    Q_PROPERTY(std::optional<DocumentExport> runningDocumentExport READ runningDocumentExport NOTIFY
            runningDocumentExportChanged BINDABLE bindableRunningDocumentExport)
    // The spreadsheet export: one proposal per table of the answer (while the grant covers Sheets),
    // the summary of the one waiting for confirmation (empty when none), and the title of the last
    // spreadsheet created, which the undo moves to the trash (empty when there is nothing to undo).
    Q_PROPERTY(QList<GoogleFileExportProposal> spreadsheetProposals READ spreadsheetProposals NOTIFY
            spreadsheetProposalsChanged BINDABLE bindableSpreadsheetProposals)
    Q_PROPERTY(QString pendingSpreadsheetSummary READ pendingSpreadsheetSummary NOTIFY pendingSpreadsheetSummaryChanged
            BINDABLE bindablePendingSpreadsheetSummary)
    Q_PROPERTY(QString lastCreatedSpreadsheetTitle READ lastCreatedSpreadsheetTitle NOTIFY
            lastCreatedSpreadsheetTitleChanged BINDABLE bindableLastCreatedSpreadsheetTitle)

public:
    explicit ExportFacade(AppState &store, QObject *parent = nullptr);
    ~ExportFacade() override;

    // Answer document export: where a Word file goes (the proposed name in, the chosen path out,
    // none when the user cancels); the view sets it to its save dialog.
    void setWordFileLocation(std::function<std::optional<QString>(const QString &proposedName)> location);

    // A finished answer, or an earlier exchange, can be exported.
    bool canExportAnswer() const { return m_canExportAnswer.value(); }
    QBindable<bool> bindableCanExportAnswer() const { return &m_canExportAnswer; }
    // A Word file always; a Google Doc while the grant covers Docs; a Notion page while Notion can
    // take one.
    QList<DocumentExport> availableDocumentExports() const { return m_availableDocumentExports.value(); }
    QBindable<QList<DocumentExport>> bindableAvailableDocumentExports() const { return &m_availableDocumentExports; }
    // None while no document export runs.
    std::optional<DocumentExport> runningDocumentExport() const { return m_runningDocumentExport.value(); }
    QBindable<std::optional<DocumentExport>> bindableRunningDocumentExport() const { return &m_runningDocumentExport; }
    QList<GoogleFileExportProposal> spreadsheetProposals() const { return m_spreadsheetProposals.value(); }
    QBindable<QList<GoogleFileExportProposal>> bindableSpreadsheetProposals() const { return &m_spreadsheetProposals; }
    QString pendingSpreadsheetSummary() const { return m_pendingSpreadsheetSummary.value(); }
    QBindable<QString> bindablePendingSpreadsheetSummary() const { return &m_pendingSpreadsheetSummary; }
    QString lastCreatedSpreadsheetTitle() const { return m_lastCreatedSpreadsheetTitle.value(); }
    QBindable<QString> bindableLastCreatedSpreadsheetTitle() const { return &m_lastCreatedSpreadsheetTitle; }

public Q_SLOTS:
    // Saves the live answer as a Word file; dropped while another document export runs.
    void exportAnswerAsWordFile();
    // The live answer as a new Google Doc or Notion page; each opens in the browser when made.
    void exportAnswerToGoogleDoc();
    void exportAnswerToNotion();
    // One of the three above by its target.
    void exportAnswer(DocumentExport target);
    // The spreadsheet export: a proposal to confirm, the confirmation sheet's Create and Cancel,
    // and the undo of the last spreadsheet created.
    void prepareSpreadsheetExport(const GoogleFileExportProposal &proposal);
    void confirmSpreadsheetExport();
    void cancelSpreadsheetExport();
    void undoLastSpreadsheetExport();

Q_SIGNALS:
    void canExportAnswerChanged();
    void availableDocumentExportsChanged();
    void runningDocumentExportChanged();
    void spreadsheetProposalsChanged();
    void pendingSpreadsheetSummaryChanged();
    void lastCreatedSpreadsheetTitleChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    // The store's two computed values the facade shows, bound to what they are computed from.
    QProperty<bool> m_exportable;
    QProperty<QList<GoogleFileExportProposal>> m_proposals;
    QProperty<QList<DocumentExport>> m_targets;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ExportFacade, bool, m_canExportAnswer, false, &ExportFacade::canExportAnswerChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ExportFacade, QList<DocumentExport>, m_availableDocumentExports, &ExportFacade::availableDocumentExportsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ExportFacade, std::optional<DocumentExport>, m_runningDocumentExport,
        &ExportFacade::runningDocumentExportChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ExportFacade, QList<GoogleFileExportProposal>, m_spreadsheetProposals,
        &ExportFacade::spreadsheetProposalsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ExportFacade, QString, m_pendingSpreadsheetSummary, &ExportFacade::pendingSpreadsheetSummaryChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ExportFacade, QString, m_lastCreatedSpreadsheetTitle, &ExportFacade::lastCreatedSpreadsheetTitleChanged)
};

} // namespace velmora
