/*
 * Turns a connector's token into compact JSON and back, and answers when it expires. Both
 * directions sort the scopes and drop repeats, so a decoded token holds them in one settled order.
 * Expiry is a plain number of seconds, made into a date only on request. A bad field gives an
 * empty result, not a DecodingError.
 */
#include "MCPOAuthToken.h"

#include "Models/Coding/JsonCoding.h"
#include "Platform/Text/InternetDateTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

std::optional<double> MCPOAuthToken::referenceSeconds(const QDateTime &date)
{
    if (!date.isValid())
        return std::nullopt;
    // Milliseconds since 1970 become fractional seconds since 2001: half a second into 2001 gives
    // 0.5.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(json::referenceDateOffset);
}

std::optional<QDateTime> MCPOAuthToken::expiryDate() const
{
    // Beyond what a date can hold is as good as never.
    return expiresAt ? text::dateFromReferenceSeconds(*expiresAt) : std::nullopt;
}

bool MCPOAuthToken::expiresWithin(double margin, const QDateTime &now) const
{
    const std::optional<double> current = referenceSeconds(now);
    // The margin is inclusive: expiry 1000 at time 940 is within 60. A past expiry gives a
    // negative difference, so it counts for a margin of zero or more; an invalid `now` gives
    // false.
    return expiresAt && current && *expiresAt - *current <= margin;
}

std::optional<QByteArray> MCPOAuthToken::encoded() const
{
    // Sorts a copy, as the method is const and the field may have been filled in any order.
    QStringList scopeSet = scopes;
    scopeSet.sort();
    scopeSet.removeDuplicates();
    QJsonObject object { { u"value"_s, value }, { u"tokenType"_s, tokenType },
        { u"scopes"_s, QJsonArray::fromStringList(scopeSet) } };
    if (expiresAt) {
        // JSON has no number for infinity or NaN.
        if (!std::isfinite(*expiresAt))
            return std::nullopt;
        object.insert(u"expiresAt"_s, *expiresAt);
    }
    if (authorizationServer)
        object.insert(u"authorizationServer"_s, authorizationServer->toString(QUrl::FullyEncoded));
    if (refreshToken)
        object.insert(u"refreshToken"_s, *refreshToken);
    if (clientID)
        object.insert(u"clientID"_s, *clientID);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<MCPOAuthToken> MCPOAuthToken::decode(const QByteArray &bytes)
{
    try {
        const json::Reader reader(json::parse(bytes), CodingOptions { DateStrategy::ReferenceSeconds });
        MCPOAuthToken token;
        token.value = reader.string(u"value"_s);
        token.tokenType = reader.string(u"tokenType"_s);
        token.expiresAt = reader.optionalNumber(u"expiresAt"_s);
        QStringList scopes = reader.strings(u"scopes"_s);
        scopes.sort();
        scopes.removeDuplicates();
        token.scopes = scopes;
        if (const std::optional<QString> server = reader.optionalString(u"authorizationServer"_s)) {
            const QUrl url(*server, QUrl::StrictMode);
            // A malformed or scheme-less server URL rejects the whole token instead of dropping
            // just this field.
            if (!url.isValid() || url.isRelative())
                return std::nullopt;
            token.authorizationServer = url;
        }
        token.refreshToken = reader.optionalString(u"refreshToken"_s);
        token.clientID = reader.optionalString(u"clientID"_s);
        return token;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace velmora
