/*
 * Checks which card of the signal column counts as the newest unread one. The ledger is built from
 * the ids of unseen cards.
 */
#include "Models/AI/SignalSeenLedger.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(SignalColumn, newestUnreadIsTheLastListedCardStillUnseen)
{
    const QList<Suggestion> cards { Suggestion { .title = u"a"_s }, Suggestion { .title = u"b"_s },
        Suggestion { .title = u"c"_s } };
    EXPECT_EQ(SignalColumn::newestUnread({}, SignalSeenLedger { { cards[0].id } }), std::nullopt);
    // The first two cards are unseen, so the later of them wins; the third is already seen.
    EXPECT_EQ(SignalColumn::newestUnread(cards, SignalSeenLedger { { cards[0].id, cards[1].id } }), cards[1]);
    // An unseen id that belongs to no listed card is ignored.
    EXPECT_EQ(SignalColumn::newestUnread(cards, SignalSeenLedger { { QUuid::createUuid() } }), std::nullopt);

    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    EXPECT_EQ((SignalSeenLedger { { first, second } }), (SignalSeenLedger { { second, first } }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
