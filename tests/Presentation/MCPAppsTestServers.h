#pragma once

#include "Models/MCP/MCPServerDescriptor.h"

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

} // namespace velmora::test
