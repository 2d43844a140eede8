// The store wired to the real call notifier (over the fake notification service on a private
// bus) and the real call detector fed samples directly.
#include "AppState/AppState.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Detection/CallDetector.h"
#include "Detection/CallNotifier.h"
#include "Detection/MeetingReminderScheduler.h"
#include "NotificationTestFixture.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempHome.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = appstate::RecordingStatus;
using Activity = QList<CallAudioActivity>;

// Drives a whole AppState on a manual clock and watches both ends of it: the recording status and
// the notices the fake server holds. SetUp puts a real notifier and detector into the store and
// has their callbacks wired; the tests then feed samples by hand and press buttons as signals on
// the bus. Posting is asynchronous, so a test sends a marker notice through drain and counts back
// from it to find what the store posted before. TearDown drops the store first, while the clock
// and notification center it uses still exist.
class AppStateCallDetection : public NotificationTestFixture
{
protected:
    void SetUp() override
    {
        // The clock, center and server are inherited, so the base part has to be ready before
        // center.get() is taken below.
        NotificationTestFixture::SetUp();
        // Off before the store is built, so that setUpCallDetection leaves the detector stopped. A
        // running scan loop would feed its own empty samples in between, and a missing sample
        // clears the duplex runs the tests build by hand.
        UserDefaults::standard().setBool(u"calldetect.enabled"_s, false);
        AppStateDependencies dependencies;
        // One object tells the time and does the sleeping, so what the store reads and what it
        // waits for move together.
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        state = std::make_unique<AppState>(std::move(dependencies));
        // Only the readers are dummies: they report no audio and no windows, because the samples
        // go straight to observe. The swap comes before setUpCallDetection, which sets the
        // callbacks on the notifier and detector the store then holds.
        appstate::StoreTestSeam::setCallDetection(*state, std::make_shared<CallNotifier>(center.get(), true),
            std::make_shared<CallDetector>(
                state->userDefaults(),
                [](TaskContext) -> QCoro::Task<std::optional<Activity>> { co_return std::nullopt; },
                [](TaskContext) -> QCoro::Task<std::optional<QList<CallDetector::CallWindow>>> {
                    co_return std::nullopt;
                },
                [this] { return clock.now(); }, [] { return false; }, &clock));
        state->callDetection().setUpCallDetection();
    }
    void TearDown() override
    {
        // The notifier and detector were made with pointers to the center and the clock, so the
        // store that holds them goes before the base fixture takes its part down.
        state.reset();
        QCoreApplication::processEvents(); // the cancelled tasks unwind before the clock goes
        clock.settle();
        NotificationTestFixture::TearDown();
    }

    // Two seconds of Zoom capturing and playing at once, as the detector samples it.
    void zoomCallDetected()
    {
        // A test may call this several times while the clock stands still. Without the stop, Zoom
        // would still count as reported and the next call would be swallowed.
        state->recordingState().callDetector->stop(); // forgets earlier calls
        const QDateTime now = clock.now();
        const Activity duplex { { u"us.zoom.xos"_s, true, true } };
        state->recordingState().callDetector->observe(duplex, {}, false, now, now);
        // The first sample starts the duplex run and this one completes it at 2 s, so the callback
        // runs inside this call. Sample time and read time move together, which keeps the sample
        // from counting as stale.
        state->recordingState().callDetector->observe(duplex, {}, false, now.addSecs(2), now.addSecs(2));
    }
    // Posts a notification of its own after everything queued so far and waits for it, so that
    // whatever the store posted before is in the service's list.
    void drain(const QString &marker)
    {
        QCoreApplication::processEvents();
        // Counted after the pending events have run and before the marker is sent.
        const qsizetype before = server->notifications.size();
        state->recordingState().callNotifier->promptForCall(marker);
        // Both conditions are needed: growth alone could be a notice of the store's own, and the
        // summary alone could be an earlier marker with the same text.
        ASSERT_TRUE(waitUntil([&] {
            return server->notifications.size() > before
                && server->notifications.last().summary == u"Call started — "_s + marker;
        }));
    }
    uint lastID() const { return server->notifications.last().id; }
    void click(uint id, const QString &action)
    {
        // The drain gives the store time to act on the button. It also adds a notice to the list,
        // so positions counted from the end shift with each click.
        server->invokeAction(id, action);
        drain(u"after click"_s);
    }

