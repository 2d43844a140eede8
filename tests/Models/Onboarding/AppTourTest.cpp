/*
 * Checks the guided tour in two halves: the stops with their texts, anchors and demos, and the
 * geometry that places a card, its pointer and the demo beside the measured anchors. A stop names
 * an anchor, the measured anchors decide which stops are visible, and the layout turns an anchor's
 * rectangle into a card frame and a side. The pointer then follows from that frame and side.
 * Distances recur through the tables, with a gap and margin of 12 and an inset of 16, so changing
 * one moves many expected rectangles.
 */
#include "Models/Onboarding/AppTour.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using AppTour::Anchor;
using AppTour::Demo;
using AppTour::Placement;
using AppTour::StopID;

TEST(AppTour, stopsAreTheTenInOrderWithTheirTextsVerbatim)
{
    // The demo is listed here beside the stop but is looked up by the stop's id, so it is compared
    // apart from the stop itself.
    const struct
    {
        StopID id;
        Anchor anchor;
        Placement placement;
        std::optional<Demo> demo;
        QString title;
        QString body;
    } expected[] = {
        { StopID::start, Anchor::start, Placement::below, std::nullopt, u"Start"_s,
            u"Records both sides — your mic and the call — on this computer. The first time, setup appears here; "
            u"you can start while the speech model finishes downloading, and the transcript begins when it lands."_s },
        { StopID::goal, Anchor::goal, Placement::leading, std::nullopt, u"Prepare the call"_s,
            u"Set what this call must achieve, who is on it and your role. Answers and ridav uzivu are judged "
            u"against these — fill them in before the call, not during it."_s },
        { StopID::transcript, Anchor::transcript, Placement::trailing, Demo::transcriptReplay,
            u"A call, the way Brindove hears it"_s,
            u"This is the fictional example arriving as a live call does — voices split, on this computer by "
            u"default, card numbers and keys stripped before anything is sent."_s },
        { StopID::notes, Anchor::transcript, Placement::trailing, Demo::notes, u"Notes are yours"_s,
            u"Type while the call runs; notes save with it and stay private unless you send them. The agenda heads "
            u"them, so what you meant to cover is the first thing on the page."_s },
        { StopID::summary, Anchor::transcript, Placement::trailing, Demo::summary, u"Live Summary keeps the thread"_s,
            u"What changed, why it matters and the next action — every line carries a quote from this call, so it "
            u"cannot say anything the call did not."_s },
        { StopID::blindSpots, Anchor::copilot, Placement::leading, Demo::blindSpots,
            u"Ridav uzivu, as they are found"_s,
            u"The Copilot watches the call and raises what nobody asked, quoting the words that triggered it. Here, "
            u"two from the example, the way they land."_s },
        { StopID::chat, Anchor::copilot, Placement::leading, Demo::chat, u"Ask about the call"_s,
            u"Questions are answered from the transcript, with the evidence quoted — here, one asked of the "
            u"example."_s },
        { StopID::pastCalls, Anchor::copilot, Placement::leading, Demo::pastCalls, u"Past calls, beside this one"_s,
            u"Earlier calls open here while this one runs; the Copilot reads them as context, and their decisions "
            u"come back into the ledger."_s },
        { StopID::prompts, Anchor::prompts, Placement::leading, std::nullopt, u"Run a prompt"_s,
            u"Prompts turn the conversation into agendas, action items and answers. Ctrl+\\ hides the Copilot — the "
            u"meeting never folds."_s },
        { StopID::decisions, Anchor::decisions, Placement::above, Demo::decision, u"Decisions"_s,
            u"Log decisions as they happen — this one is the example's. They become the record your next calls can "
            u"read, and prompts cite what they read."_s },
    };
    const QList<AppTour::Stop> &stops = AppTour::stops();
    // Guards the indexing below: a missing stop ends the test here instead of reading past the
    // list.
    ASSERT_EQ(stops.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto &want = expected[i];
        const AppTour::Stop &stop = stops[qsizetype(i)];
        SCOPED_TRACE(AppTour::rawValue(want.id).toStdString());
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // of macro arguments.
        EXPECT_EQ(stop, (AppTour::Stop { want.id, want.anchor, want.title, want.body, want.placement }));
        EXPECT_EQ(AppTour::demo(stop.id), want.demo);
    }
    // One field apart is another stop.
    AppTour::Stop moved = stops[0];
    // Changes a copy, so the shared list that stops() returns by reference stays as it is.
    moved.placement = Placement::above;
    EXPECT_NE(moved, stops[0]);
}

