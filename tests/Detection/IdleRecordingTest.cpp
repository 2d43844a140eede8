// The idle-recording rule and the words of its notice and pause.
#include "Detection/IdleRecording.h"
#include "Detection/CallNotifier.h"
#include "NotificationTestFixture.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// UTC has no clock changes, so offsets in seconds stay exact.
const QDateTime kStart(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);

// Turns an offset from kStart into a time; an empty one stays empty and means that the event never
// happened.
std::optional<QDateTime> at(std::optional<int> seconds)
{
    return seconds ? std::optional<QDateTime>(kStart.addSecs(*seconds)) : std::nullopt;
}

} // namespace

TEST(IdleRecording, DecidesFromTheSilenceSinceTheLaterOfLastSpeechAndStart)
{
    using A = IdleRecording::Action;
    struct Case
    {
        const char *name;
        std::optional<int> lastSpeech, notified, dismissed;
        int now;
        A expected;
    };
    // All numbers are seconds after the start. With speech at 100, 699 is 599 s of silence and 700
    // is 600 s, the first to notify; 1300 is 1200 s and pauses. Speech at -300 is clamped to the
    // start: at 599 the silence is 599 s, not 899, so nothing happens yet.
    const Case cases[] = {
        { "first minute never acts, even after long silence", {}, {}, {}, 60, A::none },
        { "silence counted from the start when nobody spoke", {}, {}, {}, 1200, A::pause },
        { "599 s of silence", 100, {}, {}, 699, A::none },
        { "600 s of silence gives one notice", 100, {}, {}, 700, A::notify },
        { "a notice before the last speech re-arms", 100, 50, {}, 700, A::notify },
        { "a notice after the last speech holds until 20 min", 100, 701, {}, 1299, A::none },
        { "20 min pauses whether or not noticed", 100, 701, {}, 1300, A::pause },
        { "a dismissal after the last speech holds at any length", 100, {}, 800, 5000, A::none },
        { "new speech after a dismissal re-arms", 900, {}, 800, 1500, A::notify },
        { "speech before the start counts as the start", -300, {}, {}, 599, A::none },
        { "speech before the start, 600 s after it", -300, {}, {}, 600, A::notify },
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            IdleRecording::action(at(c.lastSpeech), kStart, at(c.notified), at(c.dismissed), *at(c.now)), c.expected)
            << c.name;
}

TEST(IdleRecording, TextsCountWholeMinutesOfTheSilence)
{
    // The silence lasts 659 s, which is cut to 10 minutes rather than rounded to 11.
    const int minutes = IdleRecording::silentMinutes(at(30), kStart, *at(30 + 10 * 60 + 59));
    EXPECT_EQ(minutes, 10);
    // Speech later than now would give -100 s; the result stops at 0.
    EXPECT_EQ(IdleRecording::silentMinutes(at(500), kStart, *at(400)), 0);
    EXPECT_EQ(IdleRecording::noticeText(minutes),
        (NoticeText { u"Still recording — 10 min of silence"_s,
            u"No one has spoken since. Stop and save the call, or keep recording."_s }));
    EXPECT_EQ(IdleRecording::pauseText(20),
        (NoticeText { u"Recording paused after 20 min of silence"_s,
            u"Nothing was lost — the transcript is saved. Resume to carry on the same call."_s }));
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the test that needs the bus has a
// suite of its own.
class IdleRecordingNoticeTest : public NotificationTestFixture
{
};

TEST_F(IdleRecordingNoticeTest, TheNotifierPostsTheRulesOwnWords)
{
    // A local, so it is gone before TearDown destroys the center it points to.
    CallNotifier notifier(center.get(), true);
    notifier.configure();
    notifier.promptIdleRecording(IdleRecording::noticeText(12));
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(server->notifications[0].summary, u"Still recording — 12 min of silence"_s);
    EXPECT_EQ(server->notifications[0].body, u"No one has spoken since. Stop and save the call, or keep recording."_s);
}

} // namespace VELMORA_UNITY_ID
