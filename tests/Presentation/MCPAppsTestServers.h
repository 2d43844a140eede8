#pragma once

#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/MCP/MCPTool.h"

#include <QJsonObject>
#include <QStringList>
#include <QUrl>

namespace velmora::test {

// A listed connector with a reachable-looking endpoint.
inline MCPServerDescriptor mcpServer(const QString &id, const QString &name, QStringList keywords = {})
{
    MCPServerDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.symbol = QStringLiteral("link");
    descriptor.endpoint = QUrl(QStringLiteral("https://") + id + QStringLiteral(".test/mcp"));
    descriptor.keywords = std::move(keywords);
    return descriptor;
}

inline QStringList mcpServerIDs(const QList<MCPServerDescriptor> &servers)
{
    QStringList out;
    for (const MCPServerDescriptor &server : servers)
        out.append(server.id);
    return out;
}

// `count` read tools ("search_a", "search_b", ...) with the plainest input schema a server lists:
// each one a tool an answer's model is offered.
inline QList<MCPTool> mcpReadTools(int count)
{
    QList<MCPTool> tools;
    for (int i = 0; i < count; ++i) {
        MCPTool tool;
        tool.name = QStringLiteral("search_") + QChar(u'a' + i);
        tool.inputSchema = QJsonObject { { QStringLiteral("type"), QStringLiteral("object") } };
        tools.append(tool);
    }
    return tools;
}

} // namespace velmora::test
