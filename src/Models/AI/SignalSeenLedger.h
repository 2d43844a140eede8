#pragma once

#include <QSet>
#include <QUuid>

namespace velmora {

// Which blind-spot cards are still unread.
struct SignalSeenLedger
{
    QSet<QUuid> unseen;

    bool operator==(const SignalSeenLedger &) const = default;
};

} // namespace velmora
