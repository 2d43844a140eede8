/*
 * Checks the two views that host the app tour: ContentView, which keeps the tour's state and
 * answers a request for it, and MeetingColumn, which follows the tab published through
 * NavigationFacade. Both work on the fixture's one store and presentation, so a request goes in at
 * the store and its effect is read from the presentation. The views are locals of each test and so
 * end before the fixture members they were given.
 */
#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "Presentation/AppTourState.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Views/ContentView.h"
#include "Views/CopilotLayout.h"
#include "Views/MeetingColumn.h"
#include "support/TempHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using AppTour::StopID;

namespace {

class TourHostingTest : public testing::Test
{
protected:
    static void turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    test::TempHome home;
    // Members are initialised in this order: the presentation takes the store and the copilot
    // store takes the layout, so each has to follow what it is given.
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
};

} // namespace

TEST_F(TourHostingTest, theMainWindowKeepsTheTourAndAnswersARequestOnTheLiveScreen)
{
    ContentView content(presentation, copilot);
    content.setStartupEnabled(false);
    content.resize(1080, 840);
    content.show();
    AppTourState &tour = content.tourState();
    // Begins on another screen, so the change to the live screen below can only come from the tour
    // request.
    presentation.navigation().showScreen(AppScreen::apps);
    turn();

    store.navigation().requestTour();
    turn();
    EXPECT_EQ(presentation.navigation().screen(), AppScreen::live);
    // A fresh store has no permissions yet: the tour waits for setup.
    EXPECT_FALSE(tour.isActive());
    EXPECT_TRUE(tour.isWaitingForSetup());
    EXPECT_TRUE(presentation.navigation().tourPresence().isWaitingForSetup);
    EXPECT_EQ(&content.tourState(), &tour) << "one state for the window's lifetime";
}

TEST_F(TourHostingTest, theMeetingColumnSelectsTheTabOfEachStopAndKeepsItAfterward)
{
    MeetingColumn column(presentation, 180);
    column.resize(640, 760);
    column.show();
    NavigationFacade &navigation = presentation.navigation();
    EXPECT_EQ(column.tab(), MeetingTab::transcript);

    // The third value is the stop's meeting tab and the fourth its copilot tab; nullopt leaves
    // that side as it is.
    navigation.setTourPresence({ true, false, MeetingTab::notes, std::nullopt });
    EXPECT_EQ(column.tab(), MeetingTab::notes);
    navigation.setTourPresence({ true, false, std::nullopt, CopilotTab::chat });
    EXPECT_EQ(column.tab(), MeetingTab::notes) << "a stop without a tab leaves it";

    // A tab chosen by hand holds until a stop names one: transcript gives way to summary here.
    column.setTab(MeetingTab::transcript);
    navigation.setTourPresence({ true, false, MeetingTab::summary, std::nullopt });
    EXPECT_EQ(column.tab(), MeetingTab::summary);
    navigation.setTourPresence({});
    EXPECT_EQ(column.tab(), MeetingTab::summary) << "the tour's end leaves the last tab";

    // A column made while a stop holds a tab starts on it.
    navigation.setTourPresence({ true, false, MeetingTab::notes, std::nullopt });
    // Nothing is published after this construction, so the column has to read the present value
    // itself and cannot wait for a change.
    MeetingColumn later(presentation, 180);
    EXPECT_EQ(later.tab(), MeetingTab::notes);
}

} // namespace VELMORA_UNITY_ID
