// The per-server choices a connector client is built from.
#include "MCP/MCPClientConstruction.h"
#include "MCP/ConnectorOAuthBrokerService.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Construction = MCPClientConstruction;

namespace {

MCPServerDescriptor descriptor(const QString &id)
{
    MCPServerDescriptor server;
    server.id = id;
    server.name = id;
    server.endpoint = QUrl(u"https://mcp.example/"_s + id);
    return server;
}

} // namespace

TEST(MCPClientConstruction, keysCredentialsAndPortsPerServer)
{
    // Three ids map to a suffixed storage id, while "notion" and the empty id come back unchanged:
    // an id without a special entry is its own storage id.
    const std::pair<const char *, const char *> storageIDs[] = { { "atlassian", "atlassian-authv2" },
        { "hubspot", "hubspot-broker-v1" }, { "zoom", "zoom-broker-v1" }, { "notion", "notion" }, { "", "" } };
    for (const auto &[id, storage] : storageIDs)
        EXPECT_EQ(Construction::tokenStorageID(QString::fromLatin1(id)), QString::fromLatin1(storage)) << id;

    MCPServerDescriptor fixed = descriptor(u"custom-1"_s);
    fixed.fixedLoopbackPort = 8123;
    fixed.isCustom = true;
    EXPECT_EQ(Construction::callbackURLString(fixed), u"http://127.0.0.1:8123/callback"_s);
    // Without a fixed port the callback still gets a definite one. The empty id must give 52757 on
    // each run, so the fallback port cannot be random or whichever port is free.
    EXPECT_EQ(Construction::callbackURLString(descriptor(QString())), u"http://127.0.0.1:52757/callback"_s);

    // Hosted for catalogue servers on an https backend; loopback for custom ones and refusals.
    EXPECT_EQ(Construction::redirectURI(fixed, u"https://site.example/"_s, false).toString(),
        u"http://127.0.0.1:8123/callback"_s);
    // isCustom keeps its default here, which is what separates this server from the one above. The
    // port ends up as the last path segment, 8124 in /connect/callback/8124, and the site's
    // trailing slash is not doubled.
    MCPServerDescriptor linear = descriptor(u"linear"_s);
    linear.fixedLoopbackPort = 8124;
    EXPECT_EQ(Construction::redirectURI(linear, u"https://site.example/"_s, false).toString(),
        u"https://site.example/connect/callback/8124"_s);
    // Just the last argument differs from the call before, and it alone turns the hosted address
    // back into the loopback one on the same port.
    EXPECT_EQ(Construction::redirectURI(linear, u"https://site.example/"_s, true).toString(),
        u"http://127.0.0.1:8124/callback"_s);
}

TEST(MCPClientConstruction, brokerOnlyServersNeedTheirOwnBrokerProvider)
{
    // Each id goes through three states: no provider, the other server's provider, its own. Only
    // the last may pass.
    for (const QString &id : { u"hubspot"_s, u"zoom"_s }) {
        MCPServerDescriptor server = descriptor(id);
        EXPECT_THROW(Construction::requireBrokerProvider(server), ConnectorOAuthBrokerService::Failure);
        // A provider that is valid for the other server must still be refused, so checking merely
        // that some provider is set would not be enough.
        server.oauthBrokerProviderID = id == u"zoom"_s ? u"hubspot"_s : u"zoom"_s;
        EXPECT_THROW(Construction::requireBrokerProvider(server), ConnectorOAuthBrokerService::Failure);
        server.oauthBrokerProviderID = id;
        EXPECT_NO_THROW(Construction::requireBrokerProvider(server));
        EXPECT_EQ(Construction::tokenEndpointOverride(server),
            QUrl(*ConnectorOAuthBrokerProvider::expectedTokenEndpoint(id)));
    }
    // Servers outside the two broker ids pass without a provider. Their token endpoint is either a
    // fixed override, as for slack, or nullopt, which means no override.
    EXPECT_NO_THROW(Construction::requireBrokerProvider(descriptor(u"notion"_s)));
    EXPECT_EQ(Construction::tokenEndpointOverride(descriptor(u"slack"_s)),
        QUrl(u"https://slack.com/api/oauth.v2.user.access"_s));
    EXPECT_EQ(Construction::tokenEndpointOverride(descriptor(u"notion"_s)), std::nullopt);
}

