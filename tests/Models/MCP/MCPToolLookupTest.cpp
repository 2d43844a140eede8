#include "Models/MCP/MCPToolLookup.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(MCPToolLookup, findsAWantedNameExactlyFirstAndOnlyEverASafeTool)
{
    using Match = MCPToolLookup::Match;
    const auto listed = [](const QStringList &names) {
        QList<MCPTool> tools;
        for (const QString &name : names)
            tools.append(MCPTool { name, std::nullopt, {}, std::nullopt, std::nullopt });
        return tools;
    };
    struct Case
    {
        QStringList tools;
        QStringList named;
        Match match;
        QString found; // empty: none
    };
    const Case cases[] = {
        { { u"search"_s, u"notion-fetch"_s }, { u"notion-fetch"_s, u"fetch"_s }, Match::exactThenContaining,
            u"notion-fetch"_s },
        { { u"search"_s, u"notion_fetch_page"_s }, { u"notion-fetch"_s, u"fetch"_s }, Match::exactThenContaining,
            u"notion_fetch_page"_s },
        { { u"get_page"_s, u"search"_s }, { u"notion-fetch"_s, u"fetch"_s }, Match::exactThenContaining, {} },
        // The exact name wins over an earlier listed tool that only contains it.
        { { u"fetch_all"_s, u"fetch"_s }, { u"fetch"_s }, Match::exactThenContaining, u"fetch"_s },
        { { u"Fireflies_Get_Transcripts"_s }, { u"fireflies_get_transcripts"_s }, Match::exactThenContaining,
            u"Fireflies_Get_Transcripts"_s },
        { { u"Fireflies_Get_Transcripts"_s }, { u"fireflies_get_transcripts"_s }, Match::exactName, {} },
        // The single transcript is never the meeting list whose name holds its own.
        { { u"fireflies_get_transcripts"_s }, { u"fireflies_get_transcript"_s }, Match::exactName, {} },
        // A tool found by name must still be safe to call unasked, in either pass.
        { { u"fetch_and_delete"_s, u"update_fetch"_s }, { u"fetch"_s }, Match::exactThenContaining, {} },
        { { u"post"_s, u"notion-fetch"_s }, { u"post"_s, u"fetch"_s }, Match::exactThenContaining, u"notion-fetch"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tools.join(u',').toStdString());
        const std::optional<MCPTool> found = MCPToolLookup::find(listed(c.tools), c.named, c.match);
        EXPECT_EQ(found ? found->name : QString(), c.found);
    }
}

} // namespace VELMORA_UNITY_ID
