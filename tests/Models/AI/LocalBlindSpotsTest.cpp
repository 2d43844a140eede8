/*
 * Runs the LocalBlindSpots heuristics on short lists of transcript lines and checks the suggestion
 * cards they build. One heuristic pairs figures whose surrounding words match but whose values
 * differ; the other looks for questions that the following lines ignore. The last test checks the
 * figure data itself: the text as shown, a normalised value and the context words. Line order
 * matters throughout, as evidence quotes the earlier line and a question is judged by what comes
 * after it.
 */
#include "Models/AI/LocalBlindSpots.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Reduces cards to titles, so an empty list of titles also proves that no card was made.
QStringList localTitles(const QList<Suggestion> &cards)
{
    QStringList titles;
    for (const Suggestion &card : cards)
        titles.append(card.title);
    return titles;
}

TEST(LocalBlindSpots, twoValuesOfOneFigureMakeOneRiskCard)
{
    // The shared words "budget" and "migration" tie the lines together and appear in the title in
    // alphabetical order, not in spoken order.
    const QStringList lines { u"The migration budget is $40k"_s, u"Our migration budget is now $45k"_s,
        u"So the migration budget is $45k"_s };
    const QList<Suggestion> cards = LocalBlindSpots::conflictingFigures(lines);
    ASSERT_EQ(cards.size(), 1) << "the third line repeats the same pair of values";
    const Suggestion &card = cards.first();
    EXPECT_EQ(card.title, u"budget migration was given as $40k and $45k"_s);
    EXPECT_EQ(card.kind, SuggestionKind::risk);
    EXPECT_EQ(card.evidence, lines.first());
    EXPECT_EQ(card.claim, u"The room is working from two numbers for budget migration."_s);
    EXPECT_EQ(card.cheapTest, u"Ask which of $40k and $45k is current, and where it came from."_s);
    EXPECT_EQ(card.costOfMissing, u"A decision priced off the wrong one."_s);
    // One check for three fields: none of them may be set on a card made locally.
    EXPECT_FALSE(card.citations || card.coveredAt || card.evidenceTimestamp);

    // Two shared words are needed, one is too few. Values are compared after normalising, so $2m
    // equals $2,000,000, and a bare 40k is not taken as a figure to compare.
    const struct
    {
        QStringList lines;
        QStringList titles;
    } cases[] = {
        { { u"The budget is $40k"_s, u"Our budget is $45k"_s }, {} }, // one shared word
        { { u"Vendor quote total is $2m"_s, u"Vendor quote total is $2,000,000"_s }, {} }, // the same value
        { { u"The migration budget is 40k"_s, u"The migration budget is $45k"_s }, {} }, // no currency sign
        { { u"Churn rate last quarter was 40%"_s, u"Churn rate last quarter was 45%"_s },
            { u"churn last quarter rate was given as 40% and 45%"_s } },
    };
    for (const auto &row : cases)
        EXPECT_EQ(localTitles(LocalBlindSpots::conflictingFigures(row.lines)), row.titles)
            << qPrintable(row.lines.join(u" / "_s));
}

TEST(LocalBlindSpots, aQuestionNoneOfTheNextSixLinesTakesUpBecomesACard)
{
    const QString question = u"Who will own the vendor migration plan?"_s;
    // The question plus "Why not?" plus four chatter lines leaves five lines after the question,
    // one short of the six needed for a verdict.
    QStringList lines { question, u"Why not?"_s };
    for (int i = 0; i < 4; ++i)
        lines.append(u"Unrelated chatter number "_s + QString::number(i));
    EXPECT_TRUE(LocalBlindSpots::unansweredQuestions(lines).isEmpty()) << "five lines follow: not judged yet";
    lines.append(u"Lunch is at noon"_s);
    const QList<Suggestion> cards = LocalBlindSpots::unansweredQuestions(lines);
    // "Why not?" gets no card of its own; here it has just five lines after it.
    ASSERT_EQ(localTitles(cards), QStringList { u"No answer came back to: "_s + question });
    EXPECT_EQ(cards.first().kind, SuggestionKind::question);
    EXPECT_EQ(cards.first().evidence, question);
    EXPECT_EQ(cards.first().detail, u"The conversation moved on and never returned to it."_s);

    QStringList answered = lines;
    // Index 3 lies within the six lines that follow, and its "migration plan" repeats words of the
    // question, which counts as taking it up.
    answered[3] = u"The migration plan is Dana's"_s;
    EXPECT_TRUE(LocalBlindSpots::unansweredQuestions(answered).isEmpty());

    // 90 characters: cut back to a space within the first 80, then an ellipsis.
    const QString longQuestion
        = u"Should we really commit the whole platform team to the billing migration before the audit?"_s;
    // The cut falls at the space before "the audit?", keeping 79 characters, so the title depends
    // on this exact length.
    ASSERT_EQ(longQuestion.size(), 90);
    QStringList longLines = lines;
    longLines[0] = longQuestion;
    EXPECT_EQ(LocalBlindSpots::unansweredQuestions(longLines).first().title,
        u"No answer came back to: Should we really commit the whole platform team to the billing migration before…"_s);
}

TEST(LocalBlindSpots, figuresCarryTheirDisplayCanonicalValueAndContext)
{
    // The grouping comma stays in the display but not in the canonical value. The short words
    // "so", "the" and "is" are kept out of the context, so they cannot link unrelated figures.
    const QList<LocalBlindSpots::FigureMention> mentions
        = LocalBlindSpots::figures(u"so the total vendor cost is $1,200 "
                                   u"or 15%"_s);
    ASSERT_EQ(mentions.size(), 2);
    EXPECT_EQ(mentions[0].display, u"$1,200"_s);
    EXPECT_EQ(mentions[0].canonical, u"1200"_s);
    EXPECT_EQ(mentions[0].context, (QSet<QString> { u"total"_s, u"vendor"_s, u"cost"_s }));
    EXPECT_EQ(mentions[1].display, u"15%"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