TEST(AppTour, rawValuesAreTheCaseNamesAndAnchorsReadOnlyThose)
{
    const QStringList stopNames { u"start"_s, u"goal"_s, u"transcript"_s, u"notes"_s, u"summary"_s, u"blindSpots"_s,
        u"chat"_s, u"pastCalls"_s, u"prompts"_s, u"decisions"_s };
    // Casting the index works because the ids are expected to run from 0 in tour order; reordering
    // the enum breaks this test even if the names stay right.
    for (int i = 0; i < stopNames.size(); ++i)
        EXPECT_EQ(AppTour::rawValue(StopID(i)), stopNames[i]);

    // Reading a name is exact: another letter case, a trailing space or an empty string gives no
    // anchor. "notes" is the name of a stop but not of an anchor, so it gives none either.
    const struct
    {
        QString raw;
        std::optional<Anchor> anchor;
    } anchors[] = {
        { u"start"_s, Anchor::start },
        { u"goal"_s, Anchor::goal },
        { u"tabs"_s, Anchor::tabs },
        { u"transcript"_s, Anchor::transcript },
        { u"copilot"_s, Anchor::copilot },
        { u"prompts"_s, Anchor::prompts },
        { u"decisions"_s, Anchor::decisions },
        { u"copilotContent"_s, Anchor::copilotContent },
        { u"Copilot"_s, std::nullopt },
        { u"decisions "_s, std::nullopt },
        { u"notes"_s, std::nullopt },
        { QString(), std::nullopt },
    };
    for (const auto &[raw, anchor] : anchors) {
        EXPECT_EQ(AppTour::anchorFromRawValue(raw), anchor) << raw.toStdString();
        // Names that were recognised must also convert back to the same text.
        if (anchor)
            EXPECT_EQ(AppTour::rawValue(*anchor), raw);
    }
}

TEST(AppTour, oppositesPairBelowWithAboveAndLeadingWithTrailing)
{
    // Taking the opposite twice gives the placement you started from; the layout tests below
    // expect these same pairs when a card changes sides.
    EXPECT_EQ(AppTour::opposite(Placement::below), Placement::above);
    EXPECT_EQ(AppTour::opposite(Placement::above), Placement::below);
    EXPECT_EQ(AppTour::opposite(Placement::leading), Placement::trailing);
    EXPECT_EQ(AppTour::opposite(Placement::trailing), Placement::leading);
}

TEST(AppTour, visibleKeepsTheStopsWhoseAnchorWasMeasuredInOrder)
{
    const auto ids = [](const QList<AppTour::Stop> &stops) {
        QList<StopID> result;
        for (const AppTour::Stop &stop : stops)
            result.append(stop.id);
        return result;
    };
    EXPECT_TRUE(AppTour::visible(AppTour::stops(), {}).isEmpty());
    // The order of the measured anchors doesn't matter, as the result follows the tour. Three
    // stops share the transcript anchor, so two anchors give four stops.
    EXPECT_EQ(ids(AppTour::visible(AppTour::stops(), { Anchor::transcript, Anchor::start })),
        (QList { StopID::start, StopID::transcript, StopID::notes, StopID::summary }));
    // The tab strip alone carries no stop.
    EXPECT_TRUE(AppTour::visible(AppTour::stops(), { Anchor::tabs }).isEmpty());
    // The copilotContent anchor is left out and still no stop is lost, so it serves the layout and
    // not the tour.
    EXPECT_EQ(ids(AppTour::visible(AppTour::stops(),
                  { Anchor::start, Anchor::goal, Anchor::tabs, Anchor::transcript, Anchor::copilot, Anchor::prompts,
                      Anchor::decisions })),
        ids(AppTour::stops()));
}

