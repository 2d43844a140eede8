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

} // namespace

} // namespace VELMORA_UNITY_ID
