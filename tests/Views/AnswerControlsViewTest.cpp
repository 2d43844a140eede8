/*
 * Drives the refine row, the feedback row and the failure strip that sit under an answer, and
 * checks both what they show and what lands in the store. The fixture seeds one live answer and
 * one archived exchange, and each test places its views over the shared facade in one host widget.
 * A test then pushes state in through the seam or clicks a button found by object name, runs
 * turn(), and reads widgets and store again. The turn comes first because the checks expect the
 * views to have caught up.
 */
#include "DesignSystem/StyledButton.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/FacadeTestFixture.h"
#include "Views/AnswerFeedbackRow.h"
#include "Views/AssistantFailureStrip.h"
#include "Views/Live/AnswerRefineControls.h"
#include "Views/ThemedWidgets.h"
#include "support/RunAsync.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Seam = appstate::StoreTestSeam;
using Rating = AnswerFeedback::Rating;

// The views under an answer over a real store: a live answer and one archived exchange.
class AnswerControlsView : public FacadeTest<AnswerFacade>
{
protected:
    // The archived exchange is filled in before it goes into the history, because the list takes a
    // copy: later changes to the member would not reach the store.
    AnswerControlsView()
    {
        Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Live answer."_s);
        archived.id = QUuid::createUuid();
        archived.prompt = u"Who owns the budget?"_s;
        archived.answer = u"Dana owns it."_s;
        archived.status = AIExchangeStatus::succeeded;
        Seam::setAIHistory(store, QList<AIExchange> { archived });
        turn();
        host.resize(420, 200);
        new QVBoxLayout(&host);
    }
    // The views are built with the host as parent, so the host deletes them. It is a member of
    // this class and so is destroyed before the base class's facade and store, on which the views
    // were built.
    template<typename View> View *place(View *view)
    {
        host.layout()->addWidget(view);
        host.show();
        turn();
        return view;
    }
    template<typename Widget = QAbstractButton> Widget *child(QWidget *view, const QString &name) const
    {
        return view->findChild<Widget *>(name);
    }
    // Reads the first exchange of the history, which must not be empty. The fixture puts in just
    // one, so this is the archived exchange's feedback, or nullopt while it has none.
    std::optional<AnswerFeedback> storedFeedback() const
    {
        return store.assistant().aiHistory.value().constFirst().feedback;
    }
    // A failed ASSERT here leaves only this helper, not the calling test, which runs on to its
    // next check. The visibility check keeps a test from pressing a button a user could not reach.
    // Being enabled is not checked, and a disabled button ignores the click.
    void click(QWidget *view, const QString &name)
    {
        QAbstractButton *button = child(view, name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isVisible()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        turn();
    }

    AIExchange archived;
    QWidget host;
};

// A button with no opacity effect, or with an effect of another kind, counts as fully opaque.
double dimOf(QWidget *button)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(button->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

TEST_F(AnswerControlsView, theRefineRowFollowsItsAnswerThroughARewriteAndItsUndo)
{
    auto *row = place(new AnswerRefineControls(facade, AnswerRefine::Target::makeLive(), &host));
    // These pointers are used through the whole test, which holds the row to hiding and showing
    // the same buttons instead of building new ones.
    QAbstractButton *condense = child(row, u"answer.refine.condense"_s);
    QAbstractButton *elaborate = child(row, u"answer.refine.elaborate"_s);
    ASSERT_TRUE(condense && elaborate);
    EXPECT_TRUE(condense->isVisible() && condense->isEnabled());
    EXPECT_LT(condense->x(), elaborate->x()) << "Condense comes first";
    EXPECT_EQ(condense->toolTip(), u"Rewrite this answer shorter — same facts, nothing added or dropped. Undoable."_s);
    EXPECT_EQ(condense->accessibleName(), u"Condense this answer"_s);
    EXPECT_FALSE(child(row, u"answer.refine.revert"_s)->isVisible());
    EXPECT_FALSE(child<QWidget>(row, u"answer.refine.running"_s)->isVisible());

    // Without a model the rewrite fails once it runs: the row shows it running, then idle again.
    click(row, u"answer.refine.condense"_s);
    EXPECT_TRUE(child<QWidget>(row, u"answer.refine.running"_s)->isVisible());
    EXPECT_FALSE(condense->isVisible());
    EXPECT_FALSE(elaborate->isVisible());
    // The rewrite ends in its own time, so the test waits for the store to drop its target, then
    // runs one more turn for the row to follow.
    ASSERT_TRUE(waitUntil([&] { return !store.answerRefinement().refiningTarget().value(); }));
    turn();
    EXPECT_TRUE(condense->isVisible() && condense->isEnabled());
    EXPECT_EQ(store.liveAnswer().answer().value().text, u"Live answer."_s);

    // A kept rewrite: Undo shows, stays on while the answer is rewritten again, and puts it back.
    Seam::setRefineUndo(
        store, { { AnswerRefine::Target::makeLive(), appstate::RefineUndo { u"Long answer."_s, u"Live answer."_s } } });
    Seam::setRefiningTarget(store, AnswerRefine::Target::makeLive());
    turn();
    QAbstractButton *revert = child(row, u"answer.refine.revert"_s);
    EXPECT_TRUE(revert->isVisible() && revert->isEnabled());
    EXPECT_EQ(revert->toolTip(), u"Put the answer back the way it was before the rewrite"_s);
    EXPECT_FALSE(condense->isVisible());
    Seam::setRefiningTarget(store, std::nullopt);
    turn();
    click(row, u"answer.refine.revert"_s);
    // The first text of the undo pair is the one that comes back: the answer read "Live answer.",
    // the pair held "Long answer." and "Live answer.", and the click leaves "Long answer.".
    EXPECT_EQ(store.liveAnswer().answer().value().text, u"Long answer."_s);
    EXPECT_FALSE(revert->isVisible());
}

TEST_F(AnswerControlsView, aRowIsOffWithTheStoresReasonWhileAnotherAnswerIsRewritten)
{
    // Two rows over one store, differing only in their target. The store has a single refining
    // target, so a rewrite of one answer has to switch the other row off.
    auto *live = place(new AnswerRefineControls(facade, AnswerRefine::Target::makeLive(), &host));
    auto *earlier = place(new AnswerRefineControls(facade, AnswerRefine::Target::makeExchange(archived.id), &host));
    Seam::setRefiningTarget(store, AnswerRefine::Target::makeLive());
    turn();
    for (const QString &name : { u"answer.refine.condense"_s, u"answer.refine.elaborate"_s }) {
        QAbstractButton *button = child(earlier, name);
        EXPECT_TRUE(button->isVisible());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_DOUBLE_EQ(dimOf(button), 0.4);
        EXPECT_EQ(button->toolTip(), u"Another answer is being rewritten."_s);
    }
    EXPECT_FALSE(child<QWidget>(earlier, u"answer.refine.running"_s)->isVisible()) << "the spinner is the live row's";
    EXPECT_TRUE(child<QWidget>(live, u"answer.refine.running"_s)->isVisible());

    Seam::setRefiningTarget(store, std::nullopt);
    turn();
    EXPECT_TRUE(child(earlier, u"answer.refine.condense"_s)->isEnabled());
    EXPECT_DOUBLE_EQ(dimOf(child(earlier, u"answer.refine.condense"_s)), 1.0);
}

TEST_F(AnswerControlsView, theRefineButtonsWrapInANarrowPane)
{
    auto *row = place(new AnswerRefineControls(facade, AnswerRefine::Target::makeLive(), &host));
    Seam::setRefineUndo(
        store, { { AnswerRefine::Target::makeLive(), appstate::RefineUndo { u"Long."_s, u"Live answer."_s } } });
    turn();
    // heightForWidth() only calculates, so 600 can be asked for although the host is 420 wide. The
    // narrow width is the Elaborate button's own hint plus 10 pixels, too little for a second
    // button beside it, so the row needs more lines.
    const int wide = row->heightForWidth(600);
    const int narrow = row->heightForWidth(child(row, u"answer.refine.elaborate"_s)->sizeHint().width() + 10);
    EXPECT_GT(narrow, wide);
}

// Each step starts from the feedback and editor text the one before left behind, so the steps
// cannot be reordered or dropped singly.
TEST_F(AnswerControlsView, theFeedbackRowRatesNotesAndClearsThroughTheStore)
{
    auto *row = place(new AnswerFeedbackRow(facade, archived.id, &host));
    QAbstractButton *helpful = child(row, u"answer.feedback.helpful"_s);
    QAbstractButton *note = child(row, u"answer.feedback.note"_s);
    ASSERT_TRUE(helpful && note);
    EXPECT_EQ(helpful->toolTip(), u"This answer helped"_s);
    EXPECT_FALSE(note->isVisible()) << "no note button before a rating";
    EXPECT_FALSE(child<QWidget>(row, u"answer.feedback.noteText"_s)->isVisible());

    click(row, u"answer.feedback.helpful"_s);
    ASSERT_TRUE(storedFeedback());
    EXPECT_EQ(storedFeedback()->rating, Rating::helpful);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), u"Add a note"_s);

