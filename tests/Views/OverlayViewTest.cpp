/*
 * Checks the overlay card, the style table behind its card kinds, and the controller that puts it
 * on screen as a floating panel. The view tests write a status or a list of cards into the store,
 * let the view catch up through turn(), then read its child widgets by object name. Clicks go the
 * other way: they are sent to the real buttons and their effect is read from the view, the store
 * or the close counter. The controller test drives one panel through show, hide, show again and
 * close, and counts the change signals at the end.
 */
#include "Views/Overlay/OverlayView.h"

#include "AppState/AppState.h"
#include "AppState/AppStateHelpers.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/FacadeTestFixture.h"
#include "Presentation/Presentation.h"
#include "Views/Overlay/OverlayController.h"
#include "Views/Overlay/SignalKindStyle.h"
#include "Views/TintedViews.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Status = appstate::RecordingStatus;
using Seam = appstate::StoreTestSeam;

class OverlayViewTest : public test::FacadeTest<>
{
protected:
    void SetUp() override { view.show(); }
    // Pairs the store write with turn(), so a test can read the widgets as soon as this returns. A
    // direct Seam call needs its own turn() before the view is read.
    void set(Status status)
    {
        Seam::setStatus(store, status);
        turn();
    }
    void setCards(QList<Suggestion> cards)
    {
        Seam::setSuggestions(store, std::move(cards));
        turn();
    }
    // A missing name is recorded as a failure without ending the test, and null comes back.
    // Callers such as text() and shown() dereference the result at once, so the name has to exist
    // with the requested type.
    template<typename T = StyledButton> T *find(const QString &name) const
    {
        T *found = view.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << qPrintable(name);
        return found;
    }
    QString text(const QString &name) const { return find<TintedLabel>(name)->text(); }
    // Visibility is asked relative to the view, so the answer depends on what is hidden inside it
    // and not on whether the view itself is on screen.
    bool shown(const QString &name) const { return find<QWidget>(name)->isVisibleTo(&view); }

    // Declaration order matters: the view holds on to the presentation and its callback increments
    // closes, so both are built before it and destroyed after it.
    Presentation presentation { store };
    int closes = 0;
    OverlayView view { presentation, [this] { ++closes; } };
};

TEST_F(OverlayViewTest, theBarAndThePlaceholderFollowTheCall)
{
    // One row per status. Only recording runs the dot, clock and meter; paused keeps the pause and
    // stop controls but stops those three. Starting and stopping already look idle, with the
    // record button disabled.
    const struct
    {
        Status status;
        bool live;
        bool clock;
        QString pause; // empty: no pause control
        QString stopSymbol;
        QString stop;
        bool stopEnabled;
        QString placeholder;
        QString askRow;
    } cases[] = {
        { Status::idle, false, false, {}, u"record.circle"_s, u"Start recording"_s, true, u"Not recording."_s,
            u"Ask Brindove…"_s },
        { Status::starting, false, false, {}, u"record.circle"_s, u"Start recording"_s, false, u"Not recording."_s,
            u"Ask Brindove…"_s },
        { Status::recording, true, true, u"Pause recording"_s, u"stop.fill"_s, u"Stop recording"_s, true,
            u"Watching for ridav uzivu…"_s, u"Ask without leaving the call…"_s },
        { Status::paused, false, false, u"Resume recording"_s, u"stop.fill"_s, u"Stop recording"_s, true,
            u"Paused — resume to keep capturing."_s, u"Ask Brindove…"_s },
        { Status::stopping, false, false, {}, u"record.circle"_s, u"Start recording"_s, false, u"Not recording."_s,
            u"Ask Brindove…"_s },
        { Status::makeError(u"No microphone."_s), false, false, {}, u"record.circle"_s, u"Start recording"_s, true,
            u"Not recording."_s, u"Ask Brindove…"_s },
    };
    for (const auto &expected : cases) {
        set(expected.status);
        const QString at = expected.stop + u" / "_s + expected.placeholder;
        EXPECT_EQ(find<StatusDot>(u"overlay.statusDot"_s)->isLive(), expected.live) << qPrintable(at);
        EXPECT_EQ(shown(u"overlay.elapsed"_s), expected.clock) << qPrintable(at);
        EXPECT_EQ(shown(u"overlay.meter"_s), expected.clock) << qPrintable(at);
        StyledButton *pause = find(u"overlay.pauseResume"_s);
        EXPECT_EQ(pause->isVisibleTo(&view), !expected.pause.isEmpty()) << qPrintable(at);
        if (!expected.pause.isEmpty()) {
            EXPECT_EQ(pause->accessibleName(), expected.pause);
            EXPECT_EQ(pause->toolTip(), expected.pause);
            // The symbol shows what a click will do, not the current state: while paused the name
            // is "Resume recording", so play.fill is expected.
            EXPECT_EQ(pause->symbol(), expected.pause.startsWith(u"Resume") ? u"play.fill"_s : u"pause.fill"_s);
        }
        StyledButton *stop = find(u"overlay.record"_s);
        // The property is looked up by its string name, so a renamed property yields an empty
        // string and fails here at run time, not at compile time.
        EXPECT_EQ(stop->property("symbolShown").toString(), expected.stopSymbol) << qPrintable(at);
        EXPECT_EQ(stop->accessibleName(), expected.stop) << qPrintable(at);
        EXPECT_EQ(stop->isEnabled(), expected.stopEnabled) << qPrintable(at);
        EXPECT_EQ(text(u"overlay.cardPlaceholder"_s), expected.placeholder);
        EXPECT_TRUE(shown(u"overlay.cardPlaceholder"_s));
        EXPECT_FALSE(shown(u"overlay.card"_s));
        EXPECT_EQ(find<QAbstractButton>(u"overlay.askRow"_s)->text(), expected.askRow) << qPrintable(at);
    }

    // The last row left the store in the error status, where the record button was just found
    // enabled. The deletion flag is therefore the only thing that can disable it here.
    Seam::setAccountDeletionInProgress(store, true);
    turn();
    EXPECT_FALSE(find(u"overlay.record"_s)->isEnabled()) << "an account deletion holds the record control";
}

