/*
 * Checks that the redaction counts follow the log: findings recorded in one turn are summed by
 * kind and announced once, and a reset brings them back to nothing.
 */
#include "Presentation/RedactionFacade.h"

#include "AI/RedactingGateway.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Kind = OutboundRedactor::FindingKind;

TEST(RedactionFacadeTest, theCountsFollowTheLogByKindInItsOrderAndGoWithANewRecording)
{
    OutboundRedactionLog log;
    RedactionFacade facade(log);
    EXPECT_EQ(facade.total(), 0);
    EXPECT_TRUE(facade.breakdown().isEmpty());
    QSignalSpy totals(&facade, &RedactionFacade::totalChanged);

    log.record({ { Kind::paymentCard, u"4111 1111 1111 1111"_s }, { Kind::apiKey, u"sk-a"_s } });
    log.record({ { Kind::apiKey, u"sk-b"_s } });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(facade.total(), 3);
    EXPECT_EQ(totals.count(), 1) << "one turn of recordings announces once";
    // The card was recorded first yet comes second, so the order is by kind and not by arrival.
    // The 2 adds up API keys from two separate records.
    EXPECT_EQ(facade.breakdown(), (QList<RedactionCount> { { u"API keys"_s, 2 }, { u"card number"_s, 1 } }));

    log.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(facade.total(), 0);
    EXPECT_TRUE(facade.breakdown().isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
