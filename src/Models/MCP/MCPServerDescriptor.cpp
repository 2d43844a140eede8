/*
 * Builds a connector's mute id, matches the connector against a search, and writes and reads its
 * stored JSON. Decoding returns a whole descriptor or throws, so a caller is never handed one half
 * filled. Writing and reading use the same key names, so a stored field added to one side needs
 * its counterpart in the other.
 */
#include "MCPServerDescriptor.h"

#include "Platform/Text/UnicodeText.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

QString MCPServerDescriptor::mutedAppID() const
{
    return u"mcp:"_s + id;
}

bool MCPServerDescriptor::matches(const QString &search) const
{
    // Query and candidates go through the same lower-casing, so " LIN " finds a name holding
    // "Lin"; a match may start anywhere in the text.
    const QString query = text::lowercased(text::trimmed(search));
    if (query.isEmpty())
        return true;
    if (text::lowercased(name).contains(query))
        return true;
    return std::any_of(keywords.cbegin(), keywords.cend(),
        [&](const QString &keyword) { return text::lowercased(keyword).contains(query); });
}

QJsonValue MCPServerDescriptor::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"name"_s, name)
        .set(u"endpoint"_s, endpoint.toString(QUrl::FullyEncoded))
        .set(u"symbol"_s, symbol)
        .set(u"isCustom"_s, isCustom)
        .setOptional(u"fixedClientID"_s, fixedClientID)
        .setOptional(u"fixedClientSecret"_s, fixedClientSecret)
        .setOptional(u"fixedPublicClientID"_s, fixedPublicClientID)
        .setOptional(u"oauthBrokerProviderID"_s, oauthBrokerProviderID)
        .set(u"keywords"_s, keywords);
    // Presence is tested, not the number, so a port of 0 is written too.
    if (fixedLoopbackPort)
        writer.set(u"fixedLoopbackPort"_s, int(*fixedLoopbackPort));
    return writer.object();
}

MCPServerDescriptor MCPServerDescriptor::decode(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    MCPServerDescriptor descriptor;
    descriptor.id = reader.string(u"id"_s);
    descriptor.name = reader.string(u"name"_s);
    const QString endpoint = reader.string(u"endpoint"_s);
    descriptor.endpoint = QUrl(endpoint, QUrl::StrictMode);
    if (endpoint.isEmpty() || !descriptor.endpoint.isValid())
        throw reader.corrupted(u"endpoint"_s, u"not a URL"_s);
    descriptor.symbol = reader.string(u"symbol"_s);
    descriptor.isCustom = reader.boolean(u"isCustom"_s);
    descriptor.fixedClientID = reader.optionalString(u"fixedClientID"_s);
    descriptor.fixedClientSecret = reader.optionalString(u"fixedClientSecret"_s);
    descriptor.fixedPublicClientID = reader.optionalString(u"fixedPublicClientID"_s);
    descriptor.oauthBrokerProviderID = reader.optionalString(u"oauthBrokerProviderID"_s);
    if (const std::optional<qint64> port = reader.optionalInteger(u"fixedLoopbackPort"_s)) {
        // The range is checked on the 64-bit value before narrowing: 65536 would otherwise turn
        // into 0 and pass for a port.
        if (*port < 0 || *port > std::numeric_limits<quint16>::max())
            throw reader.corrupted(u"fixedLoopbackPort"_s, u"not a port"_s);
        descriptor.fixedLoopbackPort = quint16(*port);
    }
    descriptor.keywords = reader.strings(u"keywords"_s);
    // The stored form has no key for this, so a descriptor that had it false comes back unequal to
    // the one written.
    descriptor.serverEventStream = true;
    return descriptor;
}

} // namespace velmora
