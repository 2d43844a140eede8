/*
 * Drives the menu bar panel and its tray item through the statuses of a call. State goes in
 * through the test seam, pending events run, and the rows are then found by object name and
 * compared. Clicks go the other way: some change the store or the overlay directly, others only
 * emit a signal for the application to act on. The view shares one presentation and one overlay
 * controller with the tray item, so both follow the same call.
 */
#include "Views/MenuBarView.h"

#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/FacadeTestFixture.h"
#include "Presentation/Presentation.h"
#include "Views/MenuBarExtra.h"
#include "Views/Overlay/OverlayController.h"
#include "Views/TintedViews.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Status = appstate::RecordingStatus;
using Seam = appstate::StoreTestSeam;

// The members build on each other in order: the view uses the overlay and the presentation, which
// refers to the base fixture's store. They are destroyed in reverse.
class MenuBarViewTest : public test::FacadeTest<>
{
protected:
    void SetUp() override { view.show(); }
    // Puts the status straight into the store, so a test can jump to one such as stopping without
    // running a recording up to it.
    void set(Status status)
    {
        Seam::setStatus(store, status);
        turn();
    }
    // A missing button is reported by name but still returned as null, since a fatal assertion
    // cannot be used in a function with a result.
    StyledButton *button(const QString &name) const
    {
        auto *found = view.findChild<StyledButton *>(name);
        EXPECT_NE(found, nullptr) << qPrintable(name);
        return found;
    }
    // The visible text and symbol sit in a row inside the button, while the enabled state,
    // shortcut and accessible name belong to the button itself.
    ButtonRow *row(const QString &name) const { return button(name)->findChild<ButtonRow *>(); }
    // isVisibleTo asks whether the widget would show when the view does, so the answer does not
    // depend on the window being on screen.
    bool shown(const QString &name) const { return view.findChild<QWidget *>(name)->isVisibleTo(&view); }
    QString text(const QString &name) const { return view.findChild<TintedLabel *>(name)->text(); }

    Presentation presentation { store };
    OverlayController overlay { presentation };
    MenuBarView view { presentation, overlay };
};

TEST_F(MenuBarViewTest, theStatusAndTheRecordControlsFollowTheCall)
{
    // Live is true for recording alone. A paused call still offers "Stop", but with the idle
    // symbol and without the elapsed time, and an error's own message stays out of the title.
    const struct
    {
        Status status;
        QString title;
        bool live;
        QString recordSymbol;
        QString record;
        bool recordEnabled;
        QString pause; // empty: no pause row
    } cases[] = {
        { Status::idle, u"Idle"_s, false, u"record.circle"_s, u"Start recording"_s, true, {} },
        { Status::starting, u"Starting…"_s, false, u"record.circle"_s, u"Starting…"_s, false, {} },
        { Status::recording, u"Recording"_s, true, u"stop.fill"_s, u"Stop"_s, true, u"Pause"_s },
        { Status::paused, u"Paused"_s, false, u"record.circle"_s, u"Stop"_s, true, u"Resume"_s },
        { Status::stopping, u"Stopping…"_s, false, u"record.circle"_s, u"Stopping…"_s, false, {} },
        { Status::makeError(u"The microphone is in use."_s), u"Error — open the app"_s, false, u"record.circle"_s,
            u"Start recording"_s, true, {} },
    };
    // All rows run against the same view, so each status must also undo what the one before it
    // showed, such as the pause row after paused.
    for (const auto &expected : cases) {
        set(expected.status);
        EXPECT_EQ(text(u"menuBar.status"_s), expected.title);
        EXPECT_EQ(view.findChild<StatusDot *>(u"menuBar.statusDot"_s)->isLive(), expected.live)
            << qPrintable(expected.title);
        EXPECT_EQ(shown(u"menuBar.elapsed"_s), expected.live) << qPrintable(expected.title);
        EXPECT_EQ(row(u"menuBar.record"_s)->symbol(), expected.recordSymbol) << qPrintable(expected.title);
        EXPECT_EQ(row(u"menuBar.record"_s)->text(), expected.record) << qPrintable(expected.title);
        EXPECT_EQ(button(u"menuBar.record"_s)->accessibleName(), expected.record);
        EXPECT_EQ(button(u"menuBar.record"_s)->isEnabled(), expected.recordEnabled) << qPrintable(expected.title);
        EXPECT_EQ(shown(u"menuBar.pauseResume"_s), !expected.pause.isEmpty()) << qPrintable(expected.title);
        if (!expected.pause.isEmpty())
            EXPECT_EQ(row(u"menuBar.pauseResume"_s)->text(), expected.pause);
    }

    set(Status::idle);
    // Idle has just been shown to enable the button, so the deletion alone accounts for its being
    // disabled here.
    Seam::setAccountDeletionInProgress(store, true);
    turn();
    EXPECT_FALSE(button(u"menuBar.record"_s)->isEnabled()) << "an account deletion holds the record button";
}

