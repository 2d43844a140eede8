/*
 * Pins how snippets read from several sources are chosen, ordered and cut to fit a character
 * budget. optimizedSnippets ranks them, applies the source limit, drops repeated sentences and
 * shares out the characters; the helpers for clipping, near repeats and canonical text have tests
 * of their own. Other tests cover the steps around a read: whether a query deserves one, which
 * sources to ask, how many slots each group gets and how a background query is put together.
 * Lengths are counted in user-perceived characters, not in UTF-16 units.
 */
#include "Models/MCP/GroundingContextPolicy.h"

#include "Platform/Text/UnicodeText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The source id is the server name in lower case, so two snippets with the same server name come
// from the same source. Without a stale age a snippet counts as a fresh read.
GroundingSnippet snippet(const QString &server, const QString &text, std::optional<double> staleAge = std::nullopt)
{
    GroundingSnippet s;
    s.sourceID = server.toLower();
    s.serverName = server;
    s.text = text;
    s.staleAge = staleAge;
    return s;
}

QStringList servers(const QList<GroundingSnippet> &snippets)
{
    QStringList names;
    for (const GroundingSnippet &s : snippets)
        names.append(s.serverName);
    return names;
}

// An unset limit means the default, but zero or less means nothing at all, and either limit alone
// is enough to empty the result. A text of white space is dropped, whatever the limits.
TEST(GroundingContextPolicy, zeroOrNegativeLimitsAndBlankTextsGiveNothing)
{
    const QList<GroundingSnippet> reads { snippet(u"Notion"_s, u"Pricing page"_s) };
    struct Case
    {
        std::optional<int> characters;
        std::optional<int> sources;
    };
    for (const Case &c : { Case { 0, std::nullopt }, Case { -5, 3 }, Case { std::nullopt, 0 }, Case { 100, -1 } })
        EXPECT_TRUE(GroundingContextPolicy::optimizedSnippets(reads, u"pricing"_s, c.characters, c.sources).isEmpty());
    EXPECT_TRUE(GroundingContextPolicy::optimizedSnippets({}, u"pricing"_s).isEmpty());
    EXPECT_TRUE(GroundingContextPolicy::optimizedSnippets({ snippet(u"Notion"_s, u" \n\t"_s) }, QString()).isEmpty());
    EXPECT_EQ(GroundingContextPolicy::optimizedSnippets(reads, QString(), 1, 1).size(), 1) << "tiny but positive";
}

TEST(GroundingContextPolicy, ranksByQueryWordsThenFreshnessThenGivenOrder)
{
    // Notion matches three query words, with case folded in Cyrillic too. Zoom and Linear match
    // one each, and the fresh Zoom goes before Linear, whose copy has a stale age of 600, although
    // Linear is listed first. Slack is fresh but matches nothing and comes last: words outrank
    // freshness.
    const QList<GroundingSnippet> reads {
        snippet(u"Slack"_s, u"Lunch plans for Friday"_s),
        snippet(u"Linear"_s, u"Ticket: renewal blocked"_s, 600),
        snippet(u"Notion"_s, u"The RENEWAL pricing for Акме"_s),
        snippet(u"Zoom"_s, u"Last call covered renewal"_s),
    };
    EXPECT_EQ(servers(GroundingContextPolicy::optimizedSnippets(reads, u"Renewal pricing акме?"_s)),
        (QStringList { u"Notion"_s, u"Zoom"_s, u"Linear"_s, u"Slack"_s }));
    EXPECT_EQ(servers(GroundingContextPolicy::optimizedSnippets(reads, QString())),
        (QStringList { u"Slack"_s, u"Notion"_s, u"Zoom"_s, u"Linear"_s }))
        << "without a query: fresh reads in their order, stale copies after";

    // The text shares no word with the query and the snippet is given second, so just its read-for
    // question can lift it to the top.
    GroundingSnippet asked = snippet(u"Drive"_s, u"Q3 numbers"_s);
    asked.readFor = u"What was the pricing?"_s;
    EXPECT_EQ(servers(GroundingContextPolicy::optimizedSnippets({ reads[0], asked }, u"pricing"_s)).first(), u"Drive"_s)
        << "the read-for question counts";
}

