/*
 * Turns an offer into the texts of its card, or into nothing when the offer has no binding or its
 * kind is none. Title and toggle label come from the binding and are filled in before the switch,
 * which adds the caption for the kind.
 */
#include "PrepOfferCard.h"

using namespace Qt::StringLiterals;

namespace velmora {

std::optional<PrepOfferCard> PrepOfferCard::of(const EventPrepMatcher::Offer &offer)
{
    if (!offer.binding)
        return std::nullopt;
    using Kind = EventPrepMatcher::Offer::Kind;
    PrepOfferCard card;
    card.title = offer.binding->eventTitle;
    // The label names what a press will do, not the present state: with autoApply true it reads
    // "Don't auto-apply".
    card.autoApplyLabel = offer.binding->autoApply ? u"Don't auto-apply"_s : u"Auto-apply next time"_s;
    switch (offer.kind) {
    case Kind::ready:
        card.caption = u"Prepared context is ready for this call."_s;
        card.accent = true;
        return card;
    case Kind::staleMoved:
        card.caption = u"This event moved. Apply the prepared context anyway, or delete it."_s;
        return card;
    case Kind::staleMissing:
        card.caption = u"This event is gone from the calendar. The prepare is still here."_s;
        return card;
    case Kind::none:
        break;
    }
    // Reached for an offer that carries a binding but has kind none; the half-filled card is
    // dropped.
    return std::nullopt;
}

} // namespace velmora
