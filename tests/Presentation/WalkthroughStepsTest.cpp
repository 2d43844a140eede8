/*
 * Fixes the four steps of the walkthrough, their wording, their geometry and the way through them.
 * WalkthroughSteps::all() supplies the steps, the wireframe tables supply the names that the notes
 * quote, and WalkthroughLayout::place() turns a step and an area into rectangles and points. A
 * note's height is stored as a fraction of its card, so it moves with the card when the area
 * changes. Step ids start at 1, while the navigation and progress functions count from 0.
 */
#include "Presentation/WalkthroughSteps.h"
#include "Presentation/WalkthroughLayout.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Panel = WalkthroughStep::Panel;
namespace Tables = WalkthroughWireframeTables;

TEST(WalkthroughSteps, fourStepsInOrderWithTheirTitlesKickersAndRisingNotes)
{
    const struct
    {
        Panel panel;
        QString title;
        QString kicker;
        QString symbol;
    } expected[] = {
        { Panel::transcript, u"What was actually said"_s, u"Panel 1 of 4"_s, u"waveform"_s },
        { Panel::assistant, u"Chat, Ridav uzivu, Past calls"_s, u"Panel 2 of 4"_s, u"text.bubble"_s },
        { Panel::notes, u"Your side of the meeting"_s, u"Panel 3 of 4"_s, u"square.and.pencil"_s },
        { Panel::apps, u"Answers from your own record"_s, u"Panel 4 of 4"_s, u"puzzlepiece.extension"_s },
    };
    const QList<WalkthroughStep> &steps = WalkthroughSteps::all();
    ASSERT_EQ(steps.size(), 4);
    // Compares addresses and not contents: each call must return the same list, so a reference to
    // a step stays valid after the call.
    EXPECT_EQ(&steps, &WalkthroughSteps::all()) << "built once";
    EXPECT_EQ(steps.at(0), WalkthroughSteps::transcript());
    EXPECT_EQ(steps.at(1), WalkthroughSteps::assistant());
    for (int i = 0; i < 4; ++i) {
        const WalkthroughStep &step = steps.at(i);
        EXPECT_EQ(step.id, i + 1);
        EXPECT_EQ(step.panel, expected[i].panel);
        EXPECT_EQ(step.title, expected[i].title);
        EXPECT_EQ(WalkthroughSteps::kicker(step), expected[i].kicker);
        EXPECT_EQ(WalkthroughSteps::headerSymbol(step.panel), expected[i].symbol);
        // The step at index 3 is the last one, and its button reads "Start using it" instead of
        // "Next".
        EXPECT_EQ(WalkthroughSteps::isLast(step), i == 3);
        EXPECT_EQ(WalkthroughSteps::primaryTitle(step), i == 3 ? u"Start using it"_s : u"Next"_s);
        ASSERT_EQ(step.callouts.size(), 3) << i;
        for (int c = 0; c < 3; ++c) {
            // y is a fraction of the card's height. On a card 380 high these bounds keep a note
            // between 34.2 and 345.8, away from both edges, and the rising order keeps the notes
            // in reading order.
            EXPECT_GT(step.callouts.at(c).y, 0.09);
            EXPECT_LT(step.callouts.at(c).y, 0.91);
            if (c > 0)
                EXPECT_GT(step.callouts.at(c).y, step.callouts.at(c - 1).y) << i << c;
        }
    }
    EXPECT_EQ(WalkthroughSteps::kicker(steps.last()).toUpper(), u"PANEL 4 OF 4"_s);
}