TEST(GroundingContextPolicy, dropsRepeatsAndKeepsTheSourceLimit)
{
    // Notion and Drive say the same once case, spacing and the full stop are folded, so the later
    // one goes even though its source differs. 45k and 50k are other figures and stay. With a
    // limit of two, Notion and Drive take both places, Drive is then dropped as a repeat, and
    // Slack does not move up.
    const QList<GroundingSnippet> reads {
        snippet(u"Notion"_s, u"Budget  is 40k"_s),
        snippet(u"Drive"_s, u"  budget   IS 40K. "_s),
        snippet(u"Slack"_s, u"Budget is 45k"_s),
        snippet(u"Zoom"_s, u"Budget is 50k"_s),
    };
    EXPECT_EQ(servers(GroundingContextPolicy::optimizedSnippets(reads, QString())),
        (QStringList { u"Notion"_s, u"Slack"_s, u"Zoom"_s }));
    EXPECT_EQ(servers(GroundingContextPolicy::optimizedSnippets(reads, QString(), std::nullopt, 2)),
        (QStringList { u"Notion"_s }))
        << "the source limit applies before repeated sentences are left out";

    // The differing numbers keep these reads from being repeats of one another. One read takes 13
    // characters, so the five shown under a limit of 80 use 65. Four characters cannot give one to
    // each source, and the result is empty rather than a row of bare ellipses.
    QList<GroundingSnippet> many;
    for (int i = 0; i < 10; ++i)
        many.append(snippet(u"App %1"_s.arg(i), u"Read number %1"_s.arg(i)));
    EXPECT_EQ(
        GroundingContextPolicy::optimizedSnippets(many, QString()).size(), GroundingContextPolicy::defaultSourceLimit);
    EXPECT_EQ(GroundingContextPolicy::optimizedSnippets(many, QString(), 80).size(), 5)
        << "each short read fits its even share";
    EXPECT_TRUE(GroundingContextPolicy::optimizedSnippets(many, QString(), 4).isEmpty())
        << "a share below one character ends the list";
}

TEST(GroundingContextPolicy, sharesTheCharacterBudgetAndCutsLongTextsOnCharacterBoundaries)
{
    // The emoji is one character made of five UTF-16 units with a joiner in the middle, so a cut
    // that counted units could split it. Repeated 40 times, the text has 360 characters, far more
    // than the budget.
    const QString longText = QString(u"Привет 👩‍💻 "_s).repeated(40);
    const QList<GroundingSnippet> reads {
        snippet(u"Notion"_s, longText),
        snippet(u"Slack"_s, u"short note"_s),
        snippet(u"Zoom"_s, longText + u"again"_s),
    };
    // An even share is 150 / 3 = 50. The first text uses at most that and the short note 10, which
    // leaves at least 90 for the third, hence the check for more than 60.
    const auto shown = GroundingContextPolicy::optimizedSnippets(reads, QString(), 150);
    ASSERT_EQ(shown.size(), 3);
    qsizetype total = 0;
    for (const GroundingSnippet &s : shown)
        total += text::characterCount(s.text);
    EXPECT_LE(total, 150);
    EXPECT_EQ(shown[1].text, u"short note"_s) << "a short text is kept whole";
    EXPECT_TRUE(shown[0].text.endsWith(u"…"_s));
    EXPECT_LE(text::characterCount(shown[0].text), 50) << "the first takes at most an even share";
    EXPECT_GT(text::characterCount(shown[2].text), 60) << "the short text's unused share is passed on";
    EXPECT_TRUE(longText.startsWith(shown[0].text.chopped(1))) << "cut, not rewritten";
    // 0xD83D is the first half of the surrogate pairs in this emoji; ending on it would leave an
    // invalid string.
    EXPECT_FALSE(shown[0].text.chopped(1).endsWith(QChar(0xD83D))) << "no half surrogate pair";
    EXPECT_EQ(shown[0].serverName, u"Notion"_s);
    EXPECT_EQ(shown[0].sourceID, u"notion"_s) << "other fields pass through";
}