TEST(AppTour, startsByItselfOnlyOnAnUnseenIdleEmptyLiveScreenWithSetupComplete)
{
    // The first row is the one that starts the tour, and each later row changes a single condition
    // of it. A failure therefore points at the condition that is no longer checked.
    const struct
    {
        bool seen;
        AppScreen screen;
        bool hasHistory;
        bool setupComplete;
        bool isRecording;
        bool starts;
    } cases[] = {
        { false, AppScreen::live, false, true, false, true },
        { true, AppScreen::live, false, true, false, false },
        { false, AppScreen::context, false, true, false, false },
        { false, AppScreen::apps, false, true, false, false },
        { false, AppScreen::prepare, false, true, false, false },
        { false, AppScreen::live, true, true, false, false },
        { false, AppScreen::live, false, false, false, false },
        { false, AppScreen::live, false, true, true, false },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AppTour::shouldAutoStart(c.seen, c.screen, c.hasHistory, c.setupComplete, c.isRecording), c.starts)
            << c.seen << int(c.screen) << c.hasHistory << c.setupComplete << c.isRecording;
    }
}

TEST(TourLayout, resolveKeepsTheSideThatFitsElseTheOppositeElseClampsThePreferred)
{
    // With these bounds and the margin of 12, a frame fits when it lies between 12 and 988 across
    // and between 12 and 788 down.
    const QRectF bounds(0, 0, 1000, 800);
    const QSizeF card(300, 150);
    const struct
    {
        const char *what;
        QRectF anchor;
        QSizeF card;
        Placement placement;
        QRectF bounds;
        QRectF frame;
        // The side the card ends up on: the opposite one after a flip, but still the preferred one
        // when neither side fits and the frame is clamped.
        Placement side;
    } cases[] = {
        { "below fits, aligned with the anchor's leading edge", { 100, 100, 200, 40 }, card, Placement::below, bounds,
            { 100, 152, 300, 150 }, Placement::below },
        { "above fits", { 100, 400, 200, 40 }, card, Placement::above, bounds, { 100, 238, 300, 150 },
            Placement::above },
        { "right half: trailing edges line up below", { 700, 100, 200, 40 }, card, Placement::below, bounds,
            { 600, 152, 300, 150 }, Placement::below },
        { "right half: trailing edges line up above", { 700, 400, 200, 40 }, card, Placement::above, bounds,
            { 600, 238, 300, 150 }, Placement::above },
        { "leading fits, centred on the anchor", { 500, 300, 100, 100 }, card, Placement::leading, bounds,
            { 188, 275, 300, 150 }, Placement::leading },
        { "trailing fits", { 100, 300, 100, 100 }, card, Placement::trailing, bounds, { 212, 275, 300, 150 },
            Placement::trailing },
        { "no room below: above", { 100, 700, 200, 40 }, card, Placement::below, bounds, { 100, 538, 300, 150 },
            Placement::above },
        { "no room leading: trailing", { 100, 300, 100, 100 }, card, Placement::leading, bounds, { 212, 275, 300, 150 },
            Placement::trailing },
        // Neither side: the preferred one, clamped into the margins.
        { "tall anchor, neither below nor above", { 100, 50, 200, 700 }, card, Placement::below, bounds,
            { 100, 638, 300, 150 }, Placement::below },
        { "wide anchor, neither leading nor trailing", { 50, 300, 900, 100 }, card, Placement::leading, bounds,
            { 12, 275, 300, 150 }, Placement::leading },
        { "a card wider than the overlay sits at the margin", { 20, 20, 50, 20 }, card, Placement::below,
            { 0, 0, 250, 600 }, { 12, 52, 300, 150 }, Placement::below },
        { "a card taller than the overlay is pinned to the top", { 20, 20, 50, 20 }, QSizeF(300, 900), Placement::below,
            bounds, { 20, 12, 300, 900 }, Placement::below },
        { "frame exactly on the margin still fits", { 12, 12, 100, 28 }, card, Placement::below, bounds,
            { 12, 52, 300, 150 }, Placement::below },
    };
    for (const auto &c : cases) {
        // Below an anchor at y 100 that is 40 tall, the card starts at 100 + 40 + 12 = 152. For
        // the anchor at y 700 it would end at 902, past 788, so it flips to 700 - 12 - 150 = 538.
        // The tall anchor leaves room on neither side: 762 is clamped to 800 - 12 - 150 = 638.
        // When the card is larger than the overlay the upper limit falls below the margin, and
        // then the margin wins, so the card's top or leading edge stays in view.
        const TourLayout::Resolved resolved = TourLayout::resolve(c.anchor, c.card, c.placement, c.bounds);
        EXPECT_EQ(resolved.frame, c.frame) << c.what;
        EXPECT_EQ(resolved.side, c.side) << c.what;
    }
}