TEST_F(OverlayViewTest, theLevelMeterFollowsTheInputLevelAlone)
{
    set(Status::recording);
    auto *meter = view.findChild<LevelMeter *>();
    ASSERT_NE(meter, nullptr);
    // Keeps the heights from before the level changes; the comparison needs at least three bars.
    const QList<double> quiet = meter->barHeights();
    // Only the meter moves: no other field of the call changes, yet the bars do.
    store.recordingState().audioMeter->update(1.0);
    turn();
    EXPECT_GT(meter->barHeights().at(2), quiet.at(2));
}

TEST_F(OverlayViewTest, cardsShowNewestFirstAndNextWalksToTheOldestAndBack)
{
    const Suggestion a { .title = u"A"_s, .kind = SuggestionKind::advice };
    const Suggestion b { .title = u"B"_s, .kind = SuggestionKind::question };
    const Suggestion c { .title = u"The launch date assumes the security review passes the first time, which it "
                                  u"has not done in the last two releases."_s,
        .kind = SuggestionKind::risk };
    set(Status::recording);
    // The list runs from oldest to newest, so the last entry, c, is expected first as "1 of 3".
    setCards({ a, b, c });
    EXPECT_FALSE(shown(u"overlay.cardPlaceholder"_s));
    EXPECT_EQ(text(u"overlay.cardTitle"_s), c.title);
    EXPECT_TRUE(find<TintedLabel>(u"overlay.cardTitle"_s)->wordWrap()) << "a long title wraps, never cut";
    // The card shows the kind's label in capitals; the style table itself holds "Risk".
    EXPECT_EQ(text(u"overlay.cardKind"_s), u"RISK"_s);
    EXPECT_EQ(view.findChild<SymbolView *>()->symbol(), u"exclamationmark.triangle"_s);
    EXPECT_EQ(view.findChild<SymbolView *>()->color(), Theme::accent700);
    EXPECT_EQ(text(u"overlay.cardPosition"_s), u"1 of 3"_s);

    StyledButton *next = find(u"overlay.next"_s);
    ASSERT_TRUE(next->isVisibleTo(&view));
    // Five clicks from index 0 give 1, 2, 0, 1, 2. That covers the wrap from the oldest card back
    // to the newest and ends on index 2, which the dismissal below relies on.
    const std::pair<QString, QString> walk[] = { { u"B"_s, u"2 of 3"_s }, { u"A"_s, u"3 of 3"_s },
        { c.title, u"1 of 3"_s }, { u"B"_s, u"2 of 3"_s }, { u"A"_s, u"3 of 3"_s } };
    for (const auto &[title, position] : walk) {
        QTest::mouseClick(next, Qt::LeftButton);
        EXPECT_EQ(text(u"overlay.cardTitle"_s), title);
        EXPECT_EQ(text(u"overlay.cardPosition"_s), position);
    }

    // At index 2 the oldest card goes: the index is clamped and the older of the two shows.
    Seam::setSignalLedger(store, SignalSeenLedger { { a.id, b.id, c.id } });
    QTest::mouseClick(find(u"overlay.dismiss"_s), Qt::LeftButton);
    // Read before turn(): the click itself must have removed the card from the store and its id
    // from the unseen set.
    EXPECT_EQ(store.assistant().suggestions.value(), (QList<Suggestion> { b, c }));
    EXPECT_FALSE(store.assistant().signalLedger.value().unseen.contains(a.id));
    turn();
    EXPECT_EQ(view.signalIndex(), 2) << "the overlay leaves the index alone";
    EXPECT_EQ(text(u"overlay.cardTitle"_s), u"B"_s);
    EXPECT_EQ(text(u"overlay.cardPosition"_s), u"2 of 2"_s);
    // Next has to count from the clamped index. The card shown is at 1, so (1 + 1) % 2 gives 0, "1
    // of 2"; counting from the stored 2 would give 3 % 2 = 1 and stay on B.
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(text(u"overlay.cardPosition"_s), u"1 of 2"_s) << "Next moves off the card shown";

    QTest::mouseClick(find(u"overlay.askThis"_s), Qt::LeftButton);
    EXPECT_FALSE(store.assistant().signalLedger.value().unseen.contains(c.id)) << "asking marks the card shown seen";
    // B has been on screen since the ledger was set, yet is still unseen: showing a card or moving
    // past it does not mark it.
    EXPECT_TRUE(store.assistant().signalLedger.value().unseen.contains(b.id));

    setCards({ b });
    EXPECT_EQ(text(u"overlay.cardPosition"_s), u"1 of 1"_s);
    EXPECT_FALSE(next->isVisibleTo(&view));
}

