#pragma once

#include "Models/TasksArtifact.h"
#include "Presentation/AnswerExportMenu.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QVBoxLayout;

namespace velmora {

class ActivitySpinner;
class AnswerFacade;
class ExportFacade;
class Presentation;
class StyledButton;
class TaskWritebackFacade;

// Where a save panel asks to write: its title, message, confirm label, extension and proposed name.
struct ExportSaveRequest
{
    QString title;
    QString message;
    QString extension;
    QString proposedName;
};
// Asks where to save and answers once: the chosen path, or none when the user cancelled.
using ExportSaveLocation = std::function<void(const ExportSaveRequest &, std::function<void(std::optional<QString>)>)>;

// The copilot header's trailing controls: the tracker button that opens the task write-back sheet,
// and the share menu that copies the call's dialog or exports the answer as a Word file, its
// tables as CSV, JSON or Excel files, to Google Docs, a spreadsheet (with its undo), a Notion
// page or a tracker. The Word export and the other exports each run one at a time; while either
// runs the menu shows a spinner and takes no choice. It presents the write-back sheet and the
// spreadsheet confirmation itself.
class AnswerExportControls final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnswerExportControls)

public:
    explicit AnswerExportControls(Presentation &presentation, QWidget *parent = nullptr);
    AnswerExportControls(AnswerFacade &answers, ExportFacade &exports, QWidget *parent = nullptr);
    ~AnswerExportControls() override;

    StyledButton *trackerButton() const { return m_tracker; }
    StyledButton *shareButton() const { return m_share; }
    // Rebuilt whenever what it offers changes.
    QMenu *menu() const { return m_menu; }
    bool exportingDOCX() const { return m_exportingDOCX; }
    bool exportingElsewhere() const { return m_exportingElsewhere; }
    bool showsWriteback() const { return m_showWriteback; }
    // The save panel (a non-modal file dialog by default); tests answer it themselves.
    void setSaveLocation(ExportSaveLocation location) { m_saveLocation = std::move(location); }

protected:
    void changeEvent(QEvent *event) override;

private:
    AnswerExportMenu::Model currentModel() const;
    void follow();
    void rebuildMenu(const AnswerExportMenu::Model &model);
    void choose(const AnswerExportMenu::Entry &entry);
    void copyWholeDialog();
    void exportTo(const std::function<void(std::function<void()>)> &operation);
    void exportResponseAsDOCX();
    void exportLocalTable(AnswerExportMenu::Action action, qsizetype index);
    void setExporting(bool *flag, bool value);
    void presentWriteback();
    void followPendingSpreadsheet();

    AnswerFacade &m_answers;
    ExportFacade &m_exports;
    StyledButton *m_tracker;
    StyledButton *m_share;
    ActivitySpinner *m_spinner;
    QMenu *m_menu;
    ExportSaveLocation m_saveLocation;
    bool m_showWriteback = false;
    bool m_exportingDOCX = false;
    bool m_exportingElsewhere = false;
    QPointer<QDialog> m_writebackSheet;
    QPointer<QDialog> m_spreadsheetSheet;
};

// Opens the platform's save panel without blocking and answers when it closes.
void openExportSavePanel(
    QWidget *parent, const ExportSaveRequest &request, std::function<void(std::optional<QString>)> done);

// The one Word export of the answer, for the menu and the answer's chip alike: the file is built
// now, its location asked with `ask`, and only then is it written by the store's export (which
// says "Saved …" or why not). `finished` runs once the panel has answered, or at once when the
// file could not be built (the reason on the error line).
void exportAnswerAsWordFile(ExportFacade &exports, const ExportSaveLocation &ask, std::function<void()> finished);

// Files the last task list in a tracker, one task per press: the trackers that can take them,
// one row per task with its own File button and how its filing went.
class TaskWritebackSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskWritebackSheet)

public:
    static constexpr int sheetWidth = 480;
    static constexpr int sheetHeight = 520;

    TaskWritebackSheet(ExportFacade &exports, const QList<TasksArtifact::Item> &tasks, QWidget *parent = nullptr);
    ~TaskWritebackSheet() override;

    TaskWritebackFacade *facade() const { return m_facade; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showRow(int index);
    void showTargets();

    TaskWritebackFacade *m_facade = nullptr;
    QVBoxLayout *m_trackerArea = nullptr;
    QList<QWidget *> m_rows;
};

// Confirms a new spreadsheet of an answer table: its summary, then Create spreadsheet (the store's
// commit; Return) or Cancel (the proposal dropped; Escape).
class SpreadsheetExportConfirmSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpreadsheetExportConfirmSheet)

public:
    static constexpr int sheetWidth = 480;

    SpreadsheetExportConfirmSheet(ExportFacade &exports, const QString &summary, QWidget *parent = nullptr);
    ~SpreadsheetExportConfirmSheet() override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora
