// The store operations behind the General settings page: the role draft and its commit, the
// reading scale, the audio setup request, the per-account sync switch, and the detector and
// reminder switches that act on what is running.
#include "AppStateTestFixture.h"
#include "QuietCallDetector.h"

#include "AppState/CallDetection/CallDetection.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/Navigation/Navigation.h"
#include "Config/Config.h"
#include "Detection/CallDetector.h"
#include "Detection/CallNotifier.h"
#include "Integrations/MeetingSync.h"
#include "Platform/Async/Clock.h"

#include <QCoreApplication>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using GeneralSettingsStoreTest = test::StoreFixture;

// The trimmed draft replaces the own role even when it is empty. A text also selects "custom",
// while an empty one drops the chosen role only if that was "custom".
TEST_F(GeneralSettingsStoreTest, committingARoleDraftTrimsItEndsItAndPicksOrDropsTheOwnRole)
{
    struct Case
    {
        const char *name;
        std::optional<QString> roleBefore;
        std::optional<QString> draft;
        QString ownRoleAfter;
        std::optional<QString> roleAfter;
    };
    const Case cases[] = {
        { "a text with blanks selects the own role", u"founder"_s, u"  Head of Growth \n"_s, u"Head of Growth"_s,
            u"custom"_s },
        { "a blank text while the own role is chosen leaves no role", u"custom"_s, u" \t\n"_s, QString(),
            std::nullopt },
        { "an empty text keeps another role", u"founder"_s, QString(), QString(), u"founder"_s },
        { "no draft at all reads as empty", std::nullopt, std::nullopt, QString(), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state->assistantSettings().setUserRoleID(c.roleBefore);
        // A text is put there first, so an empty own role afterwards proves that the commit
        // overwrote it.
        test::seam::setUserCustomRole(*state, u"Earlier role"_s);
        state->assistantSettings().setRoleDraft(c.draft);
        state->assistantSettings().commitRoleDraft();

        EXPECT_FALSE(state->assistant().roleDraft.value()) << "the commit ends the draft";
        EXPECT_EQ(state->assistant().userCustomRole.value(), c.ownRoleAfter);
        EXPECT_EQ(state->assistant().userRoleID.value(), c.roleAfter);
        // The published fields and the stored keys are checked separately, because a commit has to
        // update both.
        const UserDefaults &defaults = state->userDefaults();
        EXPECT_EQ(defaults.string(u"skills.userCustomRole"_s), c.ownRoleAfter);
        EXPECT_EQ(defaults.string(u"skills.userRole"_s), c.roleAfter) << "none removes the key";
    }
}

TEST_F(GeneralSettingsStoreTest, aCommitStoresTheOwnRoleEvenWhenTheSettingsFieldChangedItSince)
{
    test::seam::setUserCustomRole(*state, u"Analyst"_s);
    // The settings page writes the key only; the store's field keeps the older text.
    state->assistantSettings().writeCustomRoleSetting(u"Typed in settings"_s);
    EXPECT_EQ(state->userDefaults().string(u"skills.userCustomRole"_s), u"Typed in settings"_s);
    EXPECT_EQ(state->assistant().userCustomRole.value(), u"Analyst"_s);

    // The draft equals the store's older field. A commit that skipped writing because the field
    // does not change would leave "Typed in settings" in the key.
    state->assistantSettings().setRoleDraft(u"Analyst"_s);
    state->assistantSettings().commitRoleDraft();
    EXPECT_EQ(state->userDefaults().string(u"skills.userCustomRole"_s), u"Analyst"_s);
}

TEST_F(GeneralSettingsStoreTest, theReadingScaleIsPublishedAsGivenAndStoredClamped)
{
    // 1.3 lies within the range, so the published and the stored value agree.
    state->callContext().setReadingTextScale(1.3);
    EXPECT_DOUBLE_EQ(state->callContext().readingTextScale().value(), 1.3);
    EXPECT_DOUBLE_EQ(Config::readingTextScale(state->userDefaults()), 1.3);
    // 4.0 lies above the range and reads back from the settings as 1.6.
    state->callContext().setReadingTextScale(4.0);
    EXPECT_DOUBLE_EQ(Config::readingTextScale(state->userDefaults()), 1.6);
}

// The token is a counter and not a flag, so two requests in a row are two visible changes. Only
// the difference is checked, which leaves the starting value free.
TEST_F(GeneralSettingsStoreTest, eachAudioSetupRequestRaisesItsCounter)
{
    const int before = state->navigation().audioSetupToken().value();
    state->navigation().requestAudioSetup();
    state->navigation().requestAudioSetup();
    EXPECT_EQ(state->navigation().audioSetupToken().value(), before + 2);
}

TEST_F(GeneralSettingsStoreTest, theSyncSwitchBelongsToTheSignedInAccountOwner)
{
    appstate::MeetingSync &sync = state->meetingSync();
    EXPECT_FALSE(sync.signedInOwnerID());
    // Neither call may have an effect: the first names no owner, the second an owner without the
    // "account:" prefix.
    sync.setSyncEnabled(true, std::nullopt);
    sync.setSyncEnabled(true, u"local-device"_s);
    EXPECT_FALSE(sync.isSyncEnabled(u"local-device"_s)) << "only an account owner has a switch";

    signIn(account(u"u-1"_s));
    const std::optional<QString> first = sync.signedInOwnerID();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->startsWith(u"account:"_s));
    EXPECT_FALSE(sync.isSyncEnabled(first)) << "off until turned on";
    sync.setSyncEnabled(true, first);
    // Reads the defaults directly instead of asking the store, which shows that the switch was
    // written under this owner.
    EXPECT_TRUE(MeetingSync::isEnabled(first, state->userDefaults()));

    signIn(account(u"u-2"_s));
    const std::optional<QString> second = sync.signedInOwnerID();
    ASSERT_TRUE(second);
    // If both accounts had the same owner id, the two checks below would contradict each other;
    // this names the cause first.
    EXPECT_NE(second, first);
    EXPECT_FALSE(sync.isSyncEnabled(second)) << "another account has its own switch";
    // The first account's switch can still be read by its owner id while the second is signed in.
    EXPECT_TRUE(sync.isSyncEnabled(first));

    signOut();
    EXPECT_FALSE(sync.signedInOwnerID());
}

