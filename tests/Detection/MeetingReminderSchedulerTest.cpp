// Meeting reminders: the ownership and epoch rules on a scripted backend, and the whole road
// (pending on the manual clock, posted when due, withdrawn by the next sync) on the fake service.
#include "Detection/MeetingReminderScheduler.h"
#include "NotificationTestFixture.h"

#include <QLocale>
#include <QTimeZone>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

UpcomingMeeting meeting(const QString &id, const QString &title, const QDateTime &start)
{
    UpcomingMeeting m;
    m.id = id;
    m.title = title;
    m.start = start;
    return m;
}

// A notification store in memory whose calls can be made to wait on the manual clock.
struct ScriptedCenter
{
    explicit ScriptedCenter(ManualClock &clock)
        : clock(clock)
    { }

    // A reference, so the clock must outlive the store.
    ManualClock &clock;
    NotificationAuthorizationStatus status = NotificationAuthorizationStatus::authorized;
    std::chrono::milliseconds statusDelay { 0 };
    QStringList pending;
    // Nothing moves an entry from pending to here; a test that needs a delivered reminder sets it
    // by hand.
    QStringList delivered;
    QList<NotificationRequest> added;
    // One entry per call, even for an empty id list, so an empty record means that the removal was
    // never called.
    QList<QStringList> pendingRemovals;
    QList<QStringList> deliveredRemovals;
    QStringList failingIDs; // add throws for these event ids

    // The functions capture this, so the store must stay in place and outlive the scheduler that
    // holds them.
    MeetingReminderScheduler::Backend backend()
    {
        MeetingReminderScheduler::Backend b;
        b.authorizationStatus = [this](TaskContext context) -> QCoro::Task<NotificationAuthorizationStatus> {
            // The one place where the store can suspend a sync, which lets a test hold two of them
            // at the same point. With no delay the clock isn't touched.
            if (statusDelay > 0ms)
                co_await clock.sleep(context, statusDelay);
            co_return status;
        };
        b.pendingRequestIDs = [this](TaskContext) -> QCoro::Task<QStringList> { co_return QStringList(pending); };
        b.deliveredNotificationIDs
            = [this](TaskContext) -> QCoro::Task<QStringList> { co_return QStringList(delivered); };
        b.add = [this](TaskContext, NotificationRequest request) -> QCoro::Task<void> {
            for (const QString &failing : std::as_const(failingIDs)) {
                // Identifiers end in a dash and the event id. Matching the dash too keeps the
                // failing id "a" from also hitting an event called "beta". The throw comes before
                // anything is recorded, so a refused request shows up in neither list.
                if (request.identifier.endsWith(u'-' + failing))
                    throw NotificationError(u"refused"_s);
            }
            added << request;
            pending << request.identifier;
            co_return;
        };
        b.removePending = [this](const QStringList &ids) {
            pendingRemovals << ids;
            for (const QString &id : ids)
                pending.removeAll(id);
        };
        b.removeDelivered = [this](const QStringList &ids) {
            deliveredRemovals << ids;
            for (const QString &id : ids)
                delivered.removeAll(id);
        };
        return b;
    }
};

// The member order matters: the store refers to the clock and the scheduler to both, so they are
// built in this order and destroyed in reverse.
class MeetingReminderRules : public ::testing::Test
{
protected:
    // Local time, like the calendar fields of the triggers, so the expected hours and minutes hold
    // in any time zone.
    ManualClock clock { QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::LocalTime) };
    ScriptedCenter store { clock };
    MeetingReminderScheduler scheduler { store.backend(), &clock };

    void sync(const QList<UpcomingMeeting> &meetings, int minutesBefore)
    {
        runAsync(scheduler.sync(TaskContext(), meetings, minutesBefore));
    }
    QDateTime at(int hour, int minute) const
    {
        return QDateTime(QDate(2026, 1, 5), QTime(hour, minute), Qt::LocalTime);
    }
};

TEST_F(MeetingReminderRules, AReminderFiresTheLeadTimeBeforeTheStartUnderAnIdentifierOfThisRunAndEpoch)
{
    sync({ meeting(u"evt-1"_s, u"Weekly sync"_s, at(10, 30)) }, 5);
    ASSERT_EQ(store.added.size(), 1);
    const NotificationRequest &request = store.added.first();
    // The parts are a fixed prefix, the id of this scheduler's run, the epoch (1 for the first
    // sync) and the event id.
    EXPECT_EQ(request.identifier, u"reminder-"_s + scheduler.runID() + u"-1-evt-1"_s);
    // A UUID written with dashes and without braces has 36 characters.
    EXPECT_EQ(scheduler.runID().size(), 36);
    EXPECT_EQ(scheduler.runID(), scheduler.runID().toLower());
    ASSERT_TRUE(request.trigger.has_value());
    EXPECT_EQ(*request.trigger, (NotificationCalendarTrigger { 2026, 1, 5, 10, 25, 0, false }));
    EXPECT_EQ(request.content.title, u"Start your scheduled call: Weekly sync"_s);
    // The time of day follows the system's locale, so the expected text is built the same way
    // instead of being spelled out.
    EXPECT_EQ(request.content.body,
        u"Starts in 5 min ("_s + QLocale().toString(QTime(10, 30), QLocale::ShortFormat)
            + u") — open Brindove to record."_s);
    EXPECT_EQ(request.content.categoryIdentifier, u"MEETING_REMINDER"_s);
    EXPECT_EQ(request.content.interruptionLevel, NotificationInterruptionLevel::timeSensitive);
}

