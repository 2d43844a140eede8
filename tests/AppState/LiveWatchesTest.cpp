/*
 * Checks how the live watches react to being switched and when they may spend a model request. The
 * first fixture drives the setters, then compares the stored setting, the published flag and
 * whether a loop is held, with the call status set beforehand through the seam. The second fixture
 * asks the spending question at chosen call times and transcript lengths. An accepted ask records
 * the transcript length that later asks are measured against, so the order of asks within a test
 * matters.
 */
#include "AppStateTestFixture.h"

#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/ConfigKeys.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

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

// The looping tests run each row through the same steps, so a new row is covered by them without
// further code. The byDefault column must match what a fresh store publishes.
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
    // Blind spot scans have no row in the table, so their default is checked on its own.
    EXPECT_TRUE(watches().blindSpotsEnabled().value());
    for (const WatchCase &c : watchCases)
        EXPECT_EQ((watches().*c.flag)().value(), c.byDefault) << c.name;
}

TEST_F(LiveWatchSwitches, whileIdleOnlyStoreAndPublish)
{
    for (const WatchCase &c : watchCases) {
        // The opposite of the default goes first, so both writes change the value: the agenda row
        // goes true, false, true.
        for (const bool on : { !c.byDefault, c.byDefault }) {
            (watches().*c.set)(on);
            // Comparing with a filled optional tells a stored false from a setting that was never
            // written.
            EXPECT_EQ(defaults().boolean(QString(c.key)), std::optional<bool>(on)) << c.name;
            EXPECT_EQ((watches().*c.flag)().value(), on) << c.name;
            EXPECT_FALSE(watches().holdsWatchLoop(c.watch)) << c.name;
        }
    }
}

TEST_F(LiveWatchSwitches, duringACallStartAFreshLoopOnAndCancelItOff)
{
    // The status has to be recording before the switches are used, since an idle store holds no
    // loop even for a watch that is on.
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
    // The flag already reads true while the setting still holds false, so a setter that returned
    // early on an equal flag would fail the next check.
    watches().setBlindSpotsEnabled(true);
    EXPECT_EQ(defaults().boolean(QString(Config::Keys::brainstorm)), std::optional<bool>(true));
}

TEST_F(LiveWatchSwitches, aSwitchDuringACallWakesTheBlindSpotPlanOnlyWhileScansAreOn)
{
    // While paused a switch only stores and publishes.
    seam::setStatus(*state, appstate::RecordingStatus::paused);
    watches().setFactCheckDuringCallsEnabled(true);
    EXPECT_FALSE(watches().holdsWatchLoop(Watch::factCheck));
    EXPECT_FALSE(state->assistant().blindSpotScheduleRefreshRequested);

    seam::setStatus(*state, appstate::RecordingStatus::recording);
    watches().setBlindSpotsEnabled(false);
    watches().setRhetoricDuringCallsEnabled(false);
    // Nothing in this test clears the request flag, so the cases that must leave it false have to
    // run before the one that raises it.
    EXPECT_FALSE(state->assistant().blindSpotScheduleRefreshRequested);
    watches().setBlindSpotsEnabled(true);
    watches().setRhetoricDuringCallsEnabled(false);
    EXPECT_TRUE(state->assistant().blindSpotScheduleRefreshRequested);
}

TEST_F(LiveWatchSwitches, theActivityCountsEveryHeldTaskEvenACancelledOne)
{
    using Activity = appstate::LiveWatches::LiveWatchActivity;
    seam::setStatus(*state, appstate::RecordingStatus::recording);
    watches().setBlindSpotsEnabled(false);
    watches().setRhetoricDuringCallsEnabled(true);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Members left out of the expected value keep their defaults. The agenda watch is therefore
    // configured but has no active task: its flag starts on, yet setting the status through the
    // seam started no loop.
    EXPECT_EQ(watches().liveWatchActivity(now),
        (Activity { .agendaConfigured = true, .rhetoricConfigured = true, .rhetoricTaskActive = true }));

    // A starter whose setting reads off cancels the task and leaves its handle behind.
    watches().startAgendaChecking();
    ASSERT_TRUE(watches().holdsWatchLoop(Watch::agenda));
    // Writing the setting directly goes around the setter, so the published flag stays on while
    // the starter reads off.
    defaults().setBool(QString(Config::Keys::agendaCheck), false);
    watches().startAgendaChecking();
    EXPECT_TRUE(watches().liveWatchActivity(now).agendaTaskActive);
    EXPECT_TRUE(watches().liveWatchActivity(now).agendaConfigured) << "the flag, not the setting";

    watches().stopWatchLoops();
    // Stopping the loops drops the held tasks, the cancelled agenda one included, but leaves both
    // flags on.
    EXPECT_EQ(watches().liveWatchActivity(now), (Activity { .agendaConfigured = true, .rhetoricConfigured = true }));
}

