#include "AnswerActionPlanner.h"

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject AnswerActionPlanner::Action::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"serverID"_s, serverID)
        .set(u"serverName"_s, serverName)
        .set(u"toolName"_s, toolName)
        .set(u"title"_s, title)
        .set(u"systemImage"_s, systemImage)
        .set(u"rationale"_s, rationale)
        .set(u"isPerItem"_s, isPerItem)
        .set(u"isProposed"_s, isProposed);
    return writer.object();
}

AnswerActionPlanner::Action AnswerActionPlanner::Action::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    Action action;
    action.id = reader.string(u"id"_s);
    action.serverID = reader.string(u"serverID"_s);
    action.serverName = reader.string(u"serverName"_s);
    action.toolName = reader.string(u"toolName"_s);
    action.title = reader.string(u"title"_s);
    action.systemImage = reader.string(u"systemImage"_s);
    action.rationale = reader.string(u"rationale"_s);
    action.isPerItem = reader.boolean(u"isPerItem"_s);
    action.isProposed = reader.boolean(u"isProposed"_s);
    return action;
}

} // namespace velmora
