/*
 * Picks a server's create tool and builds the JSON arguments that file one work item with it.
 * pickCreateTool() goes by tool names alone, buildArguments() goes by the schema of the tool it is
 * handed, and describe() supplies the text of the description argument. Both steps return nullopt
 * when nothing fits, and neither keeps state between calls.
 */
#include "TaskWriteback.h"

using namespace Qt::StringLiterals;

namespace velmora::TaskWriteback {

const QHash<QString, QStringList> &createToolPreferences()
{
    static const QHash<QString, QStringList> preferences {
        { u"linear"_s, { u"create_issue"_s, u"createIssue"_s } },
        { u"atlassian"_s, { u"createJiraIssue"_s, u"jira_create_issue"_s, u"create_issue"_s } },
        { u"asana"_s, { u"create_task"_s, u"createTask"_s } },
    };
    return preferences;
}

std::optional<MCPTool> pickCreateTool(const QList<MCPTool> &tools, const QString &serverID)
{
    // An unknown server ID gives an empty list and goes straight to the name match below. The
    // outer loop runs over names, so preference beats the order of `tools`.
    for (const QString &name : createToolPreferences().value(serverID))
        for (const MCPTool &tool : tools)
            if (tool.name == name)
                return tool;
    for (const MCPTool &tool : tools) {
        const QString name = tool.name.toLower();
        if (name.contains(u"create"_s) && (name.contains(u"issue"_s) || name.contains(u"task"_s)))
            return tool;
    }
    return std::nullopt;
}

QString describe(const TasksArtifact::Item &item)
{
    // A value that holds the placeholder anywhere counts as unfilled.
    const auto filled = [](const std::optional<QString> &value, QStringView placeholder = {}) {
        return value && !value->isEmpty() && (placeholder.isEmpty() || !value->contains(placeholder));
    };
    QStringList lines;
    if (filled(item.owner, u"[OWNER?]"))
        lines.append(u"Owner: "_s + *item.owner);
    if (filled(item.due, u"[DUE?]"))
        lines.append(u"Due: "_s + *item.due);
    if (filled(item.doneCheck))
        lines.append(u"Done when: "_s + *item.doneCheck);
    if (filled(item.dependency))
        lines.append(u"Blocked by: "_s + *item.dependency);
    if (filled(item.sourceRef))
        lines.append(u"Source: "_s + *item.sourceRef);
    lines.append(u"Filed from a Brindove meeting."_s);
    return lines.join(u'\n');
}

std::optional<QJsonObject> buildArguments(
    const TasksArtifact::Item &item, const MCPTool &tool, const QJsonObject &extra)
{
    const std::optional<QString> title = tool.stringArgumentKey({ u"title"_s, u"summary"_s, u"name"_s });
    if (!title)
        return std::nullopt;
    QJsonObject arguments { { *title, item.task } };
    const QJsonObject properties = tool.schemaProperties().value_or(QJsonObject());
    // A schema with none of these keys still gets arguments, just without a description.
    for (const QString &key : { u"description"_s, u"body"_s, u"content"_s, u"details"_s })
        if (properties.contains(key)) {
            arguments.insert(key, describe(item));
            break;
        }
    // Runs last: insert() replaces, so a member of `extra` overrides a title or description under
    // the same key.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        arguments.insert(it.key(), it.value());
    return arguments;
}

} // namespace velmora::TaskWriteback
