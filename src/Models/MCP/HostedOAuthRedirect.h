#pragma once

#include <QString>
#include <QUrl>

#include <exception>

namespace velmora {

// The redirect URI a connector registers and sends: the loopback receiver itself, or the
// backend's page that passes the browser on to the receiver on the same port.
namespace HostedOAuthRedirect {

// Servers that always get the loopback redirect.
bool isLoopbackOnlyProvider(const QString &serverID);
// Servers with a pre-registered client that still get the hosted redirect.
bool isHostedPreRegisteredPublicProvider(const QString &serverID);

// "http://127.0.0.1:<port>/callback".
QUrl loopbackURI(quint16 port);
// The loopback URI for user-added servers, refused hosted redirects, pre-registered clients
// (except Slack), Asana and Intercom, and backends that are not https; otherwise the trimmed
// base without one trailing "/", "/connect/callback/" and the port.
QUrl redirectURI(const QString &serverID, quint16 port, const QString &backendBaseURL, bool isCustom,
    bool usesPreRegisteredClient, bool hostedRedirectRefused);

// Whether the error's description (lower-cased) holds "invalid_redirect_uri".
bool registrationRefusedRedirect(const QString &errorDescription);
bool registrationRefusedRedirect(const std::exception_ptr &error);

} // namespace HostedOAuthRedirect

} // namespace velmora
