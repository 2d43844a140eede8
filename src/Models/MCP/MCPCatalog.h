#pragma once

#include "MCPServerDescriptor.h"

#include <QList>

#include <optional>

namespace velmora {

// How the app obtains a provider's OAuth client.
struct MCPProviderContract
{
    struct Registration
    {
        enum class Kind {
            // A confidential client registered in advance (id and secret are build values).
            preRegistered,
            // A public client registered in advance (id only, PKCE).
            preRegisteredPublic,
            // The app registers itself at the server's authorization server.
            dynamicClientRegistration,
        };
        Kind kind = Kind::dynamicClientRegistration;
        // The loopback port the registered redirect must arrive on, when it names one.
        std::optional<quint16> loopbackPort;

        bool operator==(const Registration &) const = default;
    };

    MCPServerDescriptor descriptor;
    Registration registration;

    bool operator==(const MCPProviderContract &) const = default;
};

// The pre-registered OAuth client values compiled into a build, untrimmed; empty leaves the
// provider unconfigured.
struct MCPProviderClientValues
{
    QString hubspotClientID;
    QString hubspotClientSecret;
    QString affinityClientID;
    QString affinityClientSecret;
    QString zoomClientID;
    QString zoomClientSecret;
    QString gmailClientID;
    QString gmailClientSecret;
    QString googleAnalyticsClientID;
    QString googleAnalyticsClientSecret;
    QString slackClientID;
};

// The connectors the app knows by name: the built-in servers, which register their sign-in
// client themselves, then the providers whose client is registered in advance (Slack, HubSpot,
// Affinity, Zoom, Gmail, Google Analytics). Built once, never changed.
namespace MCPCatalog {

const QList<MCPServerDescriptor> &builtIn();
// Every catalogue connector in catalogue order: the built-in servers (dynamic registration), then
// the pre-registered providers.
const QList<MCPProviderContract> &providerContracts();
bool contains(const QString &serverID);

// The configured pre-registered providers: HubSpot, Affinity and Zoom with their id and secret,
// then Gmail, Google Analytics and Slack; unconfigured ones are left out.
QList<MCPServerDescriptor> preRegistered(const MCPProviderClientValues &values);
std::optional<MCPServerDescriptor> gmail(const MCPProviderClientValues &values);
std::optional<MCPServerDescriptor> googleAnalytics(const MCPProviderClientValues &values);
// The Slack contract with the trimmed client id, which must be digits, one dot, digits.
std::optional<MCPServerDescriptor> slack(const QString &clientID);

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
