/*
 * Checks the copilot block with its goal card, proposed-goal row, notes and chips, shown as a real
 * window because focus and visibility decide much of what is tested. Tests change state through
 * the composer facade, LiveWatches or StoreTestSeam, call turn(), and then read the widgets.
 * Typing and clicks go the opposite way, from the widgets into the same store. As the goal lives
 * in the store and not in a card, two cards over one composer show the same text.
 */
#include "Views/BrainstormSection.h"

#include "AppState/AppState.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/StoreTestSeam.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Views/ChipFlow.h"
#include "Views/FramingChips.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

class CopilotBlockTest : public testing::Test
{
protected:
    // Call it after a change and before reading a widget: it delivers the posted events and then
    // processes what is still waiting, so queued updates have run.
    static void turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // The caller owns the block. Held as a local in the test body it is destroyed before the
    // fixture's presentation, which it was built on. The fixed size gives the layout checks a
    // known width to start from.
    std::unique_ptr<BrainstormSection> shownBlock()
    {
        auto block = std::make_unique<BrainstormSection>(presentation);
        block->resize(320, 400);
        block->show();
        turn();
        // A shown window puts the focus in its first field; the tests give it where they need it.
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        // Losing the focus can settle the goal card, so the effects of clearing it are let through
        // before a test takes its first reading.
        turn();
        return block;
    }

    // Finds a chip by its C++ type, not by name, and returns null when the row has none. Hidden
    // chips are found as well.
    template<typename Chip> static Chip *chip(const BrainstormSection &block)
    {
        return block.chipRow()->findChild<Chip *>();
    }

    // Compares the whole title and returns null when nothing matches, so a caller that triggers
    // the result at once relies on the exact wording.
    static QAction *menuItem(QMenu *menu, const QString &title)
    {
        for (QAction *action : menu->actions()) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }

    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
};

TEST_F(CopilotBlockTest, aBlankGoalKeepsTheFieldAndReturnSettlesOnlyAGoal)
{
    const auto block = shownBlock();
    GoalCard *card = block->goalCard();
    EXPECT_EQ(card->property("tourAnchor").toString(), u"goal"_s);
    // A goal of white space counts as no goal: the card stays unsettled and keeps offering its
    // field.
    presentation.composer().setCallGoal(u"  \n "_s);
    turn();
    EXPECT_FALSE(card->isSettled());

    card->field()->setFocus();
    QTest::keyClick(card->field(), Qt::Key_Return);
    turn();
    EXPECT_FALSE(card->isSettled());
    // Return still gives up the focus on a blank goal; it just does not turn the field into the
    // settled view.
    EXPECT_FALSE(card->field()->hasFocus());
    EXPECT_TRUE(card->field()->isVisibleTo(block.get()));

    // Selecting the old white space makes the typed words replace it. Without this the goal would
    // keep the blanks and the exact comparison below would fail.
    card->field()->selectAll();
    card->field()->setFocus();
    QTest::keyClicks(card->field(), u"Agree the date"_s);
    QTest::keyClick(card->field(), Qt::Key_Return);
    turn();
    EXPECT_EQ(presentation.composer().callGoal(), u"Agree the date"_s);
    EXPECT_TRUE(card->isSettled());
    EXPECT_EQ(card->accessibleName(), u"Goal: Agree the date"_s);

    card->editButton()->click();
    turn();
    EXPECT_TRUE(card->field()->hasFocus());
    // Leaving the field is enough to settle a goal that has text; Return is not needed.
    card->field()->clearFocus();
    turn();
    EXPECT_TRUE(card->isSettled());
}

TEST_F(CopilotBlockTest, theFieldGrowsToFourLinesThenScrolls)
{
    const auto block = shownBlock();
    GoalTextEdit *field = block->goalCard()->field();
    // Three short lines fit, so the field grows to three and needs no scroll bar. Six lines stop
    // it at four, and the scroll bar is then allowed.
    presentation.composer().setCallGoal(u"one\ntwo\nthree"_s);
    turn();
    EXPECT_EQ(field->shownLines(), 3);
    EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    presentation.composer().setCallGoal(u"one\ntwo\nthree\nfour\nfive\nsix"_s);
    turn();
    EXPECT_EQ(field->shownLines(), 4);
    EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // Measures the widget itself, so a correct line count cannot hide a field that still grew to
    // the height of its whole text.
    EXPECT_LT(field->height(), 6 * field->fontMetrics().lineSpacing());
}

