/*
 * Writes and reads the provenance as a JSON object of two strings; both functions spell the same
 * two keys, so a key must change in both.
 */
#include "MCPContextProvenance.h"

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject MCPContextProvenance::toJson(const CodingOptions &options) const
{
    return json::Writer(options).set(u"providerID"_s, providerID).set(u"ownerNamespace"_s, ownerNamespace).object();
}

MCPContextProvenance MCPContextProvenance::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.string(u"providerID"_s), reader.string(u"ownerNamespace"_s) };
}

} // namespace velmora