TEST(WalkthroughSteps, notesQuoteTheSchematicAndSpeakLinux)
{
    EXPECT_EQ(Tables::transcriptVoices(), (QStringList { u"Speaker 2"_s, u"You"_s, u"Speaker 3"_s }));
    EXPECT_EQ(Tables::copilotTabLabels(), (QStringList { u"Chat"_s, u"Ridav uzivu • 2"_s, u"Past calls"_s }));
    const QStringList labels = Tables::copilotTabLabels();
    EXPECT_FALSE(Tables::isSelectedChip(labels.at(0)));
    EXPECT_TRUE(Tables::isSelectedChip(labels.at(1)));
    EXPECT_FALSE(Tables::isSelectedChip(labels.at(2)));

    const QList<WalkthroughStep> &steps = WalkthroughSteps::all();
    // Names the same three voices, in the same order, as the table checked above. If the drawing
    // changes without the note, one of the two checks fails.
    EXPECT_EQ(
        steps.at(0).callouts.at(1).text, u"Voices split: Speaker 2, You, Speaker 3 — label them once per call."_s);
    EXPECT_EQ(steps.at(1).callouts.at(0).text,
        u"3 tabs. Ridav uzivu are what the Copilot raises itself, quoting the words that triggered them."_s);
    // A voice that speaks twice is named once, at its first place: You, Speaker 2, You becomes
    // "You, Speaker 2".
    EXPECT_EQ(WalkthroughSteps::voicesNote(
                  Tables::voicesOf({ { u"1"_s, u"You"_s }, { u"2"_s, u"Speaker 2"_s }, { u"3"_s, u"You"_s } })),
        u"Voices split: You, Speaker 2 — label them once per call."_s);

    EXPECT_EQ(steps.at(0).callouts.at(0).text,
        u"On this computer by default — audio stays private. Cloud is most accurate if you pick it; never switches "
        "silently."_s);
    EXPECT_EQ(steps.at(2).callouts.at(2).text, u"Ctrl+\\ hides or shows the Copilot. The meeting never folds."_s);
    EXPECT_EQ(
        steps.at(3).callouts.at(0).text, u"Connect once in Settings → Connected apps. Tokens stay in the keyring."_s);
    for (const WalkthroughStep &step : steps) {
        for (const WalkthroughStep::Callout &callout : step.callouts) {
            // The notes speak to Linux users, so they say "Ctrl" and "keyring" and may not contain
            // the macOS terms listed here.
            for (const QString &macOnly : { u"Mac"_s, u"Keychain"_s, u"⌘"_s })
                EXPECT_FALSE(callout.text.contains(macOnly)) << callout.text.toStdString();
        }
    }
}

TEST(WalkthroughSteps, readsTheAreaAndTheProgressAsOneLabelEach)
{
    // The label is read as one text: the kicker, the title, then the notes in their order.
    EXPECT_TRUE(WalkthroughSteps::accessibilityLabel(WalkthroughSteps::all().at(2))
                    .startsWith(u"Panel 3 of 4. Your side of the meeting. Agenda rides on top, checkable as the call "
                                "covers it. Notes are private"_s));
    EXPECT_EQ(WalkthroughSteps::progressLabel(0, 4), u"Step 1 of 4"_s);
    EXPECT_EQ(WalkthroughSteps::progressLabel(1, 4), u"Step 2 of 4"_s);
}