TEST_F(CopilotBlockTest, aProposedGoalShowsItsRowUntilTypedOverOrCleared)
{
    const auto block = shownBlock();
    EXPECT_FALSE(block->proposedRow()->isVisibleTo(block.get()));
    // The text and the mark that it was proposed are separate pieces of state, and both are set
    // here. A proposed goal settles the card like a typed one.
    store.liveWatches().setCallGoal(u"Agree the renewal"_s);
    Seam::setGoalWasProposed(store, true);
    turn();
    EXPECT_TRUE(block->proposedRow()->isVisibleTo(block.get()));
    EXPECT_TRUE(block->goalCard()->isSettled());
    // Narrower than its line: the text gives way with an ellipsis and the clear button stays whole.
    block->resize(200, 400);
    turn();
    auto *line = block->proposedRow()->findChild<QLabel *>(u"copilot.goal.proposed"_s);
    ASSERT_NE(line, nullptr);
    // Compares the label's width with the room its full text would need, which proves that it is
    // really cut short here. The tooltip keeps the whole line readable.
    EXPECT_LT(line->width(), line->fontMetrics().horizontalAdvance(line->text()));
    EXPECT_EQ(line->toolTip(), line->text());
    EXPECT_GE(block->clearProposedButton()->width(), block->clearProposedButton()->sizeHint().width());
    block->resize(320, 400);
    turn();

    // Clearing undoes the whole proposal: the goal is emptied, the row goes and the card returns
    // to its field.
    block->clearProposedButton()->click();
    turn();
    EXPECT_EQ(presentation.composer().callGoal(), QString());
    EXPECT_FALSE(block->proposedRow()->isVisibleTo(block.get()));
    EXPECT_FALSE(block->goalCard()->isSettled());

    // Proposed anew, because the clear above removed the first one. A single typed character is
    // then enough to make the goal the user's own and hide the row.
    store.liveWatches().setCallGoal(u"Agree the renewal"_s);
    Seam::setGoalWasProposed(store, true);
    turn();
    GoalTextEdit *field = block->goalCard()->field();
    block->goalCard()->editButton()->click();
    QTest::keyClicks(field, u"!"_s);
    turn();
    EXPECT_FALSE(block->proposedRow()->isVisibleTo(block.get()));
}

TEST_F(CopilotBlockTest, theNotesFollowAnEngineSwitchAndAnyCalendarNote)
{
    const auto block = shownBlock();
    EXPECT_FALSE(block->engineNote()->isVisibleTo(block.get()));
    EXPECT_FALSE(block->calendarNote()->isVisibleTo(block.get()));
    Seam::setPendingEngineChange(store, TranscriptionEngine::server);
    // A single space is shown as a note, unlike the goal, where white space counts as nothing. An
    // empty string hides the note again, as the end of this test checks.
    Seam::setCalendarSyncNote(store, u" "_s);
    turn();
    EXPECT_TRUE(block->engineNote()->isVisibleTo(block.get()));
    EXPECT_EQ(block->engineNoteText(), u"Switching this call to Brindove cloud — large-v3"_s);
    EXPECT_TRUE(block->calendarNote()->isVisibleTo(block.get()));
    // std::nullopt means that no switch is pending, and with it the engine note is hidden.
    Seam::setPendingEngineChange(store, std::nullopt);
    Seam::setCalendarSyncNote(store, QString());
    turn();
    EXPECT_FALSE(block->engineNote()->isVisibleTo(block.get()));
    EXPECT_FALSE(block->calendarNote()->isVisibleTo(block.get()));
}

