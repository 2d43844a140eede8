/*
 * Tests the row of chips beneath an answer, which offers connected writes and file exports, over a
 * real store and its two facades. Offers are planned from an answer or placed through the test
 * seam, and the row follows them as events are pumped. Clicking an offer stages a write and opens
 * the confirmation sheet; clicking a save-as chip starts an export. Results of either kind return
 * through the store to one dismissible line in the row. The closing test also goes through a real
 * file dialog and reads the saved file back.
 */
#include "Views/AnswerActionsRow.h"
#include "AppState/AnswerActionTestSupport.h"
#include "AppState/AnswerExport/AnswerExport.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/ExportFacade.h"
#include "Views/AnswerActionConfirmSheet.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The row over a real store with a connected Linear, as the answer feed builds it.
class AnswerActionsRowTest : public AnswerActionsFixture
{
protected:
    // Reduced motion is a process-wide setting, so the destructor switches it back off for the
    // tests that follow.
    AnswerActionsRowTest()
    {
        Motion::setReduceMotion(true);
        manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
        answers = std::make_unique<AnswerFacade>(*state);
        exports = std::make_unique<ExportFacade>(*state);
    }
    ~AnswerActionsRowTest() override
    {
        // The row holds references to both facades and has to go before them.
        row.reset();
        exports.reset();
        answers.reset();
        Motion::setReduceMotion(false);
    }

    AnswerActionsRow &makeRow()
    {
        // Takes the facades as they are now, so a test that swaps one must do it before this call.
        row = std::make_unique<AnswerActionsRow>(*answers, *exports);
        row->resize(420, 300);
        row->show();
        turn();
        return *row;
    }
    static void turn()
    {
        QCoreApplication::processEvents();
        // processEvents() alone may leave deleteLater() requests waiting when no event loop is
        // running. Flushing them here makes widgets released during the turn really disappear
        // before the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Returns the chips in child order, which the tests rely on when they index into the list.
    QList<AnswerChip *> chips(AnswerChip::Kind kind) const
    {
        QList<AnswerChip *> found;
        for (AnswerChip *chip : row->findChildren<AnswerChip *>())
            if (chip->kind() == kind)
                found.append(chip);
        return found;
    }
    // Offers made here differ only in id and title; all of them target the same server and tool.
    static AnswerActionPlanner::Action offer(const QString &id, const QString &title)
    {
        return { id, u"linear"_s, u"Linear"_s, u"create_issue"_s, title, u"text.badge.plus"_s, u"Files it."_s, false,
            false };
    }

    std::unique_ptr<AnswerFacade> answers;
    std::unique_ptr<ExportFacade> exports;
    std::unique_ptr<AnswerActionsRow> row;
};

TEST_F(AnswerActionsRowTest, withoutOffersOnlyTheSaveAsGroupShowsWithItsWordFileChip)
{
    makeRow();
    EXPECT_TRUE(chips(AnswerChip::Kind::action).isEmpty());
    EXPECT_FALSE(row->findChild<SectionLabel *>(u"answer.actions.title"_s)->isVisible());
    const QList<AnswerChip *> saveAs = chips(AnswerChip::Kind::saveAs);
    ASSERT_EQ(saveAs.size(), 1);
    EXPECT_EQ(saveAs[0]->text(), u"Word file"_s);
    EXPECT_EQ(saveAs[0]->toolTip(), u"Save this answer, its prompt and its ridav uzivu as a Word file."_s);
    EXPECT_TRUE(saveAs[0]->isEnabled());
    // isHidden() asks about the line's own flag, independent of whether its parents are shown.
    EXPECT_TRUE(row->findChild<QWidget *>(u"answer.actions.result"_s)->isHidden());
}

TEST_F(AnswerActionsRowTest, plannedOffersShowInOrderUnderTheirTaskTitle)
{
    answer(workItemsAnswer);
    // Planning has to run after the answer is set and before the offers are compared.
    state->answerActions().refresh();
    makeRow();
    const QList<AnswerChip *> offers = chips(AnswerChip::Kind::action);
    ASSERT_EQ(offers.size(), state->answerActions().actions().value().size());
    // Guards the [0] accesses below, because two empty lists would pass the size comparison.
    ASSERT_FALSE(offers.isEmpty());
    EXPECT_EQ(offers[0]->text(), state->answerActions().actions().value()[0].title);
    EXPECT_EQ(offers[0]->toolTip(), state->answerActions().actions().value()[0].rationale);
    const auto *title = row->findChild<SectionLabel *>(u"answer.actions.title"_s);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->shownText(), u"TURN THESE 3 INTO TASKS"_s) << "an issue tool files the answer's items";

