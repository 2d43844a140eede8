// The call detector's debounce rules, fed samples directly and through its scan loop with a
// scripted audio reader and window list on the manual clock.
#include "Detection/CallDetector.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Activity = QList<CallAudioActivity>;
using Window = CallDetector::CallWindow;

// Pins down when two-way sound counts as a call and how often it is reported. An app has to
// capture and play for two seconds, on samples close enough together, and is then reported once
// until it has been silent for eight seconds or the detector is stopped. Communication apps are
// told by sound alone, while a browser also needs a meeting window of its own. CallDetectorRules
// hands observe samples with chosen times, and CallDetectorLoop lets start() do the scanning as
// the manual clock advances; the ranking test calls the static choices directly.
const QString zoom = u"us.zoom.xos"_s;
const QString chrome = u"com.google.Chrome"_s;

Activity duplex(const QString &bundleID)
{
    return { { bundleID, true, true } };
}

// The loop is never started here, so the readers and the clock function are dummies; each sample
// brings its own times.
class CallDetectorRules : public ::testing::Test
{
protected:
    CallDetectorRules()
    {
        detector.onCallDetected = [this](const QString &label) { reports << label; };
    }

    // A sample taken at t seconds after the start, read at once.
    void sample(
        double t, const std::optional<Activity> &activity, const QList<Window> &windows = {}, bool suppressed = false)
    {
        // Goes through milliseconds so that fractions count: 8.5 becomes 8500 ms. Sample time and
        // read time are equal, so these samples are never stale.
        const QDateTime when = start.addMSecs(qint64(t * 1000));
        detector.observe(activity, windows, suppressed, when, when);
    }

    QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    // Has to stand before the detector, which is built from it; members are initialised in the
    // order of declaration.
    UserDefaults defaults = UserDefaults::inMemory();
    CallDetector detector { defaults,
        [](TaskContext) -> QCoro::Task<std::optional<Activity>> { co_return std::nullopt; },
        [](TaskContext) -> QCoro::Task<std::optional<QList<Window>>> { co_return std::nullopt; },
        [] { return QDateTime(); }, [] { return false; } };
    QStringList reports;
};

TEST_F(CallDetectorRules, ACommunicationAppIsReportedOnceAfterTwoSecondsOfDuplex)
{
    sample(0, duplex(zoom));
    EXPECT_TRUE(reports.isEmpty());
    sample(2, duplex(zoom));
    EXPECT_EQ(reports, QStringList { u"Zoom"_s });
    for (int t = 4; t <= 12; t += 2)
        sample(t, duplex(zoom));
    EXPECT_EQ(reports, QStringList { u"Zoom"_s });
}

TEST_F(CallDetectorRules, OneDirectionAloneIsNeverACall)
{
    for (int t = 0; t <= 10; t += 2)
        sample(t, Activity { { zoom, true, false } });
    // Twenty seconds hold both directions, but never in the same sample, and they must not be
    // added up across samples.
    for (int t = 12; t <= 20; t += 2)
        sample(t, Activity { { zoom, false, true } });
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CallDetectorRules, AGapOfMoreThanFiveSecondsRestartsTheDuplexRun)
{
    sample(0, duplex(zoom));
    // Seven seconds after the first sample the old run is void and a new one starts here. At 8.5
    // it is 1.5 s old, at 9 it reaches the two seconds.
    sample(7, duplex(zoom));
    EXPECT_TRUE(reports.isEmpty());
    sample(8.5, duplex(zoom));
    EXPECT_TRUE(reports.isEmpty());
    sample(9, duplex(zoom));
    EXPECT_EQ(reports, QStringList { u"Zoom"_s });
}

TEST_F(CallDetectorRules, AStaleOrMissingSampleOnlyClearsTheRuns)
{
    sample(0, duplex(zoom));
    const QDateTime now = start.addSecs(2);
    // If this sample counted, the run begun at 0 would be 2 s old and reported. It is older than
    // the five seconds allowed, so it ends the run instead; the new one starts at 4 and is
    // reported at 6.
    detector.observe(duplex(zoom), {}, false, now.addSecs(-6), now); // sampled 6 s ago
    sample(3, std::nullopt);
    sample(4, duplex(zoom));
    EXPECT_TRUE(reports.isEmpty());
    sample(6, duplex(zoom));
    EXPECT_EQ(reports, QStringList { u"Zoom"_s });
}

