/*
 * Checks that a new card is dropped when its title is nearly the same as a listed card or an
 * earlier candidate. The overlap is the number of shared words over the number of distinct words
 * in both titles.
 */
#include "Models/AI/SuggestionSuppression.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

Suggestion suppressionCard(const QString &title)
{
    return Suggestion { .title = title, .kind = SuggestionKind::advice };
}

QStringList suppressionTitles(const QList<Suggestion> &cards)
{
    QStringList titles;
    for (const Suggestion &card : cards)
        titles.append(card.title);
    return titles;
}

TEST(SuggestionSuppression, nearDuplicatesOfListedAndEarlierCardsAreDropped)
{
    // The blank listed title must not cause the blank candidate to be dropped.
    const QList<Suggestion> listed { suppressionCard(u"Confirm launch budget owner"_s), suppressionCard(u"   "_s) };
    const QList<Suggestion> candidates {
        suppressionCard(u"Confirm the launch budget owner now"_s), // 4 of 5 words shared: 0.8
        suppressionCard(u"Budget owner"_s), // two words: never suppressed
        suppressionCard(u"Vendor contract renewal date risk"_s),
        suppressionCard(u"Risk on the vendor contract renewal date"_s), // the same words as the one before
        suppressionCard(u" \n"_s), // blank: kept
        suppressionCard(u"Hiring plan lacks an owner"_s), // 1 of 7 words shared
    };
    // The first candidate falls to the listed card, the fourth to the third candidate. "Hiring
    // plan lacks an owner" survives: one shared word of 4 + 4 - 1 = 7.
    EXPECT_EQ(suppressionTitles(SuggestionSuppression::filter(candidates, listed)),
        QStringList(
            { u"Budget owner"_s, u"Vendor contract renewal date risk"_s, u" \n"_s, u"Hiring plan lacks an owner"_s }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
