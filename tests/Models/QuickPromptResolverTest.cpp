/*
 * Checks when a prompt is held back because no connected app offers what it needs. Keywords are
 * gathered from connected apps that are not muted and put into a configuration, which is then
 * compared with a table of requirements by prompt id. Keywords are compared without regard to
 * case, ids exactly.
 */
#include "Models/QuickPromptResolver.h"

#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/QuickPrompt.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(QuickPromptResolver, keywordsOfConnectedAppsSkipMutedConnectorsAndFoldCase)
{
    // Linear stays active because its mute entry lacks the "mcp:" prefix, and "MUTED" stays
    // because the entry is in lower case. Jira is muted, so "sprint" disappears, but "tasks"
    // remains through Linear.
    const QList<MCPServerDescriptor> connected {
        { .id = u"linear"_s, .keywords = { u"Tasks"_s, u"Issues"_s } },
        { .id = u"jira"_s, .keywords = { u"TASKS"_s, u"Sprint"_s } },
        { .id = u"notion"_s, .keywords = { u"Docs"_s, u"ВИКИ"_s } },
        { .id = u"MUTED"_s, .keywords = { u"crm"_s } },
    };
    const QSet<QString> muted { u"mcp:jira"_s, u"mcp:notion"_s, u"linear"_s, u"mcp:muted"_s };
    EXPECT_EQ(
        QuickPromptResolver::connectorKeywords(connected, muted), (QSet<QString> { u"tasks"_s, u"issues"_s, u"crm"_s }))
        << "muted by exact \"mcp:\" id only; a muted connector's keyword still counts through another";
    // Seven keywords give six entries, since "Tasks" and "TASKS" fold into one. Folding covers
    // Cyrillic as well.
    EXPECT_EQ(QuickPromptResolver::connectorKeywords(connected, {}),
        (QSet<QString> { u"tasks"_s, u"issues"_s, u"sprint"_s, u"docs"_s, u"вики"_s, u"crm"_s }));
    EXPECT_TRUE(QuickPromptResolver::connectorKeywords({}, muted).isEmpty());
}

TEST(QuickPromptResolver, builtInTableNeverExcludesAPrompt)
{
    const auto &table = QuickPromptResolver::requirements();
    // With no keywords at all, any requirement in the built-in table would exclude its prompt, so
    // this is the strictest configuration.
    const QuickPromptResolver::Configuration nothing;
    for (const QuickPrompt &prompt : QuickPrompts::all()) {
        ASSERT_TRUE(table.contains(prompt.id)) << prompt.id.toStdString();
        EXPECT_FALSE(table.value(prompt.id).connectorKeyword);
        EXPECT_FALSE(QuickPromptResolver::exclusion(prompt.id, nothing, table)) << prompt.id.toStdString();
    }
    // An id without a table row, or an empty table, means no requirement and not an exclusion.
    EXPECT_FALSE(QuickPromptResolver::exclusion(u"custom-1"_s, nothing, table));
    EXPECT_FALSE(QuickPromptResolver::exclusion(u"agenda"_s, nothing, {}));
}

TEST(QuickPromptResolver, aRequiredKeywordMatchesInAnyCaseAndIsReportedAsWritten)
{
    // A row with nullopt behaves like a missing row: the prompt needs no connector.
    const QHash<QString, QuickPromptResolver::Requirement> table {
        { u"risks"_s, { u"IssueTracker"_s } },
        { u"summary"_s, { std::nullopt } },
    };
    for (const QString &given : { u"issuetracker"_s, u"ISSUETRACKER"_s, u"IssueTracker"_s })
        EXPECT_FALSE(QuickPromptResolver::exclusion(u"risks"_s, QuickPromptResolver::Configuration({ given }), table));

    const QuickPromptResolver::Configuration other({ u"Docs"_s });
    // The configuration folds its keywords when it is built, so the required keyword has to be
    // folded too before the two are compared.
    EXPECT_EQ(other.connectorKeywords(), QSet<QString> { u"docs"_s });
    const auto excluded = QuickPromptResolver::exclusion(u"risks"_s, other, table);
    ASSERT_TRUE(excluded);
    // The exclusion carries the table's spelling, not the folded one, because it goes straight
    // into the sentence shown to the user.
    EXPECT_EQ(*excluded, QuickPromptResolver::Exclusion::missingConnector(u"IssueTracker"_s));
    EXPECT_EQ(excluded->reason(), u"Needs a connected IssueTracker. Connect one in Connected apps."_s);
    EXPECT_FALSE(QuickPromptResolver::exclusion(u"summary"_s, other, table));
    EXPECT_FALSE(QuickPromptResolver::exclusion(u"Risks"_s, other, table)) << "ids match exactly";
}

} // namespace

} // namespace VELMORA_UNITY_ID