TEST_F(CallDetectorRules, ASuppressedDetectionCountsAsReportedForTheRestOfTheCall)
{
    sample(0, duplex(zoom));
    // The run is complete here, so the call is marked as reported without the callback being run.
    // When suppression ends at 4 s there is nothing left to report.
    sample(2, duplex(zoom), {}, true);
    sample(4, duplex(zoom), {}, false);
    sample(6, duplex(zoom), {}, false);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CallDetectorRules, AnAppSilentForEightSecondsIsForgottenAndItsNextCallReported)
{
    sample(0, duplex(zoom));
    sample(2, duplex(zoom));
    ASSERT_EQ(reports.size(), 1);
    const Activity silent { { zoom, false, false } };
    // Silence is counted from the first silent sample and not from the last loud one at 2 s. From
    // 10 to 16 that makes six seconds, so the sound at 17 still belongs to the old call.
    sample(10, silent);
    sample(12, silent);
    sample(16, Activity {}); // gone from the list counts as silent too
    sample(17, duplex(zoom));
    sample(19, duplex(zoom));
    EXPECT_EQ(reports.size(), 1) << "sound again within 8 s of silence is the same call";

    sample(20, silent);
    sample(24, silent);
    // From 20 to 28 makes the full eight seconds: Zoom is forgotten, and the run from 30 to 32 is
    // a new call.
    sample(28, silent);
    sample(30, duplex(zoom));
    sample(32, duplex(zoom));
    EXPECT_EQ(reports.size(), 2);
}

TEST_F(CallDetectorRules, ProcessesOfOneAppMergeWhateverTheirLetterCase)
{
    // Neither process is duplex alone. They only make a call once both spellings are taken as one
    // app.
    sample(0, Activity { { u"US.ZOOM.XOS"_s, true, false }, { zoom, false, true } });
    sample(2, Activity { { u"US.ZOOM.XOS"_s, true, false }, { zoom, false, true } });
    EXPECT_EQ(reports, QStringList { u"Zoom"_s });
}

TEST_F(CallDetectorRules, TwoAppsReachingTheirReportTogetherAreReportedInIdentifierOrder)
{
    // Zoom is listed first, but com.hnc.Discord sorts before us.zoom.xos, so the order of the
    // reports does not depend on the order of the sample.
    const Activity both { { zoom, true, true }, { u"com.hnc.Discord"_s, true, true } };
    sample(0, both);
    sample(2, both);
    EXPECT_EQ(reports, (QStringList { u"Discord"_s, u"Zoom"_s }));
}

