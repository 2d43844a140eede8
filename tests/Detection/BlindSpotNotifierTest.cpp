// Blind-spot notices, and how the notification center sends texts.
#include "Detection/BlindSpotNotifier.h"
#include "NotificationTestFixture.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Follows blind-spot cards from their summary to the notice the fake server receives.
// BlindSpotNotifier::body reduces a list of cards to one title and detail and is tested without a
// bus. The other tests call post with a meeting title and, as sending is asynchronous, wait for
// the server's list before reading it.
Suggestion card(const QString &title, const QString &detail)
{
    Suggestion suggestion;
    suggestion.title = title;
    suggestion.detail = detail;
    return suggestion;
}

TEST(BlindSpotNotifierBody, SummarisesTheFirstCardAndCountsTheRest)
{
    EXPECT_EQ(BlindSpotNotifier::body({}), std::nullopt);
    EXPECT_EQ(BlindSpotNotifier::body({ card(u"T"_s, u"D"_s) }), (BlindSpotNotifier::Summary { u"T"_s, u"D"_s }));
    // The count is the cards left out, 3 - 1 = 2; the detail stays that of the first card.
    EXPECT_EQ(BlindSpotNotifier::body({ card(u"T"_s, u"D"_s), card(u"U"_s, u"E"_s), card(u"V"_s, u"F"_s) }),
        (BlindSpotNotifier::Summary { u"T  (+2 more)"_s, u"D"_s }));
}

class BlindSpotNotifierTest : public NotificationTestFixture
{
};

TEST_F(BlindSpotNotifierTest, PostsOneNoticeTitledByTheMeetingWithTheCardBelow)
{
    BlindSpotNotifier::post({ card(u"T"_s, u"D"_s) }, u"M"_s, *center);
    ASSERT_TRUE(waitForNotifications(1));
    const auto &posted = server->notifications.first();
    EXPECT_EQ(posted.summary, u"M"_s);
    EXPECT_EQ(posted.body, u"T\nD"_s);
    EXPECT_TRUE(posted.actions.isEmpty());
    EXPECT_TRUE(posted.hints.value(u"suppress-sound"_s).toBool());
    EXPECT_FALSE(posted.hints.contains(u"urgency"_s));
    // A second wait, since the server can hold the notice before the center has recorded it as
    // delivered.
    ASSERT_TRUE(waitUntil([&] { return center->deliveredNotificationIdentifiers().size() == 1; }));
    EXPECT_TRUE(center->deliveredNotificationIdentifiers().first().startsWith(u"blindspot-"_s));
}

TEST_F(BlindSpotNotifierTest, AnEmptyMeetingTitleReadsBlindSpotAndNoCardsPostNothing)
{
    BlindSpotNotifier::post({}, u"M"_s, *center);
    BlindSpotNotifier::post({ card(u"T"_s, u"D"_s) }, QString(), *center);
    ASSERT_TRUE(waitForNotifications(1));
    // Gives a notice from the empty list, posted first, time to turn up before the count is
    // checked.
    clock.settle();
    EXPECT_EQ(server->notifications.size(), 1);
    EXPECT_EQ(server->notifications.first().summary, u"Blind spot"_s);
}

TEST_F(BlindSpotNotifierTest, MarkupIsEscapedAndControlCharactersRemoved)
{
    BlindSpotNotifier::post({ card(u"<b>Price</b>\u0007 & terms"_s, u"Ask <a href=\"x\">now</a>\u001b[31m\nthen"_s) },
        u"Deal\nreview\u0000"_s, *center);
    ASSERT_TRUE(waitForNotifications(1));
    const auto &posted = server->notifications.first();
    EXPECT_EQ(posted.summary, u"Deal review"_s);
    // The escape character goes but the harmless text after it, [31m, stays. A line break survives
    // in the body, while in the title it becomes a space.
    EXPECT_EQ(posted.body,
        u"&lt;b&gt;Price&lt;/b&gt; &amp; terms\nAsk &lt;a href=&quot;x&quot;&gt;now&lt;/a&gt;[31m\nthen"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