TEST(GroundingContextPolicy, sentencesThatRepeatAnAcceptedOneAreLeftOutAcrossSnippets)
{
    // The second Notion text differs from the first in case and punctuation alone. Linear changes
    // 15% to 12%, which makes that sentence new, but adding "all" to the churn sentence does not.
    // Slack's one sentence is already accepted from Notion, so nothing of it remains and the
    // snippet goes.
    const QList<GroundingSnippet> reads {
        snippet(u"Notion"_s, u"- Revenue grew 15% in Q3. Churn fell for enterprise accounts.\n• Hiring paused"_s),
        snippet(u"Notion"_s, u"revenue GREW 15%, in q3 -- churn fell for enterprise accounts; hiring paused!"_s),
        snippet(u"Linear"_s, u"Revenue grew 12% in Q3.\nChurn fell for all enterprise accounts."_s),
        snippet(u"Slack"_s, u"Hiring paused."_s),
    };
    const QList<GroundingSnippet> shown = GroundingContextPolicy::optimizedSnippets(reads, QString());
    ASSERT_EQ(servers(shown), (QStringList { u"Notion"_s, u"Linear"_s }))
        << "a repeat from one source goes in ranking; a snippet with nothing new goes after";
    EXPECT_EQ(shown[0].text, u"Revenue grew 15% in Q3.\nChurn fell for enterprise accounts.\nHiring paused"_s)
        << "bullets removed, one sentence a line";
    EXPECT_EQ(shown[1].text, u"Revenue grew 12% in Q3."_s) << "other numbers are news; the same churn line is not";
    // A snippet put together anew gets its own id, and another call gives yet another one, so
    // these ids cannot serve as stable keys for the reads behind them.
    EXPECT_NE(shown[0].id, reads[0].id);
    EXPECT_NE(shown[0].id, GroundingContextPolicy::optimizedSnippets(reads, QString())[0].id) << "a new id each time";

    // Eight of ten terms in common is a near repeat, whichever terms they are.
    const QList<GroundingSnippet> near {
        snippet(u"Notion"_s, u"alpha beta gamma delta epsilon zeta theta iota kappa."_s),
        snippet(u"Linear"_s, u"Beta gamma delta epsilon zeta theta iota kappa lambda."_s),
        snippet(u"Slack"_s, u"Gamma delta epsilon zeta theta iota kappa lambda omicron sigma."_s),
    };
    // Notion and Linear share 8 of 10 distinct terms, so Linear is dropped. Slack shares 7 of 12
    // with Notion and stays.
    EXPECT_EQ(
        servers(GroundingContextPolicy::optimizedSnippets(near, QString())), (QStringList { u"Notion"_s, u"Slack"_s }));

    // The only snippet with no meaningful terms still shows while nothing else has been accepted.
    EXPECT_EQ(GroundingContextPolicy::optimizedSnippets({ snippet(u"Zoom"_s, u"  a \n  the "_s) }, QString())[0].text,
        u"a the"_s);
}

TEST(GroundingContextPolicy, theBudgetIsSharedInRankOrderByWholeSentences)
{
    // The first share is 100 / 3 = 33. "Alpha beta gamma delta epsilon" has 30 characters, 31 with
    // the ellipsis, and zeta would go past 33. The remaining 69 give Linear 34: its first sentence
    // takes 10, and the second, with 48, does not fit. A snippet's opening sentence may be
    // clipped, a later one may not.
    const QList<GroundingSnippet> reads {
        snippet(u"Notion"_s, u"Alpha beta gamma delta epsilon zeta eta theta iota kappa."_s),
        snippet(u"Linear"_s, u"Short one. Then a second sentence far too long to fit here."_s),
        snippet(u"Slack"_s, u"Third source text."_s),
    };
    const QList<GroundingSnippet> shown = GroundingContextPolicy::optimizedSnippets(reads, QString(), 100);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].text, u"Alpha beta gamma delta epsilon…"_s) << "clipped at a word within 33";
    EXPECT_EQ(shown[1].text, u"Short one."_s) << "a later sentence that does not fit is left out, not clipped";
    EXPECT_EQ(shown[2].text, u"Third source text."_s);
}

} // namespace

