/*
 * Pins down how recalled text becomes a meeting brief. One test covers removing a bracketed label
 * from the front of a text; the other passes a meeting and four recalled lists through assembly,
 * then checks the open items, points and focus lines that come out. Expected texts are spelled out
 * literally, so a change of wording or order in the builder shows up here.
 */
#include "AI/LocalBriefBuilder.h"
#include "Models/UpcomingMeeting.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

using LocalBriefBuilder::withoutLeadingLabel;

BriefService::Source source(const QString &server, const QString &text)
{
    return { server, text, u"Acme sync"_s };
}

TEST(LocalBriefBuilder, stripsOnlyALeadingLabelThatIsFollowedByText)
{
    // The first closing bracket ends the label, so "[a] b ] c" keeps its later bracket. Text comes
    // back unchanged, whitespace included, when only blanks follow the label, when it never
    // closes, or when the opening bracket is not the very first character.
    const QList<std::pair<QString, QString>> cases {
        { u"[Kickoff · Mar 2, 2026] Pricing moved"_s, u"Pricing moved"_s },
        { u"[Kickoff · Mar 2, 2026] Left unresolved: Who signs?"_s, u"Left unresolved: Who signs?"_s },
        { u"[a] b ] c"_s, u"b ] c"_s },
        { u"[]"_s, u"[]"_s },
        { u"[Kickoff]  \n "_s, u"[Kickoff]  \n "_s },
        { u"[no close"_s, u"[no close"_s },
        { u"STILL OPEN — promised 3× since Mar 1: Send [x] the deck"_s,
            u"STILL OPEN — promised 3× since Mar 1: Send [x] the deck"_s },
        { u" [Kickoff] leading blank"_s, u" [Kickoff] leading blank"_s },
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(withoutLeadingLabel(text), expected) << text.toStdString();
}

TEST(LocalBriefBuilder, openItemsComeFromPromisesAndCommitmentsAndPointsFromRecallAndQuestions)
{
    const UpcomingMeeting meeting { u"e1"_s, u"Acme sync"_s, QDateTime::currentDateTimeUtc(), std::nullopt,
        { u"a@acme.com"_s } };
    LocalBriefBuilder::Recalled recalled;
    recalled.repeatedPromises
        = { source(u"open-commitments"_s, u"STILL OPEN — promised 2× since Mar 1: Deck (Ana)"_s) };
    recalled.priorMeetings = { source(u"prior-meetings"_s, u"[Kickoff · Mar 2] Pricing moved"_s) };
    recalled.commitments = { source(u"open-commitments"_s, u"[Kickoff · Mar 2] Task still open — Bo"_s) };
    recalled.questions = { source(u"open-questions"_s, u"[Kickoff · Mar 2] Left unresolved: Who signs?"_s) };

    const std::optional<MeetingBrief> brief = LocalBriefBuilder::assemble(meeting, recalled);
    ASSERT_TRUE(brief);
    EXPECT_EQ(brief->headline, u"Acme sync"_s);
    EXPECT_FALSE(brief->suggestedGoal);
    // The size is asserted, not just expected, because at() requires a valid index.
    ASSERT_EQ(brief->openFromLastTime.size(), 2);
    EXPECT_EQ(brief->openFromLastTime.at(0),
        (MeetingBrief::OpenItem { u"STILL OPEN — promised 2× since Mar 1: Deck (Ana)"_s, true, u"participant"_s }));
    EXPECT_EQ(
        brief->openFromLastTime.at(1), (MeetingBrief::OpenItem { u"Task still open — Bo"_s, false, u"participant"_s }))
        << "\"still open\" in lower case is no overdue mark";
    ASSERT_EQ(brief->points.size(), 2);
    EXPECT_EQ(brief->points.at(0), (MeetingBrief::Point { u"Pricing moved"_s, u"prior-meetings"_s, u"Acme sync"_s }));
    EXPECT_EQ(brief->points.at(1).text, u"Left unresolved: Who signs?"_s);
    EXPECT_EQ(brief->points.at(1).source, u"open-questions"_s);

    // Two open items plus two points give four lines, with the overdue promise first.
    const QList<MeetingBrief::Line> lines = brief->focusLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.at(0).source, u"your last call"_s);
    EXPECT_TRUE(lines.at(0).isOverdue);

    // Unlike the brief, which groups promises with commitments, this list puts prior meetings
    // between them, and its texts keep their labels.
    EXPECT_EQ(recalled.sources(),
        (QList<BriefService::Source> { recalled.repeatedPromises.at(0), recalled.priorMeetings.at(0),
            recalled.commitments.at(0), recalled.questions.at(0) }));
    // The meeting's title alone does not yield a brief.
    EXPECT_FALSE(LocalBriefBuilder::assemble(meeting, {})) << "nothing recalled, nothing to show";
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
