#pragma once

#include "MCPServerDescriptor.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// One provider the backend's connector OAuth broker serves, as the broker lists it.
struct ConnectorOAuthBrokerProvider
{
    QString id;
    QString clientID;
    QString redirectURI;
    QString tokenEndpoint;

    // The token endpoint and loopback redirect the app expects of each brokered provider.
    static std::optional<QString> expectedTokenEndpoint(const QString &id);
    static std::optional<QString> expectedRedirectURI(const QString &id);

    // A known provider with exactly the expected endpoint and redirect, and a client id of 1 to
    // 256 letters, digits, ".", "_" or "-".
    bool isValid() const;
    // The catalog's descriptor with this client id and the broker's provider id; none when not
    // valid or not in the catalog.
    std::optional<MCPServerDescriptor> descriptor() const;

    QJsonValue toJson(const CodingOptions &options = {}) const;
    // Throws DecodingError when a field is missing or not a string.
    static ConnectorOAuthBrokerProvider decode(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    // The "providers" array of the broker's list; one bad entry fails the whole list.
    static QList<ConnectorOAuthBrokerProvider> decodeEnvelope(const QByteArray &bytes);

    bool operator==(const ConnectorOAuthBrokerProvider &) const = default;
};

} // namespace velmora
