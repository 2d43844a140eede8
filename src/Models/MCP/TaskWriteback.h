#pragma once

#include "MCPTool.h"
#include "Models/TasksArtifact.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Filing one work item as a tracker item: which listed tool creates it and what it is given.
namespace TaskWriteback {

// The tracker servers the write-back files into, each with its create tools in order of preference.
const QHash<QString, QStringList> &createToolPreferences();

// The server's first preferred create tool listed, else the first tool whose lower-cased name
// holds "create" and "issue" or "task".
std::optional<MCPTool> pickCreateTool(const QList<MCPTool> &tools, const QString &serverID);

// The item's owner, due date, done check, dependency and source, one line each (a placeholder
// owner or due date left out), then the closing line that says where the item came from.
QString describe(const TasksArtifact::Item &item);

// The task under the tool's title argument, the description under its first description
// argument, then every member of `extra`; none when the schema has no title argument.
std::optional<QJsonObject> buildArguments(
    const TasksArtifact::Item &item, const MCPTool &tool, const QJsonObject &extra);

} // namespace TaskWriteback

} // namespace velmora
