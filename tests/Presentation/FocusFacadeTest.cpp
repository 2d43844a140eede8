/*
 * Checks FocusFacade over a real store whose time is a manual clock. Changes made through the
 * store's seam reach the facade when turn() runs the event loop, while the passing of time reaches
 * it only through tick(). Dismissing, restoring and keeping go the other way, from the facade into
 * the store, and are read back after another turn.
 */
#include "Presentation/FocusFacade.h"
#include "AppState/Focus/Focus.h"
#include "FacadeTestFixture.h"
#include "Platform/Async/Clock.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using seam = appstate::StoreTestSeam;

class FocusFacadeTest : public testing::Test
{
protected:
    static void turn() { QCoreApplication::processEvents(); }
    // Static because it runs while the members are still being initialized. The store keeps using
    // the clock passed here, so the clock has to outlive it.
    static AppStateDependencies clocked(ManualClock &clock)
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        return dependencies;
    }
    // Times are relative to the manual clock at the moment of the call, and each meeting lasts 30
    // minutes.
    UpcomingMeeting meeting(const QString &id, int startMinutes)
    {
        return UpcomingMeeting { id, u"Standup "_s + id, clock.now().addSecs(startMinutes * 60),
            clock.now().addSecs((startMinutes + 30) * 60), {} };
    }

    // The order of these members matters: the store needs the home folder and the clock at
    // construction, and the facade needs the store. Destruction runs the other way round.
    TempHome home;
    ManualClock clock;
    AppState store { clocked(clock) };
    FocusFacade facade { store };
};

TEST_F(FocusFacadeTest, followsTheStoreAndRanksAgainOnATick)
{
    EXPECT_FALSE(facade.shown());
    // At 130 minutes the second meeting is still too far off to be listed. After the clock moves
    // by 15 it is 115 minutes away and appears.
    seam::setUpcomingMeetings(store, { meeting(u"m-1"_s, 10), meeting(u"m-2"_s, 130) });
    MeetingBrief brief;
    brief.points = { { u"Prices go up"_s, u"Proposal"_s, std::nullopt } };
    seam::setMeetingBriefs(store, { { u"m-1"_s, brief } });
    turn();
    ASSERT_EQ(facade.items().size(), 1);
    EXPECT_TRUE(facade.shown());
    EXPECT_EQ(facade.items().first().detail, u"in 10 min"_s);
    EXPECT_TRUE(facade.briefFor(facade.items().first()));
    EXPECT_FALSE(facade.briefFor(FocusItem { .kind = FocusItem::Kind::alert }));

    // Time alone publishes nothing; the tick brings the times and the second meeting in.
    clock.advance(std::chrono::minutes(15));
    turn();
    EXPECT_EQ(facade.items().first().detail, u"in 10 min"_s);
    facade.tick();
    ASSERT_EQ(facade.items().size(), 2);
    // The start was 10 minutes ahead and the clock moved 15, hence 5 minutes ago.
    EXPECT_EQ(facade.items().first().detail, u"in progress — started 5 min ago"_s);
}

TEST_F(FocusFacadeTest, dismissingHidesAMeetingOrClearsTheAlert)
{
    seam::setUpcomingMeetings(store, { meeting(u"m-1"_s, 10), meeting(u"m-2"_s, 20) });
    seam::setLastError(store, u"Disk full."_s);
    turn();
    ASSERT_EQ(facade.items().size(), 3);
    // The list holds the alert and both meetings. Taking position 1 before position 0 picks the
    // first two whether or not the list changes between the calls.
    facade.dismiss(facade.items().at(1));
    facade.dismiss(facade.items().first());
    turn();
    EXPECT_FALSE(store.contextState().lastError.value());
    ASSERT_EQ(facade.hiddenMeetings().size(), 1);
    EXPECT_EQ(facade.hiddenMeetings().first().id, u"m-1"_s);
    EXPECT_EQ(facade.items().size(), 1);

    facade.restoreAllMeetings();
    turn();
    EXPECT_TRUE(facade.hiddenMeetings().isEmpty());
    // Both meetings are back, but the alert is not: clearing it is final, unlike hiding a meeting.
    EXPECT_EQ(facade.items().size(), 2);
}

TEST_F(FocusFacadeTest, theAppliedMeetingAndTheOfferSetting)
{
    seam::setAppliedMeetingContext(
        store, appstate::AppliedMeetingContext { u"m-1"_s, u"Calendar · Standup"_s, {}, {}, {}, 0 });
    turn();
    EXPECT_EQ(facade.appliedMeeting(), (AppliedMeeting { u"m-1"_s, u"Calendar · Standup"_s }));
    EXPECT_TRUE(facade.shown());
    EXPECT_TRUE(facade.eventPrepEnabled());
    EXPECT_FALSE(facade.offerShown());
    // Written straight to the settings, so the facade has to notice the change by itself.
    store.userDefaults().setBool(u"prep.eventBindings"_s, false);
    turn();
    EXPECT_FALSE(facade.eventPrepEnabled());

    facade.keepAppliedMeeting();
    turn();
    // Keeping ends the banner, and with nothing else to show the section goes too.
    EXPECT_FALSE(facade.appliedMeeting());
    EXPECT_FALSE(facade.shown());
}

} // namespace VELMORA_UNITY_ID
