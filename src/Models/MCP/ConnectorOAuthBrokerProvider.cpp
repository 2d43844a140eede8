/*
 * Checks a brokered OAuth provider against endpoints fixed in the code, then merges its client id
 * into the matching catalog descriptor. Decoding only checks the JSON shape; the values are judged
 * in isValid(), which descriptor() runs before it uses them.
 */
#include "ConnectorOAuthBrokerProvider.h"

#include "MCPCatalog.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

std::optional<QString> ConnectorOAuthBrokerProvider::expectedTokenEndpoint(const QString &id)
{
    if (id == u"hubspot"_s)
        return u"https://mcp.hubspot.com/oauth/v3/token"_s;
    if (id == u"zoom"_s)
        return u"https://zoom.us/oauth/token"_s;
    return std::nullopt;
}

std::optional<QString> ConnectorOAuthBrokerProvider::expectedRedirectURI(const QString &id)
{
    if (id == u"hubspot"_s)
        return u"http://127.0.0.1:52700/callback"_s;
    if (id == u"zoom"_s)
        return u"http://127.0.0.1:52702/callback"_s;
    return std::nullopt;
}

bool ConnectorOAuthBrokerProvider::isValid() const
{
    // The pattern is anchored with \z rather than $, so a client id with a trailing line break
    // does not match.
    static const QRegularExpression clientIDShape(u"\\A[A-Za-z0-9._-]{1,256}\\z"_s);
    // An unknown id yields none, and none never equals a string, so such a provider is invalid
    // even when its endpoint and redirect are empty.
    return expectedTokenEndpoint(id) == tokenEndpoint && expectedRedirectURI(id) == redirectURI
        && clientIDShape.match(clientID).hasMatch();
}

std::optional<MCPServerDescriptor> ConnectorOAuthBrokerProvider::descriptor() const
{
    if (!isValid())
        return std::nullopt;
    for (const MCPProviderContract &contract : MCPCatalog::providerContracts()) {
        if (contract.descriptor.id != id)
            continue;
        // Works on a copy, so the catalog's own descriptor keeps its values.
        MCPServerDescriptor configured = contract.descriptor;
        configured.fixedPublicClientID = clientID;
        configured.oauthBrokerProviderID = id;
        return configured;
    }
    return std::nullopt;
}

QJsonValue ConnectorOAuthBrokerProvider::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"clientID"_s, clientID)
        .set(u"redirectURI"_s, redirectURI)
        .set(u"tokenEndpoint"_s, tokenEndpoint);
    return writer.object();
}

ConnectorOAuthBrokerProvider ConnectorOAuthBrokerProvider::decode(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // The values follow the order in which the struct declares its fields. All four are strings,
    // so a swapped pair would still compile.
    return { reader.string(u"id"_s), reader.string(u"clientID"_s), reader.string(u"redirectURI"_s),
        reader.string(u"tokenEndpoint"_s) };
}

QList<ConnectorOAuthBrokerProvider> ConnectorOAuthBrokerProvider::decodeEnvelope(const QByteArray &bytes)
{
    const json::Reader reader(json::parse(bytes), {});
    return json::toList(reader.array(u"providers"_s, &ConnectorOAuthBrokerProvider::decode));
}

} // namespace velmora