TEST(MCPClientConstruction, eachServerAsksThroughItsOwnSelectorAndQueryItems)
{
    const QString readonly = u"https://www.googleapis.com/auth/gmail.readonly"_s;
    // With both arguments absent, gmail still asks for its read-only scope, so its choice does not
    // depend on the server advertising anything.
    EXPECT_EQ(Construction::scopeSelector(u"gmail"_s)->choose(std::nullopt, std::nullopt), QSet<QString> { readonly });
    EXPECT_EQ(Construction::scopeSelector(u"atlassian"_s)->choose(std::nullopt, std::nullopt),
        AtlassianLeastPrivilegeOAuthScopeSelector::allowed());
    // An offer holding nothing slack may ask for gives nullopt, not an empty set, so callers must
    // tell "no choice" from "no scopes".
    EXPECT_EQ(
        Construction::scopeSelector(u"slack"_s)->choose(std::nullopt, QStringList { u"chat:write"_s }), std::nullopt);
    // Servers without a list ask for what the server advertises.
    EXPECT_EQ(Construction::scopeSelector(u"linear"_s)->choose(std::nullopt, QStringList { u"write"_s }),
        QSet<QString> { u"write"_s });

    // The offline-access items go by exact server id: gmail and google-analytics get them,
    // google-drive gets an empty list.
    EXPECT_EQ(Construction::extraQueryItems(u"gmail"_s), GoogleOfflineAccess::queryItems());
    EXPECT_EQ(Construction::extraQueryItems(u"google-analytics"_s), GoogleOfflineAccess::queryItems());
    EXPECT_TRUE(Construction::extraQueryItems(u"google-drive"_s).isEmpty());
}

TEST(MCPClientConstruction, aRestoredCredentialMustBelongToTheFixedClientAndAnHttpsIssuer)
{
    // This token passes both checks. The cases below copy it and change one field, so a refusal
    // can come from that field alone.
    MCPOAuthToken token { u"v"_s, u"Bearer"_s, std::nullopt, {}, QUrl(u"https://auth.example"_s), std::nullopt,
        u"client-a"_s };
    MCPServerDescriptor fixedClient = descriptor(u"asana"_s);
    fixedClient.fixedPublicClientID = u"client-a"_s;
    EXPECT_TRUE(Construction::acceptsRestoredCredential(fixedClient, token));
    EXPECT_TRUE(Construction::acceptsRestoredCredential(descriptor(u"linear"_s), token));
    MCPOAuthToken other = token;
    other.clientID = u"client-b"_s;
    EXPECT_FALSE(Construction::acceptsRestoredCredential(fixedClient, other));
    EXPECT_TRUE(Construction::acceptsRestoredCredential(descriptor(u"linear"_s), other));
    // A token that names no client counts as a mismatch when the server has a fixed client; it is
    // not waved through as unknown.
    other.clientID.reset();
    EXPECT_FALSE(Construction::acceptsRestoredCredential(fixedClient, other));
    // Each issuer breaks one rule: plain http, a query, a fragment, user info. The linear server
    // has no fixed client, so the client id cannot be the cause of the refusal.
    for (const char *issuer :
        { "http://auth.example", "https://auth.example?x=1", "https://auth.example#f", "https://u@auth.example" }) {
        MCPOAuthToken insecure = token;
        insecure.authorizationServer = QUrl(QString::fromLatin1(issuer));
        EXPECT_FALSE(Construction::acceptsRestoredCredential(descriptor(u"linear"_s), insecure)) << issuer;
    }
}

TEST(MCPClientConstruction, theSignInConfigurationCarriesTheServersChoices)
{
    // The in-memory store keeps the test away from the system keychain.
    auto storage = std::make_shared<MCPKeychainTokenStorage>(
        u"gmail"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, std::make_shared<InMemoryKeychainStore>());
    MCPServerDescriptor gmail = descriptor(u"gmail"_s);
    gmail.fixedPublicClientID = u"public-1"_s;
    Construction::SignInSetup setup;
    setup.port = 8125;
    setup.redirectURI = QUrl(u"http://127.0.0.1:8125/callback"_s);
    const MCPOAuthToken restored { u"v"_s, u"Bearer"_s, std::nullopt, {}, QUrl(u"https://auth.example"_s), std::nullopt,
        u"public-1"_s };
    const MCPOAuthClient::Configuration configuration
        = Construction::oauthConfiguration(gmail, restored, storage, setup);
    EXPECT_EQ(configuration.endpoint, gmail.endpoint);
    EXPECT_EQ(configuration.redirectURI, setup.redirectURI);
    EXPECT_EQ(configuration.clientName, u"Brindove"_s);
    // Compares pointers: the configuration must hold this very storage object, so that tokens
    // saved during sign-in land where the connection reads them.
    EXPECT_EQ(configuration.storage, storage);
    EXPECT_EQ(configuration.clientAuthentication.clientID, u"public-1"_s);
    EXPECT_EQ(configuration.scopeSelector->choose(std::nullopt, std::nullopt),
        QSet<QString> { u"https://www.googleapis.com/auth/gmail.readonly"_s });
    ASSERT_TRUE(configuration.delegate);
}

} // namespace VELMORA_UNITY_ID
