/*
 * Pins down what the controls beneath an answer say and when they can be used: the rewrite buttons
 * first, then the thumbs with their note. The rewrite rows run through the real chain: a test
 * writes store state through the seam, turn() lets the facade publish it, and the text functions
 * turn one entry of refineControls() into a RowLook. The feedback tests need neither store nor
 * facade, because they pass plain values to functions that return a look or the next rating.
 * Expected strings are spelled out in full, so a change of wording has to be made here too.
 */
#include "Presentation/AnswerControlsText.h"
#include "FacadeTestFixture.h"
#include "Presentation/AnswerFacade.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Seam = appstate::StoreTestSeam;
using Phase = AnswerRefineText::RowLook::Phase;
using Rating = AnswerFeedback::Rating;

// Shared by every case of the row test: the structured row must give this reason whatever else the
// store is doing.
const QString fixedStructure = u"This answer has a fixed structure — condensing it would break what it promises."_s;

// The identifier is built from the kind alone, so the same button has the same identifier in each
// answer's row. What a screen reader speaks comes from accessibleName() instead.
TEST(AnswerRefineText, offersCondenseThenElaborateUnderIdentifiersThatDoNotNameTheAnswer)
{
    const QList<AnswerRefineText::KindLook> kinds = AnswerRefineText::kinds();
    // An ASSERT, because the lines below index the list and a shorter one would be read past its
    // end.
    ASSERT_EQ(kinds.size(), 2);
    EXPECT_EQ(kinds[0].kind, AnswerRefine::Kind::condense);
    EXPECT_EQ(kinds[1].kind, AnswerRefine::Kind::elaborate);
    EXPECT_EQ(AnswerRefineText::identifier(kinds[0]), u"answer.refine.condense"_s);
    EXPECT_EQ(AnswerRefineText::identifier(kinds[1]), u"answer.refine.elaborate"_s);
    EXPECT_EQ(AnswerRefineText::accessibleName(kinds[1]), u"Elaborate this answer"_s);
    EXPECT_EQ(kinds[0].help, u"Rewrite this answer shorter — same facts, nothing added or dropped. Undoable."_s);
}

// The rows of a live answer and two archived ones (one of a fixed-structure prompt), as the
// real store and facade publish them.
class AnswerRefineRows : public FacadeTest<AnswerFacade>
{
protected:
    // Seeds the store and then runs one turn, so that the facade already lists all three answers
    // when a test body starts.
    AnswerRefineRows()
    {
        Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Live answer."_s);
        free.id = QUuid::createUuid();
        free.answer = u"Free answer."_s;
        structured.id = QUuid::createUuid();
        structured.answer = u"- [ ] Send the deck"_s;
        // Spelled with a capital here and in lower case in the facade's own rewrite test; both
        // spellings must lead to the fixed-structure reason.
        structured.promptID = u"Tasks"_s;
        free.status = structured.status = AIExchangeStatus::succeeded;
        Seam::setAIHistory(store, QList<AIExchange> { free, structured });
        turn();
    }
    // Takes the same path as the view: find the entry of one answer in the facade's list, then
    // derive its look. A null id stands for the live answer, which has no exchange of its own.
    AnswerRefineText::RowLook row(const QUuid &id) const
    {
        return AnswerRefineText::rowLook(AnswerRefineText::stateFor(facade.refineControls(), id));
    }
    AIExchange free;
    AIExchange structured;
};

