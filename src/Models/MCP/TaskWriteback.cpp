#include "TaskWriteback.h"

#include "Models/AI/AnswerActionPlanner.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::TaskWriteback {

const QSet<QString> &createToolPreferences()
{
    static const QSet<QString> trackers { u"linear"_s, u"atlassian"_s, u"asana"_s };
    return trackers;
}

std::optional<MCPTool> pickCreateTool(const QList<MCPTool> &tools, const QString &)
{
    static const QStringList nouns = { u"issue"_s, u"task"_s, u"ticket"_s, u"card"_s };
    for (const MCPTool &tool : tools) {
        const QStringList words = AnswerActionPlanner::words(tool.name);
        if (!words.contains(u"create"_s))
            continue;
        if (std::any_of(nouns.begin(), nouns.end(), [&](const QString &noun) {
                return std::any_of(
                    words.begin(), words.end(), [&](const QString &word) { return word.startsWith(noun); });
            }))
            return tool;
    }
    return std::nullopt;
}

std::optional<QJsonObject> arguments(const TasksArtifact::Item &item, const MCPTool &tool, const QJsonObject &extra)
{
    const std::optional<QJsonObject> properties = tool.schemaProperties();
    if (!properties)
        return std::nullopt;
    const QStringList &titleKeys = AnswerActionPlanner::titleKeys();
    const auto title = std::find_if(
        titleKeys.begin(), titleKeys.end(), [&](const QString &key) { return properties->contains(key); });
    if (title == titleKeys.end())
        return std::nullopt;
    QJsonObject arguments { { *title, item.task } };
    QStringList details;
    if (item.owner)
        details.append(u"Owner: "_s + *item.owner);
    if (item.due)
        details.append(u"Due: "_s + *item.due);
    if (item.doneCheck)
        details.append(u"Done when: "_s + *item.doneCheck);
    const QStringList &bodyKeys = AnswerActionPlanner::bodyKeys();
    const auto body
        = std::find_if(bodyKeys.begin(), bodyKeys.end(), [&](const QString &key) { return properties->contains(key); });
    if (body != bodyKeys.end() && *body != *title && !details.isEmpty())
        arguments.insert(*body, details.join(u'\n'));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        arguments.insert(it.key(), it.value());
    return arguments;
}

} // namespace velmora::TaskWriteback
