/*
 * Checks which tool the connection manager picks for research when it knows a server's name and
 * its list of tools. One helper builds a tool from a name and the JSON of its properties. The
 * other puts the list into a new manager, asks it to choose and hands back the chosen name or
 * nothing. As a manager lives only for one expectation, no choice can depend on an earlier one.
 */
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// `properties` is spliced into the schema text as it stands, so it must be a whole JSON object.
// Text that does not parse leaves an empty schema and no error.
MCPTool tool(const QString &name, const QByteArray &properties = "{}")
{
    MCPTool t;
    t.name = name;
    t.inputSchema = QJsonDocument::fromJson("{\"properties\":" + properties + "}").object();
    return t;
}

std::optional<QString> researchToolName(const QString &serverID, const QList<MCPTool> &tools)
{
    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    MCPConnectionFixture::setTools(manager, serverID, tools);
    const std::optional<MCPTool> chosen = manager.researchTool(serverID);
    return chosen ? std::optional<QString>(chosen->name) : std::nullopt;
}

TEST(MCPResearchTool, aPreferredSearchToolWinsElseTheFirstSafeToolWithAQueryArgument)
{
    // The preferred name wins although it comes second and declares no argument, while "search"
    // has a query.
    EXPECT_EQ(researchToolName(u"notion"_s, { tool(u"search"_s, "{\"query\":{}}"), tool(u"notion-search"_s) }),
        u"notion-search"_s);
    EXPECT_EQ(researchToolName(u"notion"_s, { tool(u"fetch"_s, "{\"id\":{\"type\":\"integer\"}}") }), std::nullopt)
        << "no string argument to put the query in";
    EXPECT_EQ(researchToolName(u"fireflies"_s,
                  { tool(u"fireflies_search"_s), tool(u"fireflies_get_transcripts"_s), tool(u"search"_s) }),
        u"fireflies_get_transcripts"_s);
    // A preferred name must still be safe to call unasked; the fallback then decides.
    MCPTool unsafe = tool(u"search_threads"_s, "{\"q\":{}}");
    // The name and the "q" argument would both do; the hint alone rules this tool out.
    unsafe.destructiveHint = true;
    EXPECT_EQ(researchToolName(u"gmail"_s, { unsafe, tool(u"list_labels"_s, "{\"text\":{\"type\":\"string\"}}") }),
        u"list_labels"_s);
    // Without a preferred argument name the first string-typed property counts.
    EXPECT_EQ(researchToolName(u"linear"_s,
                  { tool(u"create_issue"_s, "{\"query\":{}}"), tool(u"list_issues"_s, "{\"limit\":{}}"),
                      tool(u"search_issues"_s, "{\"after\":{\"type\":\"string\"}}") }),
        u"search_issues"_s);
    EXPECT_EQ(researchToolName(u"linear"_s, {}), std::nullopt);
}

TEST(MCPResearchTool, theWhiteboardIsReadOnlyThroughItsBoardReader)
{
    EXPECT_EQ(researchToolName(u"miro"_s, { tool(u"search_boards"_s, "{\"query\":{}}") }), std::nullopt);
    // The board reader is taken without any declared argument, unlike a fallback tool.
    EXPECT_EQ(
        researchToolName(u"miro"_s, { tool(u"search_boards"_s, "{\"query\":{}}"), tool(u"canvas_read_as_svg"_s) }),
        u"canvas_read_as_svg"_s);
    MCPTool writer = tool(u"canvas_read_as_svg"_s);
    writer.readOnlyHint = false;
    EXPECT_EQ(researchToolName(u"miro"_s, { writer }), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
