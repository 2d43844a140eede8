/*
 * Walks the cards from the back, so the first match is the last unread card in the list.
 */
#include "Models/AI/SignalSeenLedger.h"

namespace velmora {

std::optional<Suggestion> SignalColumn::newestUnread(const QList<Suggestion> &cards, const SignalSeenLedger &ledger)
{
    for (auto card = cards.crbegin(); card != cards.crend(); ++card) {
        if (ledger.unseen.contains(card->id))
            return *card;
    }
    return std::nullopt;
}

} // namespace velmora
