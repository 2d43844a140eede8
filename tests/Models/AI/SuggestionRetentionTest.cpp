/*
 * Checks which cards are dropped when a list grows past its limit. Seen cards go before unseen
 * ones, the oldest first in each group, and the rest keep their order.
 */
#include "Models/AI/SuggestionRetention.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QList<Suggestion> retentionCards(int count)
{
    QList<Suggestion> cards;
    for (int i = 0; i < count; ++i)
        cards.append(Suggestion { .title = QString::number(i) });
    return cards;
}

QStringList retentionTitles(const QList<Suggestion> &cards)
{
    QStringList titles;
    for (const Suggestion &card : cards)
        titles.append(card.title);
    return titles;
}

TEST(SuggestionRetention, seenCardsGoFirstOldestFirstThenUnseenOnes)
{
    // Fourteen cards against a limit of twelve, so two must go.
    const QList<Suggestion> cards = retentionCards(14);
    QStringList expected = retentionTitles(cards);

    // The two oldest are unseen: the two oldest seen ones go.
    QStringList spared = expected;
    // Index 3 is removed before index 2, since the other order would shift the later card.
    spared.removeAt(3);
    spared.removeAt(2);
    EXPECT_EQ(retentionTitles(SuggestionRetention::trimmed(cards, { cards[0].id, cards[1].id }, 12)), spared);

    QSet<QUuid> allUnseen;
    for (const Suggestion &card : cards)
        allUnseen.insert(card.id);
    // With no seen card to give up, the two oldest unseen ones go.
    EXPECT_EQ(retentionTitles(SuggestionRetention::trimmed(cards, allUnseen, 12)), expected.mid(2));
    EXPECT_EQ(retentionTitles(SuggestionRetention::trimmed(cards, {}, 14)), expected);
    EXPECT_TRUE(SuggestionRetention::trimmed(cards, {}, 0).isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