    // A blank note saves the rating alone.
    click(row, u"answer.feedback.note"_s);
    auto *field = child<QPlainTextEdit>(row, u"answer.feedback.noteField"_s);
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_EQ(field->placeholderText(), u"What was wrong, or what helped?"_s);
    // Spaces and a line break count as no note: the store keeps nullopt instead of an empty text.
    field->setPlainText(u"  \n  "_s);
    click(row, u"answer.feedback.save"_s);
    EXPECT_FALSE(row->isWritingNote());
    EXPECT_EQ(storedFeedback()->note, std::nullopt);
    EXPECT_EQ(note->text(), u"Add a note"_s);

    click(row, u"answer.feedback.note"_s);
    QTest::keyClicks(field, u"Missed the launch date"_s);
    click(row, u"answer.feedback.save"_s);
    EXPECT_EQ(storedFeedback()->note, u"Missed the launch date"_s);
    EXPECT_EQ(note->text(), u"Edit note"_s);
    EXPECT_TRUE(child<QWidget>(row, u"answer.feedback.noteText"_s)->isVisible());
    EXPECT_EQ(child<QLabel>(row, u"answer.feedback.noteText"_s)->text(), u"Missed the launch date"_s);

    // Switching thumbs keeps the note.
    click(row, u"answer.feedback.unhelpful"_s);
    EXPECT_EQ(storedFeedback()->rating, Rating::unhelpful);
    EXPECT_EQ(storedFeedback()->note, u"Missed the launch date"_s);

