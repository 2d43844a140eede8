/*
 * Moves the token fields between MicrosoftTokens and JSON through the shared Writer and Reader;
 * both directions use the same three key names, so a key renamed in one must be renamed in the
 * other.
 */
#include "MicrosoftTokens.h"

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject MicrosoftTokens::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"accessToken"_s, accessToken).setOptional(u"refreshToken"_s, refreshToken).set(u"expiry"_s, expiry);
    return writer.object();
}

MicrosoftTokens MicrosoftTokens::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    MicrosoftTokens tokens;
    tokens.accessToken = reader.string(u"accessToken"_s);
    // A grant may lack a refresh token, so a missing key decodes to none, matching toJson, which
    // omits it.
    tokens.refreshToken = reader.optionalString(u"refreshToken"_s);
    tokens.expiry = reader.date(u"expiry"_s);
    return tokens;
}

} // namespace velmora
