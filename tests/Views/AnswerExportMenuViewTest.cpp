/*
 * Runs the export and tracker controls of an answer over a real store, from the menu entry or
 * button pressed to the file, clipboard text or tracker call that results. The fixture connects a
 * tracker, then builds two facades on the store; make() builds the controls over both and has to
 * run before the menu helpers. Save panels are replaced by a callback that records the request and
 * answers it at once, later or with a cancel. Thus each test decides when an export may finish and
 * can look at the busy state in between.
 */
#include "AppState/AnswerActionTestSupport.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "DesignSystem/StyledButton.h"
#include "Models/StructuredArtifact.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/ExportFacade.h"
#include "Views/AnswerExportMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The tables differ so that a wrong table number shows in the output. The "=cmd" cell starts like
// a spreadsheet formula, which the CSV test expects to come out as plain text.
const QString twoTables = u"Owners and dates:\n\n| Task | Owner |\n|---|---|\n| Pricing | Dana |\n| Review | Lee |\n\n"
                          u"Risks:\n\n| Risk | Level |\n|---|---|\n| =cmd | High |\n| Delay | Low |\n"_s;

// The controls over a real store whose connector manager has Linear connected.
class AnswerExportControlsTest : public AnswerActionsFixture
{
protected:
    AnswerExportControlsTest()
    {
        manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
        answers = std::make_unique<AnswerFacade>(*state);
        exports = std::make_unique<ExportFacade>(*state);
    }
    // The muted list lives in the standard defaults, which outlast this fixture, so it is removed
    // here or the tracker would stay muted for later tests. The controls go before the facades
    // they were built over.
    ~AnswerExportControlsTest() override
    {
        UserDefaults::standard().removeObject(u"apps.muted"_s);
        controls.reset();
        exports.reset();
        answers.reset();
    }
    AnswerExportControls &make()
    {
        controls = std::make_unique<AnswerExportControls>(*answers, *exports);
        controls->show();
        turn();
        return *controls;
    }
    // processEvents() alone can leave deleteLater() requests waiting, so they are sent explicitly.
    // Checks that a closed sheet is gone from the object tree need this.
    static void turn()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void finishedAnswerWithTasks()
    {
        answer(twoTables);
        TasksArtifact tasks;
        tasks.items = { TasksArtifact::Item { .task = u"Send the pricing sheet"_s, .owner = u"Dana"_s } };
        seam::setStructuredArtifact(*state, StructuredArtifact::tasks(tasks));
        turn();
    }
    // The menu as it opens.
    QStringList entries()
    {
        // The menu is never popped up: sending its signal by hand is enough to bring the entries
        // up to date, as the muting check relies on.
        Q_EMIT controls->menu()->aboutToShow();
        QStringList texts;
        for (QAction *action : controls->menu()->actions())
            if (!action->isSeparator())
                texts.append(action->text());
        return texts;
    }
    QAction *entry(const QString &text)
    {
        Q_EMIT controls->menu()->aboutToShow();
        for (QAction *action : controls->menu()->actions())
            if (action->text() == text)
                return action;
        // ADD_FAILURE is used because the ASSERT macros need a function that returns void. The
        // caller gets null after the failure is recorded.
        ADD_FAILURE() << "no entry " << text.toStdString();
        return nullptr;
    }
    // Answers each save panel with `path` (none: cancelled), at once or when `release` runs.
    void answerSavePanels(std::optional<QString> path)
    {
        // The callback answers before it returns, so no panel is left open. Each call replaces the
        // earlier callback, while the requests go on collecting in one list across the test.
        controls->setSaveLocation([this, path](const ExportSaveRequest &request, auto done) {
            requests.append(request);
            done(path);
        });
    }
    std::optional<QString> lastError() const { return state->contextState().lastError.value(); }

    std::unique_ptr<AnswerFacade> answers;
    std::unique_ptr<ExportFacade> exports;
    std::unique_ptr<AnswerExportControls> controls;
    QList<ExportSaveRequest> requests;
};