    // Constructed before SetUp runs and, being declared before the store, destroyed after it.
    TempHome home;
    std::unique_ptr<AppState> state;
};

TEST_F(AppStateCallDetection, IsBusyOnlyWhileACallStartsOrStopsOrAnAccountIsBeingDeleted)
{
    struct Case
    {
        Status status;
        bool deleting;
        bool busy;
    };
    // The two idle rows differ only in the deletion flag, which is enough to make the store busy.
    // Recording, paused and failed are resting states and not transitions.
    const Case cases[] = {
        { Status::starting, false, true },
        { Status::stopping, false, true },
        { Status::recording, false, false },
        { Status::paused, false, false },
        { Status::idle, false, false },
        { Status::idle, true, true },
        { Status::makeError(u"x"_s), false, false },
    };
    for (const Case &c : cases) {
        appstate::StoreTestSeam::setStatus(*state, c.status);
        appstate::StoreTestSeam::setAccountDeletionInProgress(*state, c.deleting);
        EXPECT_EQ(state->recording().isBusy(), c.busy) << int(c.status.kind) << c.deleting;
    }
}

TEST_F(AppStateCallDetection, ADetectedCallIsOfferedUnlessACallRecordsOrATransitionRuns)
{
    struct Case
    {
        Status status;
        bool deleting;
        bool offered;
    };
    // This is not simply the opposite of busy: a running recording is not busy, yet it blocks the
    // offer, while a paused or failed one lets it through.
    const Case cases[] = {
        { Status::idle, false, true },
        { Status::paused, false, true },
        { Status::makeError(u"x"_s), false, true },
        { Status::recording, false, false },
        { Status::starting, false, false },
        { Status::stopping, false, false },
        { Status::idle, true, false },
    };
    for (const Case &c : cases) {
        appstate::StoreTestSeam::setStatus(*state, c.status);
        appstate::StoreTestSeam::setAccountDeletionInProgress(*state, c.deleting);
        const qsizetype before = server->notifications.size();
        zoomCallDetected();
        drain(u"marker"_s);
        // An offer leaves two new notices, the call's at index before and the marker after it. A
        // call that is not offered leaves the marker alone, so the size is before + 1 and the
        // index is not read.
        const bool offered = server->notifications.size() == before + 2
            && server->notifications.at(before).summary == u"Call started — Zoom"_s;
        EXPECT_EQ(offered, c.offered) << int(c.status.kind) << c.deleting;
    }
}

TEST_F(AppStateCallDetection, TheIdlePauseNoticeResumesTheCallButOnlyFromTheServiceItself)
{
    const QDateTime start = clock.now();
    appstate::StoreTestSeam::setRecordingStartedAt(*state, start);
    appstate::StoreTestSeam::setStatus(*state, Status::recording);
    // 1200 s are the 20 minutes at which the check pauses the recording; at 600 s, as in the next
    // test, it only posts a notice.
    state->recording().checkForIdleRecording(start, start.addSecs(1200));
    ASSERT_EQ(state->recording().status().value(), Status(Status::paused));
    drain(u"marker"_s);
    // The marker is last, so the pause notice is second to last. It is copied because later drains
    // add to the list.
    const FakeNotificationServer::Notification paused = server->notifications.at(server->notifications.size() - 2);
    EXPECT_EQ(paused.summary, u"Recording paused after 20 min of silence"_s);

    // Another client of the bus forging the service's signal changes nothing.
    FakeNotificationServer::invokeActionFrom(bus.connect(u"intruder"_s), paused.id, u"RESUME_RECORDING"_s);
    // Gives the forged signal time to arrive, so that an unchanged status means it was ignored and
    // not merely late.
    drain(u"after forgery"_s);
    EXPECT_EQ(state->recording().status().value(), Status(Status::paused));

    // The same action and id as the forgery, now from the server itself. Resuming has to restore
    // three things: the status, the cleared notice and a gate that accepts live audio again.
    click(paused.id, u"RESUME_RECORDING"_s);
    EXPECT_EQ(state->recording().status().value(), Status(Status::recording));
    EXPECT_FALSE(state->recording().idleRecordingNotice().value());
    EXPECT_TRUE(state->recordingState().liveAudioCaptureGate->accepting());
}

