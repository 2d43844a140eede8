/*
 * Tests the probes that say what to look for in a connected app, and the search query made from
 * them. Probes sit in two tables, one keyed by server id and one by team service; query looks up
 * the hint by id, puts the goal in front and limits the length.
 */
#include "Models/MCP/ConnectorProbeStrategy.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(ConnectorProbeStrategy, everyKnownAppHasItsProbe)
{
    // These counts pin both table sizes, so adding or removing a probe means changing them too.
    EXPECT_EQ(ConnectorProbeStrategy::byServerID().size(), 27);
    EXPECT_EQ(ConnectorProbeStrategy::byTeamService().size(), 2);
    const ConnectorProbeStrategy::Probe hubspot = ConnectorProbeStrategy::byServerID().value(u"hubspot"_s);
    EXPECT_EQ(hubspot.readFor,
        u"objections this buyer or similar deals raised before, and any close date that has already slipped — flag "
        u"anything not mentioned on this call"_s);
    EXPECT_EQ(
        hubspot.strongFor, (QSet<CallTheme> { CallTheme::sales, CallTheme::customerSuccess, CallTheme::strategy }));
    EXPECT_EQ(ConnectorProbeStrategy::byServerID().value(u"posthog"_s).strongFor.size(), 4);
    EXPECT_TRUE(ConnectorProbeStrategy::byServerID().value(u"zapier"_s).strongFor.isEmpty());
    EXPECT_EQ(ConnectorProbeStrategy::byTeamService().value(u"confluence"_s),
        (ConnectorProbeStrategy::Probe { u"specs, runbooks, decision records on the topic"_s,
            u"the written record that contradicts what the room believes"_s,
            { CallTheme::engineering, CallTheme::strategy, CallTheme::legal } }));
}

TEST(ConnectorProbeStrategy, theQueryIsTheGoalThenTheHintCutToItsLength)
{
    struct Case
    {
        QString goal;
        QString id;
        qsizetype maxChars;
        QString query;
    };
    const QString longGoal = QString(400, u'g');
    // The dash appears only between two non-empty parts, so an empty goal leaves the bare hint. An
    // unknown id adds no hint, and ids are case-sensitive: "Linear" yields just "q". Trimming
    // comes before the cut, so "  custom goal  " limited to 6 gives "custom", and a goal of 400
    // letters fills all 320 places.
    const Case cases[] = {
        { u"  ship the export API by Friday \n"_s, u"linear"_s, 320,
            u"ship the export API by Friday — open issues, in-progress work, recent bugs for the feature discussed"_s },
        { u""_s, u"notion"_s, 320, u"spec, PRD, decision doc, meeting notes on the topic"_s },
        { u"  custom goal  "_s, u"my-server"_s, 6, u"custom"_s },
        { u""_s, u"my-server"_s, 320, u""_s },
        // The server probe of "slack" comes before the team service's.
        { u"q"_s, u"slack"_s, 320, u"q — related messages, threads, team decisions and concerns"_s },
        { u"q"_s, u"confluence"_s, 320, u"q — specs, runbooks, decision records on the topic"_s },
        { longGoal, u"linear"_s, 320, QString(320, u'g') },
        { u"q"_s, u"Linear"_s, 320, u"q"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(ConnectorProbeStrategy::query(c.goal, c.id, c.maxChars), c.query);
    }
}

} // namespace VELMORA_UNITY_ID
