/*
 * Turns what OAuth servers send, a WWW-Authenticate header or a JSON body, into typed values. Each
 * JSON decoder parses the bytes to an object, checks the fields it needs, and returns none rather
 * than a half-filled result when one has the wrong shape. The header parser is more lenient: it
 * skips what it does not know and drops a metadata address that is not allowed. Addresses taken
 * from either source pass the same isAllowedOAuthURL check, so loosening it loosens them together.
 * No state is kept between calls.
 */
#include "OAuthMetadata.h"

#include "Net/HttpExchange.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

std::optional<QJsonObject> objectOf(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Absent stays absent; present must be a string.
bool optionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    // False means a wrong type, not a missing field; JSON null counts as missing, and `out` is
    // left untouched in both cases.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool optionalStrings(const QJsonObject &object, const QString &key, std::optional<QStringList> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    // Collected aside so that `out` changes only once the whole array has passed: ["a", 1] fails
    // and leaves it alone. An empty array gives a present, empty list, which stays distinct from
    // an absent one.
    QStringList strings;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return false;
        strings.append(item.toString());
    }
    out = strings;
    return true;
}

std::optional<QUrl> allowedURL(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!isAllowedOAuthURL(url))
        return std::nullopt;
    return url;
}

} // namespace

bool isAllowedOAuthURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https"_s)
        return true;
    return scheme == u"http"_s && QHostAddress(url.host()) == QHostAddress(QHostAddress::LocalHost)
        && url.host() == u"127.0.0.1"_s;
}

std::optional<OAuthBearerChallenge> OAuthBearerChallenge::parse(const QByteArray &header)
{
    // Latin-1 maps each byte to one character, so no header byte can fail to decode.
    const QString text = QString::fromLatin1(header);
    qsizetype at = 0;
    const qsizetype size = text.size();
    auto skipSpace = [&] {
        while (at < size && (text[at] == u' ' || text[at] == u'\t' || text[at] == u','))
            ++at;
    };
    auto readToken = [&] {
        const qsizetype start = at;
        while (at < size && text[at] != u' ' && text[at] != u'\t' && text[at] != u',' && text[at] != u'=')
            ++at;
        return text.mid(start, at - start);
    };
    bool inBearer = false;
    std::optional<OAuthBearerChallenge> found;
    while (at < size) {
        skipSpace();
        const QString token = readToken();
        // Reached at a stray '=' or at the end of the text. Stepping over it keeps the loop
        // moving; `at` may then pass `size`, which the `at < size` tests allow for.
        if (token.isEmpty()) {
            ++at;
            continue;
        }
        // A word followed by '=' is a parameter, any other word is a scheme name. In `Basic
        // realm="x", Bearer scope="a b"`, Basic turns inBearer off, realm is read and ignored,
        // then Bearer starts the result and scope becomes "a b". A further scheme after Bearer
        // ends the scan, so the first Bearer challenge wins.
        qsizetype look = at;
        while (look < size && (text[look] == u' ' || text[look] == u'\t'))
            ++look;
        if (look >= size || text[look] != u'=') {
            // A new scheme.
            if (found && inBearer)
                break;
            inBearer = token.compare(u"Bearer"_s, Qt::CaseInsensitive) == 0;
            if (inBearer)
                found = OAuthBearerChallenge {};
            continue;
        }
        at = look + 1;
        while (at < size && (text[at] == u' ' || text[at] == u'\t'))
            ++at;
        QString value;
        if (at < size && text[at] == u'"') {
            ++at;
            while (at < size && text[at] != u'"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (text[at] == u'\\' && at + 1 < size)
                    ++at;
                value.append(text[at]);
                ++at;
            }
            ++at;
        } else {
            value = readToken();
        }
        // Tested only after the value has been consumed, so another scheme's quoted text is never
        // mistaken for a scheme or a parameter.
        if (!inBearer || !found)
            continue;
        // Names match in any case while values keep theirs. A repeated scope or error overwrites
        // the earlier one.
        const QString name = token.toLower();
        if (name == u"resource_metadata"_s) {
            const QUrl url(value, QUrl::StrictMode);
            if (isAllowedOAuthURL(url))
                found->resourceMetadata = url;
        } else if (name == u"scope"_s) {
            found->scope = value;
        } else if (name == u"error"_s) {
            found->error = value;
        }
    }
    return found;
}

std::optional<OAuthProtectedResourceMetadata> OAuthProtectedResourceMetadata::decode(const QByteArray &bytes)
{
    const std::optional<QJsonObject> object = objectOf(bytes);
    if (!object)
        return std::nullopt;
    OAuthProtectedResourceMetadata metadata;
    const std::optional<QUrl> resource = allowedURL(object->value(u"resource"_s));
    if (!resource)
        return std::nullopt;
    metadata.resource = *resource;
    // A missing list is accepted and leaves authorizationServers empty, but one entry that is not
    // an allowed address rejects the whole document.
    const QJsonValue servers = object->value(u"authorization_servers"_s);
    if (!servers.isUndefined() && !servers.isNull()) {
        if (!servers.isArray())
            return std::nullopt;
        for (const QJsonValue &server : servers.toArray()) {
            const std::optional<QUrl> url = allowedURL(server);
            if (!url)
                return std::nullopt;
            metadata.authorizationServers.append(*url);
        }
    }
    if (!optionalStrings(*object, u"scopes_supported"_s, metadata.scopesSupported))
        return std::nullopt;
    return metadata;
}