TEST_F(AppStateCallDetection, TheIdleNoticesButtonsKeepStopOrResumeOnlyInTheirStates)
{
    const QDateTime start = clock.now();
    appstate::StoreTestSeam::setRecordingStartedAt(*state, start);
    appstate::StoreTestSeam::setStatus(*state, Status::recording);
    // 600 s reach the 10 minute notice but not the pause, so the recording goes on and the notice
    // offers keep and stop.
    state->recording().checkForIdleRecording(start, start.addSecs(600));
    drain(u"marker"_s);
    const uint idleID = server->notifications.at(server->notifications.size() - 2).id;

    // Resume while recording does nothing; the notice stays.
    state->recordingState().callNotifier->announceIdlePause({ u"t"_s, u"b"_s });
    drain(u"marker"_s);
    // The pause notice was posted directly, as the store would not post one in this state; it
    // again sits just before the marker.
    click(server->notifications.at(server->notifications.size() - 2).id, u"RESUME_RECORDING"_s);
    EXPECT_EQ(state->recording().status().value(), Status(Status::recording));
    EXPECT_EQ(state->recording().idleRecordingNotice().value(), u"Still recording — 10 min of silence"_s);

    // Moves the clock away from the start, so that the dismissal time can only match if it is
    // taken at the click. The clock then stands still, which makes the exact comparison hold.
    clock.advance(5s);
    click(idleID, u"KEEP_RECORDING"_s);
    EXPECT_EQ(state->recording().idleDismissedAt(), clock.now());
    EXPECT_FALSE(state->recording().idleRecordingNotice().value());

    click(idleID, u"STOP_RECORDING"_s);
    // Stopping runs as a task, so idle is reached only after further events.
    ASSERT_TRUE(waitUntil([&] { return state->recording().status().value() == Status(Status::idle); }));
    EXPECT_TRUE(state->recording().stoppedAt());

    // Stop on an idle store does nothing.
    click(idleID, u"STOP_RECORDING"_s);
    // The status would be idle either way; the absent task shows that no second stop was begun.
    EXPECT_FALSE(state->recording().stopTask());
}

TEST_F(AppStateCallDetection, RefusedNotificationsLeaveOneStoreWideError)
{
    // With the service gone the post fails, and the notifier's refusal has to travel through the
    // store's callback into lastError, which happens asynchronously.
    server->quit();
    state->recordingState().callNotifier->promptForCall(u"Zoom"_s);
    ASSERT_TRUE(waitUntil([&] { return state->contextState().lastError.value().has_value(); }));
    EXPECT_EQ(*state->contextState().lastError.value(),
        u"Notifications are off for Brindove. Enable them in "_s + PlatformWording::systemSettings()
            + u" → Notifications to get call and meeting alerts."_s);
}