// The rotation and the growth rule, asked at a moment of call time with a transcript of a length.
class WatchSpendDecision : public StoreFixture
{
protected:
    WatchSpendDecision()
    {
        AppStateDependencies dependencies;
        // The store gets only the address of the clock, which is a member of this fixture and so
        // already exists when the constructor body runs.
        dependencies.storeClock = &clock;
        rebuildStore(std::move(dependencies));
    }
    // Members of this class are destroyed before the base class, so the store is released here
    // while the clock it points to is still alive.
    ~WatchSpendDecision() override { state.reset(); }

    appstate::LiveWatches &watches() { return state->liveWatches(); }

    // A one-line transcript whose text form is `characters` long.
    void setTranscriptLength(qsizetype characters)
    {
        seam::setTranscript(*state, { lineOf(1) });
        // The text form adds characters around the spoken letters, measured here with a single
        // letter. If that gave 12 characters, the framing would be 11, and a length of 50 would
        // need 39 letters.
        const qsizetype framing = text::characterCount(state->conversation().transcriptText()) - 1;
        seam::setTranscript(*state, { lineOf(characters - framing) });
        // A failed assertion leaves only this helper; the calling test carries on.
        ASSERT_EQ(text::characterCount(state->conversation().transcriptText()), characters);
    }
    // Asked `seconds` after the recording started.
    bool spendsAt(const QString &watch, double seconds)
    {
        // The clock stands still and the start is moved back instead, so asks may come in any
        // order of call time.
        seam::setRecordingStartedAt(*state, clock.now().addMSecs(-qint64(seconds * 1000)));
        return watches().shouldSpendOnWatch(watch);
    }
    QMap<QString, int> recorded() const { return state->liveWatches().backgroundSpendState().charactersAtLastRun; }

    ManualClock clock;

private:
    static TranscriptEntry lineOf(qsizetype letters)
    {
        return TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, QString(letters, u'a'),
            QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    }
};

TEST_F(WatchSpendDecision, eachRotatedWatchSpendsInItsOwnFiveMinutesAfterEnoughNewSpeech)
{
    setTranscriptLength(50);
    EXPECT_FALSE(spendsAt(u"rhetoric"_s, 100));
    EXPECT_TRUE(recorded().isEmpty());
    EXPECT_TRUE(spendsAt(u"agenda"_s, 10));
    // A first run needs no earlier record to grow from, so 50 characters are enough.
    EXPECT_EQ(recorded(), (QMap<QString, int> { { u"agenda"_s, 50 } }));

    setTranscriptLength(329);
    EXPECT_FALSE(spendsAt(u"agenda"_s, 200)) << "279 new characters";
    setTranscriptLength(330);
    // 330 - 50 = 280 new characters are enough where 279 were not. The refused ask must leave the
    // record at 50, or only one new character would count here.
    EXPECT_TRUE(spendsAt(u"agenda"_s, 200));
    EXPECT_EQ(recorded().value(u"agenda"_s), 330);

    // Ticks from the recording's start: 300 s exactly is the rhetoric watch's, 600 s the
    // facilitation watch's, 900 s the agenda watch's again (which still needs its growth).
    EXPECT_FALSE(spendsAt(u"facilitation"_s, 300));
    EXPECT_TRUE(spendsAt(u"rhetoric"_s, 300));
    EXPECT_EQ(recorded().value(u"rhetoric"_s), 330);
    EXPECT_TRUE(spendsAt(u"facilitation"_s, 600));
    // The slot is the agenda watch's again, but 330 - 330 leaves no new characters.
    EXPECT_FALSE(spendsAt(u"agenda"_s, 900));
    setTranscriptLength(610);
    // 610 - 330 = 280 meets the growth rule, and 1199.9 s is still inside the slot that runs from
    // 900 s to 1200 s.
    EXPECT_TRUE(spendsAt(u"agenda"_s, 1199.9));
}

TEST_F(WatchSpendDecision, withoutAStartTimeOnlyTheAgendaWatchSpendsAndOthersAreNeverHeldBack)
{
    setTranscriptLength(400);
    seam::setRecordingStartedAt(*state, std::nullopt);
    EXPECT_FALSE(watches().shouldSpendOnWatch(u"rhetoric"_s));
    EXPECT_FALSE(watches().shouldSpendOnWatch(u"facilitation"_s));
    EXPECT_TRUE(watches().shouldSpendOnWatch(u"agenda"_s));
    // At 400 s the slot belongs to the rhetoric watch, yet these names pass. The capitalised one
    // shows that names are matched by exact case.
    for (const QString &other : { u"brainstorm"_s, u"factcheck"_s, u"Agenda"_s })
        EXPECT_TRUE(spendsAt(other, 400)) << other.toStdString();
    // Names outside the rotation leave no record, and neither do the refused asks.
    EXPECT_EQ(recorded(), (QMap<QString, int> { { u"agenda"_s, 400 } }));

    // A new recording starts its pacing over.
    watches().resetBackgroundSpendState();
    EXPECT_EQ(watches().backgroundSpendState(), BackgroundSpendSessionState {});
}

} // namespace

} // namespace VELMORA_UNITY_ID
