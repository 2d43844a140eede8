#pragma once

#include "MCPTool.h"
#include "Models/TasksArtifact.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

// Filing one work item as a tracker item: which listed tool creates it and what it is given.
namespace TaskWriteback {

// The tracker servers the write-back files into: "linear", "atlassian" and "asana".
const QSet<QString> &createToolPreferences();

// The first tool whose normalised name creates an issue, task, ticket or card.
std::optional<MCPTool> pickCreateTool(const QList<MCPTool> &tools, const QString &serverID);

// The item's task under the tool's title key and its owner, due date and done check under a body
// key when the schema has one, then `extra`; none when the schema has no title key.
std::optional<QJsonObject> arguments(const TasksArtifact::Item &item, const MCPTool &tool, const QJsonObject &extra);

} // namespace TaskWriteback

} // namespace velmora
