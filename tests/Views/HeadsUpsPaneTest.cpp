/*
 * Drives a shown pane through changes of app state and checks what becomes visible, what the
 * labels read and what clicks write back. State goes in through the store seam, turn() runs the
 * event loop so that the pane redraws, and the widgets are then read through block() and
 * section(). Presses travel the other way: they are made on the widgets and looked up in the
 * store, often before any redraw. The reduced-motion switch lives outside the fixture's members,
 * so teardown has to reset it.
 */
#include "Views/HeadsUpsPane.h"

#include "AppState/AppState.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigKeys.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/FactClaim.h"
#include "Models/Suggestion.h"
#include "Presentation/Presentation.h"
#include "Views/BlindSpotCards.h"
#include "Views/BlindSpotStatusLabel.h"
#include "Views/Live/HeadsUpBlock.h"
#include "Views/Live/SignalsSection.h"
#include "Views/SignInSheet.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;
using HeadsUpWatch::Indicator;

namespace {

// The index goes into the title so that a slice can be told by its text: cards(3) gives "Card 0",
// "Card 1" and "Card 2". The ids are left to their defaults, and the tests need them to differ,
// because the ledger refers to cards by id.
QList<Suggestion> cards(int count)
{
    QList<Suggestion> made;
    for (int index = 0; index < count; ++index)
        made.append(Suggestion { .title = u"Card %1"_s.arg(index) });
    return made;
}

class HeadsUpsPaneTest : public testing::Test
{
protected:
    HeadsUpsPaneTest()
    {
        // The pane is really shown because isVisible(), used on a leaving card, is true only when
        // its ancestors are shown too.
        pane.resize(360, 720);
        pane.show();
        turn();
    }
    // Runs even when an ASSERT has ended the test early, so reduced motion switched on by one test
    // does not carry over into the next.
    ~HeadsUpsPaneTest() override { Motion::setReduceMotion(false); }