TEST(GroundingContextPolicy, slotPlansClampAndPassUnusedSharesOn)
{
    using Plan = GroundingContextPolicy::SourceSlotPlan;
    // The second result is what the first group leaves of the limit, and the third is what the
    // last argument leaves of that, held at zero. For (4, 1, 2) this is 1, then 4 - 1 = 3, then 3
    // - 2 = 1. Negative counts act as zero, so -1 reserves nothing.
    EXPECT_EQ(GroundingContextPolicy::sourceSlotPlan(5, 2, 10), (Plan { 2, 3, 0 }));
    EXPECT_EQ(GroundingContextPolicy::sourceSlotPlan(5, 2, -1), (Plan { 2, 3, 3 }));
    EXPECT_EQ(GroundingContextPolicy::sourceSlotPlan(4, 1, 2), (Plan { 1, 3, 1 }));
    EXPECT_EQ(GroundingContextPolicy::sourceSlotPlan(-3, 1, 1), (Plan { 0, 0, 0 }));
    EXPECT_EQ(GroundingContextPolicy::sourceSlotPlan(2, 7, 0), (Plan { 2, 0, 0 }));

    using Slots = GroundingContextPolicy::DirectSlotPlan;
    struct Case
    {
        int remainder, google, microsoft;
        Slots expected;
    };
    // Both sides start from half, with the odd slot going to Google, and what one cannot use
    // passes to the other. For 5, 1, 4 the halves are 3 and 2; Google uses 1, and its spare 2 lift
    // Microsoft to 4. The sum must not exceed the remainder.
    for (const Case &c : {
             Case { 5, 3, 1, { 3, 1 } },
             Case { 5, 1, 4, { 1, 4 } },
             Case { 5, 0, 2, { 0, 2 } },
             Case { 1, 2, 2, { 1, 0 } },
             Case { 4, 2, 2, { 2, 2 } },
             Case { 3, 5, 5, { 2, 1 } },
             Case { 0, 2, 2, { 0, 0 } },
             Case { 3, 0, 0, { 0, 0 } },
             Case { 3, -2, 1, { 0, 1 } },
         })
        EXPECT_EQ(GroundingContextPolicy::directProviderSlots(c.remainder, c.google, c.microsoft), c.expected)
            << c.remainder << ' ' << c.google << ' ' << c.microsoft;
}

// Punctuation goes from the end alone: the comma inside the second query stays. A query of nothing
// but punctuation becomes empty.
TEST(GroundingContextPolicy, canonicalQueryFoldsCaseSpacingAndEndPunctuation)
{
    EXPECT_EQ(GroundingContextPolicy::canonicalQuery(u"  Budget Review?!"_s), u"budget review"_s);
    EXPECT_EQ(GroundingContextPolicy::canonicalQuery(u"Q3\n\n\tROADMAP,  plan."_s), u"q3 roadmap, plan"_s);
    // Decomposed and composed forms key alike.
    EXPECT_EQ(
        GroundingContextPolicy::canonicalQuery(u"Cafe\u0301"_s), GroundingContextPolicy::canonicalQuery(u"CAFÉ"_s));
    EXPECT_EQ(GroundingContextPolicy::canonicalQuery(u" ?!. "_s), QString());
}

