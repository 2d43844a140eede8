/*
 * Checks that NavigationFacade follows the store's navigation state one event-loop turn behind it.
 * The tests change the store through StoreTestSeam, a store operation or the facade itself, then
 * call turn() and read the facade's properties and the counts of its QSignalSpy objects. A count
 * read before turn() shows what was announced synchronously, and one read after it shows what the
 * turn delivered, so the place of each turn() call is part of the check.
 */
#include "Presentation/NavigationFacade.h"
#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

using NavigationFacadeTest = test::FacadeTest<NavigationFacade>;

TEST_F(NavigationFacadeTest, aStartShowsTheLiveScreenOnceAfterTheOperation)
{
    // Moves to a screen other than live first, so the start has a change to announce. This turn
    // runs before the spy exists, which keeps the preparatory change out of the count.
    appstate::StoreTestSeam::setAppScreen(store, AppScreen::context);
    turn();
    ASSERT_EQ(facade.screen(), AppScreen::context);

    QSignalSpy screen(&facade, &NavigationFacade::screenChanged);
    store.recordingStart().beginPracticeRecording();
    EXPECT_EQ(screen.count(), 0) << "nothing is announced inside the store's operation";
    turn();
    EXPECT_EQ(facade.screen(), AppScreen::live);
    EXPECT_EQ(screen.count(), 1);
}

TEST_F(NavigationFacadeTest, eachRiseOfARequestCounterIsOneRequestAfterTheStateOfItsTurn)
{
    QSignalSpy recap(&facade, &NavigationFacade::recapRequested);
    QSignalSpy tour(&facade, &NavigationFacade::tourRequested);
    bool paletteOpenAtTour = false;
    // Reads the palette flag from inside the signal handler. The token is written before the
    // palette below, yet the flag must already be true here, so the facade has to take over the
    // whole turn's state before it emits requests.
    QObject::connect(&facade, &NavigationFacade::tourRequested, [&] { paletteOpenAtTour = facade.paletteOpen(); });

    appstate::StoreTestSeam::setTourToken(store, store.navigation().tourToken().value() + 1);
    appstate::StoreTestSeam::setPaletteOpen(store, true);
    turn();
    EXPECT_EQ(tour.count(), 1);
    EXPECT_EQ(recap.count(), 0);
    EXPECT_TRUE(paletteOpenAtTour);

    turn();
    EXPECT_EQ(tour.count(), 1) << "a counter that did not move asks for nothing";
    appstate::StoreTestSeam::setRecapToken(store, store.navigation().recapToken().value() + 1);
    turn();
    EXPECT_EQ(recap.count(), 1);
}

TEST_F(NavigationFacadeTest, theSettingsTabIsSelectedThroughTheStoreForThisRunOnly)
{
    EXPECT_EQ(facade.settingsTab(), SettingsTab::general) << "every launch starts on General";
    // Only the key names are compared at the end, so this catches a newly added key, not a changed
    // value under an existing one.
    const QStringList keysBefore = store.userDefaults().keys();
    QSignalSpy changed(&facade, &NavigationFacade::settingsTabChanged);

    facade.selectSettingsTab(SettingsTab::connectedApps);
    EXPECT_EQ(store.navigation().selectedSettingsTab().value(), SettingsTab::connectedApps);
    EXPECT_EQ(changed.count(), 0) << "the facade follows on the next turn";
    turn();
    EXPECT_EQ(facade.settingsTab(), SettingsTab::connectedApps);
    EXPECT_EQ(changed.count(), 1);

    facade.selectSettingsTab(SettingsTab::connectedApps);
    turn();
    EXPECT_EQ(changed.count(), 1) << "the same tab again announces nothing";
    // The second selection replaces the first before the facade's turn, so the count goes from 1
    // to 2, not to 3.
    facade.selectSettingsTab(SettingsTab::accountPrivacy);
    facade.selectSettingsTab(SettingsTab::ai);
    turn();
    EXPECT_EQ(facade.settingsTab(), SettingsTab::ai);
    EXPECT_EQ(changed.count(), 2) << "two selections in one turn announce once";

    EXPECT_EQ(store.userDefaults().keys(), keysBefore) << "the tab is never stored";
    // A second store in the same process stands for the next launch: the first one still holds the
    // ai tab, yet the new facade must start on general.
    AppState relaunched { AppStateDependencies {} };
    NavigationFacade again { relaunched };
    EXPECT_EQ(again.settingsTab(), SettingsTab::general);
}

} // namespace

} // namespace VELMORA_UNITY_ID