    // Opening again loads the stored note; closing with the button keeps what was typed for the
    // next opening, unsaved.
    click(row, u"answer.feedback.note"_s);
    EXPECT_EQ(field->toPlainText(), u"Missed the launch date"_s);
    EXPECT_FALSE(child<QWidget>(row, u"answer.feedback.noteText"_s)->isVisible()) << "the editor replaces the note";
    field->setPlainText(u"Missed the launch date and the owner"_s);
    click(row, u"answer.feedback.note"_s);
    // From here the two texts differ: the store has "Missed the launch date", the closed editor
    // the longer draft. Save is what brings the store level.
    EXPECT_FALSE(row->isWritingNote());
    EXPECT_EQ(storedFeedback()->note, u"Missed the launch date"_s) << "closing is not saving";
    click(row, u"answer.feedback.note"_s);
    EXPECT_EQ(field->toPlainText(), u"Missed the launch date and the owner"_s) << "the draft is still there";
    click(row, u"answer.feedback.save"_s);
    EXPECT_EQ(storedFeedback()->note, u"Missed the launch date and the owner"_s);

    // The selected thumb clears rating and note; the open editor stays, but a note alone records
    // no rating: Save is off, saying why, until a thumb is tapped again.
    click(row, u"answer.feedback.note"_s);
    click(row, u"answer.feedback.unhelpful"_s);
    EXPECT_EQ(storedFeedback(), std::nullopt);
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(field->isVisible());
    QAbstractButton *save = child(row, u"answer.feedback.save"_s);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), u"Rate the answer first — a note goes with a thumb."_s);
    // Called directly because a click on the disabled button would do nothing: saveNote() has to
    // refuse by itself when there is no rating.
    row->saveNote();
    EXPECT_EQ(storedFeedback(), std::nullopt) << "nothing recorded, least of all \"helpful\"";
    EXPECT_TRUE(row->isWritingNote());
    click(row, u"answer.feedback.unhelpful"_s);
    EXPECT_TRUE(save->isEnabled());
    click(row, u"answer.feedback.save"_s);
    ASSERT_TRUE(storedFeedback());
    EXPECT_EQ(storedFeedback()->rating, Rating::unhelpful);
    // The note comes back from the editor's text, since the store had lost it with the rating.
    EXPECT_EQ(storedFeedback()->note, u"Missed the launch date and the owner"_s);
}

