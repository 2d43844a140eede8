#pragma once

#include "Models/Suggestion.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

namespace velmora {

// Which blind-spot cards are still unread.
struct SignalSeenLedger
{
    QSet<QUuid> unseen;

    bool operator==(const SignalSeenLedger &) const = default;
};

namespace SignalColumn {
// The last card of `cards` still in the ledger's unread set, if any.
std::optional<Suggestion> newestUnread(const QList<Suggestion> &cards, const SignalSeenLedger &ledger);
} // namespace SignalColumn

} // namespace velmora