std::optional<OAuthAuthorizationServerMetadata> OAuthAuthorizationServerMetadata::decode(const QByteArray &bytes)
{
    const std::optional<QJsonObject> object = objectOf(bytes);
    if (!object)
        return std::nullopt;
    OAuthAuthorizationServerMetadata metadata;
    const QJsonValue issuer = object->value(u"issuer"_s);
    if (!issuer.isString() || !isAllowedOAuthURL(QUrl(issuer.toString(), QUrl::StrictMode)))
        return std::nullopt;
    // Kept as the text that was sent, because a QUrl would normalise it, for example by
    // lower-casing the host.
    metadata.issuer = issuer.toString();
    const std::optional<QUrl> authorization = allowedURL(object->value(u"authorization_endpoint"_s));
    const std::optional<QUrl> token = allowedURL(object->value(u"token_endpoint"_s));
    if (!authorization || !token)
        return std::nullopt;
    metadata.authorizationEndpoint = *authorization;
    metadata.tokenEndpoint = *token;
    // Optional, yet an address that is present and not allowed fails the document instead of
    // counting as absent.
    const QJsonValue registration = object->value(u"registration_endpoint"_s);
    if (!registration.isUndefined() && !registration.isNull()) {
        metadata.registrationEndpoint = allowedURL(registration);
        if (!metadata.registrationEndpoint)
            return std::nullopt;
    }
    if (!optionalStrings(*object, u"scopes_supported"_s, metadata.scopesSupported))
        return std::nullopt;
    std::optional<QStringList> methods;
    if (!optionalStrings(*object, u"code_challenge_methods_supported"_s, methods))
        return std::nullopt;
    // A missing list and an empty one look the same from here on: no methods advertised.
    metadata.codeChallengeMethodsSupported = methods.value_or(QStringList {});
    const QJsonValue iss = object->value(u"authorization_response_iss_parameter_supported"_s);
    if (!iss.isUndefined() && !iss.isNull() && !iss.isBool())
        return std::nullopt;
    metadata.issParameterSupported = iss.toBool(false);
    return metadata;
}

std::optional<OAuthTokenResponse> OAuthTokenResponse::decode(const QByteArray &bytes)
{
    const std::optional<QJsonObject> object = objectOf(bytes);
    if (!object)
        return std::nullopt;
    OAuthTokenResponse response;
    const QJsonValue access = object->value(u"access_token"_s);
    const QJsonValue type = object->value(u"token_type"_s);
    if (!access.isString() || access.toString().isEmpty() || !type.isString() || type.toString().isEmpty())
        return std::nullopt;
    response.accessToken = access.toString();
    response.tokenType = type.toString();
    // Absent leaves expiresIn unset, with no default filled in. Zero is valid; a negative number
    // or a string such as "3600" rejects the whole answer, unlike OAuthForm::expiry, which
    // substitutes a lifetime. A value of 1e12 is cut to 3,153,600,000 seconds.
    const QJsonValue expires = object->value(u"expires_in"_s);
    if (!expires.isUndefined() && !expires.isNull()) {
        if (!expires.isDouble() || !std::isfinite(expires.toDouble()) || expires.toDouble() < 0)
            return std::nullopt;
        // Beyond a century is no expiry anyone relies on; the clamp keeps the date arithmetic sane.
        response.expiresIn = std::min(expires.toDouble(), 100.0 * 365 * 24 * 3600);
    }
    if (!optionalString(*object, u"refresh_token"_s, response.refreshToken)
        || !optionalString(*object, u"scope"_s, response.scope))
        return std::nullopt;
    // An empty refresh token counts as none sent, so a caller testing for presence does not take
    // it for a usable one.
    if (response.refreshToken && response.refreshToken->isEmpty())
        response.refreshToken.reset();
    return response;
}

std::optional<OAuthErrorResponse> OAuthErrorResponse::decode(const QByteArray &bytes)
{
    const std::optional<QJsonObject> object = objectOf(bytes);
    if (!object)
        return std::nullopt;
    // A non-empty error code is what marks a body as an OAuth error; without it the result is
    // none. The description is only extra, so a wrong type there gives an empty text instead of a
    // failure.
    const QJsonValue error = object->value(u"error"_s);
    if (!error.isString() || error.toString().isEmpty())
        return std::nullopt;
    const QJsonValue description = object->value(u"error_description"_s);
    return OAuthErrorResponse { Http::boundedMessage(error.toString()),
        description.isString() ? Http::boundedMessage(description.toString()) : QString() };
}

} // namespace velmora