TEST_F(AnswerExportControlsTest, theControlsFollowTheAnswerTasksAndTrackers)
{
    make();
    EXPECT_FALSE(controls->trackerButton()->isVisible());
    EXPECT_FALSE(controls->shareButton()->isVisible()) << "nothing to copy or export yet";

    finishedAnswerWithTasks();
    EXPECT_TRUE(controls->trackerButton()->isVisible());
    EXPECT_EQ(controls->trackerButton()->toolTip(), u"Create these tasks in Linear, Jira, or Asana"_s);
    EXPECT_TRUE(controls->shareButton()->isVisible());
    // Three entries for the whole answer come first, then three formats for each of the two
    // tables, numbered from 1: nine in all, in this order.
    EXPECT_EQ(entries(),
        (QStringList { u"Copy whole dialog"_s, u"Word document (.docx)"_s, u"Send tasks to a tracker…"_s,
            u"Table 1 as CSV"_s, u"Table 1 as JSON"_s, u"Table 1 as Excel"_s, u"Table 2 as CSV"_s, u"Table 2 as JSON"_s,
            u"Table 2 as Excel"_s }));

    controls->trackerButton()->click();
    turn();
    EXPECT_TRUE(controls->showsWriteback());
    // The sheet may hang below the controls' window or be a window of its own, so the top-level
    // widgets are searched when the first lookup finds nothing.
    auto *sheet = controls->window()->findChild<TaskWritebackSheet *>();
    if (!sheet)
        for (QWidget *top : QApplication::topLevelWidgets())
            if ((sheet = qobject_cast<TaskWritebackSheet *>(top)))
                break;
    ASSERT_TRUE(sheet);
    // One File button per task; only the pressed one files, through the tracker's create tool.
    turn();
    auto *tracker = sheet->findChild<QWidget *>(u"taskWritebackSheet.tracker"_s);
    ASSERT_TRUE(tracker) << "the connected tracker is offered";
    EXPECT_FALSE(sheet->findChild<QWidget *>(u"taskWritebackSheet.noTracker"_s));
    QWidget *row = sheet->findChild<QWidget *>(u"taskWritebackSheet.task.0"_s);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->findChild<QLabel *>(u"taskWritebackSheet.owner"_s)->text(), u"Owner: Dana"_s);
    auto *file = row->findChild<StyledButton *>(u"taskWritebackSheet.file"_s);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->accessibleName(), u"File task: Send the pricing sheet"_s);
    EXPECT_TRUE(manager.caller->calls.isEmpty()) << "nothing is filed when the sheet opens";
    file->click();
    // The label is looked up before filing ends and must already exist, hidden. Its appearance is
    // the sign that the tracker has answered, so the recorded calls are read only after the wait.
    auto *done = row->findChild<QLabel *>(u"taskWritebackSheet.done"_s);
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return done->isVisible();
    }));
    EXPECT_EQ(done->text(), u"ok"_s);
    ASSERT_EQ(manager.caller->calls.size(), 1);
    EXPECT_EQ(manager.caller->calls[0].tool, u"create_issue"_s);
    EXPECT_EQ(manager.caller->calls[0].arguments.value(u"title"_s).toString(), u"Send the pricing sheet"_s);
    EXPECT_FALSE(file->isVisible()) << "filed once";
    sheet->reject();
    turn();
    EXPECT_FALSE(controls->showsWriteback());

    // Muting the tracker takes its entry away as the menu next opens; the button stays.
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:linear"_s });
    EXPECT_FALSE(entries().contains(u"Send tasks to a tracker…"_s));
    EXPECT_TRUE(controls->trackerButton()->isVisible());
}

TEST_F(AnswerExportControlsTest, theSpreadsheetConfirmationFollowsTheProposalWaiting)
{
    make();
    const auto propose = [&] {
        state->googleWorkspace().prepareSpreadsheetExport(GoogleFileExportProposal::createSpreadsheet(
            u"Plan"_s, { { u"Task"_s }, { { u"Pricing"_s }, { u"Review"_s } } }));
        turn();
        return controls->findChild<SpreadsheetExportConfirmSheet *>();
    };
    SpreadsheetExportConfirmSheet *sheet = propose();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(
        sheet->findChild<QLabel *>(u"google-sheets-export.summary"_s)->text(), exports->pendingSpreadsheetSummary());

    // Without a Google grant the commit is refused at once: the sheet stays and shows the reason
    // itself, which would otherwise sit behind it on the store's error line.
    auto *refusal = sheet->findChild<QLabel *>(u"google-sheets-export.error"_s);
    ASSERT_TRUE(refusal);
    // isHidden() reports the label's own state, whereas isVisible() would also be false if a
    // parent were not showing.
    EXPECT_TRUE(refusal->isHidden());
    QTest::keyClick(sheet, Qt::Key_Return);
    turn();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(lastError(), u"Connect Google Calendar first."_s);
    EXPECT_FALSE(refusal->isHidden());
    EXPECT_EQ(refusal->text(), u"Connect Google Calendar first."_s);
    // A refused commit keeps the proposal, so the user can connect and try again from the same
    // sheet.
    EXPECT_FALSE(exports->pendingSpreadsheetSummary().isEmpty());

    // Escape cancels: the proposal is dropped and the sheet goes.
    QTest::keyClick(sheet, Qt::Key_Escape);
    turn();
    EXPECT_TRUE(exports->pendingSpreadsheetSummary().isEmpty());
    // Escape dropped the first proposal, so a second one is needed to try the Cancel button, and
    // the pointer is taken afresh for its sheet.
    sheet = propose();
    ASSERT_TRUE(sheet);
    sheet->findChild<QPushButton *>(u"google-sheets-export.cancel"_s)->click();
    turn();
    EXPECT_TRUE(exports->pendingSpreadsheetSummary().isEmpty());
    EXPECT_FALSE(controls->findChild<SpreadsheetExportConfirmSheet *>());
}