TEST(TourLayout, pointerSitsOnTheCardsEdgeTowardsTheAnchorClearOfItsCorners)
{
    // The card covers x from 100 to 400 and y from 200 to 350. The pointer aims at the anchor's
    // middle but keeps 16 from the corners, so it stays within 116 to 384 across or 216 to 334
    // down.
    const QRectF card(100, 200, 300, 150);
    const struct
    {
        const char *what;
        QRectF anchor;
        Placement side;
        QPointF point;
        // In degrees: 0 for a card below its anchor, 180 for one above, and a quarter turn either
        // way for the sides. A leading card has its anchor to the right and gets 90.
        double rotation;
    } cases[] = {
        { "below, under the anchor's middle", { 150, 100, 100, 40 }, Placement::below, { 200, 200 }, 0 },
        { "below, anchor left of the card", { 0, 100, 40, 40 }, Placement::below, { 116, 200 }, 0 },
        { "below, anchor right of the card", { 600, 100, 40, 40 }, Placement::below, { 384, 200 }, 0 },
        { "above", { 150, 400, 100, 40 }, Placement::above, { 200, 350 }, 180 },
        { "leading", { 420, 250, 100, 40 }, Placement::leading, { 400, 270 }, 90 },
        { "leading, anchor above the card", { 420, 0, 100, 40 }, Placement::leading, { 400, 216 }, 90 },
        { "trailing, anchor below the card", { 0, 500, 80, 40 }, Placement::trailing, { 100, 334 }, -90 },
    };
    for (const auto &c : cases) {
        // An anchor at x 0 that is 40 wide has its middle at 20, left of the card, so the pointer
        // stops at 116. For a leading card and an anchor at y 250, 40 tall, the middle of 270 is
        // within range and is used as it is.
        const TourLayout::Pointer pointer = TourLayout::pointer(c.anchor, card, c.side);
        EXPECT_EQ(pointer.point, c.point) << c.what;
        EXPECT_EQ(pointer.rotation, c.rotation) << c.what;
    }
}

TEST(TourLayout, replayRegionStretchesAShortTranscriptUpToTheTabStrip)
{
    // The strip ends at y 130, so a stretched region starts at 130 + 12 = 142.
    const QRectF tabs(20, 100, 400, 30);
    const struct
    {
        const char *what;
        QRectF transcript;
        std::optional<QRectF> tabs;
        QRectF region;
    } cases[] = {
        { "320 tall is kept", { 20, 300, 400, 320 }, tabs, { 20, 300, 400, 320 } },
        { "no tab strip is kept", { 20, 300, 400, 200 }, std::nullopt, { 20, 300, 400, 200 } },
        { "319 tall reaches 12 under the strip", { 20, 300, 400, 319 }, tabs, { 20, 142, 400, 477 } },
        { "bottom at the strip's bottom plus the gap is kept", { 20, 130, 400, 12 }, tabs, { 20, 130, 400, 12 } },
        { "bottom above the strip is kept", { 20, 50, 400, 40 }, tabs, { 20, 50, 400, 40 } },
    };
    // Stretching moves the top and keeps the bottom: a transcript from 300 to 619 becomes 142 to
    // 619, which is 477 tall. From 320 on it is tall enough and is left alone. A transcript that
    // ends at or above 142 is left alone too, because stretching it would give a height of zero or
    // less.
    for (const auto &c : cases)
        EXPECT_EQ(TourLayout::replayRegion(c.transcript, c.tabs), c.region) << c.what;
}

