/*
 * Builds an app installation in a temporary home, drives its store through navigation, recording
 * status and the consent setting, and checks when the guided tour starts, waits, ends and is
 * stamped as seen. Installation owns the store, the Presentation over it, the tour state and the
 * TourLifecycle that joins the two. A test changes the store, runs the event loop so the change is
 * delivered, then compares the tour object, the published TourPresence, the stored stamp or the
 * log. The lifecycle starts nothing until windowShown() has been called, so what a test sets up
 * before that call is the state the first check finds.
 */
#include "Presentation/TourLifecycle.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/Readiness/Readiness.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "Audio/Permissions.h"
#include "Config/ConfigKeys.h"
#include "Onboarding/FirstRunState.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/AppTourState.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "support/CapturedLog.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using AppTour::StopID;
using Seam = appstate::StoreTestSeam;

namespace {

// What the tour-seen setting holds before the store is built: never leaves it unset, stamped
// writes a real time three days back, and notADate writes a text that reads like a time but is
// stored as a string.
enum class Seen { never, stamped, notADate };

// One installation: a store whose permissions are granted, its facades, the window's tour.
class Installation
{
public:
    // Settings come first, then the store, then the facades, so that each layer finds the one
    // below it ready. The constructor returns only after the saved calls are listed and the
    // permission status is refreshed, so a test begins from settled readiness and does not race
    // the startup work.
    explicit Installation(bool affirmed = true, Seen seen = Seen::never)
    {
        // Members are constructed before this body runs, so the temporary home is already in place
        // when the settings are written.
        UserDefaults &defaults = UserDefaults::standard();
        // This is the one part of setup that a test varies. Both permissions are granted below, so
        // this Boolean decides whether setup counts as complete.
        defaults.setBool(u"consent.recording"_s, affirmed);
        if (seen == Seen::stamped)
            FirstRunState::setTourSeenAt(QDateTime::currentDateTimeUtc().addDays(-3));
        if (seen == Seen::notADate)
            defaults.setString(Config::Keys::tourSeenAt, u"2026-01-01T00:00:00Z"_s);
        // The hooks answer at once with a grant, so the result does not depend on the permissions
        // of the machine that runs the tests.
        AppStateDependencies dependencies;
        dependencies.hooks.microphonePermissionOverride
            = [](TaskContext) -> QCoro::Task<Permission> { co_return Permission::granted; };
        dependencies.hooks.screenRecordingPermissionOverride = [](TaskContext) -> QCoro::Task<bool> { co_return true; };
        store = std::make_unique<AppState>(std::move(dependencies));
        // A tour starts by itself only with an empty history, and an empty list means that only
        // once it has been loaded.
        EXPECT_TRUE(waitUntil([&] { return store->savedCalls().isListed(); }));
        runAsync(store->recordingStart().refreshPermissionStatus(TaskContext()));
        turns();
        presentation = std::make_unique<Presentation>(*store);
        lifecycle = std::make_unique<TourLifecycle>(*presentation, tour);
    }

    // One pass may not be enough, since handling an event can post another. Three passes are a
    // fixed bound and not a wait for completion, so slower changes go through waitUntil first.
    static void turns()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Writes the consent setting and waits until the store's readiness shows it before running the
    // event turns. Without the wait, a check could read the tour before the change had reached the
    // store.
    void affirm(bool affirmed)
    {
        UserDefaults::standard().setBool(u"consent.recording"_s, affirmed);
        EXPECT_TRUE(waitUntil([&] { return store->readiness().current().affirmed == affirmed; }));
        turns();
    }
    // Forces the status through the test seam, so a case can be in any call state without a real
    // recording.
    void status(appstate::RecordingStatus::Kind kind)
    {
        Seam::setStatus(*store, kind);
        turns();
    }
    void screen(AppScreen screen)
    {
        store->navigation().showScreen(screen);
        turns();
    }
    // Goes through the store's navigation and not through the lifecycle, so the tests also cover
    // that the lifecycle notices the request.
    void request()
    {
        store->navigation().requestTour();
        turns();
    }
    // Adds one call from yesterday under the owner ID of the current account scope, so that it
    // counts as this account's history. Unlike the helpers above, it runs no event turns.
    void addHistory()
    {
        SavedSessionSummary call;
        call.session.id = QUuid::createUuid();
        call.session.title = u"Pricing retro"_s;
        call.session.startedAt = QDateTime::currentDateTimeUtc().addDays(-1);
        call.session.ownerAccountID = store->accountScope().historyOwnerID();
        Seam::setSavedSessions(*store, { call });
    }
    AppScreen currentScreen() const { return store->navigation().appScreen().value(); }
    // The tour state as the navigation facade reports it, separate from the tour object's own
    // flags. Checking both shows that the lifecycle passes changes on.
    TourPresence published() const { return presentation->navigation().tourPresence(); }