TEST(GroundingContextPolicy, aReadIsWorthwhileForAnIdentifierOrAMeaningfulTerm)
{
    // A digit, as in Q3, or unusual capitals, as in ACME and iOS, make an identifier, and one is
    // enough. "the meeting" fails because meeting is too common a word here to count as
    // meaningful.
    struct Case
    {
        QString query;
        bool worthwhile;
    };
    for (const Case &c :
        { Case { u"   "_s, false }, Case { u"Q3"_s, true }, Case { u"the meeting"_s, false }, Case { u"ACME"_s, true },
            Case { u"iOS"_s, true }, Case { u"please help us"_s, true }, Case { u"what is it?"_s, false } })
        EXPECT_EQ(GroundingContextPolicy::retrievalIsWorthwhile(c.query), c.worthwhile) << c.query.toStdString();
    // Plurals are folded, so Companies' becomes company and tasks becomes task, but class,
    // analysis and status keep their final s. The single letter x is dropped while the single
    // digit 7 stays.
    EXPECT_EQ(GroundingContextPolicy::meaningfulTerms(u"Companies' tasks, class analysis STATUS meetings x 7"_s),
        (QSet<QString> { u"company"_s, u"task"_s, u"class"_s, u"analysis"_s, u"status"_s, u"7"_s }));
}

TEST(GroundingContextPolicy, sourcesRankByThemeThenIdThenSharedWordsThenGivenOrder)
{
    using Candidate = GroundingContextPolicy::SourceCandidate;
    const QString query = u"linear tickets for the renewal roadmap"_s;
    const CallTheme theme = CallTheme::infer(query, QString(), std::nullopt);
    // The themed source shares no word with the query but carries its theme and comes first.
    // linear follows because the query names its id, though its text says just issues. Notion
    // shares roadmap and renewal, Jira the singular of tickets, so two words go before one. Slack
    // and Asana match nothing and do not appear.
    const QList<Candidate> candidates {
        { u"mcp:slack"_s, u"slack chat"_s, {} },
        { u"mcp:notion"_s, u"notion docs roadmap renewal"_s, {} },
        { u"linear"_s, u"issues"_s, {} },
        { u"mcp:jira"_s, u"jira ticket"_s, {} },
        { u"mcp:themed"_s, u"nothing shared"_s, { theme } },
        { u"mcp:asana"_s, u"tasks"_s, {} },
    };
    QStringList ids;
    for (const Candidate &candidate : GroundingContextPolicy::selectSources(candidates, query, std::nullopt))
        ids.append(candidate.id);
    EXPECT_EQ(ids, (QStringList { u"mcp:themed"_s, u"linear"_s, u"mcp:notion"_s, u"mcp:jira"_s }));

    EXPECT_TRUE(GroundingContextPolicy::selectSources(candidates, query, 0).isEmpty());
    // A query with no meaningful term selects no source, even with places free. That differs from
    // zebra below, which is a meaningful term that happens to match nothing.
    EXPECT_TRUE(GroundingContextPolicy::selectSources(candidates, u"the meeting"_s, 3).isEmpty());
    // Nothing matches: the given order fills the places.
    ids.clear();
    for (const Candidate &candidate : GroundingContextPolicy::selectSources(candidates.mid(0, 4), u"zebra"_s, 2))
        ids.append(candidate.id);
    EXPECT_EQ(ids, (QStringList { u"mcp:slack"_s, u"mcp:notion"_s }));
}

