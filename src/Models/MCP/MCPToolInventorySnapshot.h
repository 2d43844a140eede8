#pragma once

#include "MCPCatalog.h"
#include "MCPTool.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The diagnostics export of the connector tools the app holds: per catalog row its connection
// and discovery status and, for a connected server whose discovery completed, its cached tools
// with a hash over them. Encode-only.
struct MCPToolInventorySnapshot
{
    // The MCP annotations of a tool, each only when set.
    struct Annotations
    {
        std::optional<QString> title;
        std::optional<bool> readOnlyHint;
        std::optional<bool> destructiveHint;
        std::optional<bool> idempotentHint;
        std::optional<bool> openWorldHint;
        QJsonObject toJson() const;
        bool operator==(const Annotations &) const = default;
    };
    struct ToolMetadata
    {
        QString name;
        std::optional<QString> title;
        std::optional<QString> description;
        QJsonValue inputSchema;
        std::optional<QJsonValue> outputSchema;
        // Written as an object, empty when none is set.
        Annotations annotations;
        QJsonObject toJson() const;
    };
    struct Provider
    {
        QString id;
        QString name;
        QString connectionStatus;
        QString discoveryStatus;
        std::optional<int> pagesObserved;
        std::optional<int> toolsObserved;
        std::optional<QDateTime> discoveredAt;
        std::optional<int> cachedToolCount;
        std::optional<QString> schemaHash;
        std::optional<QList<ToolMetadata>> tools;
        // The compact sorted-keys JSON of `tools`, which the hash covers and the document reuses.
        QByteArray encodedTools;
    };
    // Where the manager's state stands for one server.
    enum class ConnectionState { disconnected, connecting, connected, failed, disconnecting };
    struct DiscoveryProgress
    {
        int pagesObserved = 0;
        int toolsObserved = 0;
        bool isComplete = false;
    };
    struct Inputs
    {
        QList<MCPServerDescriptor> servers;
        QHash<QString, ConnectionState> states;
        QHash<QString, DiscoveryProgress> toolDiscoveryProgress;
        QHash<QString, QList<MCPTool>> toolCache;
        QHash<QString, QDateTime> toolDiscoveryCompletedAt;
    };

    QDateTime capturedAt;
    QList<Provider> providers;

    // Sorted by name (NFC scalars, stable), icons and free-form metadata left out.
    static QList<ToolMetadata> projectedTools(const QList<MCPTool> &tools);
    // The compact sorted-keys JSON of the projected list.
    static QByteArray encodedTools(const QList<ToolMetadata> &tools);
    // Lower-case hex SHA-256 of encodedTools().
    static QString schemaHash(const QList<ToolMetadata> &tools);
    // One provider per catalog row over the usable servers, ordered by id.
    static MCPToolInventorySnapshot assemble(const Inputs &inputs, const QDateTime &capturedAt);
    // The document, UTF-8 with sorted keys; pretty-printed apart from each provider's tool list,
    // which is written as hashed.
    QByteArray encoded() const;
};

} // namespace velmora