TEST_F(OverlayViewTest, theAskRowOpensThePaletteAndTheCloseButtonRunsOnClose)
{
    QTest::mouseClick(find<QAbstractButton>(u"overlay.askRow"_s), Qt::LeftButton);
    EXPECT_TRUE(store.navigation().paletteOpen().value());
    QTest::mouseClick(find(u"overlay.close"_s), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

TEST(SignalKindStyle, givesEachKindItsSymbolColourAndLabel)
{
    // Has to run before the loop, whose last check asks for a real icon for every symbol in the
    // table.
    Icons::installFallbackTheme();
    const struct
    {
        SuggestionKind kind;
        QString symbol;
        DynamicColor color;
        QString label;
    } cases[] = {
        { SuggestionKind::question, u"questionmark.bubble"_s, Theme::accent400, u"Ask"_s },
        { SuggestionKind::risk, u"exclamationmark.triangle"_s, Theme::accent700, u"Risk"_s },
        { SuggestionKind::missingInfo, u"magnifyingglass"_s, Theme::accent, u"Missing"_s },
        { SuggestionKind::advice, u"lightbulb"_s, Theme::accent600, u"Advice"_s },
        { SuggestionKind::hypothesis, u"binoculars.fill"_s, Theme::accent800, u"Hunch"_s },
    };
    for (const auto &expected : cases) {
        const SignalKindStyle style = SignalKindStyle::of(expected.kind);
        EXPECT_EQ(style.symbol, expected.symbol);
        EXPECT_EQ(style.color, expected.color) << qPrintable(expected.label);
        EXPECT_EQ(style.label, expected.label);
        EXPECT_FALSE(Icons::icon(style.symbol).isNull()) << qPrintable(style.symbol);
    }
}

class OverlayControllerTest : public test::FacadeTest<>
{
protected:
    Presentation presentation { store };
    OverlayController controller { presentation };
};

TEST_F(OverlayControllerTest, buildsOneFloatingPanelPlacedTopRightAndReusesIt)
{
    EXPECT_FALSE(controller.isShown());
    EXPECT_EQ(controller.panel(), nullptr) << "nothing is built before the first show";
    // Attached before the first toggle so that the count at the end includes the first show.
    QSignalSpy shownChanges(&controller, &OverlayController::isShownChanged);

    controller.toggle();
    OverlayView *panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(controller.isShown());
    EXPECT_TRUE(panel->isVisible());
    const Qt::WindowFlags flags = panel->windowFlags();
    // The window type is a value inside the mask, so it is compared whole; the hints are separate
    // bits and are tested one by one.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    for (const Qt::WindowType flag :
        { Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus })
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(panel->testAttribute(Qt::WA_QuitOnClose));
    const QRect usable = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect's right edge is inclusive on both sides of the comparison, so no correction is needed.
    // With a usable area of 1920 pixels starting at 0,0, right() is 1919 and the expected corner
    // is 1903,8.
    EXPECT_EQ(panel->geometry().topRight(), QPoint(usable.right() - 16, usable.top() + 8));
    EXPECT_EQ(panel->width(), OverlayView::cardWidth);

    controller.toggle();
    EXPECT_FALSE(controller.isShown());
    EXPECT_FALSE(panel->isVisible());
    // Moved while hidden, so the next show would reveal any renewed placement in the corner.
    panel->move(40, 60); // where the user dragged it
    controller.toggle();
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_EQ(panel->pos(), QPoint(40, 60));

    // The panel's own button must go through the controller: isShown() has to turn false along
    // with the window, or the next toggle would hide instead of show.
    QTest::mouseClick(panel->findChild<StyledButton *>(u"overlay.close"_s), Qt::LeftButton);
    EXPECT_FALSE(controller.isShown());
    EXPECT_FALSE(panel->isVisible());
    // Show, hide, show and close: one signal for each real change.
    EXPECT_EQ(shownChanges.count(), 4);
}

} // namespace

} // namespace VELMORA_UNITY_ID
