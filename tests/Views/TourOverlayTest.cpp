/*
 * Tests the tour overlay over a hand-made window with one marked widget per anchor, inside the
 * real ContentView, and through static geometry functions with plain numbers. AppTourState holds
 * the index and whether the tour is active. From the anchors on screen the overlay works out which
 * stops exist, places the card, and writes the current stop and a clamped index back to the tour.
 * layoutNow() does this at once, so tests call it where a result must be current, while fades and
 * changes of wording are polled with waitUntil.
 */
#include "Views/Onboarding/TourOverlay.h"

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/Metrics.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Presentation/AppTourState.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/TourCalloutText.h"
#include "Views/ContentView.h"
#include "Views/CopilotLayout.h"
#include "Views/Onboarding/TourAnchors.h"
#include "Views/Onboarding/TourDemoLayer.h"
#include "Views/Onboarding/TourSpotlight.h"

#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Anchor = AppTour::Anchor;
using StopID = AppTour::StopID;

namespace {

// A window shaped like the live screen: one marked widget per anchor on a page that can be hidden
// as another screen would hide it, and a plain button in the dimmed area.
class TourOverlayTest : public testing::Test
{
protected:
    // The frames are plain numbers on a page that sits at the host's origin, so the positions
    // expected in the tests can be worked out from this table.
    TourOverlayTest()
    {
        host.resize(1000, 800);
        page->setGeometry(host.rect());
        const std::pair<Anchor, QRect> marks[] = {
            { Anchor::start, { 420, 40, 120, 30 } },
            { Anchor::tabs, { 40, 100, 300, 30 } },
            { Anchor::transcript, { 40, 140, 560, 500 } },
            { Anchor::copilot, { 640, 40, 340, 620 } },
            { Anchor::goal, { 660, 60, 300, 80 } },
            { Anchor::prompts, { 640, 680, 340, 60 } },
            { Anchor::decisions, { 40, 660, 560, 100 } },
        };
        for (const auto &[anchor, frame] : marks) {
            auto *widget = new QWidget(page);
            widget->setGeometry(frame);
            // This property is what marks a widget as an anchor; its class and object name play no
            // part, so a bare QWidget will do.
            widget->setProperty("tourAnchor", AppTour::rawValue(anchor));
            marked.insert(anchor, widget);
        }
        under = new QPushButton(u"Under"_s, page);
        under->setGeometry(40, 20, 100, 24);
        // Made after the page, so as the later child of the host it lies on top of it, and the
        // anchors are already marked by then.
        overlay = new TourOverlay(tour, presentation, &host);
        host.show();
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        turn();
    }

    static void turn()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // The index is set after start(), so the asked stop holds whatever start() sets. Indexes count
    // from 0: 8 is the ninth stop.
    void startAt(int index)
    {
        tour.start();
        tour.setIndex(index);
        overlay->layoutNow();
    }
    // Hidden buttons of the same name are passed over. The result is null when the card shows no
    // such button.
    QAbstractButton *button(const QString &name) const
    {
        for (auto *candidate : overlay->callout()->findChildren<QAbstractButton *>())
            if (candidate->accessibleName() == name && candidate->isVisible())
                return candidate;
        return nullptr;
    }
    // Called while the store is being initialised, so events has to be declared before store. The
    // callback keeps a reference to that list, not a copy.
    static AppStateDependencies reportingTo(QList<AnalyticsEvent> &events)
    {
        AppStateDependencies dependencies;
        dependencies.analytics = [&events](const AnalyticsEvent &event) { events.append(event); };
        return dependencies;
    }

