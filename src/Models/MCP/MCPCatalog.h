#pragma once

#include "MCPServerDescriptor.h"

#include <QList>

#include <optional>

namespace velmora {

// The connectors the app knows by name: the built-in servers, which register their sign-in
// client themselves, then the providers whose client is registered in advance (Slack, HubSpot,
// Affinity, Zoom, Gmail, Google Analytics). Built once, never changed.
namespace MCPCatalog {

const QList<MCPServerDescriptor> &builtIn();
// Every catalogue connector in catalogue order: the built-in servers, then the pre-registered
// providers.
const QList<MCPServerDescriptor> &providerContracts();
bool contains(const QString &serverID);

} // namespace MCPCatalog

// One row of the connector inventory: the catalogue's descriptor and the server this build can
// use for it, or none.
struct ConnectorCatalogEntry
{
    MCPServerDescriptor descriptor;
    std::optional<MCPServerDescriptor> configuredServer;

    const QString &id() const { return descriptor.id; }

    // One entry per catalogue connector, in catalogue order, then one per usable server the
    // catalogue does not list, in the order given. Each entry's configured server is the first
    // usable one of its id.
    static QList<ConnectorCatalogEntry> inventory(const QList<MCPServerDescriptor> &configured);

    bool operator==(const ConnectorCatalogEntry &) const = default;
};

} // namespace velmora
