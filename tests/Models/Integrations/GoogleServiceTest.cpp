/*
 * Pins the list of services: its order, the exact strings that parse back into a service, and
 * equality and hashing as a QSet needs them.
 */
#include "Models/Integrations/GoogleService.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(GoogleService, casesKeepTheirOrderAndRawValuesExactly)
{
    QStringList raw;
    for (const GoogleService service : GoogleService::allCases()) {
        raw.append(service.rawValue());
        EXPECT_EQ(GoogleService::fromRawValue(service.rawValue()), service);
    }
    // Joining the values checks spelling, order and number at once, so a new case fails here until
    // it is added.
    EXPECT_EQ(raw.join(u','), u"calendar,docs,sheets,drive,slides,forms"_s);
    EXPECT_EQ(GoogleService::fromRawValue(u"Docs"_s), std::nullopt);
    EXPECT_EQ(GoogleService::fromRawValue(u" docs"_s), std::nullopt);

    const QSet<GoogleService> set { GoogleService::docs, GoogleService::docs, GoogleService::forms };
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.contains(GoogleService::forms));
}

} // namespace

} // namespace VELMORA_UNITY_ID
