#pragma once

#include "Models/MCP/ConnectorReadAdapter.h"

#include <QJsonDocument>

namespace velmora::test {

// A listed tool with the given name and JSON input schema.
inline MCPTool readTool(const QString &name, const char *schema)
{
    MCPTool tool;
    tool.name = name;
    tool.inputSchema = QJsonDocument::fromJson(QByteArray(schema)).object();
    return tool;
}

// The plan's compact arguments, or "refused: " and its reason.
inline QString planOutcome(const ConnectorReadPlan &plan)
{
    using namespace Qt::StringLiterals;
    return plan.arguments ? QString::fromUtf8(plan.arguments->toJson()) : u"refused: "_s + plan.reason;
}

} // namespace velmora::test
