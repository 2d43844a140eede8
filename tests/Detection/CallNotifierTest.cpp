// The call notifier against the fake freedesktop notification service on a private bus.
#include "Detection/CallNotifier.h"
#include "NotificationTestFixture.h"
#include "Platform/Async/Errors.h"

#include <QDBusConnection>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The callbacks append a word to one shared list, so a single comparison checks which ones ran,
// how often and in what order. Denials are counted apart from them in denied.
class CallNotifierTest : public NotificationTestFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because it creates the center whose raw pointer the
        // notifier is given.
        NotificationTestFixture::SetUp();
        notifier = std::make_unique<CallNotifier>(center.get(), true);
        notifier->configure();
        notifier->onStartRecording = [this] { calls << u"start"_s; };
        notifier->onStopRecording = [this] { calls << u"stop"_s; };
        notifier->onKeepRecording = [this] { calls << u"keep"_s; };
        notifier->onResumeRecording = [this] { calls << u"resume"_s; };
        notifier->onNotificationsDenied = [this] { ++denied; };
    }

    void TearDown() override
    {
        // The notifier was built on a raw pointer to the center, so it goes before the base class
        // destroys the center.
        notifier.reset();
        NotificationTestFixture::TearDown();
    }

    // Clicks `action` on the last posted notification, as the service reports it, and lets the
    // signal arrive (a second round trip through the bus makes sure it has been dispatched).
    void click(const QString &action)
    {
        // Takes the newest entry of the server's list, so the caller must have waited for its
        // notification to arrive. On an empty list last() has nothing to return.
        server->invokeAction(server->notifications.last().id, action);
        settleBus();
    }

    void settleBus()
    {
        // Set only after the await has returned, so a round trip that ended early fails the check
        // below. The assertion leaves just this helper; the calling test carries on with the
        // failure recorded.
        bool done = false;
        runAsync([&]() -> QCoro::Task<void> {
            co_await center->authorizationStatus(TaskContext());
            done = true;
        }());
        ASSERT_TRUE(done);
    }

    std::unique_ptr<CallNotifier> notifier;
    QStringList calls;
    int denied = 0;
};

TEST_F(CallNotifierTest, CallPromptHasTheAppInItsTitleOneStartButtonAndNoSound)
{
    notifier->promptForCall(u"Zoom"_s);
    ASSERT_TRUE(waitForNotifications(1));
    const FakeNotificationServer::Notification &posted = server->notifications.first();
    EXPECT_EQ(posted.appName, u"Brindove"_s);
    EXPECT_EQ(posted.summary, u"Call started — Zoom"_s);
    EXPECT_EQ(posted.body, u"Brindove can capture this meeting. Start recording?"_s);
    // The protocol sends actions as a flat list of key and label pairs. The key "default" stands
    // for a click on the notification itself and has an empty label here, so four entries mean one
    // visible button.
    EXPECT_EQ(posted.actions, (QStringList { u"default"_s, QString(), u"START_RECORDING"_s, u"Start recording"_s }));
    EXPECT_TRUE(posted.hints.value(u"suppress-sound"_s).toBool());
    EXPECT_EQ(posted.hints.value(u"urgency"_s).toInt(), 1);
    EXPECT_EQ(denied, 0);
}

TEST_F(CallNotifierTest, IdleNoticesCarryTheirButtonsAndTheDefaultSound)
{
    notifier->promptIdleRecording({ u"Still recording — 12 min of silence"_s, u"No one has spoken since."_s });
    notifier->announceIdlePause({ u"Recording paused after 20 min of silence"_s, u"Nothing was lost."_s });
    ASSERT_TRUE(waitForNotifications(2));
    // The two posts may arrive in either order, so the idle notice is recognised by the first word
    // of its summary rather than by its index.
    const auto &notice
        = server->notifications[0].summary.startsWith(u"Still"_s) ? server->notifications[0] : server->notifications[1];
    // Both names are references into the server's list, so comparing addresses tells which index
    // the notice took, and the other entry is the pause.
    const auto &paused = &notice == &server->notifications[0] ? server->notifications[1] : server->notifications[0];
    EXPECT_EQ(notice.actions,
        (QStringList { u"default"_s, QString(), u"STOP_RECORDING"_s, u"Stop & save"_s, u"KEEP_RECORDING"_s,
            u"Keep recording"_s }));
    EXPECT_EQ(paused.actions,
        (QStringList {
            u"default"_s, QString(), u"RESUME_RECORDING"_s, u"Resume"_s, u"STOP_RECORDING"_s, u"Stop & save"_s }));
    // Urgency 2 is the protocol's critical level, against 1 (normal) for the call prompt.
    for (const auto *posted : { &notice, &paused }) {
        EXPECT_FALSE(posted->hints.contains(u"suppress-sound"_s));
        EXPECT_EQ(posted->hints.value(u"urgency"_s).toInt(), 2);
    }
}

