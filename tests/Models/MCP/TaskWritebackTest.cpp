/*
 * Covers filing a task in a tracker: pickCreateTool finds the tool for a server id, describe turns
 * the item's fields into text, and buildArguments joins both with the tool's schema and the
 * caller's extra values. The argument checks reuse describe for the expected text, so its wording
 * is pinned once.
 */
#include "Models/MCP/TaskWriteback.h"

#include "ReadPlanTestSupport.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using test::readTool;

namespace {

TEST(TaskWriteback, theCreateToolIsTheTrackersPreferredOneThenOneNamedForIssuesOrTasks)
{
    struct Case
    {
        QString server;
        QStringList listed;
        std::optional<QString> picked;
    };
    // For the first two servers the preferred name beats an earlier listed match. The custom
    // server has no preferences and falls back to names with create plus issue or task. For asana
    // neither tool has both parts: create_project has no task, and list_tasks has no create.
    const QList<Case> cases {
        { u"linear"_s, { u"createIssue"_s, u"create_issue"_s }, u"create_issue"_s },
        { u"atlassian"_s, { u"jira_create_issue"_s, u"createJiraIssue"_s }, u"createJiraIssue"_s },
        { u"custom"_s, { u"search"_s, u"add_task_create"_s }, u"add_task_create"_s },
        { u"asana"_s, { u"create_project"_s, u"list_tasks"_s }, std::nullopt },
    };
    for (const Case &c : cases) {
        QList<MCPTool> tools;
        // The schemas are empty, so the choice rests on the names alone.
        for (const QString &name : c.listed)
            tools.append(readTool(name, "{}"));
        const std::optional<MCPTool> picked = TaskWriteback::pickCreateTool(tools, c.server);
        EXPECT_EQ(picked ? std::optional(picked->name) : std::nullopt, c.picked) << c.server.toStdString();
    }
    EXPECT_FALSE(TaskWriteback::createToolPreferences().contains(u"custom"_s));
}

TEST(TaskWriteback, theDescriptionListsTheFilledFieldsAndEndsWithWhereItCameFrom)
{
    TasksArtifact::Item item;
    item.task = u"Send the quote"_s;
    EXPECT_EQ(TaskWriteback::describe(item), u"Filed from a Brindove meeting."_s);
    // A bracketed placeholder is not a real owner, and neither it nor the empty doneCheck below
    // leaves a line in the description.
    item.owner = u"[OWNER?]"_s;
    item.due = u"Friday"_s;
    item.dependency = u"legal review"_s;
    item.sourceRef = u"12:04"_s;
    item.doneCheck = QString();
    EXPECT_EQ(TaskWriteback::describe(item),
        u"Due: Friday\nBlocked by: legal review\nSource: 12:04\nFiled from a Brindove meeting."_s);

    const MCPTool summary
        = readTool(u"create_issue"_s, R"({"properties":{"summary":{"type":"string"},"details":{"type":"string"}}})");
    EXPECT_EQ(TaskWriteback::buildArguments(item, summary, {}),
        (QJsonObject { { u"summary"_s, u"Send the quote"_s }, { u"details"_s, TaskWriteback::describe(item) } }));
    const MCPTool titleOnly = readTool(u"create_issue"_s, R"({"properties":{"title":{"type":"string"}}})");
    // A tool without a description property is still usable. The extra values are applied last,
    // and team is passed on although the schema does not declare it.
    EXPECT_EQ(TaskWriteback::buildArguments(item, titleOnly, { { u"title"_s, u"Other"_s }, { u"team"_s, 3 } }),
        (QJsonObject { { u"title"_s, u"Other"_s }, { u"team"_s, 3 } }))
        << "extra replaces the title";
    EXPECT_FALSE(TaskWriteback::buildArguments(
        item, readTool(u"create_issue"_s, R"({"properties":{"n":{"type":"number"}}})"), {}));
}

} // namespace

} // namespace VELMORA_UNITY_ID