TEST_F(MeetingReminderRules, MeetingsInsideTheLeadTimeGetNoReminderAndTheLeadIsAtLeastOneMinute)
{
    // It is 10:00 and the lead is 5 minutes. The reminders would be due at 9:59, 10:25 and 9:45,
    // so only the middle one still lies ahead.
    sync({ meeting(u"soon"_s, u"A"_s, at(10, 4)), meeting(u"later"_s, u"B"_s, at(10, 30)),
             meeting(u"started"_s, u"C"_s, at(9, 50)) },
        5);
    ASSERT_EQ(store.added.size(), 1);
    EXPECT_TRUE(store.added.first().identifier.endsWith(u"-later"_s));

    store.added.clear();
    // A lead of 0 is raised to 1, which moves the reminder for 10:30 to 10:29.
    sync({ meeting(u"later"_s, u"B"_s, at(10, 30)) }, 0);
    ASSERT_EQ(store.added.size(), 1);
    EXPECT_TRUE(store.added.first().content.body.startsWith(u"Starts in 1 min ("_s));
    EXPECT_EQ(store.added.first().trigger->minute, 29);
}

TEST_F(MeetingReminderRules, EachSyncReplacesTheRemindersOfEarlierOnesAndAFailedAddSkipsOnlyThatMeeting)
{
    sync({ meeting(u"a"_s, u"A"_s, at(11, 0)), meeting(u"b"_s, u"B"_s, at(12, 0)) }, 5);
    EXPECT_EQ(store.pending.size(), 2);
    store.failingIDs = { u"a"_s };
    sync({ meeting(u"a"_s, u"A"_s, at(11, 0)), meeting(u"b"_s, u"B"_s, at(12, 0)) }, 5);
    // The second sync is epoch 2. It removed both reminders of epoch 1 before this check, so the
    // refused meeting has none left, while the other was added anew.
    EXPECT_EQ(store.pending, QStringList { u"reminder-"_s + scheduler.runID() + u"-2-b"_s });
}