TEST_F(AnswerRefineRows, eachRowTakesItsPhaseAndReasonFromTheStore)
{
    const AnswerRefineText::KindLook condense = AnswerRefineText::kinds().constFirst();
    struct Case
    {
        const char *name;
        std::function<void(AppState &, const QUuid &freeID)> arrange;
        Phase live, free, structured;
        QString reason; // of the rows that are off, the fixed-structure one aside
    };
    // Each case names the phase of all three rows, since one store change affects them
    // differently. In the last case the target is the free exchange, so its own row is running,
    // while the live row is off and says that another answer is being rewritten.
    const Case cases[] = {
        { "idle", [](AppState &, const QUuid &) {}, Phase::available, Phase::available, Phase::unavailable, {} },
        { "an answer streams", [](AppState &store, const QUuid &) { Seam::setAnswerStreaming(store, true); },
            Phase::unavailable, Phase::unavailable, Phase::unavailable, u"Wait for the answer to finish."_s },
        { "another answer is being rewritten",
            [](AppState &store, const QUuid &freeID) {
                Seam::setRefiningTarget(store, AnswerRefine::Target::makeExchange(freeID));
            },
            Phase::unavailable, Phase::running, Phase::unavailable, u"Another answer is being rewritten."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both states are put back before arrange() runs, otherwise streaming from the second case
        // would still hold in the third. The single turn() after arrange() means the facade
        // publishes just the finished arrangement.
        Seam::setAnswerStreaming(store, false);
        Seam::setRefiningTarget(store, std::nullopt);
        c.arrange(store, free.id);
        turn();
        const AnswerRefineText::RowLook live = row(QUuid());
        EXPECT_EQ(live.phase, c.live);
        EXPECT_EQ(row(free.id).phase, c.free);
        EXPECT_EQ(live.refineEnabled(), c.live == Phase::available);
        // One help text serves two purposes: it describes the button while it works and gives the
        // reason while it does not. In the idle case c.reason is empty and is not consulted,
        // because the live row is available.
        EXPECT_EQ(live.help(condense), c.live == Phase::available ? condense.help : c.reason);
        // Bites in the case where the free row is running: that row must not offer its buttons.
        // For other phases the condition is false already.
        EXPECT_FALSE(row(free.id).showsRefineButtons() && c.free == Phase::running);
        // A fixed-structure answer is never refinable, and its own reason comes first.
        EXPECT_EQ(row(structured.id).phase, c.structured);
        EXPECT_EQ(row(structured.id).unavailableReason, fixedStructure);
    }
}

TEST_F(AnswerRefineRows, undoShowsWhileTheAnswerReadsAsTheRewriteLeftItEvenWhileItIsRewrittenAgain)
{
    const auto live = AnswerRefine::Target::makeLive();
    // The pair holds the text before the rewrite and the text after it. The second, "Live
    // answer.", equals what the constructor stored, so undo is offered. Entries are keyed by
    // target, which is why the free row shows none.
    Seam::setRefineUndo(store, { { live, appstate::RefineUndo { u"Long answer."_s, u"Live answer."_s } } });
    Seam::setRefiningTarget(store, live);
    turn();
    EXPECT_EQ(row(QUuid()).phase, Phase::running);
    EXPECT_TRUE(row(QUuid()).showsRevert);
    EXPECT_FALSE(row(free.id).showsRevert);

    // The test leaves the undo entry and the rewriting target as they were, so the text is the one
    // thing it changes.
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Edited since."_s);
    turn();
    EXPECT_FALSE(row(QUuid()).showsRevert) << "the text no longer reads as the rewrite left it";
}

// A row can outlive its entry in the facade's list. The missing state must give a disabled row
// with a general reason and no undo.
TEST(AnswerRefineText, anAnswerTheFacadeNoLongerListsCannotBeRewritten)
{
    const AnswerRefineText::RowLook look = AnswerRefineText::rowLook(std::nullopt);
    EXPECT_EQ(look.phase, Phase::unavailable);
    EXPECT_EQ(look.unavailableReason, u"This answer can't be rewritten right now."_s);
    EXPECT_FALSE(look.showsRevert);
}

TEST(AnswerFeedbackText, theRowShowsTheRatingItsNoteButtonAndItsNote)
{
    // A fixed moment, needed to construct the ratings; none of the expected looks mentions it.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    struct Case
    {
        const char *name;
        std::optional<AnswerFeedback> feedback;
        bool writingNote;
        AnswerFeedbackText::RowLook expected;
    };
    const QString rateFirst = u"Rate the answer first — a note goes with a thumb."_s;
    // Fields left out of an expected look keep RowLook's defaults, and the look is compared as a
    // whole, so a case also covers what it does not name. The case with the editor open, for
    // instance, leaves out the note text, although the feedback passed in has one.
    const Case cases[] = {
        { "unrated", std::nullopt, false, { .saveToolTip = rateFirst } },
        { "rated without a note", AnswerFeedback(Rating::helpful, std::nullopt, at), false,
            { .helpfulSelected = true, .showsNoteButton = true, .noteButtonTitle = u"Add a note"_s, .canSave = true } },
        { "rated with a note", AnswerFeedback(Rating::unhelpful, u"Wrong owner"_s, at), false,
            { .unhelpfulSelected = true,
                .showsNoteButton = true,
                .noteButtonTitle = u"Edit note"_s,
                .note = u"Wrong owner"_s,
                .canSave = true } },
        { "the note gives way to its editor", AnswerFeedback(Rating::unhelpful, u"Wrong owner"_s, at), true,
            { .unhelpfulSelected = true,
                .showsNoteButton = true,
                .noteButtonTitle = u"Edit note"_s,
                .showsEditor = true,
                .canSave = true } },
        { "an editor left open after clearing stays open, its Save off", std::nullopt, true,
            { .showsEditor = true, .saveToolTip = rateFirst } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerFeedbackText::rowLook(c.feedback, c.writingNote), c.expected);
    }
    const QList<AnswerFeedbackText::ThumbLook> thumbs = AnswerFeedbackText::thumbs();
    ASSERT_EQ(thumbs.size(), 2);
    EXPECT_EQ(thumbs[0].rating, Rating::helpful);
    EXPECT_EQ(thumbs[0].help, u"This answer helped"_s);
    EXPECT_EQ(thumbs[1].accessibleName, u"Mark answer unhelpful"_s);
    EXPECT_EQ(thumbs[1].selectedSymbol, u"hand.thumbsdown.fill"_s);
}

TEST(AnswerFeedbackText, thumbsAndSaveBuildTheNextRating)
{
    const QDateTime before = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // Every rating below that survives is expected with this later time and not with the one it
    // started from: a change of thumb or note stamps the rating anew.
    const QDateTime now = before.addSecs(60);
    const AnswerFeedback helpfulWithNote(Rating::helpful, u"Clear"_s, before);

    EXPECT_EQ(AnswerFeedbackText::afterThumb(std::nullopt, Rating::helpful, now),
        AnswerFeedback(Rating::helpful, std::nullopt, now));
    EXPECT_EQ(AnswerFeedbackText::afterThumb(helpfulWithNote, Rating::helpful, now), std::nullopt)
        << "the selected thumb clears rating and note together";
    EXPECT_EQ(AnswerFeedbackText::afterThumb(helpfulWithNote, Rating::unhelpful, now),
        AnswerFeedback(Rating::unhelpful, u"Clear"_s, now))
        << "switching thumbs keeps the note with a new time";

    // Spaces, tabs and line breaks alone count as blank. The earlier note "Clear" must go as well,
    // so saving a blank note is how a note is removed while its thumb stays.
    EXPECT_EQ(AnswerFeedbackText::afterSave(helpfulWithNote, u" \n\t "_s, now),
        AnswerFeedback(Rating::helpful, std::nullopt, now))
        << "a blank note saves the rating alone";
    EXPECT_EQ(AnswerFeedbackText::afterSave(std::nullopt, u"Missed the date"_s, now), std::nullopt)
        << "a note without a rating records nothing: it never rates the answer helpful";
    // Notes are cut at 2000 characters: 2001 go in, the last is dropped and the save still
    // succeeds. value() throws if nothing was returned, which fails the test before the
    // comparisons.
    const AnswerFeedback cut = AnswerFeedbackText::afterSave(
        AnswerFeedback(Rating::unhelpful, std::nullopt, before), QString(2001, u'n'), now)
                                   .value();
    EXPECT_EQ(cut.rating, Rating::unhelpful);
    EXPECT_EQ(cut.note, QString(2000, u'n'));
}

TEST(AnswerFeedbackText, findsTheFeedbackOfOneExchange)
{
    AIExchange rated;
    rated.id = QUuid::createUuid();
    rated.feedback = AnswerFeedback(Rating::unhelpful, std::nullopt, QDateTime::currentDateTimeUtc());
    AIExchange unrated;
    unrated.id = QUuid::createUuid();
    // The unrated exchange comes first, so a lookup that took the first entry instead of matching
    // the id would fail. An unknown id and an unrated exchange both give nullopt, and a caller
    // cannot tell them apart by the result.
    const QList<AIExchange> history { unrated, rated };
    EXPECT_EQ(AnswerFeedbackText::feedbackOf(history, rated.id), rated.feedback);
    EXPECT_EQ(AnswerFeedbackText::feedbackOf(history, unrated.id), std::nullopt);
    EXPECT_EQ(AnswerFeedbackText::feedbackOf(history, QUuid::createUuid()), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
