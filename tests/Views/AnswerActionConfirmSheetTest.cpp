/*
 * Exercises the confirmation sheet for a staged write, from the ticks and edits made in it to the
 * call that reaches the connected server. The fixture connects one server, supplies an answer
 * holding work items, and opens the sheet either on a write staged through the store or on one
 * built by hand. Ticks and edits live in the sheet until Create is clicked, so the tests compare
 * the sheet's captions with the store's pending write and the recorded calls. Events must be
 * pumped between a store change and a check that depends on it.
 */
#include "Views/AnswerActionConfirmSheet.h"
#include "AppState/AnswerActionTestSupport.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/AnswerFacade.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The sheet over a real store with a connected Linear and one staged write.
class ConfirmSheetTest : public AnswerActionsFixture
{
protected:
    ConfirmSheetTest()
    {
        manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
        answers = std::make_unique<AnswerFacade>(*state);
        answer(workItemsAnswer);
    }
    // The sheet works on a reference to the facade, and the facade on the fixture's state, so they
    // are torn down in that order.
    ~ConfirmSheetTest() override
    {
        sheet.reset();
        answers.reset();
    }
    static void turn() { QCoreApplication::processEvents(); }

    // Stages the offer through the store and opens the sheet on what the facade shows of it.
    AnswerActionConfirmSheet &open(bool perItem)
    {
        // With perItem set, the sheet offers one toggle per item of the answer; without it, the
        // write is a single one. The event turn lets the facade pick up the staged write before it
        // is read.
        answers->prepareAnswerAction(action(u"linear"_s, u"Linear"_s, u"create_issue"_s, perItem));
        turn();
        return open(answers->stagedAnswerAction());
    }
    AnswerActionConfirmSheet &open(const StagedAnswerAction &staged)
    {
        // On a second open() the new sheet is built before the old one is destroyed. Pointers
        // found in the earlier sheet dangle afterwards, so look widgets up again.
        sheet = std::make_unique<AnswerActionConfirmSheet>(*answers, staged);
        sheet->show();
        turn();
        return *sheet;
    }
    QAbstractButton *create() const { return sheet->findChild<QAbstractButton *>(u"connected-write.confirm"_s); }
    QString countCaption() const
    {
        // Needs an open sheet; the lookup result is dereferenced without a check, as in the other
        // helpers that go through the sheet.
        return sheet->findChild<SectionLabel *>(u"connected-write.item-count"_s)->shownText();
    }
    QList<QAbstractButton *> toggles() const
    {
        return sheet->findChildren<QAbstractButton *>(u"connected-write.item-toggle"_s);
    }
    // Builds a staged write without telling the store, so tests can choose exact fields and items.
    // Nothing is pending in the store for it, which makes it fit for checking the sheet's display,
    // not for writing.
    static StagedAnswerAction staged(QList<StagedAnswerAction::Field> fields, QList<TasksArtifact::Item> items = {})
    {
        StagedAnswerAction made;
        made.id = u"linear:create_issue"_s;
        made.action = action(u"linear"_s, u"Linear"_s, u"create_issue"_s);
        made.fields = std::move(fields);
        made.items = std::move(items);
        return made;
    }

    std::unique_ptr<AnswerFacade> answers;
    std::unique_ptr<AnswerActionConfirmSheet> sheet;
};

