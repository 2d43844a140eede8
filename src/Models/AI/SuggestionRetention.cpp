/*
 * Shortens a card list to a limit without reordering it. Cards to remove are first marked by index
 * in two passes over the list, seen cards before unseen ones, and the unmarked ones are then
 * copied in order.
 */
#include "Models/AI/SuggestionRetention.h"

#include <vector>

namespace velmora {

QList<Suggestion> SuggestionRetention::trimmed(const QList<Suggestion> &cards, const QSet<QUuid> &unseen, int limit)
{
    if (limit < 1)
        return {};
    if (cards.size() <= limit)
        return cards;
    const qsizetype going = cards.size() - limit;
    std::vector<bool> marked(size_t(cards.size()), false);
    qsizetype count = 0;
    for (qsizetype i = 0; i < cards.size() && count < going; ++i)
        if (!unseen.contains(cards[i].id)) {
            marked[size_t(i)] = true;
            ++count;
        }
    // Runs only when there were too few seen cards. With five cards, a limit of 3 and one seen
    // card, that card and the oldest unseen one go.
    for (qsizetype i = 0; i < cards.size() && count < going; ++i)
        if (!marked[size_t(i)]) {
            marked[size_t(i)] = true;
            ++count;
        }
    QList<Suggestion> kept;
    kept.reserve(limit);
    for (qsizetype i = 0; i < cards.size(); ++i)
        if (!marked[size_t(i)])
            kept.append(cards[i]);
    return kept;
}

} // namespace velmora