TEST_F(CallNotifierTest, ClicksReachTheCallbackOfTheirCategoryAndAction)
{
    // kind selects the notifier method that posts, action is the key sent back, and an empty
    // expected list means the click must run no callback.
    struct Case
    {
        const char *kind;
        const char *action;
        QStringList expected;
    };
    const QList<Case> cases = {
        { "call", "START_RECORDING", { u"start"_s } },
        { "call", "default", { u"start"_s } }, // a click on the notification itself
        { "idle", "STOP_RECORDING", { u"stop"_s } }, { "idle", "KEEP_RECORDING", { u"keep"_s } },
        { "idle", "default", {} }, { "paused", "RESUME_RECORDING", { u"resume"_s } },
        { "paused", "STOP_RECORDING", { u"stop"_s } }, { "paused", "default", {} },
        { "call", "KEEP_RECORDING", {} }, // a button the call prompt doesn't have
    };
    for (const Case &c : cases) {
        // The same assertions serve all rows, so the trace names the row that failed.
        SCOPED_TRACE(std::string(c.kind) + " " + c.action);
        calls.clear();
        // Earlier rows leave their notifications in the list, so the wait is relative. In the
        // third row before is 2 and the wait ends at 3; only then does last() in click() mean the
        // new one.
        const qsizetype before = server->notifications.size();
        const QString kind = QString::fromLatin1(c.kind);
        if (kind == u"call"_s)
            notifier->promptForCall(u"Zoom"_s);
        else if (kind == u"idle"_s)
            notifier->promptIdleRecording({ u"t"_s, u"b"_s });
        else
            notifier->announceIdlePause({ u"t"_s, u"b"_s });
        ASSERT_TRUE(waitForNotifications(before + 1));
        click(QString::fromLatin1(c.action));
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(CallNotifierTest, ActionsFromAnotherSenderOrForAnotherNotificationAreIgnored)
{
    // The three signals carry the same action and differ in sender or id. The genuine one comes
    // last, on the same notification, which shows that the earlier two were ignored while it could
    // still be clicked.
    notifier->promptForCall(u"Zoom"_s);
    ASSERT_TRUE(waitForNotifications(1));
    const uint id = server->notifications.first().id;

    // Any client of the bus can send a signal that looks like the service's.
    FakeNotificationServer::invokeActionFrom(bus.connect(u"intruder"_s), id, u"START_RECORDING"_s);
    settleBus();
    EXPECT_TRUE(calls.isEmpty());

    // The real service, but a notification this app never posted.
    server->invokeAction(id + 100, u"START_RECORDING"_s);
    settleBus();
    EXPECT_TRUE(calls.isEmpty());

    server->invokeAction(id, u"START_RECORDING"_s);
    settleBus();
    EXPECT_EQ(calls, QStringList { u"start"_s });
}

TEST_F(CallNotifierTest, ANewNotificationServiceCannotClickTheNotificationsOfTheOldOne)
{
    notifier->promptForCall(u"Zoom"_s);
    ASSERT_TRUE(waitForNotifications(1));
    const uint id = server->notifications.first().id;
    // The server lists a notification before its reply has reached the center. Waiting for the
    // center to know the id makes sure there is something to forget when the service goes.
    ASSERT_TRUE(waitUntil([&] { return !center->deliveredNotificationIdentifiers().isEmpty(); }));
    // The name must be released first, since the successor cannot claim it while another
    // connection owns it.
    server->quit();
    FakeNotificationServer successor(bus.connect(u"successor"_s));
    ASSERT_TRUE(waitUntil([&] { return center->deliveredNotificationIdentifiers().isEmpty(); }));
    // The old id now comes from the rightful owner of the service name, so a check of the sender
    // alone would let it through.
    successor.invokeAction(id, u"START_RECORDING"_s);
    settleBus();
    EXPECT_TRUE(calls.isEmpty());

    notifier->promptForCall(u"Meet"_s);
    ASSERT_TRUE(waitUntil([&] { return successor.notifications.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !center->deliveredNotificationIdentifiers().isEmpty(); }));
    // The successor counts its ids from 1 again, so this id can equal the forgotten one. It counts
    // now because the new service handed it out itself.
    successor.invokeAction(successor.notifications.first().id, u"START_RECORDING"_s);
    settleBus();
    EXPECT_EQ(calls, QStringList { u"start"_s });
}

TEST_F(CallNotifierTest, ANotificationTheServiceClosedTakesNoMoreClicks)
{
    notifier->promptForCall(u"Zoom"_s);
    ASSERT_TRUE(waitForNotifications(1));
    const uint id = server->notifications.first().id;
    // Sends the closing signal but leaves the entry in the server's list; what must change is the
    // center's own record of the id.
    server->close(id);
    settleBus();
    server->invokeAction(id, u"START_RECORDING"_s);
    settleBus();
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(CallNotifierTest, WithoutANotificationServiceNothingIsPostedAndEachAttemptReportsDenied)
{
    server->quit();
    notifier->promptForCall(u"Zoom"_s);
    // Waiting for the first denial before prompting again ties one report to one attempt, so
    // reports merged into one would be noticed.
    ASSERT_TRUE(waitUntil([&] { return denied == 1; }));
    notifier->promptForCall(u"Zoom"_s);
    ASSERT_TRUE(waitUntil([&] { return denied == 2; }));
    // quit() gives up the bus registration but keeps the object, so its lists can still be read.
    EXPECT_TRUE(server->notifications.isEmpty());
}

TEST_F(CallNotifierTest, ANotifierThatMustNotPostNeverPostsNorReportsDenied)
{
    // A second notifier on the same center, with posting switched off. It shares the denied
    // counter with the fixture's notifier, which stays idle here.
    CallNotifier silent(center.get(), false);
    silent.onNotificationsDenied = [this] { ++denied; };
    silent.promptForCall(u"Zoom"_s);
    silent.promptIdleRecording({ u"t"_s, u"b"_s });
    // Something that must not happen cannot be waited for, so bus and clock get several rounds to
    // bring out a late post before the checks.
    settleBus();
    clock.settle();
    settleBus();
    EXPECT_TRUE(server->notifications.isEmpty());
    EXPECT_EQ(denied, 0);
}

TEST_F(CallNotifierTest, APostingFailureIsLoggedAndNotRetried)
{
    server->refuseNotify = true;
    notifier->promptForCall(u"Zoom"_s);
    // However many round trips the post takes, it is refused once before the service recovers.
    ASSERT_TRUE(waitUntil([&] { return server->refusedNotifies == 1; }));
    settleBus();
    // From here on a retry would succeed and be recorded, so the list staying empty shows that
    // there was none. A refusal is also not a denial, hence the zero below.
    server->refuseNotify = false;
    settleBus();
    EXPECT_TRUE(server->notifications.isEmpty());
    EXPECT_EQ(denied, 0);
}

// A daemon that never answers: the post ends as soon as it is cancelled (not at the call's
// timeout), and a post still in flight when the center goes leaves nothing allocated behind it
// (the leak check at exit fails otherwise).
TEST_F(CallNotifierTest, APostAHungServiceNeverAnswersEndsAtCancellationAndGoesWithTheCenter)
{
    server->holdNotify = true;
    // A context of its own lets the test cancel this post and nothing else.
    const TaskContext context = TaskContext().child();
    bool cancelled = false;
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame. Both
    // lambdas are therefore named variables that outlive the running task; called as temporaries
    // in a statement of their own, they would leave it with dangling references.
    auto post = [&]() -> QCoro::Task<void> {
        try {
            co_await center->add(context, { u"held"_s, { .title = u"Title"_s }, std::nullopt });
        } catch (const CancellationError &) {
            cancelled = true;
        }
    };
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await post();
        done = true;
    };
    // The task starts running at once and is kept, not awaited, so the test can watch the held
    // call and cancel it from outside.
    auto task = run();
    ASSERT_TRUE(waitUntil([&] { return server->heldNotifies == 1; }));
    context.cancel();
    // QtDBus waits 25 s for a reply by default, so a post that ended by timeout instead of
    // cancellation would miss this 2 s limit.
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::milliseconds(2000)));
    EXPECT_TRUE(cancelled);

    // A second post still waits on the service when the notifier and the center go.
    center->addDetached({ u"held-2"_s, { .title = u"Title"_s }, std::nullopt });
    ASSERT_TRUE(waitUntil([&] { return server->heldNotifies == 2; }));
    // Same order as in TearDown, which later resets the two empty pointers again without effect.
    notifier.reset();
    center.reset();
    EXPECT_TRUE(server->notifications.isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