TEST(WalkthroughLayout, atTheSmallestSheetEveryNoteFitsBesideItsCard)
{
    // The margin is taken off on both sides. The width of 828 is asserted first because the
    // literal coordinates below are worked out from it.
    const QSizeF inner(WalkthroughLayout::minimumSheetSize.width() - 2 * WalkthroughLayout::sideMargin, 420);
    ASSERT_EQ(inner.width(), 828);
    for (const WalkthroughStep &step : WalkthroughSteps::all()) {
        const WalkthroughLayout::Placement placed = WalkthroughLayout::place(step, inner);
        // The frame is 380 wide and centred, (828 - 380) / 2 = 224, with 12 left free above and
        // below: 420 - 24 = 396.
        EXPECT_EQ(placed.schematic, QRectF(224, 12, 380, 396)) << step.id;
        const double width = step.panel == Panel::transcript ? 340 : 268;
        // The card shares the frame's centre at x = 224 + 190 = 414, and its height of 380 leaves
        // 8 at each end, so its top is 12 + 8 = 20. The transcript card is wider than the others
        // and reaches from 244 to 584.
        EXPECT_EQ(placed.card, QRectF(414 - width / 2, 20, width, 380)) << step.id;
        ASSERT_EQ(placed.callouts.size(), 3);
        for (int c = 0; c < 3; ++c) {
            const WalkthroughLayout::CalloutPlacement &note = placed.callouts.at(c);
            const bool leading = step.callouts.at(c).side == WalkthroughStep::Callout::HorizontalEdge::leading;
            EXPECT_EQ(note.anchor,
                QPointF(leading ? placed.card.left() : placed.card.right(), 20 + step.callouts.at(c).y * 380));
            // A note on the leading side lies left of the card, so its text is aligned to the
            // trailing edge, towards the card.
            EXPECT_EQ(note.alignedTrailing, leading);
            EXPECT_EQ(note.dot.center(), note.anchor);
            EXPECT_EQ(note.connector.width(), 10);
            // The connector is 10 wide and its centre lies 8 outside the card, so it covers the
            // stretch from 3 to 13 beyond the edge.
            EXPECT_EQ(note.connector.center().x(), note.anchor.x() + (leading ? -8 : 8));
            const double bubbleLeft = note.bubbleOrigin.x();
            EXPECT_GE(bubbleLeft, 0);
            EXPECT_LE(bubbleLeft + WalkthroughLayout::bubbleWidth, inner.width());
            EXPECT_EQ(note.bubbleOrigin.y(), note.anchor.y() - 14);
            // The widest card leaves the least room: 244 - 40 - 190 = 14 between bubble and card
            // on the left, and the same on the right.
            if (step.panel == Panel::transcript)
                EXPECT_EQ(leading ? bubbleLeft : inner.width() - bubbleLeft - 190, 40);
        }
    }
}

TEST(WalkthroughLayout, aShortAreaSqueezesTheFrameButTheNotesFollowTheCard)
{
    const WalkthroughStep &step = WalkthroughSteps::all().at(1);
    const WalkthroughLayout::Placement placed = WalkthroughLayout::place(step, QSizeF(900, 300));
    EXPECT_EQ(placed.schematic.height(), 276);
    EXPECT_EQ(placed.schematic.top(), 12);
    // The frame shrinks to 300 - 24 = 276, but the card keeps its 380. Centred on the frame, its
    // top is 12 - 52 = -40, and the first note follows it to -40 + 0.16 * 380 = 20.8.
    EXPECT_EQ(placed.card.top(), 12 + (276 - 380) / 2.0) << "above the frame";
    EXPECT_EQ(placed.callouts.at(0).anchor.y(), placed.card.top() + 0.16 * 380);
}

TEST(WalkthroughLayout, navigationStaysWithinTheStepsAndFinishesOnlyFromTheLast)
{
    // Both ends hold still: going back from 0 stays at 0, and the primary button at 3 keeps the
    // index and reports the finish instead of moving to a step that does not exist.
    const struct
    {
        int index;
        int next;
        bool finishes;
        bool back;
        int backTo;
    } cases[] = {
        { 0, 1, false, false, 0 },
        { 1, 2, false, true, 0 },
        { 2, 3, false, true, 1 },
        { 3, 3, true, true, 2 },
    };
    for (const auto &expected : cases) {
        const WalkthroughLayout::Move move = WalkthroughLayout::primary(expected.index, 4);
        EXPECT_EQ(move.index, expected.next) << expected.index;
        EXPECT_EQ(move.finishes, expected.finishes) << expected.index;
        EXPECT_EQ(WalkthroughLayout::offersBack(expected.index), expected.back);
        EXPECT_EQ(WalkthroughLayout::back(expected.index), expected.backTo);
    }
    EXPECT_EQ(WalkthroughLayout::crossFade(0).leaving, 1);
    EXPECT_EQ(WalkthroughLayout::crossFade(0).arriving, 0);
    EXPECT_DOUBLE_EQ(WalkthroughLayout::crossFade(0.5).arriving, 0.5);
    EXPECT_LT(WalkthroughLayout::crossFade(0.2).arriving, 0.2) << "eased in";
    // Progress past the end is held at 1, so a late animation tick cannot push the opacity beyond
    // full.
    EXPECT_EQ(WalkthroughLayout::crossFade(1.5).arriving, 1);
}

} // namespace VELMORA_UNITY_ID