    test::TempHome home;
    QList<AnalyticsEvent> events;
    AppState store { reportingTo(events) };
    Presentation presentation { store };
    AppTourState tour;
    QWidget host;
    // The host owns the page and the overlay as its children. It is declared after the store,
    // presentation and tour, so the overlay is destroyed before the objects it was given.
    QWidget *page = new QWidget(&host);
    QHash<Anchor, QWidget *> marked;
    QPushButton *under = nullptr;
    TourOverlay *overlay = nullptr;
};

TEST_F(TourOverlayTest, clampsToTheLastVisibleStopWhenStopsDrop)
{
    startAt(8);
    EXPECT_EQ(overlay->shownStop(), StopID::prompts);
    // The copilot's three stops go: ten become seven, and stop 9 no longer exists.
    marked.value(Anchor::copilot)->hide();
    turn();
    overlay->layoutNow();
    // Seven stops end at index 6, so the 8 from before is pulled back and written to the tour as
    // well, not only used for drawing.
    EXPECT_EQ(tour.index(), 6);
    EXPECT_EQ(overlay->shownStop(), StopID::decisions);
    EXPECT_EQ(overlay->callout()->count(), 7);
    EXPECT_EQ(tour.currentStop(), StopID::decisions);
}

TEST_F(TourOverlayTest, showsNothingWithoutAnchorsAndComesBackAtItsIndex)
{
    startAt(3);
    EXPECT_EQ(overlay->shownStop(), StopID::notes);
    // Hiding the page hides the marked widgets with it. The overlay is the page's sibling, so it
    // has to notice by itself that no anchor is left.
    page->hide(); // another screen
    turn();
    overlay->layoutNow();
    EXPECT_FALSE(overlay->shownStop());
    EXPECT_TRUE(tour.isActive());
    // Clamping to the last of zero stops would give -1. The index has to survive at 3, or the tour
    // could not come back where it was.
    EXPECT_EQ(tour.index(), 3) << "with nothing visible the index is neither -1 nor reset";
    // The card fades before it hides, so this is polled, whereas the shown stop is empty at once.
    EXPECT_TRUE(test::waitUntil([&] { return !overlay->callout()->isVisible() && !overlay->isVisible(); }));

    page->show();
    turn();
    overlay->layoutNow();
    EXPECT_EQ(overlay->shownStop(), StopID::notes);
    EXPECT_TRUE(overlay->callout()->isVisible());
}

TEST_F(TourOverlayTest, theDimmedAreaLetsClicksThroughAndTheCardTakesThem)
{
    startAt(0);
    ASSERT_TRUE(test::waitUntil([&] { return overlay->callout()->isVisible(); }));
    int clicks = 0;
    QObject::connect(under, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    // If the card lay over the button, the click below would hit the card and prove nothing about
    // the dimmed area.
    ASSERT_FALSE(overlay->cardFrame().contains(under->geometry().center()));
    // Sent to the window and not to the button, so Qt looks up the target itself and the overlay
    // has the chance to catch the click.
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, under->geometry().center());
    EXPECT_EQ(clicks, 1) << "the scrim, ring and pointer take no clicks";

    QAbstractButton *next = button(u"Next"_s);
    ASSERT_NE(next, nullptr);
    // The button lies deeper in the tree, so its centre is mapped to the host's coordinates first.
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, next->mapTo(&host, next->rect().center()));
    EXPECT_EQ(tour.index(), 1);
}

TEST_F(TourOverlayTest, theExamplePaneIsAPictureRebuiltAtEveryVisit)
{
    startAt(2);
    QWidget *pane = overlay->demoLayer()->pane();
    ASSERT_NE(pane, nullptr);
    // The transcript frame of 560 × 500 at 40, 140 loses 12 on each side, which gives 536 × 476 at
    // 52, 152.
    EXPECT_EQ(pane->geometry(), QRect(52, 152, 536, 476)) << "the transcript, less the inset";
    QCoreApplication::processEvents();
    // A child that took the focus could draw keys away from the tour.
    for (QWidget *widget : pane->findChildren<QWidget *>())
        EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << widget->metaObject()->className();
    // childAt() passes over widgets that are transparent to the mouse, so the transcript comes
    // back only if neither the overlay nor the pane catches clicks there.
    EXPECT_EQ(host.childAt(pane->geometry().center()), marked.value(Anchor::transcript))
        << "clicks inside the pane reach the window under it";

    // A QPointer turns null when its widget is deleted, which tells a rebuilt pane from a reused
    // one; a plain pointer could match by chance if the address were used again.
    QPointer<QWidget> first = pane;
    startAt(3);
    startAt(2);
    EXPECT_TRUE(first.isNull()) << "Back to the transcript starts a new replay";
    EXPECT_NE(overlay->demoLayer()->pane(), nullptr);
}

