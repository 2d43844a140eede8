#pragma once

#include "Models/EventContextBinding.h"

#include <QString>

#include <optional>

namespace velmora {

// What the prepared-context offer card says for an offer; none draws nothing.
struct PrepOfferCard
{
    QString title;
    QString caption;
    bool accent = false;
    QString autoApplyLabel;

    bool operator==(const PrepOfferCard &) const = default;

    static std::optional<PrepOfferCard> of(const EventPrepMatcher::Offer &offer);
};

} // namespace velmora