TEST_F(AnswerControlsView, aRowForAnExchangeTheStoreNoLongerHoldsChangesNothing)
{
    // A random id matches no stored exchange. storedFeedback() reads the archived one, so the
    // check also shows that the rating did not land on a different exchange.
    auto *row = place(new AnswerFeedbackRow(facade, QUuid::createUuid(), &host));
    click(row, u"answer.feedback.helpful"_s);
    EXPECT_EQ(storedFeedback(), std::nullopt);
    EXPECT_FALSE(child(row, u"answer.feedback.note"_s)->isVisible());
}

TEST_F(AnswerControlsView, theFailureStripOffersItsRetryOnlyWhenAllowedAndGoesOnDismiss)
{
    auto *strip = place(new AssistantFailureStrip(facade, &host));
    EXPECT_FALSE(strip->isVisible()) << "no failure, no strip";

    Seam::setAssistantFailure(
        store, AssistantFailure { u"Answer cancelled."_s, false, AssistantFailure::RetryRoute::lastAssistantRun() });
    turn();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->message(), u"Answer cancelled."_s);
    EXPECT_EQ(strip->accessibleName(), u"The request failed: Answer cancelled."_s);
    EXPECT_FALSE(child(strip, u"answer.failure.retry"_s)->isVisible());
    EXPECT_TRUE(child(strip, u"answer.failure.dismiss"_s)->isVisible());

    // A long message wraps; the symbol stays beside its first line.
    const QString longMessage = u"The assistant could not reach the model gateway in time. "_s.repeated(4);
    Seam::setAssistantFailure(
        store, AssistantFailure { longMessage, true, AssistantFailure::RetryRoute::lastAssistantRun() });
    turn();
    QAbstractButton *retry = child(strip, u"answer.failure.retry"_s);
    QAbstractButton *dismiss = child(strip, u"answer.failure.dismiss"_s);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_LT(retry->x(), dismiss->x()) << "Try again comes first";
    auto *message = child<QLabel>(strip, u"answer.failure.message"_s);
    auto *symbol = strip->findChild<SymbolView *>();
    ASSERT_TRUE(message && symbol);
    EXPECT_GT(message->height(), 2 * message->fontMetrics().lineSpacing());
    // Both positions are mapped to the strip, because widgets with different parents have
    // unrelated coordinates.
    EXPECT_LE(std::abs(symbol->mapTo(strip, QPoint()).y() - message->mapTo(strip, QPoint()).y()), 4);

    // No request of this call was kept: the retry is refused and the strip stays.
    click(strip, u"answer.failure.retry"_s);
    EXPECT_TRUE(store.assistant().assistantFailure.value());
    EXPECT_TRUE(strip->isVisible());

    click(strip, u"answer.failure.dismiss"_s);
    EXPECT_FALSE(store.assistant().assistantFailure.value());
    EXPECT_FALSE(strip->isVisible());
}

} // namespace

} // namespace VELMORA_UNITY_ID