TEST_F(TourOverlayTest, keysMoveTheTourUnlessATextFieldHasTheFocus)
{
    struct Case
    {
        int startIndex;
        Qt::Key key;
        bool activeAfter;
        int indexAfter;
    };
    // Return and Right both go forward, and on the last stop, index 9, both end the tour, as
    // Escape does from stop 4. An ended tour stands at index 0, which is why those rows expect 0.
    const Case cases[] = {
        { 0, Qt::Key_Return, true, 1 },
        { 0, Qt::Key_Right, true, 1 },
        { 2, Qt::Key_Left, true, 1 },
        { 0, Qt::Key_Left, true, 0 }, // no Back on the first stop
        { 4, Qt::Key_Escape, false, 0 },
        { 9, Qt::Key_Return, false, 0 }, // Done
        { 9, Qt::Key_Right, false, 0 },
    };
    // Keyboard focus belongs to the active window, so without this the focusWidget() check below
    // could not hold.
    QApplication::setActiveWindow(&host);
    for (const Case &c : cases) {
        startAt(c.startIndex);
        QTest::keyClick(&host, c.key);
        EXPECT_EQ(tour.isActive(), c.activeAfter) << c.startIndex << " " << c.key;
        EXPECT_EQ(tour.index(), c.indexAfter) << c.startIndex << " " << c.key;
    }

    // Added after the cases above, so that those run with no text field in the window.
    auto *field = new QLineEdit(page);
    auto *editor = new QTextEdit(page);
    field->setGeometry(40, 50, 200, 24);
    editor->setGeometry(40, 200, 200, 100);
    field->show();
    editor->show();
    // The two classes share no text base class, so a check that knows one does not cover the
    // other.
    for (QWidget *input : { static_cast<QWidget *>(field), static_cast<QWidget *>(editor) }) {
        startAt(1);
        input->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), input);
        // In a text field these keys edit text or move the caret, so none of the four may reach
        // the tour.
        for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Escape, Qt::Key_Left, Qt::Key_Right })
            QTest::keyClick(input, key);
        EXPECT_TRUE(tour.isActive()) << input->metaObject()->className();
        EXPECT_EQ(tour.index(), 1) << input->metaObject()->className();
    }
}

