#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmora {

// One connector: a remote MCP server of an outside service, reached over streamable HTTP and
// signed in with OAuth. Catalog descriptors carry no client fields; the configured copies made
// from build settings or the backend broker fill them.
struct MCPServerDescriptor
{
    // The stable server id; credentials, connection state and tool caches are keyed by it.
    QString id;
    QString name;
    // The streamable-HTTP MCP endpoint.
    QUrl endpoint;
    // The icon name shown beside the connector.
    QString symbol;
    // A server the user added.
    bool isCustom = false;
    // A pre-registered confidential client; the secret is used only together with the id.
    std::optional<QString> fixedClientID;
    std::optional<QString> fixedClientSecret;
    // A pre-registered public client (PKCE, no secret), or the id a user gave for their server.
    std::optional<QString> fixedPublicClientID;
    // Set when the backend broker supplies the client and performs the token exchange.
    std::optional<QString> oauthBrokerProviderID;
    // The loopback port the registered redirect URI names.
    std::optional<quint16> fixedLoopbackPort;
    // Search words, compared without regard to letter case.
    QStringList keywords;
    // Whether a connection keeps the server's event stream open; never stored, always true when
    // decoded.
    bool serverEventStream = true;

    // The app id under which the user mutes this connector.
    QString mutedAppID() const;

    // Whether the trimmed, lower-cased query is empty or found in the lower-cased name or one of
    // the keywords; the id is not searched.
    bool matches(const QString &search) const;

    // The stored form: every field but the event stream, optional ones only when set.
    QJsonValue toJson(const CodingOptions &options = {}) const;
    // Throws DecodingError on a missing required key, a wrong type or an endpoint that is no URL.
    static MCPServerDescriptor decode(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const MCPServerDescriptor &) const = default;
};

} // namespace velmora