TEST_F(CopilotBlockTest, theSocraticAndFullContextChipsShowOnlyUnderTheirConditions)
{
    // Set before the block is built, so the first reading is the state at construction and not the
    // result of an update.
    Seam::setSelectedModelID(store, u"auto"_s);
    const auto block = shownBlock();
    // Both chips exist from the start and are merely hidden, so these pointers are tested for null
    // once and used again after the state changes.
    auto *socratic = chip<SocraticChip>(*block);
    auto *full = chip<FullContextChip>(*block);
    ASSERT_NE(socratic, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(socratic->isVisibleTo(block.get()));
    EXPECT_FALSE(full->isVisibleTo(block.get()));
    EXPECT_EQ(block->chipFlow()->count(), 6);

    Seam::setSocraticModeEnabled(store, true);
    Seam::setSelectedModelID(store, u"gpt-5.4-mini"_s);
    turn();
    EXPECT_TRUE(socratic->isVisibleTo(block.get()));
    EXPECT_EQ(socratic->caption(), u"Socratic · 3 questions left"_s);
    EXPECT_EQ(socratic->objectName(), u"composer.socraticChip"_s);
    ASSERT_TRUE(full->isVisibleTo(block.get()));
    EXPECT_EQ(full->caption(), u"Full context"_s);

    // The request is a switch held in the store: the first click sets it and checks the chip, and
    // the second takes it back before anything is sent.
    full->click();
    turn();
    EXPECT_TRUE(store.assistant().fullContextRequested.value());
    EXPECT_TRUE(full->isChecked());
    EXPECT_EQ(full->symbol(), u"doc.text.fill"_s);
    EXPECT_TRUE(full->toolTip().endsWith(u". Applies to the next send only."_s));
    full->click();
    turn();
    EXPECT_FALSE(store.assistant().fullContextRequested.value());
}

TEST_F(CopilotBlockTest, theRecordingTypeMenuOverridesAndTheDialogNamesACustomType)
{
    const auto block = shownBlock();
    auto *recording = chip<RecordingContextChip>(*block);
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->caption(), u"Meeting"_s);
    EXPECT_EQ(recording->symbol(), u"person.2.wave.2"_s);

    // The test owns the menu that buildMenu() returns. It is built again before each later use,
    // since titles and marks reflect the state at the time of building.
    std::unique_ptr<QMenu> menu(recording->buildMenu());
    // The title carries the type in force, here "Meeting". Choosing it leaves the caption at plain
    // "Auto-detect" until a detection arrives.
    menuItem(menu.get(), u"Auto-detect · Meeting"_s)->trigger();
    turn();
    EXPECT_EQ(recording->caption(), u"Auto-detect"_s);
    EXPECT_EQ(recording->symbol(), u"wand.and.stars"_s);
    // With detection on, the caption becomes "Auto · Interview". A type picked by hand, such as
    // Podcast below, is shown without the prefix.
    store.liveWatches().applyDetectedRecordingContext(RecordingContextKind::interview, std::nullopt);
    turn();
    EXPECT_EQ(recording->caption(), u"Auto · Interview"_s);
    EXPECT_EQ(recording->symbol(), u"person.2"_s);

    menu.reset(recording->buildMenu());
    QAction *podcast = menuItem(menu.get(), u"Podcast"_s);
    ASSERT_NE(podcast, nullptr);
    podcast->trigger();
    turn();
    EXPECT_EQ(recording->caption(), u"Podcast"_s);
    EXPECT_EQ(recording->symbol(), u"mic"_s);
    EXPECT_EQ(recording->accessibleDescription(), u"Podcast"_s);

    menu.reset(recording->buildMenu());
    menuItem(menu.get(), u"Other…"_s)->trigger();
    turn();
    // The dialog can be inspected here because trigger() returned while it was open, so it must
    // not be run in a blocking loop.
    QDialog *dialog = recording->customTypeDialog();
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<QLineEdit *>(u"recording.context.custom-field"_s);
    auto *use = dialog->findChild<QAbstractButton *>(u"recording.context.custom-save"_s);
    ASSERT_NE(field, nullptr);
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(field->text(), QString());
    field->setText(u"   "_s);
    EXPECT_FALSE(use->isEnabled());
    // Trimmed at both ends and with its inner run of three spaces reduced to one, this becomes the
    // caption "Architecture review" below.
    field->setText(u"  Architecture   review "_s);
    ASSERT_TRUE(use->isEnabled());
    use->click();
    turn();
    EXPECT_EQ(recording->caption(), u"Architecture review"_s);
    EXPECT_EQ(recording->symbol(), u"tag"_s);

    // Opening again pre-fills the current custom label.
    menu.reset(recording->buildMenu());
    // The item's data is true while a custom type is the current choice.
    EXPECT_TRUE(menuItem(menu.get(), u"Other…"_s)->data().toBool());
    menuItem(menu.get(), u"Other…"_s)->trigger();
    turn();
    ASSERT_NE(recording->customTypeDialog(), nullptr);
    EXPECT_EQ(recording->customTypeDialog()->findChild<QLineEdit *>()->text(), u"Architecture review"_s);
    // Closes the second dialog without a change, so it is not left open when the block is
    // destroyed.
    recording->customTypeDialog()->reject();
}

TEST_F(CopilotBlockTest, theHomeCardAndTheBlockEditOneGoal)
{
    const auto block = shownBlock();
    // A second card on the same composer, standing outside the block as its own window.
    GoalCard hero(presentation.composer());
    hero.show();
    turn();
    // The block's card carries the "goal" anchor, as the first test checks; this one must not, so
    // that the anchor leads to one card.
    EXPECT_FALSE(hero.property("tourAnchor").isValid());
    hero.field()->setFocus();
    QTest::keyClicks(hero.field(), u"Close the deal"_s);
    turn();
    // No Return was pressed, so the text reaches the other card while it is still being typed.
    // Both the shown text and the field behind it have to follow.
    EXPECT_EQ(block->goalCard()->shownText(), u"Close the deal"_s);
    EXPECT_EQ(block->goalCard()->field()->toPlainText(), u"Close the deal"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