TEST_F(TourOverlayTest, placesTheCardWithItsMeasuredHeight)
{
    EXPECT_EQ(overlay->cardSize(), QSizeF(300, 150)) << "assumed until measured";
    startAt(0);
    const int measured = overlay->callout()->heightForWidth(300);
    ASSERT_GT(measured, 0);
    // If the measured height happened to be 150, the checks below would pass without any
    // measuring.
    ASSERT_NE(measured, 150);
    EXPECT_EQ(overlay->cardSize(), QSizeF(300, measured));
    EXPECT_EQ(overlay->cardFrame().size(), QSizeF(300, measured));
    // The start anchor begins at 40 and is 30 high; with a gap of 12 the card's top is at 82.
    EXPECT_EQ(overlay->cardFrame().top(), 40 + 30 + 12) << "below the start controls";
    // A height of zero is refused, and a size equal to the present one is no change. Both calls
    // return false and leave the card as it is.
    EXPECT_FALSE(overlay->reportCardSize({ 300, 0 }));
    EXPECT_FALSE(overlay->reportCardSize({ 300, double(measured) }));
    EXPECT_EQ(overlay->cardSize(), QSizeF(300, measured));

    // The last stop's hint makes the card taller; the frame follows.
    startAt(9);
    EXPECT_EQ(overlay->cardFrame().height(), overlay->callout()->heightForWidth(300));
    // The decisions anchor begins at 660. Above it come a gap of 12, the example row of 36 and
    // another gap of 12, so the card ends at 600.
    EXPECT_EQ(overlay->cardFrame().bottom(), 660 - 12 - 36 - 12) << "above the decisions and their example row";

    using P = AppTour::Placement;
    const QRectF bounds(0, 0, 1000, 800);
    const QRectF upper(100, 100, 300, 150);
    const QRectF lower(100, 500, 300, 150);
    // Below keeps the top edge and grows down. Above keeps the bottom edge: 500 + 150 = 650, so a
    // height of 200 starts at 450. The side placements go by where the card stands: the upper one
    // keeps its top, and the lower one its bottom, so a height of 100 starts at 550.
    EXPECT_EQ(TourOverlay::placed(upper, 200, P::below, bounds), QRectF(100, 100, 300, 200));
    EXPECT_EQ(TourOverlay::placed(lower, 200, P::above, bounds), QRectF(100, 450, 300, 200));
    EXPECT_EQ(TourOverlay::placed(upper, 200, P::leading, bounds), QRectF(100, 100, 300, 200));
    EXPECT_EQ(TourOverlay::placed(lower, 200, P::leading, bounds), QRectF(100, 450, 300, 200));
    EXPECT_EQ(TourOverlay::placed(lower, 100, P::trailing, bounds), QRectF(100, 550, 300, 100));
}

TEST_F(TourOverlayTest, theGoalStopTellsOfTheModelOnlyWhileItDownloads)
{
    // The expected wording comes from the same function the card's text is taken from, so a
    // rewording does not break this test. The result is dereferenced, so the goal stop has to have
    // a note.
    const QString note = *TourCalloutText::note(StopID::goal, true);
    // Only visible labels count, as the card may keep a label and merely hide it.
    const auto showsNote = [&] {
        for (QLabel *label : overlay->callout()->findChildren<QLabel *>())
            if (label->text() == note && label->isVisible())
                return true;
        return false;
    };
    startAt(1);
    EXPECT_FALSE(showsNote());
    const double plain = overlay->cardFrame().height();
    appstate::StoreTestSeam::setTranscriptionState(store, appstate::TranscriptionState::preparing);
    ASSERT_TRUE(test::waitUntil(showsNote));
    // The note appears on its own after the state change; this settles the layout, so that the
    // height compared next is the one measured with the note.
    overlay->layoutNow();
    EXPECT_GT(overlay->cardFrame().height(), plain) << "the card grows with its note";
    appstate::StoreTestSeam::setTranscriptionState(store, appstate::TranscriptionState::ready);
    EXPECT_TRUE(test::waitUntil([&] { return !showsNote(); })) << "the note goes when the model lands";
}

// The start stop promises a download that finishes only while none has failed.
TEST_F(TourOverlayTest, theStartStopSaysTheModelFailedRatherThanThatItWillLand)
{
    const auto shows = [&](const QString &text) {
        for (QLabel *label : overlay->callout()->findChildren<QLabel *>())
            if (label->text() == text && label->isVisible())
                return true;
        return false;
    };
    const QString promise = AppTour::stops().first().body;
    // Were the body to stop speaking of the download, the rest would still pass but no longer mean
    // anything.
    ASSERT_TRUE(promise.contains(u"finishes downloading"_s));
    appstate::StoreTestSeam::setTranscriptionState(store, appstate::TranscriptionState::preparing);
    startAt(0);
    ASSERT_TRUE(test::waitUntil([&] { return shows(promise); }));

    appstate::StoreTestSeam::setTranscriptionState(
        store, appstate::TranscriptionState::makeFailed(u"The hub refused the model."_s));
    // Written out in full, unlike the promise, which is read from the stop itself. A change to the
    // failure wording therefore has to be made here too.
    const QString failed = u"Records both sides — your mic and the call — on this computer. The first time, setup "
                           u"appears here. The speech model couldn't be downloaded, so a call started now shows no "
                           u"transcript until it is in place; the transcript area says why and what to try."_s;
    EXPECT_TRUE(test::waitUntil([&] { return shows(failed); }));
    EXPECT_FALSE(shows(promise));
    // Tried again and downloading: the promise holds again.
    appstate::StoreTestSeam::setTranscriptionState(store, appstate::TranscriptionState::preparing);
    EXPECT_TRUE(test::waitUntil([&] { return shows(promise); }));
}