    // Lets the pane catch up with the store. Several rounds are run because handling one event can
    // post another. It does not wait for time to pass, so a fade that has just begun is still
    // under way afterwards, which the animation test depends on.
    static void turn()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // Both settings are needed: recording with scans off leaves the block hidden.
    void record()
    {
        Seam::setStatus(store, appstate::RecordingStatus::recording);
        Seam::setBlindSpotsEnabled(store, true);
        turn();
    }
    HeadsUpBlock &block() const { return *pane.block(); }
    SignalsSection &section() const { return *pane.block()->signalsSection(); }
    // Asks whether the widget would show if the pane did, so a hidden parent between the two
    // counts as hidden. A null widget counts as not shown.
    bool shows(const QWidget *widget) const { return widget && widget->isVisibleTo(&pane); }
    // Reads the widgets and not the store, so order and number are those on display. A card that
    // is fading out is no longer among them.
    QStringList cardTitles() const
    {
        QStringList titles;
        for (const SuggestionCard *card : section().cards())
            titles << card->suggestion().title;
        return titles;
    }
    // Sends the event straight to the widget, so the result does not hang on where the real
    // pointer is. sendEvent() returns once the event is handled, which is why callers can check
    // the pause button without a turn().
    void hover(QWidget *widget, bool inside)
    {
        if (inside) {
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
            QCoreApplication::sendEvent(widget, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(widget, &leave);
        }
    }

    // The order of these members matters. They are built from top to bottom and destroyed from
    // bottom to top, so the temporary home is there before the store is made, and the pane goes
    // while the presentation and store it works from still exist.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    HeadsUpsPane pane { presentation };
};

TEST_F(HeadsUpsPaneTest, exactlyOneOfTheBlockAndTheEmptyStateShowsAndTheTitleFollowsTheRecording)
{
    EXPECT_FALSE(shows(&block()));
    ASSERT_TRUE(shows(pane.emptyState()));
    EXPECT_EQ(pane.emptyTitle()->text(), u"Ridav uzivu appear while a call is recording."_s);

    // With scans off, the title already changes for the recording while the block stays hidden, so
    // the two follow different conditions.
    Seam::setBlindSpotsEnabled(store, false);
    Seam::setStatus(store, appstate::RecordingStatus::recording);
    turn();
    EXPECT_FALSE(shows(&block())) << "scans are off";
    EXPECT_EQ(pane.emptyTitle()->text(), u"Nothing raised yet."_s);

    Seam::setBlindSpotsEnabled(store, true);
    turn();
    EXPECT_TRUE(shows(&block()));
    EXPECT_FALSE(shows(pane.emptyState()));
    EXPECT_EQ(block().accessibleName(), u"Ridav uzivu from the co-pilot"_s);

    Seam::setSuggestionsSnoozedThisCall(store, true);
    turn();
    EXPECT_FALSE(shows(&block())) << "paused for this call, with nothing to show";

    // Claims alone count only while fact checking during calls is on, read at the next redraw.
    Seam::setStatus(store, appstate::RecordingStatus::idle);
    Seam::setFactClaims(store, { FactClaim { .text = u"Churn is 2%."_s } });
    turn();
    EXPECT_FALSE(shows(&block()));
    store.userDefaults().setBool(QString(Config::Keys::factCheck), true);
    // The new list gives the redraw at which the setting is read, and its two claims are what the
    // flag counts.
    Seam::setFactClaims(store, { FactClaim { .text = u"Churn is 2%."_s }, FactClaim { .text = u"Q3 closed."_s } });
    turn();
    EXPECT_TRUE(shows(&block()));
    EXPECT_FALSE(shows(pane.emptyState()));
    ASSERT_TRUE(shows(section().factCheckFlag()));
    EXPECT_EQ(section().factCheckFlag()->text(), u"2 facts to review"_s);
    section().factCheckFlag()->click();
    // The store is checked before turn(): the click takes effect at once, while hiding the flag
    // needs a redraw.
    EXPECT_TRUE(store.factCheck().sheetShown().value());
    turn();
    EXPECT_FALSE(shows(section().factCheckFlag())) << "the open review hides the flag";
}

TEST_F(HeadsUpsPaneTest, theUnreadCountTakesTheSlotAndClearingItBringsBackTheIndicator)
{
    record();
    Seam::setBlindSpotLoopRunning(store, true);
    const QList<Suggestion> listed = cards(3);
    Seam::setSuggestions(store, listed);
    // One of the three unseen ids belongs to no listed card. Only ids that match a card count, so
    // the button reads "2 new" and not "3 new".
    Seam::setSignalLedger(store, SignalSeenLedger { { listed[0].id, listed[2].id, QUuid::createUuid() } });
    // A scan is under way as well, so the indicator has a reason to pulse and only the unread
    // count holds it back.
    Seam::setBlindSpotScanInFlight(store, true);
    turn();
    ASSERT_TRUE(shows(block().unreadButton()));
    EXPECT_EQ(block().unreadButton()->text(), u"2 new"_s);
    EXPECT_EQ(block().unreadButton()->toolTip(), u"2 new — click to mark as read"_s);
    EXPECT_FALSE(shows(block().indicator())) << "no pulse while something is unread";
    EXPECT_EQ(pane.cardCount(), 3);

    QTest::mouseClick(block().unreadButton(), Qt::LeftButton);
    turn();
    // Marking as read empties the whole ledger, including the id that had no card.
    EXPECT_TRUE(store.assistant().signalLedger.value().unseen.isEmpty());
    EXPECT_FALSE(shows(block().unreadButton()));
    ASSERT_TRUE(shows(block().indicator()));
    EXPECT_EQ(block().indicator()->mode(), Indicator::scanning);
    EXPECT_EQ(block().indicator()->toolTip(), u"Scanning now"_s);
    EXPECT_TRUE(block().indicator()->isPulsing());

    Seam::setBlindSpotScanInFlight(store, false);
    turn();
    EXPECT_EQ(block().indicator()->toolTip(), u"Watching this call"_s);
    EXPECT_FALSE(block().indicator()->isPulsing()) << "the pulse stops with the scan";

    // Reduced motion: the dot stays still and fully opaque during a scan.
    Motion::setReduceMotion(true);
    Seam::setBlindSpotScanInFlight(store, true);
    turn();
    EXPECT_EQ(block().indicator()->mode(), Indicator::scanning);
    EXPECT_FALSE(block().indicator()->isPulsing());
    // Gives a running pulse time to change the opacity. Read at once, the value could still be 1.0
    // even with the animation started.
    QTest::qWait(250);
    EXPECT_DOUBLE_EQ(block().indicator()->opacity(), 1.0);

    // The scan flag is still set here, so stopping the loop is enough to hide the indicator.
    Seam::setBlindSpotLoopRunning(store, false);
    turn();
    EXPECT_FALSE(shows(block().indicator()));
    EXPECT_TRUE(block().findButton()->isEnabled()) << "a scan may still be asked for";
}

TEST_F(HeadsUpsPaneTest, theFindButtonAsksForAPassOnlyWhenAScanMayRun)
{
    // Nothing is recording: one card is enough to keep the block up, but not to enable the button.
    Seam::setSuggestions(store, cards(1));
    turn();
    ASSERT_TRUE(shows(&block())) << "the call's cards stay after it";
    EXPECT_FALSE(block().findButton()->isEnabled());
    EXPECT_FALSE(shows(block().indicator()));

    record();
    ASSERT_TRUE(block().findButton()->isEnabled());
    EXPECT_EQ(block().findButton()->accessibleName(), u"Find ridav uzivu now"_s);
    block().findButton()->click();
    EXPECT_TRUE(store.assistant().blindSpotManualScanRequested);

    Seam::setBlindSpotManualScanRequested(store, false);
    // The loop is set running so that the hidden indicator below comes from the analysis mode and
    // not from a stopped loop.
    Seam::setBlindSpotLoopRunning(store, true);
    Seam::setCallAnalysisProfile(store, CallAnalysisProfile { .mode = BlindSpotMode::missedOpportunities });
    turn();
    EXPECT_FALSE(block().findButton()->isEnabled()) << "no connected app to compare with";
    EXPECT_FALSE(shows(block().indicator()));
}

TEST_F(HeadsUpsPaneTest, earlierCardsFoldBeforeTheFirstUnseenOneUntilTheUserUnfoldsThem)
{
    record();
    const QList<Suggestion> listed = cards(10);
    Seam::setSuggestions(store, listed);
    // Cards 2 and 5 are unseen. The fold ends at the first of them, so cards 0 and 1 are hidden
    // and 10 - 2 = 8 remain. Cards 3 and 4 are seen but stay, as they come after card 2.
    Seam::setSignalLedger(store, SignalSeenLedger { { listed[2].id, listed[5].id } });
    turn();
    ASSERT_TRUE(shows(section().earlierButton()));
    EXPECT_EQ(section().earlierButton()->accessibleName(), u"2 earlier blind spots"_s);
    EXPECT_EQ(section().earlierButton()->objectName(), u"copilot.headsups.earlier"_s);
    EXPECT_EQ(cardTitles().constFirst(), u"Card 2"_s);
    EXPECT_EQ(cardTitles().size(), 8);
    // The last card is on show both before and after unfolding, so its address tells whether the
    // widget was reused.
    const SuggestionCard *kept = section().cards().constLast();

    QTest::mouseClick(section().earlierButton(), Qt::LeftButton);
    turn();
    EXPECT_FALSE(shows(section().earlierButton()));
    EXPECT_EQ(cardTitles().size(), 10);
    EXPECT_EQ(section().cards().constLast(), kept) << "a redraw keeps the cards it already shows";

    // Unfolded stays unfolded, even once everything is seen.
    Seam::setSignalLedger(store, SignalSeenLedger {});
    turn();
    EXPECT_EQ(cardTitles().size(), 10);

    // A card's own dismiss drops it from the list.
    QAbstractButton *dismiss = nullptr;
    // The button is picked by its object name, so other buttons on the card do not matter. The
    // first card is Card 0 by now, which is why Card 1 leads after the dismissal.
    for (auto *button : section().cards().constFirst()->findChildren<QAbstractButton *>()) {
        if (button->objectName() == u"copilot.blindspots.dismiss"_s)
            dismiss = button;
    }
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    turn();
    EXPECT_EQ(cardTitles().constFirst(), u"Card 1"_s);
}

TEST_F(HeadsUpsPaneTest, aNewCardFadesInAsItGrowsAndAGoneOneFadesOutBeforeItGoes)
{
    record();
    const QList<Suggestion> listed = cards(3);
    Seam::setSuggestions(store, listed.mid(0, 1));
    turn();
    ASSERT_EQ(section().cards().size(), 1);
    SuggestionCard *first = section().cards().constFirst();
    EXPECT_LT(first->presence(), 1.0) << "a card arriving on screen comes in";
    EXPECT_TRUE(test::waitUntil([&] { return first->presence() == 1.0; }));

    // Card 1 comes in beside card 0, then card 0 goes; with reduced motion card 2 and card 1 alike.
    for (const int first : { 0, 1 }) {
        // Inside the loop, first is an index and hides the card pointer of the same name. Round 0
        // lists cards 0 and 1, then 1 alone; round 1 lists 1 and 2, then 2 alone. Each round
        // starts from the card the last one left, so one card arrives and one leaves.
        const bool reduced = first == 1;
        SCOPED_TRACE(reduced ? "reduced motion" : "motion");
        Motion::setReduceMotion(reduced);
        Seam::setSuggestions(store, listed.mid(first, 2));
        turn();
        ASSERT_EQ(cardTitles(), (QStringList { listed[first].title, listed[first + 1].title }));
        SuggestionCard *arrived = section().cards().constLast();
        if (reduced) {
            EXPECT_DOUBLE_EQ(arrived->presence(), 1.0) << "in place at once";
        } else {
            EXPECT_LT(arrived->presence(), 1.0) << "it comes in";
            EXPECT_TRUE(test::waitUntil([&] { return arrived->presence() == 1.0; }));
            // QWIDGETSIZE_MAX is Qt's value for no height limit, so no cap from the growing may
            // remain once the card is in.
            EXPECT_EQ(arrived->maximumHeight(), QWIDGETSIZE_MAX) << "its full height once in";
        }

        // The card is deleted during the checks below. A QPointer turns null then, where a plain
        // pointer would dangle.
        QPointer<SuggestionCard> going = section().cards().constFirst();
        Seam::setSuggestions(store, listed.mid(first + 1, 1));
        turn();
        EXPECT_EQ(cardTitles(), QStringList { listed[first + 1].title }) << "no longer the section's card";
        if (!reduced) {
            ASSERT_FALSE(going.isNull()) << "still fading out";
            EXPECT_TRUE(going->isVisible());
            EXPECT_FALSE(going->isEnabled()) << "a card on its way out takes no press";
            EXPECT_TRUE(going->isLeaving());
            // The null test comes first because the card may be deleted between two polls, and
            // presence() must not be called after that.
            EXPECT_TRUE(test::waitUntil([&] { return going.isNull() || going->presence() < 1.0; })) << "it fades";
        }
        EXPECT_TRUE(test::waitUntil([&] { return going.isNull(); })) << "then it goes";
    }
}

TEST_F(HeadsUpsPaneTest, pauseShowsUnderThePointerAndResumeAlwaysWhilePaused)
{
    record();
    ASSERT_TRUE(shows(section().panel()));
    EXPECT_FALSE(shows(section().pauseButton()));
    hover(section().panel(), true);
    ASSERT_TRUE(shows(section().pauseButton()));
    EXPECT_EQ(section().pauseButton()->accessibleName(), u"Pause suggestions for this call"_s);
    hover(section().panel(), false);
    EXPECT_FALSE(shows(section().pauseButton()));

    // The pointer stays over the panel through the click, so the button's disappearance afterwards
    // is due to the pause and not to the pointer leaving.
    hover(section().panel(), true);
    section().pauseButton()->click();
    turn();
    EXPECT_TRUE(store.assistant().suggestionsSnoozedThisCall.value());
    EXPECT_FALSE(shows(section().pauseButton()));
    // Paused with cards on screen: the block stays and offers to resume.
    Seam::setSuggestions(store, cards(1));
    turn();
    ASSERT_TRUE(shows(section().resumeButton()));
    hover(section().panel(), false);
    EXPECT_TRUE(shows(section().resumeButton())) << "resuming does not depend on the pointer";
    section().resumeButton()->click();
    turn();
    EXPECT_FALSE(store.assistant().suggestionsSnoozedThisCall.value());
}

TEST_F(HeadsUpsPaneTest, theStatusLineYieldsToTheOpportunityLineAndItsSignInLinkOpensTheSheet)
{
    record();
    EXPECT_FALSE(shows(section().goalHint())) << "the panel takes the slot while recording";
    ASSERT_TRUE(shows(section().statusLine()));
    EXPECT_EQ(section().statusLine()->objectName(), u"copilot.blind-spot-provider-status"_s);
    EXPECT_EQ(section().statusIcon()->symbol(), u"pause.circle"_s);

    // The line's being set is what counts, not its text: even an empty one takes the place of the
    // status line.
    Seam::setOpportunityStatusMessage(store, QString());
    turn();
    EXPECT_FALSE(shows(section().statusLine())) << "an empty opportunity line still counts";

    // The opportunity line is not cleared first, so a failure message is shown in spite of it.
    Seam::setBlindSpotFailureMessage(store, u"Sign in to use blind-spot scans."_s);
    turn();
    ASSERT_TRUE(shows(section().statusLine()));
    EXPECT_EQ(section().statusIcon()->symbol(), u"arrow.trianglehead.2.clockwise.rotate.90"_s);
    // A link other than the sign-in one must leave the sheet unopened, which shows as a null
    // pointer.
    section().statusLine()->activate(u"https://example.com/"_s);
    EXPECT_EQ(section().signInSheet(), nullptr);
    section().statusLine()->activate(u"brindove://sign-in"_s);
    ASSERT_NE(section().signInSheet(), nullptr);
    section().signInSheet()->close();
}

TEST_F(HeadsUpsPaneTest, theGoalHintAndTheNotesShowOutsideACallAndANoteGoesWhenDismissed)
{
    Seam::setRhetoricNote(store, u"You answered price with features."_s);
    turn();
    ASSERT_TRUE(shows(&block()));
    EXPECT_FALSE(shows(section().panel()));
    EXPECT_TRUE(shows(section().goalHint()));
    ASSERT_TRUE(shows(section().rhetoricCard()));
    // A note that is not set has no card at all, so the getter gives null and not a hidden widget.
    EXPECT_EQ(section().facilitationCard(), nullptr);

    store.liveWatches().setCallGoal(u"Agree the launch date"_s);
    turn();
    EXPECT_FALSE(shows(section().goalHint())) << "with a goal the first slot is empty";

    // Takes the first button found in the card, so this relies on the dismiss button being that
    // one.
    QAbstractButton *dismiss = section().rhetoricCard()->findChild<QAbstractButton *>();
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    turn();
    EXPECT_TRUE(store.assistant().rhetoricNote.value().isEmpty());
    EXPECT_EQ(section().rhetoricCard(), nullptr);
    // The note was the only thing holding the block open outside a call, so the empty state
    // returns with its dismissal.
    EXPECT_FALSE(shows(&block()));
    EXPECT_TRUE(shows(pane.emptyState()));
}

} // namespace

} // namespace VELMORA_UNITY_ID