TEST_F(AppStateCallDetection, TheSettingDecidesWhetherTheDetectorRunsAndTheButtonsAreWiredEitherWay)
{
    // SetUp has already called setUpCallDetection with the setting off: the callbacks are there,
    // but no loop runs.
    EXPECT_FALSE(state->recordingState().callDetector->isRunning());
    EXPECT_TRUE(state->recordingState().callNotifier->onStartRecording);
    EXPECT_TRUE(state->recordingState().callNotifier->onResumeRecording);
    EXPECT_TRUE(state->recordingState().callDetector->onCallDetected);

    UserDefaults::standard().setBool(u"calldetect.enabled"_s, true);
    // Calling it a second time picks up the changed setting and starts the same detector.
    state->callDetection().setUpCallDetection();
    EXPECT_TRUE(state->recordingState().callDetector->isRunning());
    state->recordingState().callDetector->stop();
}

TEST_F(AppStateCallDetection, TheCallbacksOfANotifierAndDetectorThatOutliveTheStoreDoNothing)
{
    // These copies keep both objects alive past the reset, as a pending task might.
    const std::shared_ptr<CallNotifier> notifier = state->recordingState().callNotifier;
    const std::shared_ptr<CallDetector> detector = state->recordingState().callDetector;
    // Flushes what is still on its way, so that a late notice is not counted against the callbacks
    // below.
    drain(u"before"_s);
    const qsizetype before = server->notifications.size();
    state.reset();
    QCoreApplication::processEvents();

    // Each callback has to find out for itself that its store is gone; one that went on to use it
    // would touch freed memory.
    notifier->onStartRecording();
    notifier->onStopRecording();
    notifier->onKeepRecording();
    notifier->onResumeRecording();
    notifier->onNotificationsDenied();
    detector->onCallDetected(u"Zoom"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(server->notifications.size(), before);
}

TEST_F(AppStateCallDetection, RemindersSwitchedOffWithdrawTheRemindersAlreadyScheduled)
{
    // Kept by the test as well, so that it can ask the notification service for pending requests
    // without going through the store.
    const MeetingReminderScheduler::Backend backend = MeetingReminderScheduler::Backend::system(center.get());
    auto scheduler = std::make_shared<MeetingReminderScheduler>(backend, &clock);
    appstate::StoreTestSeam::setReminderScheduler(*state, scheduler);
    UpcomingMeeting meeting;
    meeting.id = u"evt-1"_s;
    meeting.title = u"Planning"_s;
    meeting.start = clock.now().addSecs(3600);
    appstate::StoreTestSeam::setUpcomingMeetings(*state, QList<UpcomingMeeting> { meeting });
    // The store's list and the scheduled requests are separate state. Both are filled here,
    // because both have to be empty afterwards.
    runAsync(scheduler->sync(TaskContext(), { meeting }, 5));
    const auto pending = [&] { return runAsync(backend.pendingRequestIDs(TaskContext())); };
    ASSERT_EQ(pending().size(), 1);

    // Off: the list goes and every reminder is withdrawn from the notification service.
    UserDefaults::standard().setBool(u"reminders.enabled"_s, false);
    state->callDetection().applyReminderSettings();
    EXPECT_TRUE(state->contextState().upcomingMeetings.value().isEmpty());
    // The list is cleared at once, but the withdrawal is asynchronous and has to be waited for.
    EXPECT_TRUE(waitUntil([&] { return pending().isEmpty(); }));

    // On, but without Google Calendar nothing polls: nothing of it is left either.
    UserDefaults::standard().setBool(u"reminders.enabled"_s, true);
    appstate::StoreTestSeam::setUpcomingMeetings(*state, QList<UpcomingMeeting> { meeting });
    runAsync(scheduler->sync(TaskContext(), { meeting }, 5));
    ASSERT_EQ(pending().size(), 1);
    state->callDetection().applyReminderSettings();
    // Switching reminders on starts no polling task here, so a list kept from before would never
    // be refreshed.
    EXPECT_FALSE(state->contextState().remindersTask);
    EXPECT_TRUE(state->contextState().upcomingMeetings.value().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return pending().isEmpty(); }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