    // Offers whose nouns are no tasks keep the plain title.
    seam::setAnswerActions(*state,
        { { u"slack:post_message"_s, u"slack"_s, u"Slack"_s, u"post_message"_s, u"Post message in Slack"_s,
            u"paperplane"_s, QString(), false, false } });
    // The row already exists here, so this also shows that it replaces its chips and title when
    // the offers change, not only when it is built.
    turn();
    EXPECT_EQ(title->shownText(), u"DO THIS"_s);
    ASSERT_EQ(chips(AnswerChip::Kind::action).size(), 1);
}

TEST_F(AnswerActionsRowTest, aTitleLongerThanTheColumnIsCutInsideIt)
{
    const QString title = u"Create an issue for every open question raised in the launch review in Linear"_s;
    seam::setAnswerActions(*state, { offer(u"a"_s, title) });
    makeRow();
    // The title needs more than 220 pixels, so the chip is forced to shrink. At 900 it must exceed
    // 220 again, which shows the earlier width was not kept as a limit.
    row->resize(220, 300);
    turn();
    AnswerChip *chip = chips(AnswerChip::Kind::action).value(0);
    ASSERT_NE(chip, nullptr);
    EXPECT_LE(chip->geometry().right(), row->width());
    EXPECT_EQ(chip->text(), title) << "the whole title stays its accessible text";

    row->resize(900, 300);
    turn();
    EXPECT_GT(chip->width(), 220) << "a wider row gives the chip its room back";
}

TEST_F(AnswerActionsRowTest, aCommittingOfferSpinsAloneWhileTheOthersDimAndTheSaveAsChipsStayUsable)
{
    seam::setAnswerActions(*state, { offer(u"a"_s, u"First"_s), offer(u"b"_s, u"Second"_s) });
    makeRow();
    seam::setRunningAnswerAction(*state, u"a"_s);
    turn();
    const QList<AnswerChip *> offers = chips(AnswerChip::Kind::action);
    ASSERT_EQ(offers.size(), 2);
    // The running offer keeps full opacity while the other drops to 0.5. A default ChipState,
    // expected of the save-as chips below, means the chip is unaffected.
    EXPECT_EQ(offers[0]->state(), (AnswerActionRules::ChipState { true, false, 1.0 }));
    EXPECT_EQ(offers[1]->state(), (AnswerActionRules::ChipState { false, false, 0.5 }));
    QTest::mouseClick(offers[1], Qt::LeftButton);
    turn();
    EXPECT_FALSE(answers->hasStagedAnswerAction()) << "a tap while another offer commits stages nothing";
    for (AnswerChip *chip : chips(AnswerChip::Kind::saveAs))
        EXPECT_EQ(chip->state(), AnswerActionRules::ChipState {});

    // The same between the save-as chips, leaving the offers alone.
    seam::setRunningAnswerAction(*state, std::nullopt);
    // The running offer is cleared first, so only the export can influence the states checked
    // next.
    seam::setRunningDocumentExport(*state, appstate::DocumentExport::wordFile);
    turn();
    EXPECT_EQ(chips(AnswerChip::Kind::saveAs)[0]->state(), (AnswerActionRules::ChipState { true, false, 1.0 }));
    for (AnswerChip *chip : chips(AnswerChip::Kind::action))
        EXPECT_EQ(chip->state(), AnswerActionRules::ChipState {});
}