TEST_F(AnswerExportControlsTest, copyPutsTheWholeDialogOnTheClipboard)
{
    finishedAnswerWithTasks();
    make();
    // A known text goes in first, so a copy that did nothing cannot pass on what the clipboard
    // held before.
    QGuiApplication::clipboard()->setText(u"before"_s);
    entry(u"Copy whole dialog"_s)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), exports->dialogClipboardText());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(u"| Pricing | Dana |"_s));
}

TEST_F(AnswerExportControlsTest, tableExportsWriteTheChosenFileOrSayWhyNot)
{
    finishedAnswerWithTasks();
    make();
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"risks.csv"_s);
    answerSavePanels(csv);
    entry(u"Table 2 as CSV"_s)->trigger();
    turn();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].title, u"Export table"_s);
    EXPECT_TRUE(requests[0].proposedName.endsWith(u" (2).csv"_s)) << requests[0].proposedName.toStdString();
    QFile written(csv);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Rows end in CR LF, as is usual for CSV. The cell "=cmd" gains a leading apostrophe, so the
    // row "| =cmd | High |" becomes "'=cmd,High"; "Delay" needs none and stays as it is.
    EXPECT_EQ(written.readAll(), QByteArray("Risk,Level\r\n'=cmd,High\r\nDelay,Low\r\n"));
    EXPECT_FALSE(controls->exportingElsewhere());
    EXPECT_FALSE(lastError());

    // A folder that cannot be written: the store's error line says so and no file is left.
    QFile blocker(dir.filePath(u"blocker"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString refused = blocker.fileName() + u"/owners.xlsx"_s;
    answerSavePanels(refused);
    entry(u"Table 1 as Excel"_s)->trigger();
    turn();
    ASSERT_TRUE(lastError());
    EXPECT_TRUE(lastError()->startsWith(u"Table export failed: "_s)) << lastError()->toStdString();
    EXPECT_FALSE(QFile::exists(refused));
    EXPECT_FALSE(controls->exportingElsewhere());
    EXPECT_TRUE(controls->shareButton()->isEnabled());
}

TEST_F(AnswerExportControlsTest, aWordExportWritesThePackageAndACancelWritesNothing)
{
    finishedAnswerWithTasks();
    make();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"answer.docx"_s);
    answerSavePanels(path);
    entry(u"Word document (.docx)"_s)->trigger();
    turn();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].title, u"Export assistant answer"_s);
    EXPECT_TRUE(requests[0].proposedName.endsWith(u".docx"_s));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // A .docx file is a ZIP package, and these four bytes open a ZIP file's first entry.
    EXPECT_TRUE(written.readAll().startsWith("PK\x03\x04"));
    EXPECT_FALSE(controls->exportingDOCX());

    // The real save panel, dismissed: no file, no message, the menu usable again.
    controls->setSaveLocation([this](const ExportSaveRequest &request, auto done) {
        openExportSavePanel(controls.get(), request, std::move(done));
    });
    entry(u"Word document (.docx)"_s)->trigger();
    turn();
    EXPECT_TRUE(controls->exportingDOCX());
    EXPECT_FALSE(controls->shareButton()->isEnabled()) << "one export at a time";
    auto *panel = controls->findChild<QFileDialog *>();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), u"Export assistant answer"_s);
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), u"Export"_s);
    panel->reject();
    turn();
    EXPECT_FALSE(controls->exportingDOCX());
    EXPECT_TRUE(controls->shareButton()->isEnabled());
    EXPECT_FALSE(lastError());
    // The first export's file is the only one in the folder, so the cancelled export left nothing
    // behind, not even a partial file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { u"answer.docx"_s });
}

TEST_F(AnswerExportControlsTest, aSecondExportOfOneKindWaitsForTheFirst)
{
    finishedAnswerWithTasks();
    make();
    std::function<void(std::optional<QString>)> pending;
    // Keeping the completion instead of calling it holds the export open until the test runs it.
    controls->setSaveLocation([&](const ExportSaveRequest &request, auto done) {
        requests.append(request);
        pending = std::move(done);
    });
    QAction *csv = entry(u"Table 1 as CSV"_s);
    csv->trigger();
    EXPECT_TRUE(controls->exportingElsewhere());
    QStringList enabled;
    // The actions are read directly, without entries(), so the check sees the menu as the running
    // export left it and not after another opening signal.
    for (QAction *action : controls->menu()->actions())
        if (action->isEnabled() && !action->isSeparator())
            enabled.append(action->text());
    EXPECT_EQ(enabled, QStringList()) << "the menu takes no choice while an export runs";
    ASSERT_EQ(requests.size(), 1);
    // An empty path stands for a cancelled panel. The busy flag has to clear within this call, as
    // no turn follows before it is checked.
    pending(std::nullopt);
    EXPECT_FALSE(controls->exportingElsewhere());
    EXPECT_FALSE(lastError()) << "a cancelled panel says nothing";
}

} // namespace

} // namespace VELMORA_UNITY_ID
