/*
 * Checks how an optional alert and a list of meetings become a short ordered list of focus items,
 * and how the time until a start is worded. The fixture holds one fixed moment, used both to build
 * the meetings and to call the ranking, so offsets in seconds map to exact texts and scores and
 * the machine's clock plays no part. The last test calls the wording function directly with edge
 * values.
 */
#include "Models/FocusRanking.h"

#include "Models/UpcomingMeeting.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

class FocusRankingTest : public testing::Test
{
protected:
    const QDateTime now { QDate(2026, 1, 5), QTime(9, 0), Qt::UTC };

    // A meeting starting `startSeconds` from now (negative: in the past), optionally ending after it.
    UpcomingMeeting meeting(
        const QString &id, qint64 startSeconds, std::optional<qint64> endSeconds = std::nullopt) const
    {
        std::optional<QDateTime> end;
        if (endSeconds)
            end = now.addSecs(*endSeconds);
        return UpcomingMeeting {
            .id = id, .title = u"Meeting "_s + id, .start = now.addSecs(startSeconds), .end = end, .attendees = {}
        };
    }

    QList<FocusItem> rank(const QList<UpcomingMeeting> &meetings, std::optional<QString> alert = std::nullopt,
        const QSet<QString> &dismissed = {}) const
    {
        return FocusRanking::rank(meetings, alert, now, dismissed);
    }

    static QStringList ids(const QList<FocusItem> &items)
    {
        QStringList result;
        for (const FocusItem &item : items)
            result << item.id;
        return result;
    }
};

TEST_F(FocusRankingTest, ranksAlertThenMeetingsUnderWayThenTheSoonestUpcomingAndKeepsFive)
{
    // Seven candidates compete for five places: the alert, two meetings under way and four
    // upcoming. The ones at 40 and 100 minutes rank lowest and drop out. The upcoming ones are
    // given out of order, so their sequence can't come from the list itself.
    const auto items
        = rank({ meeting(u"later"_s, 100 * 60), meeting(u"live1"_s, -600, 600), meeting(u"soon"_s, 5 * 60),
                   meeting(u"live2"_s, -60, 3600), meeting(u"mid"_s, 40 * 60), meeting(u"next"_s, 20 * 60) },
            u"  Sync failed \n"_s);
    EXPECT_EQ(ids(items),
        (QStringList { u"alert"_s, u"meeting-live1"_s, u"meeting-live2"_s, u"meeting-soon"_s, u"meeting-next"_s }));
    const FocusItem &alert = items[0];
    EXPECT_EQ(alert.kind, FocusItem::Kind::alert);
    EXPECT_EQ(alert.title, u"Needs attention"_s);
    EXPECT_EQ(alert.detail, u"  Sync failed \n"_s) << "the detail keeps the alert untrimmed";
    EXPECT_EQ(alert.score, 1000);
    EXPECT_FALSE(alert.meetingID || alert.suggestionID);

    const FocusItem &live = items[1];
    EXPECT_EQ(live.kind, FocusItem::Kind::reminder);
    EXPECT_EQ(live.title, u"Meeting live1"_s);
    EXPECT_EQ(live.detail, u"in progress — started 10 min ago"_s);
    EXPECT_EQ(live.score, 500);
    EXPECT_EQ(live.meetingID, u"live1"_s);
    // A start in 5 minutes scores 125 and one in 120 minutes scores 10 in a later test, so the
    // nearer start ranks higher, and both stay below the 500 of a meeting under way.
    EXPECT_DOUBLE_EQ(items[3].score, 125);
    EXPECT_EQ(items[3].detail, u"in 5 min"_s);
}

TEST_F(FocusRankingTest, blankAlertsDismissedMeetingsAndNothingAtAllGiveNoItems)
{
    EXPECT_TRUE(rank({}).isEmpty());
    EXPECT_TRUE(rank({}, u" \n\u3000"_s).isEmpty());
    EXPECT_TRUE(rank({ meeting(u"a"_s, 60), meeting(u"b"_s, -60, 60) }, std::nullopt, { u"a"_s, u"b"_s }).isEmpty());
}

TEST_F(FocusRankingTest, startedMeetingsNeedAnEndToBeUnderWay)
{
    struct Case
    {
        const char *name;
        UpcomingMeeting meeting;
        QStringList details;
    };
    // Minutes are rounded before they are worded: 90 s is 1.5 and gives 2, while 80 s is about
    // 1.33 and gives 1, which reads as just started. A start exactly 120 minutes away is still
    // included, one 30 s later is not, and a meeting whose end equals now is over. An empty list
    // of details means no item.
    const Case cases[] = {
        { "started 90 s ago rounds to 2", meeting(u"m"_s, -90, 600), { u"in progress — started 2 min ago"_s } },
        { "started 80 s ago rounds to 1", meeting(u"m"_s, -80, 600), { u"in progress — just started"_s } },
        { "starts exactly now", meeting(u"m"_s, 0, 600), { u"in progress — just started"_s } },
        { "ends exactly now", meeting(u"m"_s, -600, 0), {} },
        { "no end, started 10 min ago", meeting(u"m"_s, -600), {} },
        { "no end, starts now", meeting(u"m"_s, 0), {} },
        { "in exactly 120 min", meeting(u"m"_s, 120 * 60), { u"in 2 hr"_s } },
        { "in 120.5 min", meeting(u"m"_s, 120 * 60 + 30), {} },
        { "in 30 s", meeting(u"m"_s, 30), { u"in 1 min"_s } },
        { "in 20 s", meeting(u"m"_s, 20), { u"starting now"_s } },
    };
    for (const Case &c : cases) {
        QStringList details;
        for (const FocusItem &item : rank({ c.meeting }))
            details << item.detail;
        EXPECT_EQ(details, c.details) << c.name;
    }
    EXPECT_DOUBLE_EQ(rank({ meeting(u"m"_s, 120 * 60) }).front().score, 10);
}

TEST_F(FocusRankingTest, equalScoresKeepTheirGivenOrder)
{
    // Meeting a started before b, yet b stays first: the start time doesn't break a tie between
    // meetings under way, their place in the input does.
    const auto items
        = rank({ meeting(u"b"_s, -60, 60), meeting(u"a"_s, -120, 60), meeting(u"c"_s, 600), meeting(u"d"_s, 600) });
    EXPECT_EQ(ids(items), (QStringList { u"meeting-b"_s, u"meeting-a"_s, u"meeting-c"_s, u"meeting-d"_s }));
}

TEST(FocusRanking, relativeStartRoundsHalvesAwayFromZero)
{
    struct Case
    {
        double minutes;
        QString expected;
    };
    // The value is rounded to whole minutes first and split into hours after, so 59.6 becomes 60
    // and reads as 1 hr. Zero minutes are left out (120 gives 2 hr), and hours don't roll over
    // into days (1500 gives 25 hr).
    const Case cases[] = {
        { -5, u"starting now"_s },
        { 0.49, u"starting now"_s },
        { 0.5, u"in 1 min"_s },
        { 59.4, u"in 59 min"_s },
        { 59.6, u"in 1 hr"_s },
        { 61, u"in 1 hr 1 min"_s },
        { 120, u"in 2 hr"_s },
        { 1500, u"in 25 hr"_s },
        { std::numeric_limits<double>::quiet_NaN(), u"starting now"_s },
        { -std::numeric_limits<double>::infinity(), u"starting now"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(FocusRanking::relativeStart(c.minutes), c.expected) << c.minutes;
    // Only the prefix is fixed for infinity; what follows it is left open.
    EXPECT_TRUE(FocusRanking::relativeStart(std::numeric_limits<double>::infinity()).startsWith(u"in "_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
