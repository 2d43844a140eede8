#include "AppStateTestFixture.h"

#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/ConfigKeys.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using Watch = appstate::LiveWatches::Watch;

namespace {

// One optional watch: its setter, the flag it publishes and the setting it keeps.
struct WatchCase
{
    const char *name;
    Watch watch;
    void (appstate::LiveWatches::*set)(bool);
    const appstate::StoreProperty<bool> &(appstate::LiveWatches::*flag)() const;
    QLatin1String key;
    bool byDefault;
};

const WatchCase watchCases[] = {
    { "agenda", Watch::agenda, &appstate::LiveWatches::setAgendaCheckingEnabled,
        &appstate::LiveWatches::agendaCheckingEnabled, Config::Keys::agendaCheck, true },
    { "fact check", Watch::factCheck, &appstate::LiveWatches::setFactCheckDuringCallsEnabled,
        &appstate::LiveWatches::liveFactCheckingEnabled, Config::Keys::factCheck, false },
    { "rhetoric", Watch::rhetoric, &appstate::LiveWatches::setRhetoricDuringCallsEnabled,
        &appstate::LiveWatches::rhetoricWatchEnabled, Config::Keys::rhetoric, false },
    { "facilitation", Watch::facilitation, &appstate::LiveWatches::setFacilitationDuringCallsEnabled,
        &appstate::LiveWatches::facilitationWatchEnabled, Config::Keys::facilitation, false },
};

class LiveWatchSwitches : public StoreFixture
{
protected:
    appstate::LiveWatches &watches() { return state->liveWatches(); }
    UserDefaults &defaults() { return state->userDefaults(); }
};

TEST_F(LiveWatchSwitches, startFromTheirSettingsDefaults)
{
    EXPECT_TRUE(watches().blindSpotsEnabled().value());
    for (const WatchCase &c : watchCases)
        EXPECT_EQ((watches().*c.flag)().value(), c.byDefault) << c.name;
}

TEST_F(LiveWatchSwitches, whileIdleOnlyStoreAndPublish)
{
    for (const WatchCase &c : watchCases) {
        for (const bool on : { !c.byDefault, c.byDefault }) {
            (watches().*c.set)(on);
            EXPECT_EQ(defaults().boolean(QString(c.key)), std::optional<bool>(on)) << c.name;
            EXPECT_EQ((watches().*c.flag)().value(), on) << c.name;
            EXPECT_FALSE(watches().holdsWatchLoop(c.watch)) << c.name;
        }
    }
}

TEST_F(LiveWatchSwitches, duringACallStartAFreshLoopOnAndCancelItOff)
{
    seam::setStatus(*state, appstate::RecordingStatus::recording);
    for (const WatchCase &c : watchCases) {
        (watches().*c.set)(true);
        ASSERT_TRUE(watches().holdsWatchLoop(c.watch)) << c.name;
        EXPECT_EQ(defaults().boolean(QString(c.key)), std::optional<bool>(true)) << c.name;

        // Switching on again replaces the running loop rather than adding a second one.
        (watches().*c.set)(true);
        EXPECT_TRUE(watches().holdsWatchLoop(c.watch)) << c.name;

        (watches().*c.set)(false);
        EXPECT_FALSE(watches().holdsWatchLoop(c.watch)) << c.name;
        EXPECT_FALSE((watches().*c.flag)().value()) << c.name;
        EXPECT_EQ(defaults().boolean(QString(c.key)), std::optional<bool>(false)) << c.name;
    }
}

TEST_F(LiveWatchSwitches, blindSpotScansKeepTheirSettingAndSkipAnUnchangedValue)
{
    watches().setBlindSpotsEnabled(false);
    EXPECT_FALSE(watches().blindSpotsEnabled().value());
    EXPECT_EQ(defaults().boolean(QString(Config::Keys::brainstorm)), std::optional<bool>(false));

    // The seam still sets the flag alone; the setter then mends a setting that drifted from it.
    seam::setBlindSpotsEnabled(*state, true);
    watches().setBlindSpotsEnabled(true);
    EXPECT_EQ(defaults().boolean(QString(Config::Keys::brainstorm)), std::optional<bool>(true));
}

} // namespace

} // namespace VELMORA_UNITY_ID