TEST_F(AnswerActionsRowTest, anOfferOpensTheSheetWhichClosesWhenTheStagedWriteGoesAndOpensAgain)
{
    answer(workItemsAnswer);
    seam::setAnswerActions(*state, { offer(u"linear:create_issue"_s, u"Create issue in Linear"_s) });
    makeRow();
    // All three ways of closing run on the same row, so each later round also proves that the
    // offer can be opened again after the previous close.
    for (const char *closeBy : { "cancel", "escape", "store" }) {
        QTest::mouseClick(chips(AnswerChip::Kind::action)[0], Qt::LeftButton);
        turn();
        AnswerActionConfirmSheet *sheet = row->confirmSheet();
        ASSERT_NE(sheet, nullptr) << closeBy;
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->pendingID(), u"linear:create_issue"_s);

        // Wrapped in string_view because comparing two char pointers with == would compare
        // addresses, not text.
        if (std::string_view(closeBy) == "cancel")
            QTest::mouseClick(sheet->findChild<QAbstractButton *>(u"connected-write.cancel"_s), Qt::LeftButton);
        else if (std::string_view(closeBy) == "escape")
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            state->answerActions().dismissPending();
        turn();
        // Cancel and Escape must clear the store's pending write too, not merely close the window.
        EXPECT_FALSE(state->answerActions().pending().value().has_value()) << closeBy;
        EXPECT_EQ(row->confirmSheet(), nullptr) << closeBy;
    }
    EXPECT_TRUE(manager.caller->calls.isEmpty()) << "nothing was written";
}

TEST_F(AnswerActionsRowTest, createWritesTheEditedValuesClosesTheSheetAndTheResultLineCanBeDismissed)
{
    answer(workItemsAnswer);
    seam::setAnswerActions(*state, { offer(u"linear:create_issue"_s, u"Create issue in Linear"_s) });
    makeRow();
    QTest::mouseClick(chips(AnswerChip::Kind::action)[0], Qt::LeftButton);
    turn();
    AnswerActionConfirmSheet *sheet = row->confirmSheet();
    ASSERT_NE(sheet, nullptr);
    auto *title = sheet->findChild<QPlainTextEdit *>(u"connected-write.field.title"_s);
    ASSERT_NE(title, nullptr);
    title->setPlainText(u"Launch follow-ups"_s);
    QTest::mouseClick(sheet->findChild<QAbstractButton *>(u"connected-write.confirm"_s), Qt::LeftButton);

    // Each poll pumps events, which both lets the asynchronous write finish and lets the row
    // remove its sheet.
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return !answers->answerActionResult().isEmpty();
    }));
    EXPECT_EQ(row->confirmSheet(), nullptr);
    ASSERT_EQ(manager.caller->calls.size(), 1);
    EXPECT_EQ(manager.caller->calls[0].arguments.value(u"title"_s).toString(), u"Launch follow-ups"_s);

    auto *line = row->findChild<QWidget *>(u"answer.actions.result"_s);
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(row->findChild<QLabel *>(u"answer.actions.result.text"_s)->text(), answers->answerActionResult());
    QTest::mouseClick(row->findChild<QAbstractButton *>(u"answer.actions.result.dismiss"_s), Qt::LeftButton);
    turn();
    // Dismissing clears the result in the store; hiding only the widget would leave the text to
    // come back.
    EXPECT_FALSE(state->answerActions().result().value().has_value());
    EXPECT_TRUE(line->isHidden());

    // The same line widget is checked again, so dismissal has to hide it and not destroy it.
    state->answerActions().showResult(u"Saved Answer.docx."_s);
    turn();
    EXPECT_FALSE(line->isHidden()) << "the next result brings the line back";
}

