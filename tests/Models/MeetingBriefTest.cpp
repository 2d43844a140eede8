/*
 * Covers the meeting brief from both ends. BriefResponse decodes a server reply, filling in
 * defaults for what is absent and throwing DecodingError on wrong types, and focusLines flattens
 * the decoded brief into a short list for display. BriefTarget is tested apart from that: given
 * the meetings, a fixed time and the ids already briefed, it picks the next meeting that needs a
 * brief.
 */
#include "Models/MeetingBrief.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Parses and decodes in one step, so an expected throw may come from either of them.
BriefResponse reply(const char *text)
{
    return BriefResponse::fromJson(json::parse(QByteArray(text)));
}

// Reduces lines to their texts, so that order and count can be compared in one check.
QStringList texts(const QList<MeetingBrief::Line> &lines)
{
    QStringList result;
    for (const auto &line : lines)
        result << line.text;
    return result;
}

} // namespace

TEST(MeetingBrief, decodesAFullReplyWithItsDefaults)
{
    // The gaps are deliberate: one point has a null source and no readFor, one open item has
    // neither overdue nor via, and extra is an unknown member that must be ignored.
    const BriefResponse response = reply(R"({
        "brief": {
            "headline": "Renewal — pricing still open",
            "points": [
                {"text": "Budget was cut 10%", "source": "Gmail", "readFor": "pricing"},
                {"text": "Новый CTO с марта", "source": null}
            ],
            "openFromLastTime": [
                {"text": "Send the SOC 2 report", "overdue": true, "via": "Dana"},
                {"text": "Book the onsite"}
            ],
            "suggestedGoal": {"goalType": "close_renewal", "confidence": 0.82}
        },
        "cached": true, "generatedAt": "2026-01-05T08:00:00Z", "extra": {"ignored": 1}
    })");
    const MeetingBrief &brief = response.brief;
    EXPECT_EQ(brief.headline, u"Renewal — pricing still open"_s);
    ASSERT_EQ(brief.points.size(), 2);
    EXPECT_EQ(brief.points[0], (MeetingBrief::Point { u"Budget was cut 10%"_s, u"Gmail"_s, u"pricing"_s }));
    // A null source becomes the text "unknown", while a missing readFor stays empty. The open item
    // below gets false and "unknown" for its missing members.
    EXPECT_EQ(brief.points[1], (MeetingBrief::Point { u"Новый CTO с марта"_s, u"unknown"_s, std::nullopt }));
    ASSERT_EQ(brief.openFromLastTime.size(), 2);
    EXPECT_EQ(brief.openFromLastTime[1], (MeetingBrief::OpenItem { u"Book the onsite"_s, false, u"unknown"_s }));
    ASSERT_TRUE(brief.suggestedGoal);
    EXPECT_EQ(brief.suggestedGoal->goalType, u"close_renewal"_s);
    EXPECT_DOUBLE_EQ(brief.suggestedGoal->confidence.value_or(0), 0.82);
    EXPECT_TRUE(response.cached);
    EXPECT_EQ(response.generatedAt, u"2026-01-05T08:00:00Z"_s);
    EXPECT_FALSE(response.degraded);

    const QList<MeetingBrief::Line> lines = brief.focusLines();
    ASSERT_EQ(lines.size(), 4);
    // Open items come before points and take "your last call" as their source in place of the
    // decoded via. A point keeps its own source and passes readFor on as the line's last field.
    EXPECT_EQ(lines[0], (MeetingBrief::Line { u"Send the SOC 2 report"_s, u"your last call"_s, true, std::nullopt }));
    EXPECT_EQ(lines[1].source, u"your last call"_s) << "the item's via is never shown";
    EXPECT_EQ(lines[2], (MeetingBrief::Line { u"Budget was cut 10%"_s, u"Gmail"_s, false, u"pricing"_s }));
    EXPECT_EQ(lines[3].source, u"unknown"_s);
}

