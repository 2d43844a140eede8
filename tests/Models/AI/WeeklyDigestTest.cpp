/*
 * Checks the text of the weekly digest, which is put together from the calls of a time window for
 * one of three audiences. build() writes a title, the date range and the meeting count, then adds
 * decisions, commitments and repeated promises as far as the audience gets them. The helpers below
 * make calls relative to a fixed moment, so dates and window edges do not depend on the day of the
 * run. Many checks split the digest into lines and look at fixed positions, so an extra line near
 * the top shifts them all.
 */
#include "Models/AI/WeeklyDigest.h"

#include "Models/Persistence/SavedSession.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using WeeklyDigest::Audience;

namespace {

// Noon, so the medium dates are the same days in every time zone the tests may run in.
const QDateTime now(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);
constexpr double week = WeeklyDigest::weekSeconds;

// Owner and due date are absent unless given, which is what the "no owner" and undated cases rely
// on.
SavedActionItem item(QString title, std::optional<QString> owner = {}, std::optional<QString> due = {})
{
    SavedActionItem value;
    value.title = std::move(title);
    value.owner = std::move(owner);
    value.due = std::move(due);
    return value;
}

// A follow-up is attached only when there are action items, so calls without items also cover the
// case of a session that has none.
SavedSession call(QString title, QDateTime startedAt, QString digest = {}, QList<SavedActionItem> items = {})
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = std::move(title);
    session.startedAt = std::move(startedAt);
    session.digest = std::move(digest);
    if (!items.isEmpty()) {
        SavedFollowUp followUp;
        followUp.actionItems = std::move(items);
        session.followUp = followUp;
    }
    return session;
}

QStringList lines(const QString &digest)
{
    return digest.split(u'\n');
}

// The digest prints dates such as "Mar 7, 2026", whose form follows the default locale. It is set
// to US English before each test, and put back to the system locale afterwards because the setting
// is global to the process.
class WeeklyDigestTest : public ::testing::Test
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST(WeeklyDigestAudience, RawValuesTitlesAndOrder)
{
    EXPECT_EQ(
        WeeklyDigest::audiences(), (QList<Audience> { Audience::team, Audience::stakeholder, Audience::investor }));
    EXPECT_EQ(WeeklyDigest::title(Audience::stakeholder), u"Stakeholder update"_s);
    // Each raw value must lead back to its audience. The lookup is case-sensitive, so "Team" finds
    // nothing.
    for (const Audience audience : WeeklyDigest::audiences())
        EXPECT_EQ(WeeklyDigest::audience(WeeklyDigest::rawValue(audience)), audience);
    EXPECT_EQ(WeeklyDigest::audience(u"Team"_s), std::nullopt);
    EXPECT_EQ(WeeklyDigest::audience(QString()), std::nullopt);
}

TEST_F(WeeklyDigestTest, WindowIsInclusiveAtBothEndsAndNothingElseWithoutCalls)
{
    // 604800 seconds are 7 × 24 × 3600, so the window opens at noon on March 7. A call exactly on
    // either edge counts, and one a single second outside does not.
    const QDateTime start = now.addSecs(-604800);
    const QList<SavedSession> calls { call(u"At start"_s, start), call(u"Too early"_s, start.addSecs(-1)),
        call(u"At now"_s, now), call(u"Future"_s, now.addSecs(1)) };
    EXPECT_EQ(WeeklyDigest::build(Audience::investor, calls, now, week),
        u"# Investor update\n_Mar 7, 2026 – Mar 14, 2026_\n\n2 meetings recorded: At start, At now."_s);

    // Older calls hold a repeated promise; with none in the window the digest stops early.
    const QList<SavedSession> old { call(u"A"_s, start.addDays(-3), u"We will launch in May."_s,
                                        { item(u"Send the deck"_s) }),
        call(u"B"_s, start.addDays(-2), {}, { item(u"Send the deck"_s) }) };
    EXPECT_EQ(WeeklyDigest::build(Audience::team, old, now, week),
        u"# Team digest\n_Mar 7, 2026 – Mar 14, 2026_\n\nNo meetings recorded in this window."_s);
    // Index 3 is the meeting count, after the title, the dates and a blank line. A single call
    // takes the singular "meeting".
    EXPECT_EQ(lines(WeeklyDigest::build(Audience::team, { call(u"Solo"_s, now) }, now, week)).at(3),
        u"1 meeting recorded: Solo."_s);
}

