#pragma once

#include "MCP/MCPLoopbackAuthorizationDelegate.h"
#include "Models/MCP/LeastPrivilegeScopes.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Models/MCP/MCPServerDescriptor.h"
#include "Net/OAuth/MCPOAuthClient.h"
#include "Net/OAuth/SlackTokenExchange.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmora {

class MCPKeychainTokenStorage;

// The per-server choices a connect attempt's client is built from: where its credential is
// keyed, which loopback port and redirect it signs in on, which scopes it may ask for, which
// extra query items its authorization page gets, and the sign-in client's configuration.
namespace MCPClientConstruction {

// The name a server's credential row, write lane and provider generation are kept under:
// "atlassian-authv2", "hubspot-broker-v1", "zoom-broker-v1", else the server id.
QString tokenStorageID(const QString &serverID);
// The descriptor's fixed port, else the server id's stable one.
quint16 loopbackPort(const MCPServerDescriptor &server);
// "http://127.0.0.1:<port>/callback", shown for a custom server's sign-in.
QString callbackURLString(const MCPServerDescriptor &server);

// The redirect the server's client registers: the backend's hosted one, or the loopback one
// for custom servers, pre-registered clients, refused hosted redirects and the providers that
// need it.
QUrl redirectURI(const MCPServerDescriptor &server, const QString &backendBaseURL, bool hostedRedirectRefused);

// "hubspot" and "zoom" sign in only through the backend broker, under their own provider id.
bool signsInOnlyThroughBroker(const QString &serverID);
// Throws ConnectorOAuthBrokerService::Failure (unavailable) for a broker-only server whose
// descriptor names no broker provider, or another one.
void requireBrokerProvider(const MCPServerDescriptor &server);

// The least-privilege selector of the server, the advertised-scopes one for the rest.
std::shared_ptr<OAuthScopeSelector> scopeSelector(const QString &serverID);
// Google's offline-access items for "gmail" and "google-analytics"; none for the rest.
MCPLoopbackAuthorizationDelegate::QueryItems extraQueryItems(const QString &serverID);
// The broker provider's token endpoint, else Slack's user-token endpoint for "slack" (the one
// its adapter answers: Slack's own by default).
std::optional<QUrl> tokenEndpointOverride(
    const MCPServerDescriptor &server, const QUrl &slackTokenEndpoint = SlackTokenInterceptor().tokenEndpoint());

// A restored credential may be used: its client is the fixed public client when the server has
// one, and its authorization server is an https issuer without user, query or fragment.
bool acceptsRestoredCredential(const MCPServerDescriptor &server, const MCPOAuthToken &token);

struct SignInSetup
{
    // The redirect the client registers (hosted or loopback) and the port the receiver takes.
    QUrl redirectURI;
    quint16 port = 0;
    LoopbackRedirectServer::Options receiver;
    double browserTimeoutSeconds = MCPLoopbackAuthorizationDelegate::defaultTimeoutSeconds;
    // The user-token endpoint Slack's adapter answers.
    QUrl slackTokenEndpoint = SlackTokenInterceptor().tokenEndpoint();
};

// The sign-in client's configuration for one attempt: the client authentication of the
// descriptor and the restored credential's client, the redirect (hosted or loopback), the name
// "Brindove", the server's scope selector, its token endpoint override, the storage, and the
// loopback delegate with the
// server's extra query items; the delegate drops the storage's pending refresh-token candidate
// (held weakly) before the browser opens.
MCPOAuthClient::Configuration oauthConfiguration(const MCPServerDescriptor &server,
    const std::optional<MCPOAuthToken> &restored, const std::shared_ptr<MCPKeychainTokenStorage> &storage,
    const SignInSetup &setup);

} // namespace MCPClientConstruction

} // namespace velmora