TEST_F(MenuBarViewTest, theCountAndTheNewestCardFollowTheCards)
{
    set(Status::recording);
    EXPECT_FALSE(shown(u"menuBar.signalCount"_s)) << "no cards, no count";
    EXPECT_FALSE(shown(u"menuBar.newestSignal"_s));

    const Suggestion older { .title = u"Who owns the budget?"_s };
    const Suggestion hunch { .title = u"They may already have picked another vendor."_s,
        .kind = SuggestionKind::hypothesis };
    // A single card first, to check the singular.
    Seam::setSuggestions(store, QList<Suggestion> { hunch });
    turn();
    EXPECT_EQ(text(u"menuBar.signalCount"_s), u"· 1 signal"_s);
    // The newest card is the last in the list. The same card twice still counts as two, so the
    // total is 3.
    Seam::setSuggestions(store, QList<Suggestion> { older, older, hunch });
    turn();
    EXPECT_EQ(text(u"menuBar.signalCount"_s), u"· 3 signals"_s);
    EXPECT_TRUE(shown(u"menuBar.signalCount"_s));
    ASSERT_TRUE(shown(u"menuBar.newestSignal"_s));
    EXPECT_EQ(row(u"menuBar.newestSignal"_s)->text(), hunch.title);
    // The symbol comes from the card's kind, here a hypothesis.
    EXPECT_EQ(row(u"menuBar.newestSignal"_s)->symbol(), u"binoculars.fill"_s);

    set(Status::paused);
    EXPECT_FALSE(shown(u"menuBar.signalCount"_s)) << "paused: neither time nor count";
    EXPECT_TRUE(shown(u"menuBar.newestSignal"_s));

    // The card row and the "open" row both emit this one signal, hence a count of 2.
    QSignalSpy open(&view, &MenuBarView::showMainWindowRequested);
    QTest::mouseClick(button(u"menuBar.newestSignal"_s), Qt::LeftButton);
    QTest::mouseClick(button(u"menuBar.openMain"_s), Qt::LeftButton);
    EXPECT_EQ(open.count(), 2);
}

TEST_F(MenuBarViewTest, rowsReachTheStoreTheOverlayAndTheApplication)
{
    set(Status::recording);
    QTest::mouseClick(button(u"menuBar.pauseResume"_s), Qt::LeftButton);
    // Read before any events run: the click changes the store at once, and only the row's text has
    // to wait for the turn that follows.
    EXPECT_EQ(store.recording().status().value().kind, Status::paused);
    turn();
    QTest::mouseClick(button(u"menuBar.pauseResume"_s), Qt::LeftButton);
    EXPECT_EQ(store.recording().status().value().kind, Status::recording);

    EXPECT_EQ(row(u"menuBar.overlay"_s)->text(), u"Show overlay"_s);
    QTest::mouseClick(button(u"menuBar.overlay"_s), Qt::LeftButton);
    EXPECT_TRUE(overlay.isShown());
    EXPECT_EQ(row(u"menuBar.overlay"_s)->text(), u"Hide overlay"_s);
    QTest::mouseClick(button(u"menuBar.overlay"_s), Qt::LeftButton);
    EXPECT_FALSE(overlay.isShown());
    EXPECT_EQ(row(u"menuBar.overlay"_s)->text(), u"Show overlay"_s);

    EXPECT_FALSE(shown(u"menuBar.digestNotice"_s));

    // Settings and quit are only requested by the view. Spies are enough, and nothing closes
    // during the test.
    QSignalSpy settings(&view, &MenuBarView::settingsRequested);
    QSignalSpy quit(&view, &MenuBarView::quitRequested);
    QTest::mouseClick(button(u"menuBar.settings"_s), Qt::LeftButton);
    QTest::mouseClick(button(u"menuBar.quit"_s), Qt::LeftButton);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(button(u"menuBar.quit"_s)->shortcut(), QKeySequence(u"Ctrl+Q"_s));
    EXPECT_EQ(button(u"menuBar.pauseResume"_s)->shortcut(), QKeySequence(u"Ctrl+Shift+P"_s));
}

