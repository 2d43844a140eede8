/*
 * Checks how earlier calls are suggested for a live one: how text is broken into words, how the
 * end of the transcript is taken, how titles match, and how candidates are scored, explained and
 * ordered. The first tests cover the helpers one by one; the later ones run the whole path, in
 * which the live title, goal and lines are compared with those of each saved call. Factories stamp
 * the calls with one owner and place them relative to one fixed time, so owner checks and age
 * scores give the same result on each run.
 */
#include "Context/LiveHistorySuggestions.h"
#include "Models/OpenCommitments.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Suggestions = LiveHistorySuggestions;

namespace {

// Given to the calls made below and passed to `suggestions`; a call with another owner, or none,
// is left out.
const QString owner = u"account:abc"_s;
const QDateTime now(QDate(2025, 3, 4), QTime(12, 0), Qt::UTC);

TranscriptEntry line(const QString &text, int second = 0)
{
    return TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, now.addSecs(second));
}

// Takes parts of a day, rounded to whole seconds. The id can be fixed for tests in which it
// decides the order.
SavedSession call(const QString &title, const QString &goal = {}, const QList<TranscriptEntry> &entries = {},
    double daysAgo = 0, const QUuid &id = QUuid::createUuid())
{
    SavedSession session;
    session.id = id;
    session.title = title;
    session.goal = goal;
    session.entries = entries;
    session.startedAt = now.addSecs(qint64(-daysAgo * 86'400));
    session.ownerAccountID = owner;
    return session;
}

QStringList titles(const QList<LiveHistoryContextService::Suggestion> &found)
{
    QStringList result;
    for (const auto &suggestion : found)
        result << suggestion.title;
    return result;
}

// Words are split at the hyphen and put in lower case, Cyrillic ones too. "Q3" and "ok" are too
// short, while "x1y" shows that three characters suffice; "2025" starts with a digit. "review",
// "meeting", "the", "про" and "созвон" are long enough but count as filler.
TEST(LiveHistorySuggestionsTest, wordsAreLongLetterLedAndNoStopWords)
{
    EXPECT_EQ(Suggestions::tokens(u"The Roadmap-review: Q3 2025 budget, ok? Созвон про БЮДЖЕТ meeting x1y"_s),
        (QSet<QString> { u"roadmap"_s, u"budget"_s, u"x1y"_s, u"бюджет"_s }));
    EXPECT_TRUE(Suggestions::tokens(u"   \n"_s).isEmpty());
    // Longer first, then ascending.
    EXPECT_EQ(Suggestions::bySpecificity({ u"budget"_s, u"pricing"_s, u"roadmap"_s, u"cost"_s }),
        (QStringList { u"pricing"_s, u"roadmap"_s, u"budget"_s, u"cost"_s }));
}

// Lines are read from the newest backwards and joined with a space, which uses up one character of
// the limit. The line reached last may be cut, and it keeps its end.
TEST(LiveHistorySuggestionsTest, theTranscriptTailTakesTheNewestCharactersAndStopsReadingOlderLines)
{
    const QList<TranscriptEntry> lines { line(u"oldest"_s), line(u"abcdef"_s), line(u"xyz"_s) };
    struct Case
    {
        qsizetype limit;
        QString tail;
    };
    const QList<Case> cases {
        { 0, QString() },
        { 2, u"yz"_s },
        { 3, u"xyz"_s },
        // 3 for the newest line and one for the space: two characters of the line before.
        { 6, u"ef xyz"_s },
        { 100, u"oldest abcdef xyz"_s },
    };
    for (const Case &test : cases)
        EXPECT_EQ(Suggestions::transcriptTail(lines, test.limit), test.tail) << test.limit;
    // Characters as people see them: a flag is one.
    EXPECT_EQ(Suggestions::transcriptTail({ line(u"a🇫🇷"_s) }, 1), u"🇫🇷"_s);
}

// Without the filler, the first pair comes down to "acme" on both sides, a full match. "Acme
// pricing" and "Acme roadmap" share one word of three, 0.333, which passes 0.33 and fails 0.34.
// The last pair is identical but has no words left, so it does not match.
TEST(LiveHistorySuggestionsTest, titlesMatchOnSharedWordsBeyondMeetingFiller)
{
    EXPECT_TRUE(OpenCommitments::titlesMatch(u"Acme weekly sync"_s, u"Acme — sync"_s, 0.34));
    EXPECT_TRUE(OpenCommitments::titlesMatch(u"Acme pricing"_s, u"Acme roadmap"_s, 0.33));
    EXPECT_FALSE(OpenCommitments::titlesMatch(u"Acme pricing"_s, u"Acme roadmap"_s, 0.34));
    EXPECT_FALSE(OpenCommitments::titlesMatch(u"Weekly sync"_s, u"Weekly sync"_s, 0.34));
}

// The opening words name the strongest ground found: matching titles, then words shared with the
// live title or goal, then words from the transcript alone. Shared words follow, identity words
// ahead of transcript words, and within each group the longer first.
TEST(LiveHistorySuggestionsTest, reasonsSayWhyAndNameUpToThreeSharedWords)
{
    struct Case
    {
        const char *name;
        QString liveTitle;
        QString liveGoal;
        QList<TranscriptEntry> liveLines;
        SavedSession candidate;
        // A reason without a list of words is possible: "Q3" is enough to match two titles but too
        // short to be listed as shared.
        std::optional<QString> reason; // none: not suggested
    };
    const QList<Case> cases {
        { "identity word first, then live words by specificity", u"Roadmap"_s, QString(),
            { line(u"the budget and pricing"_s) }, call(u"Planning"_s, u"roadmap"_s, { line(u"pricing budget"_s) }),
            u"Matches this call · shared: roadmap, pricing, budget"_s },
        { "only live words", u"Kickoff"_s, QString(), { line(u"hiring plan"_s) },
            call(u"Staffing"_s, {}, { line(u"hiring"_s) }), u"Mentioned in this call · shared: hiring"_s },
        { "a matching title without shared words", u"Acme weekly sync"_s, QString(), {}, call(u"Acme sync"_s),
            u"Same meeting thread · shared: acme"_s },
        { "title match only through short words", u"Q3 sync"_s, QString(), { line(u"interviews"_s) },
            call(u"Q3 review"_s), u"Same meeting thread"_s },
        { "at most three words", u"alpha bravo charlie delta"_s, QString(), {},
            call(u"alpha bravo charlie delta echo"_s), u"Same meeting thread · shared: charlie, alpha, bravo"_s },
        { "nothing shared, no title match", u"Pricing"_s, QString(), { line(u"budget"_s) },
            call(u"Hiring"_s, {}, { line(u"interviews"_s) }), std::nullopt },
        { "stop words, short and digit-led words never count", u"Launch"_s, QString(),
            { line(u"meeting созвон ok 42nd"_s) }, call(u"Planning"_s, {}, { line(u"meeting созвон ok 42nd"_s) }),
            std::nullopt },
    };
    for (const Case &test : cases) {
        // One candidate at a time, so neither the ranking nor the limit of three can affect a row.
        // The live id is new and thus differs from the candidate's.
        const auto found = Suggestions::suggestions(
            QUuid::createUuid(), test.liveTitle, test.liveGoal, test.liveLines, { test.candidate }, owner, now);
        if (!test.reason) {
            EXPECT_TRUE(found.isEmpty()) << test.name;
            // Skips the checks below, which need a suggestion to look at.
            continue;
        }
        ASSERT_EQ(found.size(), 1) << test.name;
        EXPECT_EQ(found.first().reason, *test.reason) << test.name;
        EXPECT_EQ(found.first().sessionID, test.candidate.id) << test.name;
    }
}

TEST(LiveHistorySuggestionsTest, scoresWeighTitleIdentityLiveWordsAndAgeAndTheBestThreeAreKept)
{
    // 20 for the title, 6 per identity word, 2 per live word, 1 for today, ½ after 30 days.
    const auto one = Suggestions::ranked(u"Acme roadmap"_s, QString(), u"budget pricing"_s,
        { Suggestions::Candidate::of(
            QUuid::createUuid(), u"Acme roadmap review"_s, QString(), now.addDays(-30), u"budget"_s) },
        now);
    ASSERT_EQ(one.size(), 1);
    // "acme" and "roadmap" are the two identity words and "budget" is the one live word found in
    // the candidate, as "pricing" is missing there. That makes 20 + 12 + 2 + 0.5 = 34.5.
    EXPECT_DOUBLE_EQ(one.first().score, 20 + 6 * 2 + 2 * 1 + 0.5);
    // A call that seems to start later than now counts as today.
    const auto future = Suggestions::ranked(u"Roadmap"_s, QString(), QString(),
        { Suggestions::Candidate::of(QUuid::createUuid(), u"Roadmap"_s, QString(), now.addDays(3), QString()) }, now);
    ASSERT_EQ(future.size(), 1);
    // An age below zero must not push the share for recency above 1, so the sum is 27.
    EXPECT_DOUBLE_EQ(future.first().score, 20 + 6 + 1);

    // Ten equal candidates: three, by title, then by id text.
    QList<SavedSession> sessions;
    // Nine titles out of order; the call appended after them brings a second "Roadmap a".
    for (const QString &title : { u"Roadmap f"_s, u"Roadmap c"_s, u"Roadmap a"_s, u"Roadmap e"_s, u"Roadmap b"_s,
             u"Roadmap d"_s, u"Roadmap g"_s, u"Roadmap h"_s, u"Roadmap i"_s })
        sessions.append(call(title));
    // Appended last but expected first: no random id of this kind has a text that sorts before
    // this one.
    sessions.append(call(u"Roadmap a"_s, {}, {}, 0, QUuid(u"00000000-0000-4000-8000-000000000000"_s)));
    const auto found = Suggestions::suggestions(QUuid::createUuid(), u"roadmap"_s, {}, {}, sessions, owner, now);
    // Two calls of the same title are both listed; equal titles are not merged.
    EXPECT_EQ(titles(found), (QStringList { u"Roadmap a"_s, u"Roadmap a"_s, u"Roadmap b"_s }));
    EXPECT_EQ(found.first().sessionID, QUuid(u"00000000-0000-4000-8000-000000000000"_s));
}

// All four calls would match by title, so whatever is missing from the result was left out by its
// owner or its id.
TEST(LiveHistorySuggestionsTest, onlyTheOwnersOtherCallsAreConsideredAndAnEmptyCallGetsNone)
{
    const QUuid live = QUuid::createUuid();
    SavedSession otherOwner = call(u"Roadmap"_s);
    otherOwner.ownerAccountID = u"account:other"_s;
    SavedSession noOwner = call(u"Roadmap"_s);
    noOwner.ownerAccountID.reset();
    // Carries the live call's id, as when that call has already been saved. It would match itself
    // perfectly, so it has to be excluded by id.
    const SavedSession itself = call(u"Roadmap"_s, {}, {}, 0, live);
    const SavedSession mine = call(u"Roadmap plan"_s);
    const QList<SavedSession> sessions { otherOwner, noOwner, itself, mine };
    EXPECT_EQ(titles(Suggestions::suggestions(live, u"Roadmap"_s, {}, {}, sessions, owner, now)),
        QStringList { u"Roadmap plan"_s });
    // Without a title, goal or lines there is nothing to compare, so even recent calls of the same
    // owner are not offered.
    EXPECT_TRUE(Suggestions::suggestions(live, {}, {}, {}, sessions, owner, now).isEmpty());
    EXPECT_TRUE(
        Suggestions::suggestions(live, u"Roadmap"_s, {}, {}, sessions, u"unresolved-account-scope"_s, now).isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
