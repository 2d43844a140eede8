/*
 * Drives the four-step walkthrough with real key presses and button clicks, first as a bare view
 * with counting callbacks, then as the dialog that the main window opens on a navigation request.
 * Widgets are found by object name, so a renamed button or step area breaks these tests. Key
 * presses go to an active window, so a view or sheet is shown and activated before it is driven.
 * The sheet fixture joins a store, a presentation and a window, and counts openings through the
 * analytics callback.
 */
#include "Views/Walkthrough/WalkthroughView.h"

#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Models/Onboarding/WalkthroughStep.h"
#include "Presentation/Presentation.h"
#include "Presentation/WalkthroughSteps.h"
#include "Views/ContentView.h"
#include "Views/CopilotLayout.h"
#include "Views/MainWindow.h"
#include "Views/Walkthrough/WalkthroughWireframe.h"

#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Searches all descendants, hidden ones included, so the result can be asked whether it is
// visible; null when no name matches.
QAbstractButton *button(const QWidget *view, const QString &identifier)
{
    return view->findChild<QAbstractButton *>(identifier);
}

// The step count is read from the accessible name. A missing widget gives an empty string, which
// fails the comparison instead of dereferencing null.
QString progress(const QWidget *view)
{
    const QWidget *ticks = view->findChild<QWidget *>(u"walkthrough.progress"_s);
    return ticks ? ticks->accessibleName() : QString();
}

// ASSERT_TRUE needs a void function, and on failure it leaves only this helper: the calling test
// runs on with the failure recorded.
void activate(QWidget *window)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

} // namespace

TEST(WalkthroughView, returnMovesOnAndFinishesOnlyFromTheLastStepWhileTheLeftArrowGoesBack)
{
    int finished = 0;
    int shown = 0;
    // The empty second argument leaves the skip action unset; the third callback counts showings.
    WalkthroughView view([&] { ++finished; }, {}, [&] { ++shown; });
    activate(&view);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(view.index(), 0);
    EXPECT_FALSE(button(&view, u"walkthrough.back"_s)->isVisible());
    EXPECT_EQ(progress(&view), u"Step 1 of 4"_s);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(view.index(), 0) << "nothing before the first step";

    // The index counts from zero and the progress text from one: the first Return gives index 1
    // and "Step 2 of 4", the third gives index 3.
    for (int step = 1; step <= 3; ++step) {
        EXPECT_EQ(button(&view, u"walkthrough.primary"_s)->text(), u"Next"_s);
        QTest::keyClick(&view, Qt::Key_Return);
        EXPECT_EQ(view.index(), step);
        EXPECT_TRUE(button(&view, u"walkthrough.back"_s)->isVisible());
        EXPECT_EQ(progress(&view), u"Step %1 of 4"_s.arg(step + 1));
    }
    EXPECT_EQ(view.step().panel, WalkthroughStep::Panel::apps);
    EXPECT_EQ(button(&view, u"walkthrough.primary"_s)->text(), u"Start using it"_s);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(view.index(), 2);
    // This click moves from index 2 to 3 and must not finish; only a press made on the last step
    // counts.
    button(&view, u"walkthrough.primary"_s)->click();
    EXPECT_EQ(finished, 0);

    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(finished, 1) << "once per press";
    EXPECT_EQ(view.index(), 3) << "the last step stays";
    button(&view, u"walkthrough.primary"_s)->click();
    EXPECT_EQ(finished, 2);
    button(&view, u"walkthrough.back"_s)->click();
    EXPECT_EQ(view.index(), 2);
}

TEST(WalkthroughView, escapeAndSkipCallSkipOrFallBackToFinish)
{
    int finished = 0;
    int skipped = 0;
    {
        WalkthroughView view([&] { ++finished; }, [&] { ++skipped; });
        activate(&view);
        // Moves off the first step, so both ways of skipping are tried from the middle of the
        // walkthrough. Escape and the button count once each, hence two.
        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClick(&view, Qt::Key_Escape);
        button(&view, u"walkthrough.skip"_s)->click();
        EXPECT_EQ(skipped, 2);
        EXPECT_EQ(finished, 0);
    }
    WalkthroughView view([&] { ++finished; });
    activate(&view);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(finished, 1) << "without a skip action, skipping finishes";
}

TEST(WalkthroughView, aNewStepCrossFadesTheDrawingWhileTheHeaderSwitchesAtOnce)
{
    WalkthroughView view([] {});
    activate(&view);
    // Reads the visible drawings afresh on each call: two names mean a fade is under way, one
    // means it has ended.
    const auto layers = [&] {
        QStringList names;
        for (const QWidget *layer : view.findChildren<QWidget *>()) {
            if (layer->objectName().startsWith(u"walkthrough.step."_s) && layer->isVisible())
                names << layer->objectName();
        }
        return names;
    };
    EXPECT_EQ(layers(), QStringList { u"walkthrough.step.1"_s });
    QTest::keyClick(&view, Qt::Key_Return);
    // Read straight after the key press; once the fade has run, only the new drawing would be
    // found.
    EXPECT_EQ(layers().size(), 2) << "both drawings while they cross-fade";
    const QList<QLabel *> labels = view.findChildren<QLabel *>();
    // Object names count from one and all() from zero, so at(1) belongs to "walkthrough.step.2".
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel *label) {
        return label->text() == WalkthroughSteps::all().at(1).title;
    })) << "the header already reads the new step";
    EXPECT_TRUE(test::waitUntil([&] { return layers() == QStringList { u"walkthrough.step.2"_s }; }));
    const QWidget *area = view.findChild<QWidget *>(u"walkthrough.step.2"_s);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->accessibleName(), WalkthroughSteps::accessibilityLabel(WalkthroughSteps::all().at(1)));
    // An effect left on the widget would keep sending its painting through an offscreen pixmap.
    EXPECT_EQ(area->graphicsEffect(), nullptr) << "drawn directly once the fade is over";
}