TEST_F(WeeklyDigestTest, DecisionPassagesScoredSortedCutAtEightAndTitledByAudience)
{
    // 55, 2 (dropped) and 53; a passage keeps its single line breaks.
    const QList<SavedSession> calls { call(u"Planning"_s, now.addDays(-1),
        u"Launch slips to May.\n\n  \n\nLunch on Friday.\n\nWe decided to cancel the pilot\nand refund Acme."_s) };
    // mid(4) skips the title, the dates, a blank line and the meeting count. The higher score
    // comes first even though both passages are from one call, and the two-line passage fills two
    // entries of the list because the digest is split at each line break.
    EXPECT_EQ(lines(WeeklyDigest::build(Audience::stakeholder, calls, now, week)).mid(4),
        (QStringList { u""_s, u"## Decisions"_s, u"- Launch slips to May. _(Planning)_"_s,
            u"- We decided to cancel the pilot"_s, u"and refund Acme. _(Planning)_"_s }));

    // Investors: 30 or more, no titles; equal scores keep call order.
    const QList<SavedSession> two { call(u"One"_s, now.addDays(-2), u"Hire a designer."_s),
        call(u"Two"_s, now.addDays(-1), u"Hire two engineers.\n\nThe coffee is cold."_s) };
    EXPECT_EQ(lines(WeeklyDigest::build(Audience::investor, two, now, week)).mid(4),
        (QStringList { u""_s, u"## Decisions"_s, u"- Hire a designer."_s, u"- Hire two engineers."_s }));

    QStringList nine;
    for (int i = 0; i < 9; ++i)
        nine.append(u"Contract %1 renewal."_s.arg(i));
    // Nine passages with equal scores, one more than the limit, so Contract 8 is the one cut.
    const QStringList many
        = lines(WeeklyDigest::build(Audience::team, { call(u"Deals"_s, now, nine.join(u"\n\n"_s)) }, now, week));
    // Six lines come before the list: title, dates, blank line, meeting count, blank line and
    // heading.
    EXPECT_EQ(many.size(), 6 + 8);
    EXPECT_EQ(many.constLast(), u"- Contract 7 renewal. _(Deals)_"_s);
}

TEST_F(WeeklyDigestTest, ShortensAtTheLastBlankWithinTheFirst240Characters)
{
    const QString exact(240, u'x');
    // A text of exactly 240 characters is returned unchanged, without an ellipsis.
    EXPECT_EQ(WeeklyDigest::shortened(exact), exact);
    // With no blank to cut at, the text is cut hard after 240 characters.
    EXPECT_EQ(WeeklyDigest::shortened(QString(300, u'x')), QString(240, u'x') + u"…"_s);
    // Blank at 230; the 240th character falls inside the next word.
    const QString words = QString(230, u'a') + u' ' + QString(69, u'b');
    // The cut goes back to the blank, so no part of the second word is left over, and the blank
    // itself is dropped.
    EXPECT_EQ(WeeklyDigest::shortened(words), QString(230, u'a') + u"…"_s);
    // Characters are clusters: 300 accented letters of two units each.
    QString accented;
    for (int i = 0; i < 300; ++i)
        accented += u"e\u0301"_s;
    // 240 characters of two units each are 480 units. Cutting by units would keep only 120
    // letters.
    EXPECT_EQ(WeeklyDigest::shortened(accented), accented.left(480) + u"…"_s);
}