TEST(GroundingContextPolicy, clippingCutsBackToAWordAndEndsWithAnEllipsis)
{
    struct Case
    {
        QString text;
        qsizetype cap;
        QString expected;
    };
    // The ellipsis counts towards the cap. At 12, the 11 characters kept end in the space after
    // beta, so beta survives. With no white space to go back to, the cut falls inside the word:
    // unbroken-word-here keeps 7 characters. A space at the very start is no place to cut either,
    // as nothing would be left.
    const QList<Case> cases {
        { u"anything"_s, 0, u""_s },
        { u"anything"_s, -3, u""_s },
        { u"fits"_s, 4, u"fits"_s },
        { u"too long"_s, 1, u"…"_s },
        { u"alpha beta gamma"_s, 12, u"alpha beta…"_s },
        // The word that would have fitted whole still goes: the cut keeps cap − 1 characters.
        { u"alpha beta gamma"_s, 11, u"alpha…"_s },
        { u"unbroken-word-here"_s, 8, u"unbroke…"_s },
        { u" leading spaceword"_s, 8, u"leadin…"_s },
        // Characters, not UTF-16 units: four flags of two scalars each.
        { u"🇫🇷🇩🇪🇮🇹🇪🇸"_s, 3, u"🇫🇷🇩🇪…"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(GroundingContextPolicy::clippedAtBoundary(c.text, c.cap), c.expected) << c.text.toStdString();
}

// At 40 the goal may take 20: "Close the renewal…" has 18. The joiner takes 8, so 14 remain for
// speech. The last 14 characters are "he second year", and the broken word at the front is
// dropped.
TEST(GroundingContextPolicy, backgroundQueryJoinsTheClippedGoalAndTheRecentSpeech)
{
    const QString goal = u"Close   the renewal\nwith Acme"_s;
    const QString transcript = u"we talked about pricing and the discount for the second year"_s;
    EXPECT_EQ(GroundingContextPolicy::backgroundQuery(goal, transcript, 180),
        u"Close the renewal with Acme — now: we talked about pricing and the discount for the second year"_s);
    // The goal takes at most half; the transcript's end fills the rest from a word on.
    EXPECT_EQ(
        GroundingContextPolicy::backgroundQuery(goal, transcript, 40), u"Close the renewal… — now: second year"_s);
    // Speech alone is clipped like a goal alone: from its start, at a word.
    EXPECT_EQ(GroundingContextPolicy::backgroundQuery(QString(), transcript, 20), u"we talked about…"_s);
    // A cut tail starts after its first white space, even where the cut met a word's start.
    EXPECT_EQ(GroundingContextPolicy::backgroundQuery(u"Renew"_s, u"alpha beta gamma"_s, 23), u"Renew — now: gamma"_s);
    // Speech of white space counts as none: the joiner goes too, and the goal may use the whole
    // limit instead of half.
    EXPECT_EQ(GroundingContextPolicy::backgroundQuery(goal, u"  \n "_s, 12), u"Close the…"_s);
    EXPECT_EQ(GroundingContextPolicy::backgroundQuery(goal, transcript, 0), u""_s);
    // A long goal is held to 110 characters; only the last 600 of the transcript are read.
    const QString longGoal = QStringList(40, u"goal"_s).join(u' ');
    // The goal has 199 characters and would fit into half of 400, so the fixed cap of 110 is what
    // shortens it. The 700 letters after "early " push that word out of the last 600.
    const QString query = GroundingContextPolicy::backgroundQuery(longGoal, u"early "_s + QString(700, u'x'), 400);
    EXPECT_LE(text::characterCount(query.section(u" — now: "_s, 0, 0)), 110);
    EXPECT_FALSE(query.contains(u"early"_s));
}

// The measure is the number of shared terms divided by the number of distinct terms in both lists.
// Lists without terms are never repeats, not even of each other. Terms are compared as given, so
// plan and plans differ here.
TEST(GroundingContextPolicy, nearDuplicatesShareTheirNumbersAndMostTerms)
{
    const QStringList base { u"acme"_s, u"budget"_s, u"q3"_s, u"renewal"_s, u"signed"_s };
    struct Case
    {
        QStringList a;
        QStringList b;
        bool expected;
    };
    const QList<Case> cases {
        { base, base, true },
        { { u"one"_s }, { u"one"_s }, true },
        { {}, {}, false },
        { base, {}, false },
        // 5 of 6 in common (0.83) with the same figure.
        { base, base + QStringList { u"today"_s }, true },
        // 5 of 7 (0.71).
        { base, base + QStringList { u"today"_s, u"later"_s }, false },
        // Another figure is never a repeat.
        { base, { u"acme"_s, u"budget"_s, u"q4"_s, u"renewal"_s, u"signed"_s }, false },
        // Fewer than 4 terms must match exactly.
        { { u"acme"_s, u"budget"_s, u"plan"_s }, { u"acme"_s, u"budget"_s, u"plans"_s }, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(GroundingContextPolicy::nearDuplicate(c.a, c.b), c.expected)
            << c.a.join(u',').toStdString() << " / " << c.b.join(u',').toStdString();
}

} // namespace VELMORA_UNITY_ID
