#include "Integrations/TeamConnectors.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(TeamConnectors, nothingIsConfiguredAndMutedServicesAreFilteredAndReported)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const QList<TeamService> both { TeamService::slack, TeamService::confluence };
    EXPECT_EQ(TeamService(TeamService::slack).sourceID(), u"team:slack"_s);
    EXPECT_EQ(TeamService::fromRawValue(u"confluence"_s), TeamService::confluence);
    EXPECT_FALSE(TeamService::fromRawValue(u"Slack"_s));

    EXPECT_TRUE(TeamConnectors::configured().isEmpty());
    EXPECT_TRUE(TeamConnectors::researchable(defaults).isEmpty());
    EXPECT_EQ(TeamConnectors::researchable(both, defaults), both);
    EXPECT_TRUE(TeamConnectors::mutedReads(both, defaults).isEmpty());

    defaults.setStringList(u"apps.muted"_s, { u"team:slack"_s });
    EXPECT_EQ(TeamConnectors::researchable(both, defaults), QList<TeamService> { TeamService::confluence });
    EXPECT_TRUE(TeamConnectors::researchable(defaults).isEmpty());

    defaults.setStringList(u"apps.muted"_s, { u"team:slack"_s, u"team:confluence"_s });
    const QList<GroundingSourceRead> expected {
        { u"team:confluence"_s, u"Confluence"_s, GroundingReadState::muted },
        { u"team:slack"_s, u"Slack"_s, GroundingReadState::muted },
    };
    EXPECT_EQ(TeamConnectors::mutedReads({ TeamService::confluence, TeamService::slack }, defaults), expected);

    // A value of the wrong type counts as nothing muted.
    defaults.setString(u"apps.muted"_s, u"team:slack"_s);
    EXPECT_EQ(TeamConnectors::researchable(both, defaults), both);
}

} // namespace VELMORA_UNITY_ID