TEST_F(MenuBarViewTest, theDigestRowOffersEachAudienceAndConfirmsTheCopyUnderIt)
{
    // The menu is a child of the view, so its actions can be found and triggered by name without
    // opening it.
    auto *menu = view.findChild<QMenu *>(u"menuBar.weeklyDigestMenu"_s);
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (const QAction *item : menu->actions())
        titles.append(item->text());
    EXPECT_EQ(titles, (QStringList { u"Team digest"_s, u"Stakeholder update"_s, u"Investor update"_s }));
    EXPECT_TRUE(button(u"menuBar.weeklyDigest"_s)->isEnabled());
    QTest::mouseClick(button(u"menuBar.weeklyDigest"_s), Qt::LeftButton);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();

    menu->findChild<QAction *>(u"menuBar.weeklyDigest.stakeholder"_s)->trigger();
    turn();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(u"# Stakeholder update\n_"_s));
    EXPECT_TRUE(shown(u"menuBar.digestNotice"_s));
    EXPECT_EQ(text(u"menuBar.digestNotice"_s), u"Stakeholder update copied — paste it wherever it belongs."_s);
    // A second copy replaces the first confirmation; the notice names the digest now on the
    // clipboard.
    menu->findChild<QAction *>(u"menuBar.weeklyDigest.team"_s)->trigger();
    turn();
    EXPECT_EQ(text(u"menuBar.digestNotice"_s), u"Team digest copied — paste it wherever it belongs."_s);
}

TEST_F(MenuBarViewTest, theTrayItemFollowsTheCallAndItsPanelHandsRequestsOn)
{
    // Built beside the fixture's view over the same presentation, so each set() below reaches
    // both.
    MenuBarExtra extra { presentation, overlay };
    EXPECT_FALSE(MenuBarExtra::isAvailable()) << "the offscreen platform has no tray";
    EXPECT_EQ(extra.iconSymbol(), u"brain.head.profile"_s);
    EXPECT_EQ(extra.toolTip(), u"Brindove"_s);
    set(Status::paused);
    EXPECT_EQ(extra.iconSymbol(), u"pause.circle"_s);
    EXPECT_EQ(extra.toolTip(), u"Brindove · 0:00"_s) << "the elapsed time while a call is live";
    set(Status::recording);
    EXPECT_EQ(extra.iconSymbol(), u"record.circle"_s);
    set(Status::stopping);
    // Stopping falls back to the symbol shown when idle; only recording and paused have their own.
    EXPECT_EQ(extra.iconSymbol(), u"brain.head.profile"_s);

    extra.togglePanel();
    // Fetched after the toggle, which is what opens the panel.
    MenuBarView *panel = extra.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // The mask leaves only the window type, as the flags also carry hints that would break a plain
    // comparison.
    EXPECT_EQ(panel->windowFlags() & Qt::WindowType_Mask, Qt::Popup);
    QSignalSpy open(&extra, &MenuBarExtra::showMainWindowRequested);
    QTest::mouseClick(panel->findChild<StyledButton *>(u"menuBar.openMain"_s), Qt::LeftButton);
    EXPECT_EQ(open.count(), 1);
    EXPECT_FALSE(panel->isVisible()) << "the panel closes as it hands the request on";
}

} // namespace

} // namespace VELMORA_UNITY_ID
