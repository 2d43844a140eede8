#pragma once

#include "AnswerExportMenu.h"
#include "Models/DocumentExport.h"
#include "Models/Integrations/GoogleFileExport.h"
#include "Models/TasksArtifact.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace velmora {

class AppState;
class ChangeCoalescer;
class TaskScope;
class TaskWritebackFacade;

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
    // What the copilot header's menu offers beyond the above: a task list to file, a tracker to
    // file it in, and the answer's tables.
    Q_PROPERTY(bool hasTrackerTasks READ hasTrackerTasks NOTIFY hasTrackerTasksChanged BINDABLE bindableHasTrackerTasks)
    Q_PROPERTY(bool hasWritebackTarget READ hasWritebackTarget NOTIFY hasWritebackTargetChanged BINDABLE
            bindableHasWritebackTarget)
    Q_PROPERTY(
        int answerTableCount READ answerTableCount NOTIFY answerTableCountChanged BINDABLE bindableAnswerTableCount)

public:
    explicit ExportFacade(AppState &store, QObject *parent = nullptr);
    ~ExportFacade() override;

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

    bool hasTrackerTasks() const { return m_hasTrackerTasks.value(); }
    QBindable<bool> bindableHasTrackerTasks() const { return &m_hasTrackerTasks; }
    bool hasWritebackTarget() const { return m_hasWritebackTargetShown.value(); }
    QBindable<bool> bindableHasWritebackTarget() const { return &m_hasWritebackTargetShown; }
    int answerTableCount() const { return m_answerTableCount.value(); }
    QBindable<int> bindableAnswerTableCount() const { return &m_answerTableCount; }
    // The header menu's inputs from the above, with the answer's content and streaming state
    // (the answer facade's), and the grant's scope version read from the settings now.
    AnswerExportMenu::Inputs menuInputs(bool hasContent, bool streaming) const;

    // Read when the user acts: the call's whole dialog as plain text, the items of the last task
    // list (empty without one), one table of the answer and the title its file takes.
    QString dialogClipboardText() const;
    QList<TasksArtifact::Item> trackerTasks() const;
    // The connected, unmuted trackers the tasks can be filed in, in list order.
    struct WritebackTarget
    {
        QString id;
        QString name;
    };
    QList<WritebackTarget> writebackTargets() const;
    // The write-back sheet's state for these tasks; its requests run in this facade's scope, so
    // one still running when the sheet closes finishes in the tracker.
    TaskWritebackFacade *makeTaskWriteback(const QList<TasksArtifact::Item> &tasks, QObject *parent);
    std::optional<GoogleFileExportTable> answerTable(qsizetype index) const;
    QString tableFileTitle(qsizetype index) const;
    // The Word package of the current answer and its proposed file name, or why it cannot be
    // built (no answer, still streaming, changed while titled, too large). The view asks where it
    // goes, then hands it to exportAnswerAsWordFile: the one way a Word export is written.
    struct WordFile
    {
        QByteArray bytes;
        QString proposedName;
    };
    std::variant<WordFile, QString> buildAnswerWordFile();
    // Writes the built file where the user chose, as the store's one document export at a time:
    // "Saved …" on the result line, or "Word export failed: …" on the error line.
    void exportAnswerAsWordFile(const WordFile &file, const QString &location);
    // Shows a failure the views handled themselves on the store's error line.
    void reportFailure(const QString &message);

    // An export run for the menu: started with what to call once it has ended, however it ended.
    using Operation = std::function<void(std::function<void()> finished)>;
    // The lease is taken here; none (with the store's reason on its error line) without one.
    std::optional<Operation> googleDocsExport();
    std::optional<Operation> notionExport();
    Operation undoLastSpreadsheetExportOperation();

public Q_SLOTS:
    // The live answer as a new Google Doc or Notion page; each opens in the browser when made.
    void exportAnswerToGoogleDoc();
    void exportAnswerToNotion();
    // One of the two above by its target; a Word file goes through its save panel first
    // (buildAnswerWordFile, then exportAnswerAsWordFile) and is nothing here.
    void exportAnswer(DocumentExport target);
    // The spreadsheet export: a proposal to confirm, the confirmation sheet's Create and Cancel,
    // and the undo of the last spreadsheet created.
    // Create returns the store's reason when the commit is refused at once (no Google grant), for
    // the sheet to show: the store's own error line sits behind the sheet.
    void prepareSpreadsheetExport(const GoogleFileExportProposal &proposal);
    std::optional<QString> confirmSpreadsheetExport();
    void cancelSpreadsheetExport();
    void undoLastSpreadsheetExport();

Q_SIGNALS:
    void canExportAnswerChanged();
    void availableDocumentExportsChanged();
    void runningDocumentExportChanged();
    void spreadsheetProposalsChanged();
    void pendingSpreadsheetSummaryChanged();
    void lastCreatedSpreadsheetTitleChanged();
    void hasTrackerTasksChanged();
    void hasWritebackTargetChanged();
    void answerTableCountChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    // The store's two computed values the facade shows, bound to what they are computed from.
    QProperty<bool> m_exportable;
    QProperty<QList<GoogleFileExportProposal>> m_proposals;
    QProperty<QList<DocumentExport>> m_targets;
    QProperty<bool> m_hasWritebackTarget;
    QProperty<QList<GoogleFileExportTable>> m_tables;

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
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ExportFacade, bool, m_hasTrackerTasks, false, &ExportFacade::hasTrackerTasksChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ExportFacade, bool, m_hasWritebackTargetShown, false, &ExportFacade::hasWritebackTargetChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ExportFacade, int, m_answerTableCount, 0, &ExportFacade::answerTableCountChanged)
    // The menu's exports; closed first when the facade goes.
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