TEST_F(TourOverlayTest, glidesBetweenStopsUnlessMotionIsReduced)
{
    startAt(0);
    overlay->finishMotion();
    // Taken once motion has ended, so it is the resting place at the first stop, to which both
    // rounds return.
    const QRect before = overlay->callout()->geometry();
    for (const bool reduced : { false, true }) {
        Motion::setReduceMotion(reduced);
        tour.setIndex(0);
        overlay->layoutNow();
        overlay->finishMotion();
        // The number of stops comes from the card, because it depends on which anchors are
        // visible.
        tour.next(overlay->callout()->count());
        overlay->layoutNow();
        const QRect target = overlay->cardFrame().toRect();
        // Two stops with the card in the same place could show neither a jump nor a glide.
        ASSERT_NE(target.topLeft(), before.topLeft());
        // No events are turned since layoutNow(), so a glide has not moved yet and the card still
        // stands at its old place, while a jump is already complete.
        if (reduced)
            EXPECT_EQ(overlay->callout()->geometry(), target) << "with reduced motion the card jumps";
        else
            EXPECT_EQ(overlay->callout()->pos(), before.topLeft()) << "the glide starts where the card was";
        overlay->finishMotion();
        EXPECT_EQ(overlay->callout()->geometry(), target);
    }
    // The setting is static and so shared by the whole process; it is put back for the tests that
    // follow.
    Motion::setReduceMotion(false);
}

TEST_F(TourOverlayTest, showingAStopTellsTheTourAndCountsTheExamples)
{
    startAt(2);
    EXPECT_EQ(tour.currentStop(), StopID::transcript);
    startAt(9);
    EXPECT_EQ(tour.currentStop(), StopID::decisions);
    // Compares whole events, so the action has to match and not just the event's name.
    const auto count = [this](AnalyticsEvent::ExampleAction action) {
        return std::count(events.begin(), events.end(), AnalyticsEvent::exampleInteracted(action));
    };
    EXPECT_EQ(count(AnalyticsEvent::ExampleAction::showInTranscript), 1);
    EXPECT_EQ(count(AnalyticsEvent::ExampleAction::exploreDecision), 1);
    EXPECT_EQ(AnalyticsEvent::exampleInteracted(AnalyticsEvent::ExampleAction::exploreDecision).name(),
        u"example_interacted"_s);

    // finish() changes the tour's state; the layout then makes the overlay drop its stop at once,
    // while the card stays visible until its fade is over.
    tour.finish();
    overlay->layoutNow();
    EXPECT_FALSE(overlay->shownStop());
    EXPECT_TRUE(test::waitUntil([&] { return !overlay->callout()->isVisible(); })) << "the tour fades out";
}