TEST(MeetingBrief, anEmptyBriefHasNoFocusLines)
{
    // An explicit null must decode like a missing member here, so both replies have to equal a
    // default brief.
    for (const char *text : { R"({"brief": {}})",
             R"({"brief": {"points": null, "openFromLastTime": [], "headline": null}, "cached": null})" }) {
        const BriefResponse response = reply(text);
        EXPECT_EQ(response.brief, MeetingBrief()) << text;
        EXPECT_TRUE(response.brief.focusLines().isEmpty()) << text;
        EXPECT_FALSE(response.cached) << text;
    }
}

TEST(MeetingBrief, malformedRepliesFail)
{
    // Null is accepted for optional members, but not for brief itself or for an item's text. One
    // bad entry fails the whole reply instead of being skipped, as the last case shows, and values
    // are not converted: the text "true" is no boolean.
    const struct
    {
        const char *name;
        const char *json;
    } cases[] = {
        { "no brief", R"({"cached": true})" },
        { "null brief", R"({"brief": null})" },
        { "brief as text", R"({"brief": "none"})" },
        { "point without text", R"({"brief": {"points": [{"source": "Gmail"}]}})" },
        { "open item with null text", R"({"brief": {"openFromLastTime": [{"text": null}]}})" },
        { "goal without type", R"({"brief": {"suggestedGoal": {"confidence": 0.5}}})" },
        { "overdue as text", R"({"brief": {"openFromLastTime": [{"text": "a", "overdue": "yes"}]}})" },
        { "confidence as text", R"({"brief": {"suggestedGoal": {"goalType": "g", "confidence": "high"}}})" },
        { "headline as number", R"({"brief": {"headline": 1}})" },
        { "points as object", R"({"brief": {"points": {"text": "a"}}})" },
        { "cached as text", R"({"brief": {}, "cached": "true"})" },
        { "degraded as object", R"({"brief": {}, "degraded": {"reason": "x"}})" },
        { "one bad point among good ones", R"({"brief": {"points": [{"text": "a"}, {"text": 2}]}})" },
    };
    for (const auto &c : cases)
        EXPECT_THROW(reply(c.json), DecodingError) << c.name;
}

TEST(MeetingBrief, focusLinesPutOverdueItemsFirstAndKeepFive)
{
    using Item = MeetingBrief::OpenItem;
    using Point = MeetingBrief::Point;
    MeetingBrief brief;
    brief.openFromLastTime
        = { Item { u"A"_s, false, u"x"_s }, Item { u"B"_s, true, u"x"_s }, Item { u"C"_s, false, u"x"_s } };
    brief.points = { Point { u"P1"_s, u"s"_s, {} }, Point { u"P2"_s, u"s"_s, {} }, Point { u"P3"_s, u"s"_s, {} } };
    brief.headline = u"never a line"_s;
    brief.suggestedGoal = MeetingBrief::SuggestedGoal { u"g"_s, std::nullopt };
    // The overdue B moves ahead of A, which otherwise keeps its place before C. Three open items
    // leave room for two of the three points, so P3 is cut. The headline and the goal add no
    // lines.
    EXPECT_EQ(texts(brief.focusLines()), (QStringList { u"B"_s, u"A"_s, u"C"_s, u"P1"_s, u"P2"_s }));

    MeetingBrief overdue;
    // Seven overdue items fill all five places in their given order, so no point gets in.
    for (int i = 0; i < 7; ++i)
        overdue.openFromLastTime << Item { u"late %1"_s.arg(i), true, u"x"_s };
    overdue.points = brief.points;
    const auto lines = overdue.focusLines();
    EXPECT_EQ(texts(lines), (QStringList { u"late 0"_s, u"late 1"_s, u"late 2"_s, u"late 3"_s, u"late 4"_s }));
    for (const auto &line : lines)
        EXPECT_TRUE(line.isOverdue);
}

