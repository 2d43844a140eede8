#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmora {

// Where the OAuth client may send anything: https with a host, or plain http to 127.0.0.1 only.
bool isAllowedOAuthURL(const QUrl &url);

// The parameters of a Bearer challenge (WWW-Authenticate) the client reads.
struct OAuthBearerChallenge
{
    std::optional<QUrl> resourceMetadata;
    std::optional<QString> scope;
    std::optional<QString> error;

    // None when no Bearer challenge is in the header value.
    static std::optional<OAuthBearerChallenge> parse(const QByteArray &header);
};

// What a protected resource says of itself.
struct OAuthProtectedResourceMetadata
{
    QUrl resource;
    QList<QUrl> authorizationServers;
    std::optional<QStringList> scopesSupported;

    // None for anything but an object with a "resource" URL and allowed authorization servers.
    static std::optional<OAuthProtectedResourceMetadata> decode(const QByteArray &bytes);
};

// What an authorization server says of itself (its own metadata or its OpenID configuration).
struct OAuthAuthorizationServerMetadata
{
    QString issuer;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    std::optional<QUrl> registrationEndpoint;
    std::optional<QStringList> scopesSupported;
    QStringList codeChallengeMethodsSupported;
    bool issParameterSupported = false;

    // None unless the issuer, both endpoints (allowed URLs) and the challenge methods are there.
    static std::optional<OAuthAuthorizationServerMetadata> decode(const QByteArray &bytes);
};

// A token endpoint's successful answer.
struct OAuthTokenResponse
{
    QString accessToken;
    QString tokenType;
    std::optional<double> expiresIn;
    std::optional<QString> refreshToken;
    std::optional<QString> scope;

    // None without a non-empty access token and token type of strings, or with members of the
    // wrong type.
    static std::optional<OAuthTokenResponse> decode(const QByteArray &bytes);
};

// An OAuth error answer's code and description (bounded); none without a string "error".
struct OAuthErrorResponse
{
    QString error;
    QString description;
    static std::optional<OAuthErrorResponse> decode(const QByteArray &bytes);
};

} // namespace velmora