TEST_F(TourOverlayTest, anchorsAreTheShownWidgetsAndTheLaterOfTwoWins)
{
    TourAnchors anchors(&host);
    EXPECT_TRUE(anchors.rects(overlay).isEmpty()) << "nothing is looked for before the first scan";
    anchors.rescan();
    QHash<Anchor, QRectF> rects = anchors.rects(overlay);
    EXPECT_EQ(rects.size(), 7);
    EXPECT_EQ(rects.value(Anchor::start), QRectF(420, 40, 120, 30));

    auto *second = new QWidget(page);
    second->setGeometry(10, 10, 50, 20);
    second->setProperty("tourAnchor", u"start"_s);
    second->show();
    auto *unknown = new QWidget(page);
    // A name that matches no anchor has to be skipped by the scan.
    unknown->setProperty("tourAnchor", u"nowhere"_s);
    anchors.rescan();
    EXPECT_EQ(anchors.widget(Anchor::start), second);

    // Hidden without a new rescan(): rects() has to reflect what is visible at the time it is
    // called.
    marked.value(Anchor::prompts)->hide();
    rects = anchors.rects(overlay);
    EXPECT_FALSE(rects.contains(Anchor::prompts));
    EXPECT_EQ(rects.value(Anchor::start), QRectF(10, 10, 50, 20));

    // A move of a widget above an anchor moves the anchor without telling it.
    int changes = 0;
    QObject::connect(&anchors, &TourAnchors::changed, [&changes] { ++changes; });
    page->move(5, 0);
    EXPECT_GT(changes, 0);
    // The anchor's own x inside the page is still 10. Only the mapped value changes, to 10 + 5 =
    // 15.
    EXPECT_EQ(anchors.rects(overlay).value(Anchor::start), QRectF(15, 10, 50, 20));
}

// The live window's root at its default size, its tour overlay found.
class HostedTour : public testing::Test
{
protected:
    // Done in SetUp() because the fatal assertions need a void function. A failure here keeps the
    // test body from running, so the tests can use the overlay without a null check.
    void SetUp() override
    {
        content.setStartupEnabled(false);
        content.resize(1080, 840);
        content.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
        overlay = content.findChild<TourOverlay *>();
        ASSERT_NE(overlay, nullptr);
    }

    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
    // Declared after what it is built from, so it is destroyed first and takes the overlay, its
    // child, with it.
    ContentView content { presentation, copilot };
    TourOverlay *overlay = nullptr;
};

TEST_F(HostedTour, theMainWindowsTourPointsAtTheLiveScreenOnly)
{
    EXPECT_EQ(overlay->geometry(), content.rect());

    content.tourState().start();
    overlay->layoutNow();
    EXPECT_EQ(overlay->shownStop(), StopID::start);
    EXPECT_EQ(overlay->callout()->count(), 10) << "every anchor of the live screen is marked";

    // Leaving the live screen takes its anchors away, so no stop can be shown. The tour is not
    // ended by this and returns at the same stop without another start().
    presentation.navigation().showScreen(AppScreen::apps);
    QCoreApplication::processEvents();
    overlay->layoutNow();
    EXPECT_FALSE(overlay->shownStop());
    presentation.navigation().showScreen(AppScreen::live);
    QCoreApplication::processEvents();
    overlay->layoutNow();
    EXPECT_EQ(overlay->shownStop(), StopID::start);
}

TEST_F(HostedTour, anErrorNoticeCoversNeitherTheRecordControlsNorAnyAnchor)
{
    content.tourState().start();
    overlay->layoutNow();
    const QRectF startBefore = overlay->spotlight();

    appstate::StoreTestSeam::setLastError(store,
        std::optional<QString>(u"On-device transcription model couldn't load: The model file ggml-base.bin could "
                               u"not be downloaded — retry, or pick another on-device model in Settings."_s));
    QWidget *toast = content.findChild<QWidget *>(u"error.toast"_s);
    ASSERT_NE(toast, nullptr);
    // The height is awaited as well, because an empty rectangle intersects nothing and the checks
    // below would pass for no reason.
    ASSERT_TRUE(test::waitUntil([&] { return toast->isVisible() && toast->height() > 0; }));
    QCoreApplication::processEvents();
    overlay->layoutNow();
    // The notice, the anchors and the spotlight are compared in the content's coordinates; the
    // overlay covers the same rectangle, so its spotlight needs no mapping.
    const QRect notice(toast->mapTo(&content, QPoint()), toast->size());
    TourAnchors anchors(&content);
    anchors.rescan();
    const QHash<Anchor, QRectF> rects = anchors.rects(&content);
    // An empty map would let the loop below pass without checking anything.
    ASSERT_TRUE(rects.contains(Anchor::start));
    for (auto it = rects.begin(); it != rects.end(); ++it)
        EXPECT_FALSE(QRectF(notice).intersects(*it)) << AppTour::rawValue(it.key()).toStdString();
    EXPECT_GT(overlay->spotlight().top(), startBefore.top()) << "the stop follows its anchor down";
    EXPECT_FALSE(QRectF(notice).intersects(overlay->spotlight()));
}