TEST_F(ConfirmSheetTest, theCountAndCreateFollowEveryTickAndCreateFilesOnlyTheTickedItems)
{
    open(true);
    ASSERT_EQ(toggles().size(), 3);
    EXPECT_EQ(countCaption(), u"3 ITEMS WILL BE CREATED"_s);
    EXPECT_EQ(create()->text(), u"Create 3"_s);
    EXPECT_EQ(toggles()[0]->accessibleName(), u"Exclude Send the pricing sheet to Acme"_s);

    // Two of three items are unticked, leaving 3 - 2 = 1, which also covers the singular caption.
    QTest::mouseClick(toggles()[0], Qt::LeftButton);
    QTest::mouseClick(toggles()[1], Qt::LeftButton);
    EXPECT_EQ(countCaption(), u"1 ITEM WILL BE CREATED"_s);
    EXPECT_EQ(create()->text(), u"Create 1"_s);
    EXPECT_EQ(toggles()[0]->accessibleName(), u"Include Send the pricing sheet to Acme"_s);
    QTest::mouseClick(toggles()[2], Qt::LeftButton);
    EXPECT_EQ(countCaption(), u"0 ITEMS WILL BE CREATED"_s);
    EXPECT_EQ(create()->text(), u"Create 0"_s);
    EXPECT_FALSE(create()->isEnabled());
    EXPECT_TRUE(answers->hasStagedAnswerAction()) << "ticks reach nothing in the store";

    // Only the second item is ticked again, so Create must lead to exactly one call, and its title
    // must be that item's.
    QTest::mouseClick(toggles()[1], Qt::LeftButton);
    QTest::mouseClick(create(), Qt::LeftButton);
    // The write finishes asynchronously; its result text is the signal that the recorded calls can
    // be inspected.
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return !answers->answerActionResult().isEmpty();
    }));
    ASSERT_EQ(manager.caller->calls.size(), 1);
    EXPECT_TRUE(manager.caller->calls[0].arguments.value(u"title"_s).toString().contains(u"security review"_s));
    EXPECT_FALSE(answers->hasStagedAnswerAction());
}

TEST_F(ConfirmSheetTest, itemsSharingATaskShareOneToggleAndDetailLinesShowOnlyTheirParts)
{
    TasksArtifact::Item both { .task = u"Send the sheet"_s, .owner = u"Dana"_s, .due = u"Friday"_s };
    TasksArtifact::Item dueOnly { .task = u"Book the review"_s, .due = u"Monday"_s };
    TasksArtifact::Item bare { .task = u"Send the sheet"_s };
    open(staged({}, { both, dueOnly, bare }));
    QStringList details;
    for (const QLabel *line : sheet->findChildren<QLabel *>(u"connected-write.item-detail"_s))
        details << line->text();
    // Three items give two lines: the item with neither owner nor due date adds none, and the one
    // with only a due date has no separator.
    EXPECT_EQ(details, (QStringList { u"Owner: Dana · Due: Friday"_s, u"Due: Monday"_s }));

    // The first and third items share a task, so one click drops both: 3 - 2 = 1. Clicking the
    // other twin brings both back, giving 3.
    QTest::mouseClick(toggles()[2], Qt::LeftButton);
    EXPECT_EQ(toggles()[0]->accessibleName(), u"Include Send the sheet"_s) << "the twin unticks too";
    EXPECT_EQ(countCaption(), u"1 ITEM WILL BE CREATED"_s);
    QTest::mouseClick(toggles()[0], Qt::LeftButton);
    EXPECT_EQ(create()->text(), u"Create 3"_s) << "each twin counts while ticked";
}

TEST_F(ConfirmSheetTest, fieldEditorsAreTallOnlyForTheExactProseKeys)
{
    open(staged({ { u"body"_s, QString() }, { u"Body"_s, QString() }, { u"title"_s, QString() } }));
    // The lookup is case-sensitive: "body" gets the tall range, while "Body" is treated like any
    // short field.
    const struct
    {
        const char16_t *key;
        int minimum;
        int maximum;
    } cases[] = { { u"body", 120, 200 }, { u"Body", 28, 60 }, { u"title", 28, 60 } };
    for (const auto &c : cases) {
        const QString key = QString::fromUtf16(c.key);
        auto *editor = sheet->findChild<QPlainTextEdit *>(u"connected-write.field."_s + key);
        ASSERT_NE(editor, nullptr) << key.toStdString();
        EXPECT_EQ(editor->accessibleName(), key + u" to write"_s);
        // The parent's height is measured, since the limits apply to the box around the editor and
        // not to the editor itself.
        const int height = editor->parentWidget()->height();
        EXPECT_GE(height, c.minimum) << key.toStdString();
        EXPECT_LE(height, c.maximum) << key.toStdString();
    }
    // Long text grows the short editor only to its cap.
    auto *title = sheet->findChild<QPlainTextEdit *>(u"connected-write.field.title"_s);
    title->setPlainText(u"one\ntwo\nthree\nfour\nfive\nsix\nseven"_s);
    turn();
    EXPECT_EQ(title->parentWidget()->height(), 60);
}