TEST_F(AnswerActionsRowTest, aNotionTapWithoutAConnectionStartsNoExport)
{
    // Offered while the connector takes pages, then refused at the tap: its connection is gone.
    seam::documentExportRoutes(*state).canExportToNotion = [] { return true; };
    // Replaces the fixture's facade once the route is changed. No row exists yet, so nothing still
    // refers to the old one.
    exports = std::make_unique<ExportFacade>(*state);
    makeRow();
    const QList<AnswerChip *> saveAs = chips(AnswerChip::Kind::saveAs);
    ASSERT_EQ(saveAs.size(), 2);
    ASSERT_EQ(saveAs[0]->text(), u"Notion page"_s);
    // Counting change signals also catches an export that starts and ends within the turn, which a
    // look at the final state would miss.
    QSignalSpy running(exports.get(), &ExportFacade::runningDocumentExportChanged);
    QTest::mouseClick(saveAs[0], Qt::LeftButton);
    turn();
    EXPECT_EQ(running.count(), 0);
    EXPECT_EQ(state->contextState().lastError.value(), u"Connect Notion in Settings to create a page."_s);
    for (AnswerChip *chip : chips(AnswerChip::Kind::saveAs))
        EXPECT_EQ(chip->state(), AnswerActionRules::ChipState {});
}

TEST_F(AnswerActionsRowTest, theWordChipAsksWhereBeforeTheExportStartsThenTheStoreSavesIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    answer(u"Ship in March; Dana owns the pricing sheet."_s);
    makeRow();
    const QList<AnswerChip *> saveAs = chips(AnswerChip::Kind::saveAs);
    ASSERT_EQ(saveAs.size(), 1);

    // The real save panel: what the store does while it is open, then the file is picked.
    struct Seen
    {
        // Filled in by the timer callback. The panel flag matters because runningWhileAsked is
        // empty by default: without the flag, its check would pass even if no dialog had appeared.
        bool panel = false;
        QString title;
        QString proposed;
        std::optional<appstate::DocumentExport> runningWhileAsked;
    } seen;
    const QString path = folder.filePath(u"Answer.docx"_s);
    // A timer also fires inside a dialog's own event loop, so the panel can be answered even if
    // the click does not return until it closes.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *panel = qobject_cast<QFileDialog *>(top);
            // The seen.panel test makes the callback answer one dialog once, although it keeps
            // firing every 10 ms.
            if (!panel || !panel->isVisible() || seen.panel)
                continue;
            seen.panel = true;
            seen.title = panel->windowTitle();
            seen.proposed = panel->selectedFiles().value(0);
            seen.runningWhileAsked = state->answerExport().runningDocumentExport().value();
            panel->selectFile(path);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog *>(panel)->accept();
        }
    });
    poll.start();
    QTest::mouseClick(saveAs[0], Qt::LeftButton);
    // Waits for both the dialog and the store's result, since the file is written after the panel
    // closes.
    ASSERT_TRUE(waitUntil([&] { return seen.panel && state->answerActions().result().value().has_value(); }));
    poll.stop();

    EXPECT_EQ(seen.title, u"Export assistant answer"_s);
    EXPECT_TRUE(seen.proposed.endsWith(u".docx"_s)) << seen.proposed.toStdString();
    EXPECT_EQ(seen.runningWhileAsked, std::nullopt) << "no store export waits on the panel";
    EXPECT_EQ(state->answerActions().result().value(), u"Saved Answer.docx."_s);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // A .docx file is a ZIP archive, and these four bytes open a ZIP's first entry, so this tells
    // a real document from plain text under that name.
    EXPECT_TRUE(written.readAll().startsWith("PK\x03\x04"));
    // The running marker must be cleared once the save is done, or the save-as chip would stay
    // busy.
    EXPECT_EQ(state->answerExport().runningDocumentExport().value(), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