TEST(TourLayout, demoRectNeedsItsAnchorAndNeverGoesNegative)
{
    const QHash<Anchor, QRectF> rects {
        { Anchor::transcript, { 20, 300, 400, 200 } },
        { Anchor::tabs, { 20, 100, 400, 30 } },
        { Anchor::copilot, { 600, 50, 300, 600 } },
        { Anchor::decisions, { 20, 5, 400, 60 } },
    };
    // The transcript is 200 tall and therefore stretched: it runs from 142 to its old bottom at
    // 500, a height of 358.
    const QRectF replay(20, 142, 400, 358);
    EXPECT_EQ(TourLayout::demoRect(Demo::transcriptReplay, rects), replay);
    EXPECT_EQ(TourLayout::demoRect(Demo::notes, rects), replay);
    EXPECT_EQ(TourLayout::demoRect(Demo::summary, rects), replay);
    // Without a measured content area the demo starts 164 below the pane's top, at 50 + 164 = 214.
    // It is inset by 16 at the sides and the bottom, giving a width of 300 - 32 = 268 and a height
    // of 634 - 214 = 420.
    for (Demo copilot : { Demo::blindSpots, Demo::chat, Demo::pastCalls })
        EXPECT_EQ(TourLayout::demoRect(copilot, rects), QRectF(616, 214, 268, 420));
    // 12 above the decisions area even where that leaves the overlay.
    EXPECT_EQ(TourLayout::demoRect(Demo::decision, rects), QRectF(36, -43, 368, 36));

    // Panes too small for their insets: a width of 20 - 32 and a height of 204 - 214 would both be
    // negative and become 0, while the position is still computed as usual.
    QHash<Anchor, QRectF> small = rects;
    small.insert(Anchor::copilot, { 600, 50, 20, 170 });
    small.insert(Anchor::decisions, { 20, 500, 10, 60 });
    small.remove(Anchor::tabs);
    EXPECT_EQ(TourLayout::demoRect(Demo::chat, small), QRectF(616, 214, 0, 0));
    EXPECT_EQ(TourLayout::demoRect(Demo::decision, small), QRectF(36, 452, 0, 36));
    EXPECT_EQ(TourLayout::demoRect(Demo::notes, small), QRectF(20, 300, 400, 200)) << "no tab strip: the transcript";

    EXPECT_EQ(TourLayout::demoRect(std::nullopt, rects), std::nullopt);
    // The tab strip can stretch a transcript but can't stand in for one, so without the transcript
    // there is no rectangle.
    EXPECT_EQ(TourLayout::demoRect(Demo::summary, { { Anchor::tabs, { 0, 0, 10, 10 } } }), std::nullopt);
    EXPECT_EQ(TourLayout::demoRect(Demo::pastCalls, {}), std::nullopt);
    EXPECT_EQ(TourLayout::demoRect(Demo::decision, {}), std::nullopt);
}

TEST(TourLayout, copilotDemosStartBelowThePanesMeasuredTabStrip)
{
    QHash<Anchor, QRectF> rects {
        { Anchor::copilot, { 600, 50, 300, 600 } },
        // The strip ends lower than the fixed distance would guess: the demos must not cover it.
        { Anchor::copilotContent, { 600, 290, 300, 360 } },
    };
    // The content area sets the top, here 290, and the pane still sets the bottom at 650 - 16 =
    // 634, which leaves a height of 344.
    for (Demo copilot : { Demo::blindSpots, Demo::chat, Demo::pastCalls })
        EXPECT_EQ(TourLayout::demoRect(copilot, rects), QRectF(616, 290, 268, 344));
    rects.insert(Anchor::copilotContent, { 600, 120, 300, 530 });
    EXPECT_EQ(TourLayout::demoRect(Demo::chat, rects), QRectF(616, 120, 268, 514)) << "and higher where it ends higher";
    // Inserting under the same key replaces the earlier rectangle. This one lies wholly outside
    // the pane, so it is ignored and the fixed distance applies again.
    rects.insert(Anchor::copilotContent, { 10, 700, 300, 30 });
    EXPECT_EQ(TourLayout::demoRect(Demo::chat, rects), QRectF(616, 214, 268, 420))
        << "outside the pane: not its content";
}

} // namespace VELMORA_UNITY_ID