TEST_F(CallDetectorRules, ABrowserCountsOnlyWithAMeetingWindowOfItsOwn)
{
    struct Case
    {
        const char *name;
        QList<Window> windows;
        QStringList expected;
    };
    // Titles are matched whatever their letter case. Within one title the order of the meeting
    // table decides, so Google Meet wins although zoom stands first in the text; between windows
    // the first one with a meeting title wins, so Inbox is passed over and Jitsi comes before
    // Whereby. A window without an owner belongs to no browser.
    const QList<Case> cases = {
        { "own meet window", { { u"Standup - GOOGLE MEET"_s, chrome } }, { u"Google Meet"_s } },
        { "meet host name", { { u"meet.google.com/abc-defg-hij"_s, chrome } }, { u"Google Meet"_s } },
        { "zoom in a browser", { { u"Zoom Meeting"_s, chrome } }, { u"Zoom"_s } },
        { "table order wins", { { u"zoom meeting and google meet"_s, chrome } }, { u"Google Meet"_s } },
        { "other browser's window", { { u"Google Meet"_s, u"com.apple.Safari"_s } }, {} },
        { "window without owner", { { u"Google Meet"_s, std::nullopt } }, {} },
        { "no meeting title", { { u"Inbox"_s, chrome } }, {} },
        { "first meeting window", { { u"Inbox"_s, chrome }, { u"Jitsi Meet"_s, chrome }, { u"Whereby"_s, chrome } },
            { u"Jitsi"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // Every case starts again at 0 s with the same browser, so the runs and the report of the
        // case before have to go.
        detector.stop();
        sample(0, duplex(chrome), c.windows);
        sample(2, duplex(chrome), c.windows);
        EXPECT_EQ(reports, c.expected);
    }
}

TEST_F(CallDetectorRules, AMeetingListingAppIsNeverAMeetingWindow)
{
    // Slack is a meeting app, but its window titles list meetings: its calls are told by audio.
    const QString slack = u"com.tinyspeck.slackmacgap"_s;
    sample(0, duplex(chrome), { { u"Google Meet"_s, slack } });
    sample(2, duplex(chrome), { { u"Google Meet"_s, slack } });
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CallDetectorRules, AppsThatAreNeitherCommunicationAppsNorBrowsersAreIgnored)
{
    // Duplex sound and a matching window of its own are both there; the window still counts for
    // nothing, as the app is not a browser.
    sample(0, duplex(u"org.videolan.vlc"_s), { { u"Google Meet"_s, u"org.videolan.vlc"_s } });
    sample(2, duplex(u"org.videolan.vlc"_s), { { u"Google Meet"_s, u"org.videolan.vlc"_s } });
    EXPECT_TRUE(reports.isEmpty());
}

TEST(CallDetectorRanking, TheFrontmostAppBeatsAMeetingAppAndTiesGoToTheSmallerIdentifier)
{
    using Candidate = CallDetector::CommAppCandidate;
    const Candidate zoomBack { zoom, std::nullopt, false };
    const Candidate telegramFront { u"com.tdesktop.Telegram"_s, std::nullopt, true };
    const Candidate telegramBack { u"com.tdesktop.Telegram"_s, std::nullopt, false };
    const Candidate discordBack { u"com.hnc.Discord"_s, std::nullopt, false };
    // Three rules in turn: being frontmost beats being a meeting app, a meeting app beats another
    // communication app, and a tie goes to the smaller identifier, com.hnc.Discord before
    // us.zoom.xos.
    EXPECT_EQ(CallDetector::rankedCommApp({ zoomBack, telegramFront }), telegramFront);
    EXPECT_EQ(CallDetector::rankedCommApp({ telegramBack, zoomBack }), zoomBack);
    EXPECT_EQ(CallDetector::rankedCommApp({ zoomBack, discordBack }), discordBack);
    // Being frontmost does not help an app that is no communication app: a browser is never a
    // candidate here.
    EXPECT_EQ(CallDetector::rankedCommApp({ { u"org.mozilla.firefox"_s, std::nullopt, true } }), std::nullopt);

    const Activity activity { { u"US.ZOOM.XOS"_s, true, false }, { zoom, false, true },
        { u"com.tdesktop.Telegram"_s, true, false } };
    // Sound decides before rank: Telegram is in front but only captures, while the two Zoom
    // entries together are duplex.
    EXPECT_EQ(CallDetector::acousticCandidate({ zoomBack, telegramFront }, activity), QList<Candidate> { zoomBack });
    // The detector's own name for a known app comes first, then the name the candidate carries,
    // and last the bare identifier.
    EXPECT_EQ(CallDetector::label({ zoom, u"zoom.us"_s, false }), u"Zoom"_s);
    EXPECT_EQ(CallDetector::label({ u"org.example.app"_s, u"Example"_s, false }), u"Example"_s);
    EXPECT_EQ(CallDetector::label({ u"org.example.app"_s, std::nullopt, false }), u"org.example.app"_s);
}

// The loop itself: scans every 2 s on the manual clock with scripted readers.
class CallDetectorLoop : public ::testing::Test
{
protected:
    // The readers look at the members on every scan, so a test can change activity, windows or
    // suppressed while the loop runs.
    CallDetectorLoop()
        : detector(
            defaults,
            [this](TaskContext) -> QCoro::Task<std::optional<Activity>> {
                ++audioReads;
                co_return std::optional<Activity>(activity);
            },
            [this](TaskContext context) -> QCoro::Task<std::optional<QList<Window>>> {
                ++windowReads;
                // The read then hangs on the manual clock and is answered only when the test
                // advances it past the delay.
                if (windowReadDelay > 0ms)
                    co_await clock.sleep(context, windowReadDelay);
                co_return std::optional<QList<Window>>(windows);
            },
            [this] { return clock.now(); }, [this] { return suppressed; }, &clock)
    {
        detector.onCallDetected = [this](const QString &label) {
            reports << label;
            reportedAt << clock.now();
        };
    }

    // A cancelled loop unwinds from the event loop: let it, so no suspended frame outlives the test.
    void TearDown() override
    {
        detector.stop();
        clock.settle();
    }

    // The clock and the values the readers use are declared before the detector and so are
    // destroyed after it.
    ManualClock clock;
    std::optional<Activity> activity = Activity {};
    std::optional<QList<Window>> windows = QList<Window> {};
    std::chrono::milliseconds windowReadDelay { 0 };
    bool suppressed = false;
    int audioReads = 0;
    int windowReads = 0;
    QStringList reports;
    QList<QDateTime> reportedAt;
    UserDefaults defaults = UserDefaults::inMemory();
    CallDetector detector;
};

TEST_F(CallDetectorLoop, ScansEveryTwoSecondsAndReportsOnTheSecondDuplexScan)
{
    const QDateTime started = clock.now();
    activity = duplex(zoom);
    detector.start();
    // A second loop would show as two audio reads after the settle.
    detector.start(); // a second start changes nothing
    clock.settle();
    // The first scan comes at once and not after an interval, so the second, at 2 s, already
    // completes the run.
    EXPECT_EQ(audioReads, 1);
    clock.advance(2s);
    EXPECT_EQ(audioReads, 2);
    EXPECT_EQ(reports, QStringList { u"Zoom"_s });
    EXPECT_EQ(started.secsTo(reportedAt.first()), 2);
    EXPECT_EQ(windowReads, 0) << "windows are read only for browsers";
}

TEST_F(CallDetectorLoop, ABrowserCallWaitsForItsWindowReadAndIsReportedOnTheThirdScan)
{
    const QDateTime started = clock.now();
    activity = duplex(chrome);
    windows = QList<Window> { { u"Team call - Google Meet"_s, chrome } };
    // The scan at 0 s finds no label and asks for the windows, which arrive at 0.5 s. The scan at
    // 2 s is the first with a label and starts the run; the one at 4 s completes it.
    windowReadDelay = 500ms;
    detector.start();
    clock.settle();
    EXPECT_EQ(windowReads, 1);
    clock.advance(2s);
    EXPECT_TRUE(reports.isEmpty()) << "the first scan with a label starts the duplex run";
    clock.advance(2s);
    EXPECT_EQ(reports, QStringList { u"Google Meet"_s });
    EXPECT_EQ(started.secsTo(reportedAt.first()), 4);
    const int reads = windowReads;
    // Five more scan intervals pass without another window read.
    clock.advance(10s);
    EXPECT_EQ(windowReads, reads) << "a reported browser call needs no more reads";
}

TEST_F(CallDetectorLoop, AFailedWindowReadLeavesTheBrowserUnlabelledUntilALaterReadSucceeds)
{
    activity = duplex(chrome);
    // A failed read, as opposed to an empty list of windows. It must not be kept as an answer,
    // which is why at least two reads are expected over the four intervals.
    windows = std::nullopt;
    detector.start();
    for (int i = 0; i < 4; ++i)
        clock.advance(2s);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_GE(windowReads, 2);
    windows = QList<Window> { { u"Google Meet"_s, chrome } };
    // Three intervals leave room for a new read, the start of the run and its completion.
    for (int i = 0; i < 3; ++i)
        clock.advance(2s);
    EXPECT_EQ(reports, QStringList { u"Google Meet"_s });
}

TEST_F(CallDetectorLoop, StoppingForgetsEverythingSoARestartBeginsAfresh)
{
    activity = duplex(zoom);
    detector.start();
    clock.advance(2s);
    ASSERT_EQ(reports.size(), 1);
    detector.stop();
    EXPECT_FALSE(detector.isRunning());
    const int reads = audioReads;
    clock.advance(10s);
    EXPECT_EQ(audioReads, reads);
    detector.stop(); // harmless
    // The sound never stopped, so a second report can only come from the forgotten state: without
    // that, Zoom would still count as reported.
    detector.start();
    clock.settle();
    clock.advance(2s);
    EXPECT_EQ(reports.size(), 2);
}

TEST_F(CallDetectorLoop, ACallbackThatStopsTheDetectorLeavesNothingBehind)
{
    // Both apps complete their run in the same scan, and com.skype.skype is reported first. The
    // stop inside that callback has to keep the report for Zoom, due next, from going out.
    activity = Activity { { zoom, true, true }, { u"com.skype.skype"_s, true, true } };
    detector.onCallDetected = [this](const QString &label) {
        reports << label;
        detector.stop();
    };
    detector.start();
    clock.advance(2s);
    EXPECT_EQ(reports, QStringList { u"Skype"_s });
    EXPECT_FALSE(detector.isRunning());
    // Nothing was kept from before the stop: a new run needs its own two seconds.
    const QDateTime now = clock.now();
    // Had the old runs survived the stop, this sample would complete them at once and add a
    // report.
    detector.observe(activity, {}, false, now, now);
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(CallDetectorLoop, DestroyingARunningDetectorEndsItsLoop)
{
    // Held by pointer so that it can be destroyed in the middle of its loop. The sample stays
    // empty, so no browser ever calls for the missing window reader.
    auto owned = std::make_unique<CallDetector>(
        defaults,
        [this](TaskContext) -> QCoro::Task<std::optional<Activity>> {
            ++audioReads;
            co_return std::optional<Activity>(activity);
        },
        nullptr, [this] { return clock.now(); }, [] { return false; }, &clock);
    owned->start();
    clock.advance(2s);
    const int reads = audioReads;
    owned.reset();
    // Gives a loop that had survived five intervals in which to read again.
    clock.advance(10s);
    EXPECT_EQ(audioReads, reads);
    // The cancelled sleep must be gone from the clock too, or it would later wake a loop whose
    // detector no longer exists.
    EXPECT_EQ(clock.sleeperCount(), 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID
