#pragma once

#include "MCPServerDescriptor.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace velmora {

// How a connector's OAuth client authenticates at the token endpoint: as a public client that
// sends only its id ("none"), or as a confidential one that sends id and secret in the body
// ("client_secret_post").
struct OAuthClientAuthentication
{
    enum class Method { none, clientSecretPost };
    Method method = Method::none;
    QString clientID;
    std::optional<QString> clientSecret;

    bool operator==(const OAuthClientAuthentication &) const = default;
};

namespace MCPClientAuthenticationPolicy {
// A non-empty public client id; else a fixed id and secret pair; else the id kept with the
// stored credential (empty when none), as a public client.
OAuthClientAuthentication authentication(
    const MCPServerDescriptor &descriptor, const std::optional<QString> &restoredClientID);
} // namespace MCPClientAuthenticationPolicy

// A server the user adds: the trimmed name and the parsed endpoint.
struct ValidatedCustomServer
{
    QString name;
    QUrl url;
    bool operator==(const ValidatedCustomServer &) const = default;
};

struct CustomServerRejection
{
    enum class Kind { missingName, notAURL, notHTTPS, noHost, embeddedCredentials };
    Kind kind = Kind::missingName;
    // For notHTTPS: the lower-cased scheme.
    QString scheme;

    // The text the add-server sheet shows.
    QString reason() const;
    bool operator==(const CustomServerRejection &) const = default;
};

namespace CustomServerValidation {
// The endpoint the rejection texts give as an example.
QString exampleEndpoint();
// The first failing check of: a name, a URL with a scheme, https, a host, no user or password.
std::variant<ValidatedCustomServer, CustomServerRejection> validate(const QString &name, const QString &urlString);
} // namespace CustomServerValidation

} // namespace velmora