class GeneralSettingsDetectorTest : public test::StoreFixture
{
protected:
    GeneralSettingsDetectorTest()
    {
        // Puts in a detector that works on this fixture's clock and the store's defaults, so the
        // tests decide when time passes.
        test::seam::setCallDetection(*state, std::make_shared<CallNotifier>(nullptr, false),
            test::quietCallDetector(state->userDefaults(), clock));
    }
    ~GeneralSettingsDetectorTest() override
    {
        // The clock belongs to this class and is destroyed before the base's members. The store
        // with its detector must go first, then queued events are run and the clock settles, or
        // late work could reach a clock that is gone.
        state.reset();
        QCoreApplication::processEvents();
        clock.settle();
    }

    ManualClock clock;
};

TEST_F(GeneralSettingsDetectorTest, theCallDetectionSwitchIsStoredAndStartsOrStopsTheDetectorAtOnce)
{
    // The reference is taken once and used throughout, so the switch has to start and stop this
    // same detector.
    CallDetector &detector = *state->recordingState().callDetector;
    ASSERT_FALSE(detector.isRunning());
    state->callDetection().setCallDetectionEnabled(true);
    EXPECT_TRUE(Config::callDetectionEnabled(state->userDefaults()));
    EXPECT_TRUE(detector.isRunning());
    state->callDetection().setCallDetectionEnabled(false);
    // Read by its key, which ties the switch to the name it is stored under.
    EXPECT_EQ(state->userDefaults().boolean(u"calldetect.enabled"_s), false);
    EXPECT_FALSE(detector.isRunning());
}

TEST_F(GeneralSettingsDetectorTest, theOtherSwitchesWriteTheirKeysAndTheLeadTimeIsClamped)
{
    // None of these switches needs a running detector; each setter is checked only by what the
    // settings return afterwards.
    appstate::CallDetection &area = state->callDetection();
    area.setIgnoreMediaApps(false);
    area.setIdleRecordingGuardEnabled(false);
    area.setBlindSpotTextNotificationsEnabled(false);
    area.setMeetingRemindersEnabled(false);
    const UserDefaults &defaults = state->userDefaults();
    EXPECT_FALSE(Config::ignoreMediaApps(defaults));
    EXPECT_FALSE(Config::idleRecordingGuardEnabled(defaults));
    EXPECT_FALSE(Config::blindSpotTextNotificationsEnabled(defaults));
    EXPECT_FALSE(Config::meetingRemindersEnabled(defaults));

    // The minutes are held between 1 and 60: 0 and -5 become 1, and 61 becomes 60. The closing 45
    // shows that an ordinary value is taken again after a clamped one. Only the first pair names
    // its type; the others take it from there.
    for (const auto &[given, stored] : { std::pair { 30, 30 }, { 0, 1 }, { -5, 1 }, { 61, 60 }, { 45, 45 } }) {
        area.setMeetingReminderMinutes(given);
        EXPECT_EQ(defaults.integer(u"reminders.minutes"_s), stored) << given;
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