    // The order of these members matters: they are destroyed in reverse, so the lifecycle goes
    // first, then the tour, the presentation and the store, and the temporary home last. Moving
    // the store below the presentation would destroy it while the facades built on it still exist.
    TempHome home;
    std::unique_ptr<AppState> store;
    std::unique_ptr<Presentation> presentation;
    AppTourState tour;
    std::unique_ptr<TourLifecycle> lifecycle;
};

// Keeps the lines that begin with the tour's log prefix and cuts the prefix off, so the prefix
// followed by "tour start" comes back as "tour start". Lines from other categories drop out, which
// lets a test compare the complete list, order included.
QStringList tourLines(const CapturedLog &log)
{
    static const QString prefix = u"ai.kestrom.velmora.tour: "_s;
    QStringList lines;
    for (const QString &line : log.text().split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix))
            lines.append(line.mid(prefix.size()));
    }
    return lines;
}

} // namespace

// The first row meets every condition, and each later row changes just one of them, so a failure
// points at a single rule. An error status and an unreadable stamp still allow the start; the
// other changes prevent it.
TEST(TourLifecycle, startsByItselfOnceOnAnEmptyIdleLiveScreenWithSetupComplete)
{
    const struct
    {
        const char *what;
        bool affirmed;
        Seen seen;
        AppScreen screen;
        bool history;
        appstate::RecordingStatus::Kind status;
        bool starts;
    } cases[] = {
        { "a first launch, set up", true, Seen::never, AppScreen::live, false, appstate::RecordingStatus::idle, true },
        { "a stored text is no date: never seen", true, Seen::notADate, AppScreen::live, false,
            appstate::RecordingStatus::idle, true },
        { "an ended call's error is idle enough", true, Seen::never, AppScreen::live, false,
            appstate::RecordingStatus::error, true },
        { "seen before", true, Seen::stamped, AppScreen::live, false, appstate::RecordingStatus::idle, false },
        { "another screen", true, Seen::never, AppScreen::prepare, false, appstate::RecordingStatus::idle, false },
        { "saved calls", true, Seen::never, AppScreen::live, true, appstate::RecordingStatus::idle, false },
        { "setup incomplete", false, Seen::never, AppScreen::live, false, appstate::RecordingStatus::idle, false },
        { "recording", true, Seen::never, AppScreen::live, false, appstate::RecordingStatus::recording, false },
        { "a call starting", true, Seen::never, AppScreen::live, false, appstate::RecordingStatus::starting, false },
        { "a call paused", true, Seen::never, AppScreen::live, false, appstate::RecordingStatus::paused, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation app(c.affirmed, c.seen);
        if (c.history)
            app.addHistory();
        // Screen and status are delivered while the window has not been shown, so the check below
        // proves that store changes alone start nothing.
        Seam::setAppScreen(*app.store, c.screen);
        Seam::setStatus(*app.store, c.status);
        app.turns();
        EXPECT_FALSE(app.tour.isActive()) << "nothing before the window shows";

        // Kept for comparison because the row seen before already has a stamp, which must survive
        // unchanged and not merely be present.
        const std::optional<QDateTime> before = FirstRunState::tourSeenAt();
        app.lifecycle->windowShown();
        EXPECT_EQ(app.tour.isActive(), c.starts);
        // The row with incomplete setup does not wait either: waiting comes from a request, and
        // none is made here.
        EXPECT_FALSE(app.tour.isWaitingForSetup());
        if (c.starts)
            EXPECT_TRUE(FirstRunState::tourSeenAt().has_value()) << "the start is stamped";
        else
            EXPECT_EQ(FirstRunState::tourSeenAt(), before) << "no stamp without a start";
    }
}

// The stored type decides, not the content: the text is a well-formed time and still reads as
// never seen. The rows share one home, so each has to replace what the row before it left behind.
TEST(TourLifecycle, theSeenStampReadsOnlyAStoredTimeAsSeen)
{
    TempHome home;
    UserDefaults &defaults = UserDefaults::standard();
    const struct
    {
        const char *what;
        std::function<void()> store;
        bool seen;
    } cases[] = {
        { "absent", [&] { defaults.removeObject(Config::Keys::tourSeenAt); }, false },
        { "a text", [&] { defaults.setString(Config::Keys::tourSeenAt, u"2026-01-01T00:00:00Z"_s); }, false },
        { "a Boolean", [&] { defaults.setBool(Config::Keys::tourSeenAt, true); }, false },
        { "a time", [&] { FirstRunState::setTourSeenAt(QDateTime::currentDateTimeUtc()); }, true },
    };
    for (const auto &c : cases) {
        c.store();
        EXPECT_EQ(FirstRunState::tourSeenAt().has_value(), c.seen) << c.what;
    }
}

TEST(TourLifecycle, aScreenChangeChecksAgainAndAStampedInstallationNeverRestarts)
{
    Installation app;
    app.screen(AppScreen::context);
    app.lifecycle->windowShown();
    EXPECT_FALSE(app.tour.isActive());

    app.screen(AppScreen::live);
    ASSERT_TRUE(app.tour.isActive()) << "arriving on the live screen starts it";
    const std::optional<QDateTime> stamped = FirstRunState::tourSeenAt();
    // Without a stamp here, the comparison at the end would hold between two empty values and
    // prove nothing.
    ASSERT_TRUE(stamped);

    // Away and back while it runs: the tour keeps its stop.
    app.tour.next(10);
    app.tour.next(10);
    app.screen(AppScreen::apps);
    app.screen(AppScreen::live);
    EXPECT_TRUE(app.tour.isActive());
    // Two steps took the index from 0 to 2, so a restart on returning to the live screen would
    // show as a lower index.
    EXPECT_EQ(app.tour.index(), 2);

    app.tour.finish();
    app.screen(AppScreen::prepare);
    app.screen(AppScreen::live);
    EXPECT_FALSE(app.tour.isActive()) << "once per installation";
    EXPECT_EQ(FirstRunState::tourSeenAt(), stamped) << "the first stamp stays";
}

// A request overrides the stamp and the history, which hold back a start by itself, but not the
// need for complete setup. Each block has its own installation, so no stamp or waiting state
// carries over.
TEST(TourLifecycle, aRequestBringsTheLiveScreenAndStartsOrWaitsWithoutTouchingTheStamp)
{
    {
        SCOPED_TRACE("set up, seen before");
        Installation app(true, Seen::stamped);
        const std::optional<QDateTime> stamped = FirstRunState::tourSeenAt();
        app.lifecycle->windowShown();
        // Starting from another screen makes the move to the live screen visible.
        Seam::setAppScreen(*app.store, AppScreen::context);
        app.request();
        EXPECT_EQ(app.currentScreen(), AppScreen::live);
        EXPECT_TRUE(app.tour.isActive()) << "a replay ignores the stamp";
        EXPECT_EQ(FirstRunState::tourSeenAt(), stamped);
        app.tour.finish();
        app.request();
        EXPECT_TRUE(app.tour.isActive()) << "any number of times";
    }
    {
        SCOPED_TRACE("set up, never seen");
        Installation app(true, Seen::never);
        app.addHistory(); // so nothing starts by itself
        app.lifecycle->windowShown();
        app.request();
        EXPECT_TRUE(app.tour.isActive());
        EXPECT_FALSE(FirstRunState::tourSeenAt()) << "a request writes no stamp";
    }
    {
        SCOPED_TRACE("setup incomplete: waits, and starts the moment setup completes");
        Installation app(false);
        app.lifecycle->windowShown();
        Seam::setAppScreen(*app.store, AppScreen::apps);
        CapturedLog log;
        // Cleared after the window is shown and the screen is set, so the lines compared below
        // come only from the request and the consent change.
        CapturedLog::clear();
        app.request();
        EXPECT_EQ(app.currentScreen(), AppScreen::live);
        EXPECT_FALSE(app.tour.isActive());
        EXPECT_TRUE(app.tour.isWaitingForSetup());
        EXPECT_TRUE(app.published().isWaitingForSetup) << "the setup panel is told";

        app.affirm(true);
        EXPECT_TRUE(app.tour.isActive());
        EXPECT_FALSE(app.tour.isWaitingForSetup());
        EXPECT_TRUE(FirstRunState::tourSeenAt()) << "a start on completion is stamped";
        // The order is part of the check: the readiness line still reports waiting=true
        // active=false, so it is logged before the waiting tour turns into a running one.
        EXPECT_EQ(tourLines(log),
            (QStringList { u"tour waits for setup"_s, u"readiness flipped: ready=true waiting=true active=false"_s,
                u"tour start"_s }));

        CapturedLog::clear();
        app.affirm(false);
        EXPECT_TRUE(app.tour.isActive()) << "losing setup leaves a running tour alone";
        EXPECT_EQ(tourLines(log), QStringList { u"readiness flipped: ready=false waiting=false active=true"_s });
    }
}

// Four statuses count as a live call, stopping included. Each one meets a running tour, a new
// request and a tour that waits for setup, and the three outcomes differ: ended, dropped and
// postponed.
TEST(TourLifecycle, neverStartsOrContinuesOverALiveCall)
{
    const appstate::RecordingStatus::Kind live[] = { appstate::RecordingStatus::starting,
        appstate::RecordingStatus::recording, appstate::RecordingStatus::paused, appstate::RecordingStatus::stopping };
    for (const appstate::RecordingStatus::Kind kind : live) {
        SCOPED_TRACE(int(kind));
        {
            Installation app(true, Seen::stamped);
            app.lifecycle->windowShown();
            app.request();
            ASSERT_TRUE(app.tour.isActive());
            app.status(kind);
            EXPECT_FALSE(app.tour.isActive()) << "a live call ends the tour";
            EXPECT_FALSE(app.published().isActive);
        }
        {
            Installation app(true);
            // This installation has never seen the tour, so the saved call is what keeps it from
            // starting when the window shows.
            app.addHistory();
            app.lifecycle->windowShown();
            app.status(kind);
            Seam::setAppScreen(*app.store, AppScreen::context);
            CapturedLog log;
            CapturedLog::clear();
            app.request();
            EXPECT_EQ(app.currentScreen(), AppScreen::live) << "the request still brings the call forward";
            EXPECT_FALSE(app.tour.isActive());
            EXPECT_FALSE(app.tour.isWaitingForSetup());
            EXPECT_EQ(tourLines(log), QStringList { u"tour request ignored: a call is live"_s });
        }
        {
            Installation app(false);
            app.lifecycle->windowShown();
            app.request();
            ASSERT_TRUE(app.tour.isWaitingForSetup());
            // The wait outlasts both events: completing setup finds a live call and holds back,
            // and the return to idle then releases the start. A request made during a call with
            // setup complete is not kept in this way.
            app.status(kind);
            app.affirm(true);
            EXPECT_FALSE(app.tour.isActive()) << "setup completing during a call starts nothing";
            app.status(appstate::RecordingStatus::idle);
            EXPECT_TRUE(app.tour.isActive()) << "the waiting tour starts once the call is over";
        }
    }
}

TEST(TourLifecycle, publishesTheTabsOfEachStopAndTheTourState)
{
    Installation app(true, Seen::stamped);
    EXPECT_EQ(app.published(), TourPresence {});
    app.lifecycle->windowShown();
    app.request();
    // The fields stand in the order active, waiting for setup, meeting tab and copilot tab. The
    // first stop asks for neither tab.
    EXPECT_EQ(app.published(), (TourPresence { true, false, std::nullopt, std::nullopt }));

    // A stop sets at most one of the two tabs; an empty value means that it asks for no particular
    // tab on that side.
    const struct
    {
        StopID stop;
        std::optional<MeetingTab> meeting;
        std::optional<CopilotTab> copilot;
    } cases[] = {
        { StopID::start, std::nullopt, std::nullopt },
        { StopID::goal, std::nullopt, std::nullopt },
        { StopID::transcript, MeetingTab::transcript, std::nullopt },
        { StopID::notes, MeetingTab::notes, std::nullopt },
        { StopID::summary, MeetingTab::summary, std::nullopt },
        { StopID::blindSpots, std::nullopt, CopilotTab::headsUps },
        { StopID::chat, std::nullopt, CopilotTab::chat },
        { StopID::pastCalls, std::nullopt, CopilotTab::pastCalls },
        { StopID::prompts, std::nullopt, std::nullopt },
        { StopID::decisions, std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        // No event turn comes before the check, so the new tabs must be readable as soon as show()
        // returns.
        app.tour.show(c.stop);
        EXPECT_EQ(app.published(), (TourPresence { true, false, c.meeting, c.copilot }))
            << AppTour::rawValue(c.stop).toStdString();
    }
    app.tour.finish();
    EXPECT_EQ(app.published(), TourPresence {});
}

} // namespace VELMORA_UNITY_ID