TEST(WalkthroughWireframe, centresItsCardAndBuildsTheGlowOnceNotPerPaint)
{
    const struct
    {
        WalkthroughStep::Panel panel;
        double width;
    } cases[] = {
        { WalkthroughStep::Panel::transcript, 340 },
        { WalkthroughStep::Panel::assistant, 268 },
        { WalkthroughStep::Panel::notes, 268 },
        { WalkthroughStep::Panel::apps, 268 },
    };
    // Painted before the count is taken, so the glow already exists. The counter belongs to the
    // class and other tests may have raised it, hence at least one rather than exactly one.
    WalkthroughWireframe first(WalkthroughStep::Panel::transcript);
    first.resize(600, 500);
    first.grab();
    const int builds = WalkthroughWireframe::glowBuilds();
    EXPECT_GE(builds, 1);
    for (const auto &expected : cases) {
        WalkthroughWireframe wireframe(expected.panel);
        wireframe.resize(600, 500);
        // A 340 wide card starts at 300 - 170 = 130 and a 268 wide one at 166; a height of 380 in
        // 500 leaves 60 above and below.
        EXPECT_EQ(wireframe.cardRect(), QRectF(300 - expected.width / 2, 60, expected.width, 380));
        wireframe.grab();
        wireframe.grab();
    }
    first.grab();
    EXPECT_EQ(WalkthroughWireframe::glowBuilds(), builds) << "kept as a picture across paints and panels";
    EXPECT_TRUE(first.accessibleName().isEmpty());
    // Mouse events pass through the drawing to whatever lies beneath it.
    EXPECT_TRUE(first.testAttribute(Qt::WA_TransparentForMouseEvents));
}

class WalkthroughSheetTest : public testing::Test
{
protected:
    // The second pass gives work still pending after the first another turn.
    static void turn()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // The callback keeps a reference to the list, so the list has to outlive the store.
    static AppStateDependencies reportingTo(QList<AnalyticsEvent> &events)
    {
        AppStateDependencies dependencies;
        dependencies.analytics = [&events](const AnalyticsEvent &event) { events.append(event); };
        return dependencies;
    }
    QDialog *sheet() const { return window.findChild<QDialog *>(u"walkthrough.sheet"_s); }
    // Asks as the command palette does, and waits for the sheet on its first step.
    QDialog *request()
    {
        store.navigation().requestWalkthrough();
        turn();
        QDialog *shown = sheet();
        if (!shown)
            return nullptr;
        shown->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
        auto *view = shown->findChild<WalkthroughView *>();
        EXPECT_NE(view, nullptr);
        EXPECT_EQ(view->index(), 0) << "every opening starts on the first step";
        EXPECT_EQ(progress(view), u"Step 1 of 4"_s);
        // Leaves the sheet on its second step, so one that came back with its old position would
        // fail the first-step check above.
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_EQ(view->index(), 1);
        return shown;
    }
    qsizetype openings() const
    {
        // Counts by equality with a freshly built event, so other analytics do not disturb the
        // figure.
        return std::count(
            events.begin(), events.end(), AnalyticsEvent::surfaceOpened(AnalyticsEvent::Surface::onboarding));
    }

    // The order matters: members are destroyed in reverse, so the window goes before the
    // presentation and store it uses, and the store before the events its callback writes to.
    test::TempHome home;
    QList<AnalyticsEvent> events;
    AppState store { reportingTo(events) };
    Presentation presentation { store };
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
    MainWindow window { presentation, copilot };
};

TEST_F(WalkthroughSheetTest, closingTheSheetAnyWayLetsTheNextRequestOpenItAgain)
{
    window.content()->setStartupEnabled(false);
    window.show();
    const std::pair<const char *, std::function<void(QDialog *)>> closings[] = {
        { "Escape", [](QDialog *shown) { QTest::keyClick(shown->findChild<WalkthroughView *>(), Qt::Key_Escape); } },
        { "the window manager",
            [](QDialog *shown) {
                // Sent to the QWindow rather than by rejecting the dialog, so the close arrives
                // the way one from the window system does.
                QCloseEvent event;
                QCoreApplication::sendEvent(shown->windowHandle(), &event);
            } },
        { "Skip", [](QDialog *shown) { button(shown, u"walkthrough.skip"_s)->click(); } },
        { "Start using it",
            [](QDialog *shown) {
                // request() leaves the sheet at index 1: two clicks reach index 3 and the third
                // finishes.
                for (int i = 0; i < 3; ++i)
                    button(shown, u"walkthrough.primary"_s)->click();
            } },
    };
    qsizetype opened = 0;
    for (const auto &[how, close] : closings) {
        // QPointer turns null when the dialog is destroyed, so the wait below proves deletion and
        // not mere hiding.
        QPointer<QDialog> shown = request();
        ASSERT_TRUE(shown) << how;
        EXPECT_EQ(openings(), ++opened) << how;
        // Asking while the sheet is up must not record an opening either: an extra event would put
        // the next round's count one too high.
        store.navigation().requestWalkthrough();
        turn();
        EXPECT_EQ(window.findChildren<QDialog *>(u"walkthrough.sheet"_s).size(), 1) << "one sheet at a time";
        close(shown);
        // The sheet goes on a later turn of the loop.
        turn();
        EXPECT_TRUE(test::waitUntil([&] { return shown.isNull(); })) << how;
        EXPECT_EQ(sheet(), nullptr) << how;
    }
    ASSERT_NE(request(), nullptr) << "still opens after every kind of closing";
}

} // namespace VELMORA_UNITY_ID