TEST_F(WeeklyDigestTest, TeamCommitmentsNewestFirstWithOverflowAndPromisesFromEarlier)
{
    // Only Task 0 has an owner and a due date, so the first two entries show both forms of the
    // line.
    QList<SavedActionItem> items;
    for (int i = 0; i < 17; ++i)
        items.append(item(u"Task %1"_s.arg(i), i == 0 ? std::optional<QString>(u"Dana"_s) : std::nullopt,
            i == 0 ? std::optional<QString>(u"Friday"_s) : std::nullopt));
    // Sprint is listed last but is the newest call, so its items lead the commitments. Together
    // with the older call of the week there are 18 + 1 = 19 items.
    const QList<SavedSession> calls { call(u"Earlier"_s, now.addDays(-20), {}, { item(u"Send the deck"_s, u"Ivo"_s) }),
        call(u"Older week"_s, now.addDays(-3), {}, { item(u"Older task"_s) }),
        call(u"Sprint"_s, now.addDays(-1), {}, items + QList { item(u"Send the deck!"_s) }) };
    const QStringList team = lines(WeeklyDigest::build(Audience::team, calls, now, week));
    const qsizetype heading = team.indexOf(u"## Commitments"_s);
    ASSERT_GT(heading, 0);
    EXPECT_EQ(team.at(heading + 1), u"- Task 0 — Dana, due Friday"_s);
    EXPECT_EQ(team.at(heading + 2), u"- Task 1 — no owner"_s);
    // Fifteen of the 19 items are listed and the rest are only counted: 19 - 15 = 4.
    EXPECT_EQ(team.at(heading + 16), u"- …and 4 more"_s);
    // The promise made before the window is not a commitment of the week, but still repeats.
    EXPECT_FALSE(team.join(u'\n').contains(u"Send the deck — Ivo"_s));
    // The two titles differ only in the exclamation mark and count as one promise. The line takes
    // the title from the newer call and the owner from the older, since the newer item has none.
    EXPECT_EQ(team.mid(heading + 17),
        (QStringList { u""_s, u"## Still open from earlier"_s, u"- Promised 2× — Send the deck! (Ivo)"_s }));
}

TEST_F(WeeklyDigestTest, StakeholderListsOwnedAndDatedCommitmentsInListOrderAndInvestorNone)
{
    const QList<SavedSession> calls { call(u"Review"_s, now.addDays(-2), {},
                                          { item(u"Ship notes"_s, u"Ann"_s, u"Monday"_s), item(u"Draft"_s, u"Bo"_s) }),
        call(u"Review"_s, now.addDays(-1), {}, { item(u"Ship notes"_s, u"Ann"_s, u"Tuesday"_s) }) };
    const QStringList stakeholder = lines(WeeklyDigest::build(Audience::stakeholder, calls, now, week));
    // "Draft" has no due date and is left out. The same task from two calls is listed twice, the
    // earlier call first, unlike the newest-first order for the team. Nothing follows the list, so
    // this audience gets no section for repeated promises.
    EXPECT_EQ(stakeholder.mid(4),
        (QStringList {
            u""_s, u"## Commitments"_s, u"- Ship notes — Ann (due Monday)"_s, u"- Ship notes — Ann (due Tuesday)"_s }));
    const QString investor = WeeklyDigest::build(Audience::investor, calls, now, week);
    // These calls hold no decisions, so without commitments the investor text has no section
    // heading at all.
    EXPECT_FALSE(investor.contains(u"##"_s)) << qPrintable(investor);

    // When no item has a due date the heading is left out too, so no empty section appears.
    const QList<SavedSession> undated { call(u"Review"_s, now, {}, { item(u"Draft"_s, u"Bo"_s) }) };
    EXPECT_FALSE(WeeklyDigest::build(Audience::stakeholder, undated, now, week).contains(u"## Commitments"_s));
}

TEST_F(WeeklyDigestTest, ListedCallsGiveTheSameDigestAsWholeOnes)
{
    // The call has no title but does have a transcript line, so its summary must carry enough for
    // the digest to come out the same as from the whole session.
    SavedSession untitled = call(QString(), now.addDays(-1), u"Launch slips to May."_s, { item(u"Send it"_s) });
    untitled.entries.append(TranscriptEntry(
        QUuid::createUuid(), TranscriptSource::system, u"Let's talk about the launch plan."_s, untitled.startedAt));
    const QList<SavedSession> whole { untitled };
    EXPECT_EQ(WeeklyDigest::build(Audience::team, QList { SavedSessionSummary::of(untitled) }, now, week),
        WeeklyDigest::build(Audience::team, whole, now, week));
}

} // namespace

} // namespace VELMORA_UNITY_ID