TEST(MeetingBrief, lineIdentityIsSourceHyphenText)
{
    const MeetingBrief::Line a { u"Ship 🚢"_s, u"Slack"_s, false, std::nullopt };
    // Differs from a in isOverdue and the last field, neither of which is part of the id. Equal
    // ids therefore do not mean equal lines, which the last check confirms.
    const MeetingBrief::Line b { u"Ship 🚢"_s, u"Slack"_s, true, u"why"_s };
    EXPECT_EQ(a.id(), u"Slack-Ship 🚢"_s);
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
}

namespace {

// Holds the one fixed clock that the meetings and the choice share, so the limits can be tested to
// the second without reading the system time.
class BriefTargetTest : public ::testing::Test
{
protected:
    const QDateTime now { QDate(2026, 1, 5), QTime(9, 0), Qt::UTC };

    // Offsets are seconds from now, and negative ones lie in the past. One attendee is the default
    // because a meeting without attendees is not eligible, which would hide what the other cases
    // test.
    UpcomingMeeting meeting(const char *id, qint64 startOffset, std::optional<qint64> endOffset = std::nullopt,
        QStringList attendees = { u"a@x.io"_s }) const
    {
        std::optional<QDateTime> end;
        if (endOffset)
            end = now.addSecs(*endOffset);
        return { QString::fromLatin1(id), u"Sync"_s, now.addSecs(startOffset), end, std::move(attendees) };
    }

    // Reduces the chosen meeting to its id, with an empty result when nothing is eligible.
    std::optional<QString> chosen(const QList<UpcomingMeeting> &meetings, const QSet<QString> &briefed = {}) const
    {
        if (auto target = BriefTarget::next(meetings, now, briefed))
            return target->id;
        return std::nullopt;
    }
};

} // namespace

TEST_F(BriefTargetTest, eligibilityWindow)
{
    // The window ahead includes 1800 seconds and excludes 1801. Once the start is reached, a
    // meeting needs a known end that is still ahead: at offset 0 it counts with an end at 600 and
    // not without one. An end equal to now is already over.
    const struct
    {
        const char *name;
        UpcomingMeeting meeting;
        bool eligible;
    } cases[] = {
        { "in exactly 30 minutes", meeting("m", 1800), true },
        { "in 30 minutes and a second", meeting("m", 1801), false },
        { "in one second", meeting("m", 1), true },
        { "starts now, no end", meeting("m", 0), false },
        { "starts now, ends later", meeting("m", 0, 600), true },
        { "started without an end", meeting("m", -60), false },
        { "running", meeting("m", -600, 600), true },
        { "ends now", meeting("m", -600, 0), false },
        { "ended 5 minutes after starting 10 minutes ago", meeting("m", -600, -300), false },
        { "no attendees, about to start", meeting("m", 60, 1800, {}), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(chosen({ c.meeting }).has_value(), c.eligible) << c.name;
}

TEST_F(BriefTargetTest, choosesTheEarliestStartSkippingBriefedMeetings)
{
    // The two meetings at 300 have the same start, so the one listed first must win. The running
    // meeting starts earliest of all but has no attendees.
    const QList<UpcomingMeeting> meetings { meeting("later", 1200), meeting("first-tie", 300),
        meeting("second-tie", 300), meeting("running", -300, 1800, {}) };
    EXPECT_EQ(chosen(meetings), u"first-tie"_s) << "a running meeting without attendees is never chosen";
    // Adding ids to the briefed set one by one walks through the order of choice until nothing is
    // left.
    EXPECT_EQ(chosen(meetings, { u"first-tie"_s }), u"second-tie"_s);
    EXPECT_EQ(chosen(meetings, { u"first-tie"_s, u"second-tie"_s }), u"later"_s);
    EXPECT_EQ(chosen(meetings, { u"first-tie"_s, u"second-tie"_s, u"later"_s }), std::nullopt);
    // A running meeting started at -60, so it comes before one at 60 by the same earliest-start
    // rule.
    EXPECT_EQ(chosen({ meeting("now", -60, 600), meeting("soon", 60) }), u"now"_s);
}

} // namespace VELMORA_UNITY_ID
