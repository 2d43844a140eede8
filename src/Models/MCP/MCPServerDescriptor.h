#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// One connector (a remote MCP server) of the catalog. Only what the data model reads is here so
// far; the catalog adds its transport, sign-in and tool fields.
struct MCPServerDescriptor
{
    // The connector's identifier; muted connectors are named "mcp:" followed by it.
    QString id;
    // Words that name what the connector provides, compared without regard to letter case.
    QStringList keywords;
    // The display name in texts ("Linear", "Notion"); may be empty.
    QString name;
    // The icon name shown beside the connector.
    QString symbol;
    // A server the user added.
    bool isCustom = false;

    // The app id under which the user mutes this connector.
    QString mutedAppID() const;

    bool operator==(const MCPServerDescriptor &) const = default;
};

} // namespace velmora