// Painter complaints go to the message handler, not to a return value: a full tour collects them.
class PainterWarnings final
{
public:
    // The message handler is one for the whole process, so the earlier one is kept and restored by
    // the destructor. Only one instance may live at a time: a second would store handle() as its
    // own predecessor, and a message would then call it without end.
    PainterWarnings() { s_previous = qInstallMessageHandler(&PainterWarnings::handle); }
    ~PainterWarnings() { qInstallMessageHandler(s_previous); }
    Q_DISABLE_COPY_MOVE(PainterWarnings)

    static QStringList &seen()
    {
        // The list outlives the instances, so a test has to clear it before it starts collecting.
        static QStringList lines;
        return lines;
    }

private:
    // Collects the messages that name QPainter::begin and passes every message on, so the earlier
    // handler still gets them.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(u"QPainter::begin"_s))
            seen().append(message);
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

TEST_F(HostedTour, aWholeTourWithItsFadesAndExamplesPaintsWithoutPainterWarnings)
{
    // With motion reduced the fades might not run, and their painting is what this test is about.
    Motion::setReduceMotion(false);

    PainterWarnings warnings;
    PainterWarnings::seen().clear();
    content.tourState().start();
    overlay->layoutNow();
    const int count = overlay->callout()->count();
    // Guards against a tour of few or no stops, which would paint next to nothing and still pass.
    ASSERT_GE(count, 9);
    // Waits and paints in steps of 40 ms: 900 gives 23 frames, at 0 to 880, and 600 gives 15.
    const auto paintFor = [this](int ms) {
        // Frames while the fades and the examples' reveals run, each painted as the window would be.
        for (int elapsed = 0; elapsed < ms; elapsed += 40) {
            QTest::qWait(40);
            // repaint() paints before it returns, whereas update() only asks for a later paint and
            // may merge several into one.
            content.repaint();
        }
    };
    for (int index = 0; index < count; ++index) {
        content.tourState().setIndex(index);
        overlay->layoutNow();
        paintFor(900);
    }
    content.tourState().finish();
    overlay->layoutNow();
    // Long enough to paint the closing fade as well, since finish() only begins it.
    paintFor(600);
    EXPECT_TRUE(PainterWarnings::seen().isEmpty())
        << PainterWarnings::seen().size()
        << " painter warnings, the first: " << PainterWarnings::seen().value(0).toStdString();
}

TEST(TourDemoLayerTest, thePaneCoversItsRegionLessTheInsetNeverNegative)
{
    using Demo = AppTour::Demo;
    struct Case
    {
        std::optional<Demo> demo;
        std::optional<QRectF> region;
        std::optional<QRectF> frame;
    };
    const QRectF region(40, 100, 300, 200);
    // The replay, summary and notes lose 12 on each side: 300 - 24 = 276 and 200 - 24 = 176. Blind
    // spots and decision take the region as it is. A region 20 wide would come to 20 - 24 = -4, so
    // the width stops at 0 while the height still shrinks to 176. Without a demo or a region there
    // is no frame.
    const Case cases[] = {
        { Demo::transcriptReplay, region, QRectF(52, 112, 276, 176) },
        { Demo::summary, region, QRectF(52, 112, 276, 176) },
        { Demo::blindSpots, region, region },
        { Demo::decision, region, region },
        { Demo::notes, QRectF(40, 100, 20, 200), QRectF(52, 112, 0, 176) },
        { Demo::notes, std::nullopt, std::nullopt },
        { std::nullopt, region, std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(TourDemoLayer::paneFrame(c.demo, c.region), c.frame);
}

} // namespace

} // namespace VELMORA_UNITY_ID