TEST_F(MeetingReminderRules, OwnershipCoversEarlierRunsUnreadableEpochsAndEpochsUpToTheLimit)
{
    const QString run = scheduler.runID();
    struct Case
    {
        QString identifier;
        bool removed;
    };
    // The limit is 4, and the epoch counts only within this run: 5 is newer and stays, but 9 of
    // another run goes. An identifier of this run whose epoch can't be read goes as well, which is
    // why "-7" with no dash after it is removed although 7 is above the limit. The prefix is
    // case-sensitive.
    const QList<Case> cases = {
        { u"reminder-00000000-0000-0000-0000-000000000000-9-evt"_s, true }, // another run, any epoch
        { u"reminder-"_s + run + u"-2-evt"_s, true },
        { u"reminder-"_s + run + u"-4-evt"_s, true },
        { u"reminder-"_s + run + u"-5-evt"_s, false },
        { u"reminder-"_s + run + u"-2x-evt"_s, true }, // unreadable epoch
        { u"reminder-"_s + run + u"-"_s, true },
        { u"reminder-"_s + run + u"-7"_s, true }, // no dash after the epoch
        { u"reminder-"_s + run + u"-+3-evt"_s, true },
        { u"blindspot-1234"_s, false },
        { u"Reminder-"_s + run + u"-1-evt"_s, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(scheduler.isOwnedUpTo(c.identifier, 4), c.removed) << qPrintable(c.identifier);
}

TEST_F(MeetingReminderRules, WithoutPermissionEveryOwnedReminderGoesAndNoneIsAdded)
{
    sync({ meeting(u"a"_s, u"A"_s, at(11, 0)) }, 5);
    // Puts an owned and a foreign entry side by side, so the test sees that delivered reminders
    // are cleaned up by owner too.
    store.delivered = { u"reminder-"_s + scheduler.runID() + u"-1-old"_s, u"other-app"_s };
    store.status = NotificationAuthorizationStatus::denied;
    store.added.clear();
    sync({ meeting(u"a"_s, u"A"_s, at(11, 0)) }, 5);
    EXPECT_TRUE(store.added.isEmpty());
    EXPECT_TRUE(store.pending.isEmpty());
    EXPECT_EQ(store.delivered, QStringList { u"other-app"_s });
}

TEST_F(MeetingReminderRules, OfTwoOverlappingSyncsOnlyTheLatterLeavesReminders)
{
    store.statusDelay = 10ms;
    // Both syncs start at once and wait on the manual clock, so the second has begun before the
    // first can add anything. The 20 ms step then wakes both, and the first must notice that it
    // has been overtaken.
    auto first = scheduler.sync(TaskContext(), { meeting(u"first"_s, u"A"_s, at(11, 0)) }, 5);
    auto second = scheduler.sync(TaskContext(), { meeting(u"second"_s, u"B"_s, at(11, 0)) }, 5);
    clock.advance(20ms);
    runAsync(std::move(first));
    runAsync(std::move(second));
    EXPECT_EQ(store.pending, QStringList { u"reminder-"_s + scheduler.runID() + u"-2-second"_s });
}

TEST_F(MeetingReminderRules, CancellingWithNothingOwnedRemovesNothing)
{
    store.pending = { u"someone-else"_s };
    runAsync(scheduler.cancelAll(TaskContext()));
    EXPECT_TRUE(store.pendingRemovals.isEmpty());
    EXPECT_TRUE(store.deliveredRemovals.isEmpty());
    // cancelAll takes an epoch of its own even when there is nothing to remove.
    EXPECT_EQ(scheduler.operationEpoch(), 1u);
}

// Runs the scheduler against the real center and the fake service, where the rules above use the
// scripted store.
class MeetingReminderDelivery : public NotificationTestFixture
{
};

TEST_F(MeetingReminderDelivery, AReminderWaitsOnTheClockIsPostedWhenDueAndTheNextSyncClosesIt)
{
    // The scheduler and the center share one manual clock, so a single advance moves both.
    MeetingReminderScheduler scheduler(MeetingReminderScheduler::Backend::system(center.get()), &clock);
    const QDateTime start = clock.now().addSecs(30 * 60);
    runAsync(scheduler.sync(TaskContext(), { meeting(u"evt"_s, u"Design review"_s, start) }, 5));
    const QString id = u"reminder-"_s + scheduler.runID() + u"-1-evt"_s;
    EXPECT_EQ(center->pendingRequestIdentifiers(), QStringList { id });

    // The meeting starts in 30 minutes and the lead is 5, so the reminder is due after 25. At 24
    // nothing may be posted; the next minute reaches the due time exactly.
    clock.advance(24min);
    EXPECT_TRUE(server->notifications.isEmpty());
    clock.advance(1min);
    ASSERT_TRUE(waitForNotifications(1));
    const auto &posted = server->notifications.first();
    EXPECT_EQ(posted.summary, u"Start your scheduled call: Design review"_s);
    EXPECT_EQ(posted.hints.value(u"sound-name"_s).toString(), u"alarm-clock-elapsed"_s);
    EXPECT_TRUE(posted.actions.isEmpty());
    // The center knows the reminder as delivered only some time after the server has listed it.
    // The next sync has to find it there in order to close it.
    ASSERT_TRUE(waitUntil([&] { return center->deliveredNotificationIdentifiers() == QStringList { id }; }));
    EXPECT_TRUE(center->pendingRequestIdentifiers().isEmpty());

    // A sync without meetings still withdraws the reminders of earlier ones.
    runAsync(scheduler.sync(TaskContext(), {}, 5));
    ASSERT_TRUE(waitUntil([&] { return server->closeRequests.size() == 1; }));
    // The service is asked by the number it gave out, not by the scheduler's identifier.
    EXPECT_EQ(server->closeRequests.first(), posted.id);
    EXPECT_TRUE(center->deliveredNotificationIdentifiers().isEmpty());
}

TEST_F(MeetingReminderDelivery, CancellingAllWithdrawsAReminderBeforeItIsDue)
{
    MeetingReminderScheduler scheduler(MeetingReminderScheduler::Backend::system(center.get()), &clock);
    runAsync(scheduler.sync(TaskContext(), { meeting(u"evt"_s, u"A"_s, clock.now().addSecs(3600)) }, 5));
    ASSERT_EQ(center->pendingRequestIdentifiers().size(), 1);
    runAsync(scheduler.cancelAll(TaskContext()));
    EXPECT_TRUE(center->pendingRequestIdentifiers().isEmpty());
    // The reminder would have been due after 55 minutes, so two hours would bring out one that had
    // survived the cancellation.
    clock.advance(2h);
    clock.settle();
    EXPECT_TRUE(server->notifications.isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