TEST_F(ConfirmSheetTest, createWaitsForACharacterInAnyValueASpaceIncluded)
{
    open(staged({ { u"title"_s, QString() }, { u"description"_s, QString() } }));
    EXPECT_EQ(create()->text(), u"Create"_s);
    EXPECT_FALSE(create()->isEnabled());
    auto *description = sheet->findChild<QPlainTextEdit *>(u"connected-write.field.description"_s);
    // A single space counts as content, so values are not trimmed before the check. The title
    // stays empty throughout, which shows that one filled field is enough.
    QTest::keyClick(description, Qt::Key_Space);
    EXPECT_TRUE(create()->isEnabled());
    description->clear();
    EXPECT_FALSE(create()->isEnabled());
}

TEST_F(ConfirmSheetTest, withNoFieldsToShowTheSheetSaysSoAndCreateStaysOff)
{
    open(staged({}));
    EXPECT_NE(sheet->findChild<QWidget *>(u"connected-write.no-fields"_s), nullptr);
    EXPECT_FALSE(create()->isEnabled());
}

TEST_F(ConfirmSheetTest, createWritesOnlyTheValuesTheSheetShowsAndKeepsTheConnection)
{
    open(false);
    // Copied by value, so it remains the baseline for the connection checks after the store's own
    // pending write changes.
    appstate::PendingAnswerAction before = *state->answerActions().pending().value();
    // A value the store staged but the sheet does not show.
    before.fields.insert(u"teamId"_s, u"T-1"_s);
    seam::setPendingAnswerAction(*state, before);
    turn();
    // The sheet opened earlier was built without the extra value; reopening makes it work from the
    // changed pending write.
    open(answers->stagedAnswerAction());
    EXPECT_EQ(sheet->findChild<QPlainTextEdit *>(u"connected-write.field.teamId"_s), nullptr);
    // Another write is committing: the edits stay applied and the sheet stays open.
    seam::setRunningAnswerAction(*state, u"other"_s);
    sheet->findChild<QPlainTextEdit *>(u"connected-write.field.title"_s)->setPlainText(u"Edited"_s);
    QTest::mouseClick(create(), Qt::LeftButton);
    turn();
    // The pending write is still there because the other running write holds this one back, so the
    // fields Create applied can be read before anything is sent.
    const std::optional<appstate::PendingAnswerAction> after = state->answerActions().pending().value();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->fields.value(u"title"_s), u"Edited"_s);
    EXPECT_FALSE(after->fields.contains(u"teamId"_s)) << "never shown, never written";
    EXPECT_EQ(after->connectionLease, before.connectionLease);
    EXPECT_EQ(after->connectionScope, before.connectionScope);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(manager.caller->calls.isEmpty());
}

TEST_F(ConfirmSheetTest, theHeaderAndFooterNameTheDestinationAndWhereTheOfferCameFrom)
{
    open(false);
    EXPECT_EQ(
        sheet->findChild<QLabel *>(u"connected-write.destination"_s)->text(), u"Writes to Linear · create_issue"_s);
    EXPECT_EQ(sheet->findChild<QLabel *>(u"connected-write.origin"_s)->text(), u"Matched from Linear's tools"_s);
    EXPECT_EQ(sheet->width(), AnswerActionConfirmSheet::sheetWidth);
}

} // namespace

} // namespace VELMORA_UNITY_ID
