/*
 * Turns a server's descriptor into what its OAuth sign-in needs, by matching the server id against
 * fixed names and falling back to a general choice. The pieces meet in oauthConfiguration, which
 * joins the scope selector, token endpoint and query items with the redirect and port of the
 * caller's SignInSetup. The functions keep no state, so the caller carries the results from one to
 * the next. Ids are matched exactly, case included: an id spelled differently gets the general
 * choice without an error.
 */
#include "MCP/MCPClientConstruction.h"

#include "MCP/ConnectorOAuthBrokerService.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "MCP/MCPSessionEstablishment.h"
#include "Models/Integrations/StableLoopbackPort.h"
#include "Models/MCP/ConnectorOAuthBrokerProvider.h"
#include "Models/MCP/HostedOAuthRedirect.h"
#include "Models/MCP/MCPClientAuthentication.h"
#include "Net/OAuth/SlackTokenExchange.h"

using namespace Qt::StringLiterals;

namespace velmora::MCPClientConstruction {

// These names are storage keys: after a change to one, a credential saved under the old name is no
// longer found.
QString tokenStorageID(const QString &serverID)
{
    if (serverID == u"atlassian"_s)
        return u"atlassian-authv2"_s;
    if (serverID == u"hubspot"_s)
        return u"hubspot-broker-v1"_s;
    if (serverID == u"zoom"_s)
        return u"zoom-broker-v1"_s;
    return serverID;
}

// The callback text and the redirect both take their port from here, so they agree; the receiver
// of a sign-in has to listen on the same one.
quint16 loopbackPort(const MCPServerDescriptor &server)
{
    return server.fixedLoopbackPort.value_or(StableLoopbackPort::port(server.id));
}

QString callbackURLString(const MCPServerDescriptor &server)
{
    return HostedOAuthRedirect::loopbackURI(loopbackPort(server)).toString();
}

QUrl redirectURI(const MCPServerDescriptor &server, const QString &backendBaseURL, bool hostedRedirectRefused)
{
    // Either kind of fixed client id counts as a pre-registered client.
    return HostedOAuthRedirect::redirectURI(server.id, loopbackPort(server), backendBaseURL, server.isCustom,
        server.fixedClientID.has_value() || server.fixedPublicClientID.has_value(), hostedRedirectRefused);
}

bool signsInOnlyThroughBroker(const QString &serverID)
{
    return serverID == u"hubspot"_s || serverID == u"zoom"_s;
}

void requireBrokerProvider(const MCPServerDescriptor &server)
{
    // An unset provider id compares unequal to the server id, so it is refused like a wrong one.
    // "hubspot" with provider "zoom" throws; "slack" without a provider passes.
    if (signsInOnlyThroughBroker(server.id) && server.oauthBrokerProviderID != server.id)
        throw ConnectorOAuthBrokerService::Failure::unavailable();
}

std::shared_ptr<OAuthScopeSelector> scopeSelector(const QString &serverID)
{
    if (serverID == u"atlassian"_s)
        return std::make_shared<AtlassianLeastPrivilegeOAuthScopeSelector>();
    if (serverID == u"gmail"_s)
        return std::make_shared<GmailLeastPrivilegeOAuthScopeSelector>();
    if (serverID == u"google-analytics"_s)
        return std::make_shared<GoogleAnalyticsLeastPrivilegeOAuthScopeSelector>();
    if (serverID == u"slack"_s)
        return std::make_shared<SlackLeastPrivilegeOAuthScopeSelector>();
    if (serverID == u"pipedrive"_s)
        return std::make_shared<PipedriveLeastPrivilegeOAuthScopeSelector>();
    if (serverID == u"close"_s)
        return std::make_shared<CloseLeastPrivilegeOAuthScopeSelector>();
    if (serverID == u"gong"_s)
        return std::make_shared<GongLeastPrivilegeOAuthScopeSelector>();
    if (serverID == u"apollo"_s)
        return std::make_shared<ApolloLeastPrivilegeOAuthScopeSelector>();
    // Reached by custom servers and other ids not listed above; a server that needs narrower
    // scopes needs its own line.
    return std::make_shared<AdvertisedOAuthScopeSelector>();
}

MCPLoopbackAuthorizationDelegate::QueryItems extraQueryItems(const QString &serverID)
{
    // Google issues a refresh token only when the authorization request asks for offline access.
    if (serverID == u"gmail"_s || serverID == u"google-analytics"_s)
        return GoogleOfflineAccess::queryItems();
    return {};
}

// The broker comes first, so "slack" with a usable broker endpoint does not get the Slack one. A
// provider without a known or usable endpoint is no error: the choice falls through to the lines
// below.
std::optional<QUrl> tokenEndpointOverride(const MCPServerDescriptor &server, const QUrl &slackTokenEndpoint)
{
    if (server.oauthBrokerProviderID) {
        if (const std::optional<QString> endpoint
            = ConnectorOAuthBrokerProvider::expectedTokenEndpoint(*server.oauthBrokerProviderID)) {
            // Strict parsing refuses malformed text instead of repairing it. The second test is
            // needed because text without a scheme, such as "oauth/token", is still a valid
            // relative URL.
            const QUrl url(*endpoint, QUrl::StrictMode);
            if (url.isValid() && !url.isRelative())
                return url;
        }
    }
    if (server.id == u"slack"_s)
        return slackTokenEndpoint;
    return std::nullopt;
}

bool acceptsRestoredCredential(const MCPServerDescriptor &server, const MCPOAuthToken &token)
{
    // A refresh token is bound to the client it was issued to, so one from another client could
    // not be renewed.
    if (server.fixedPublicClientID && token.clientID != server.fixedPublicClientID)
        return false;
    return MCPSessionEstablishment::ApprovedCredential::canonicalIssuer(token.authorizationServer).has_value();
}

MCPOAuthClient::Configuration oauthConfiguration(const MCPServerDescriptor &server,
    const std::optional<MCPOAuthToken> &restored, const std::shared_ptr<MCPKeychainTokenStorage> &storage,
    const SignInSetup &setup)
{
    MCPOAuthClient::Configuration configuration;
    configuration.endpoint = server.endpoint;
    // The same redirect goes to the delegate below: OAuth requires the one in the authorization
    // request to match the one registered.
    configuration.redirectURI = setup.redirectURI;
    configuration.clientName = u"Brindove"_s;
    // Without a restored credential the policy gets no client id and decides from the descriptor
    // alone.
    configuration.clientAuthentication = MCPClientAuthenticationPolicy::authentication(
        server, restored ? restored->clientID : std::optional<QString>());
    configuration.scopeSelector = scopeSelector(server.id);
    configuration.tokenEndpoint = tokenEndpointOverride(server, setup.slackTokenEndpoint);
    configuration.storage = storage;
    MCPLoopbackAuthorizationDelegate::Extras extras;
    extras.registeredRedirectURI = setup.redirectURI;
    extras.extraQueryItems = extraQueryItems(server.id);
    // A sign-in in the browser replaces the credential: a refresh token remembered for a
    // background refresh must not outlive it.
    extras.authorizationWillBegin = [weak = std::weak_ptr<MCPKeychainTokenStorage>(storage)] {
        if (const std::shared_ptr<MCPKeychainTokenStorage> alive = weak.lock())
            alive->noteNonInteractiveRefreshDidEnd();
    };
    // `extras` is moved away here, so its fields have to be set before this.
    configuration.delegate = std::make_shared<MCPLoopbackAuthorizationDelegate>(
        setup.port, setup.receiver, setup.browserTimeoutSeconds, std::move(extras));
    return configuration;
}

} // namespace velmora::MCPClientConstruction
